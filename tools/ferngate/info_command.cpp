// `ferngate info`: what the archive says about itself, and what its directory holds.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <ferngate/dat/render.hpp>
#include "archive.hpp"
#include "commands.hpp"

namespace ferngate_cli {

namespace {

// The version string quoted when it is printable text (trailing NULs dropped), else its bytes in
// hexadecimal.
std::string version_text(const std::vector<std::uint8_t>& bytes) {
  // Trailing NULs are dropped: bytes 'a','b','c',0,0 give end 3 and the text "abc". All-NUL bytes
  // give empty text, which is quoted.
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0) --end;
  std::string text(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
  // Only 0x20 to 0x7E count as printable. Where char is signed, bytes from 0x80 are negative and
  // fail the first test.
  const bool printable =
      std::all_of(text.begin(), text.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; });
  if (printable) return ferngate_dat::debug_quoted(text);
  // The hex form shows every byte, trailing NULs included, separated by spaces.
  return fmt::format("{:02x}", fmt::join(bytes, " "));
}

// The header's u32 fields in their order, by name.
std::vector<std::pair<const char*, std::uint32_t>> header_fields(
    const ferngate_dat::DatHeader& header) {
  // The text and JSON outputs both walk this list, so its order is the order printed in both.
  return {
      {"magic", header.magic},
      {"block_size", header.block_size},
      {"file_size", header.file_size},
      {"dataset", header.dataset},
      {"subset", header.subset},
      {"free_head", header.free_head},
      {"free_tail", header.free_tail},
      {"free_count", header.free_count},
      {"root_offset", header.root_offset},
      {"new_lru", header.new_lru},
      {"old_lru", header.old_lru},
      {"use_lru", header.use_lru},
      {"master_map_id", header.master_map_id},
      {"engine_version", header.engine_version},
      {"game_version", header.game_version},
  };
}

nlohmann::ordered_json info_json(const std::filesystem::path& archive,
                                 const ferngate_dat::DatDatabase& dat,
                                 std::optional<std::uintmax_t> length,
                                 const std::map<std::uint32_t, std::size_t>& by_top_byte,
                                 std::size_t compressed) {
  const ferngate_dat::DatHeader& header = dat.header();
  nlohmann::ordered_json json;
  json["archive"] = archive.string();
  // An unknown length is written as JSON null rather than a number.
  json["file_length"] = length ? nlohmann::ordered_json(*length) : nullptr;
  json["block_size"] = header.block_size;
  json["file_count"] = dat.files().size();
  json["compressed_count"] = compressed;
  auto& tops = json["files_by_top_byte"] = nlohmann::ordered_json::object();
  // Keys are two upper-case hex digits, e.g. "06", ascending because the map is ordered.
  for (const auto& [top, count] : by_top_byte) tops[fmt::format("{:02X}", top)] = count;
  auto& fields = json["header"] = nlohmann::ordered_json::object();
  for (const auto& [name, value] : header_fields(header)) fields[name] = value;
  // In JSON the version string is always hex with no separators, whether or not it is printable.
  fields["version_string"] = fmt::format("{:02x}", fmt::join(header.version_string, ""));
  fields["version_minor"] = header.version_minor;
  return json;
}

}  // namespace

CommandResult run_info(const ArchiveInput& input, bool json) {
  const std::filesystem::path& archive = input.path;
  auto dat = open_archive(input);
  if (!dat) return std::unexpected(std::move(dat.error()));
  const ferngate_dat::DatHeader& header = dat->header();

  std::error_code size_error;
  // The error_code overload does not throw. On failure, length is not used: every use below checks
  // size_error first.
  const std::uintmax_t length = std::filesystem::file_size(archive, size_error);
  std::map<std::uint32_t, std::size_t> by_top_byte;
  std::size_t compressed = 0;
  for (const auto& [id, entry] : dat->files()) {
    // The top byte is the ID shifted right by 24: 0x06000103 gives 6.
    ++by_top_byte[id >> 24];
    if (entry.is_compressed()) ++compressed;
  }

  if (json) {
    const auto document = info_json(
        archive, *dat, size_error ? std::nullopt : std::optional(length), by_top_byte, compressed);
    fmt::print("{}\n", document.dump(2));
    return {};
  }

  std::string out;
  const auto line = [&out](std::string_view name, const auto& value) {
    // Names are left-aligned in 18 columns, so the values line up.
    out += fmt::format("{:<18}{}\n", name, value);
  };
  line("archive", archive.string());
  line("file size", size_error
                        ? fmt::format("unknown ({}); header file_size {}", size_error.message(),
                                      header.file_size)
                        : fmt::format("{} bytes; header file_size {}{}", length, header.file_size,
                                      length == header.file_size ? "" : " (differs)"));
  line("block size", fmt::format("{} bytes", header.block_size));
  line("files", fmt::format("{} ({} stored compressed)", dat->files().size(), compressed));
  out += "files by top byte (textures are 0x06 and 0x07)\n";
  for (const auto& [top, count] : by_top_byte) {
    line(fmt::format("  0x{:02X}", top), count);
  }
  out += "header\n";
  for (const auto& [name, value] : header_fields(header)) {
    // Each field is shown in decimal and as eight hex digits: 4096 prints "4096 (0x00001000)".
    line(fmt::format("  {}", name), fmt::format("{} (0x{:08X})", value, value));
  }
  line("  version_string", version_text(header.version_string));
  line("  version_minor", fmt::format("{} (0x{:08X})", header.version_minor, header.version_minor));
  fmt::print("{}", out);
  return {};
}

}  // namespace ferngate_cli
