/*
 * Finds portal.dat by trying two candidates in turn. The first is the path in FERNGATE_PORTAL_DAT,
 * used only when it is valid UTF-8 and names something that exists. The second is dats/portal.dat
 * two directories above the source directory fixed at build time. If neither exists, nothing is
 * returned.
 */
#include <ferngate/dat/locator.hpp>

#include <cstdlib>
#include <string_view>

#include <sys/stat.h>

#include "utf8.hpp"

#ifndef FERNGATE_DAT_SOURCE_DIR
#error "FERNGATE_DAT_SOURCE_DIR must name the library package's directory"
#endif

namespace ferngate_dat {

// A successful stat is enough, so a directory counts too; any stat failure, such as a permission
// error, reads as absent.
bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

// Steps by each character's byte length, so empty text passes.
bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = utf8_char_at(text, i);
    if (!c) return false;
    i += c->size;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> find_portal_dat_path(const char* env_value,
                                                          const std::filesystem::path& source_dir) {
  // A set variable that is not UTF-8, or names nothing, falls through to the in-tree path rather
  // than failing.
  if (env_value != nullptr && is_valid_utf8(env_value)) {
    std::filesystem::path from_env(env_value);
    if (path_exists(from_env)) return from_env;
  }
  // The path is joined without resolving "..": "/a/crates/x" gives
  // "/a/crates/x/../../dats/portal.dat".
  auto in_tree = source_dir / "../../" / "dats/portal.dat";
  if (path_exists(in_tree)) return in_tree;
  return std::nullopt;
}

std::optional<std::filesystem::path> get_portal_dat_path() {
  // The caller's environment, read as it stands; this library never sets it.
  return find_portal_dat_path(std::getenv("FERNGATE_PORTAL_DAT"),  // NOLINT(concurrency-mt-unsafe)
                              FERNGATE_DAT_SOURCE_DIR);
}

}  // namespace ferngate_dat
