// What `info` and the browser's archive page say about an archive as a whole: its length on
// disk, its files by top byte, how many are stored compressed, and the header's fields by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include <ferngate/dat/archive.hpp>

namespace ferngate_cli {

struct ArchiveFacts {
  /// The file's length in bytes, or why it cannot be read.
  std::expected<std::uintmax_t, std::error_code> file_length;
  /// The number of files with each top byte (the ID's highest byte), by top byte.
  std::map<std::uint32_t, std::size_t> files_by_top_byte;
  std::size_t compressed = 0;
};

/// The facts of `dat`, opened from `path`.
[[nodiscard]] ArchiveFacts archive_facts(const ferngate_dat::DatDatabase& dat,
                                         const std::filesystem::path& path);

/// The header's u32 fields from magic to game_version, in their order, by name.
[[nodiscard]] std::vector<std::pair<const char*, std::uint32_t>> header_fields(
    const ferngate_dat::DatHeader& header);

}  // namespace ferngate_cli
