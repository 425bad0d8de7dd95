/*
 * Writes a byte span as the whole of a file through C stdio, keeping the first errno among write,
 * flush and close, and removing the file when any step failed.
 */
#include "output_file.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

namespace ferngate_cli {

std::expected<void, std::string> write_output_file(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  int error = file == nullptr ? errno : 0;
  if (file != nullptr) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) error = errno;
    // Each later step still runs, so the stream is always closed, but it records errno only when
    // no earlier step failed.
    if (std::fflush(file) != 0 && error == 0) error = errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (error != 0) static_cast<void>(std::remove(path.c_str()));  // the error is what counts
  }
  if (error == 0) return {};
  return std::unexpected(
      fmt::format("cannot write {}: {}", path.string(), std::generic_category().message(error)));
}

}  // namespace ferngate_cli
