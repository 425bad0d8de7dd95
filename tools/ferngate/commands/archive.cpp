#include "commands/archive.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "commands/archive_check.hpp"
#include "commands/error_text.hpp"

namespace ferngate_cli {

std::expected<ferngate_dat::DatDatabase, CommandError> open_archive(const ArchiveInput& input) {
  const std::filesystem::path& path = input.path;
  std::error_code status_error;
  if (std::filesystem::is_directory(path, status_error)) {
    return std::unexpected(CommandError::failure(
        fmt::format("cannot open {}: {}", path.string(), std::generic_category().message(EISDIR))));
  }
  if (!input.force) {
    if (auto plausible = check_plausible_archive(path); !plausible) {
      return std::unexpected(CommandError::failure(
          fmt::format("{}: {} (--force reads it anyway)", path.string(), plausible.error())));
    }
  }
  auto dat = ferngate_dat::DatDatabase::open(path);
  if (dat) return std::move(*dat);
  const ferngate_dat::DatError& error = dat.error();
  // A failure to open the file already carries the path; say it once.
  if (error.kind() == ferngate_dat::DatError::Kind::PathError) {
    return std::unexpected(CommandError::failure(
        fmt::format("cannot open {}: {}", path.string(), error.io_error().message())));
  }
  return std::unexpected(CommandError::failure(
      fmt::format("cannot read archive {}: {}", path.string(), error_text(error))));
}

std::vector<std::uint32_t> sorted_ids(const ferngate_dat::DatDatabase& dat,
                                      const std::function<bool(std::uint32_t)>& keep) {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, entry] : dat.files()) {
    if (keep(id)) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::uint32_t> texture_ids(const ferngate_dat::DatDatabase& dat) {
  return sorted_ids(dat, is_texture_id);
}

}  // namespace ferngate_cli
