// `ferngate info`: what the archive says about itself, and what its directory holds.
#include <algorithm>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <ferngate/dat/render.hpp>
#include "commands/archive.hpp"
#include "commands/archive_facts.hpp"
#include "commands/commands.hpp"

namespace ferngate_cli {

namespace {

// The version string quoted when it is printable text (trailing NULs dropped), else its bytes in
// hexadecimal.
std::string version_text(const std::vector<std::uint8_t>& bytes) {
  // Only trailing zero bytes are dropped. Zeros in the middle stay and make the text unprintable.
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0) --end;
  std::string text(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
  // Only bytes 0x20 to 0x7E count as printable. Bytes of 0x80 and above fail the test whether char
  // is signed or unsigned.
  const bool printable =
      std::all_of(text.begin(), text.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; });
  if (printable) return ferngate_dat::debug_quoted(text);
  // The hex form lists every byte, including the trailing zeros, separated by spaces.
  return fmt::format("{:02x}", fmt::join(bytes, " "));
}

// The JSON carries the same facts as the text form. However, version_string is always written as
// hex with no separators and is never quoted as text.
nlohmann::ordered_json info_json(const std::filesystem::path& archive,
                                 const ferngate_dat::DatDatabase& dat, const ArchiveFacts& facts) {
  const ferngate_dat::DatHeader& header = dat.header();
  nlohmann::ordered_json json;
  json["archive"] = archive.string();
  // The file size is null when the archive's length could not be determined.
  json["file_size"] = facts.file_length ? nlohmann::ordered_json(*facts.file_length) : nullptr;
  json["block_size"] = header.block_size;
  json["file_count"] = dat.files().size();
  json["compressed_count"] = facts.compressed;
  auto& tops = json["files_by_top_byte"] = nlohmann::ordered_json::object();
  for (const auto& [top, count] : facts.files_by_top_byte) {
    tops[fmt::format("{:02X}", top)] = count;
  }
  auto& fields = json["header"] = nlohmann::ordered_json::object();
  for (const auto& [name, value] : header_fields(header)) fields[name] = value;
  fields["version_string"] = fmt::format("{:02x}", fmt::join(header.version_string, ""));
  fields["version_minor"] = header.version_minor;
  return json;
}

}  // namespace

// In JSON mode the function returns before building any text, so the two formats never mix.
CommandResult run_info(const ArchiveInput& input, bool json) {
  const std::filesystem::path& archive = input.path;
  auto dat = open_archive(input);
  if (!dat) return std::unexpected(std::move(dat.error()));
  const ferngate_dat::DatHeader& header = dat->header();

  const ArchiveFacts facts = archive_facts(*dat, archive);

  if (json) {
    const auto document = info_json(archive, *dat, facts);
    fmt::print("{}\n", document.dump(2));
    return {};
  }

  std::string out;
  const auto line = [&out](std::string_view name, const auto& value) {
    // Names are left-aligned in 18 columns so that the values line up.
    out += fmt::format("{:<18}{}\n", name, value);
  };
  line("archive", archive.string());
  const auto& length = facts.file_length;
  // The measured length is compared with the header's file_size and flagged "(differs)" on a
  // mismatch. When the length is unknown, the reason is shown instead.
  line("file size", length
                        ? fmt::format("{} bytes; header file_size {}{}", *length, header.file_size,
                                      *length == header.file_size ? "" : " (differs)")
                        : fmt::format("unknown ({}); header file_size {}", length.error().message(),
                                      header.file_size));
  line("block size", fmt::format("{} bytes", header.block_size));
  line("files", fmt::format("{} ({} stored compressed)", dat->files().size(), facts.compressed));
  out += "files by top byte (textures are 06 and 07)\n";
  for (const auto& [top, count] : facts.files_by_top_byte) {
    line(fmt::format("  {:02X}", top), count);
  }
  out += "header\n";
  for (const auto& [name, value] : header_fields(header)) {
    // Each header field is shown in decimal and as 8-digit hex; for example, 1024 shows as "1024
    // (0x00000400)".
    line(fmt::format("  {}", name), fmt::format("{} (0x{:08X})", value, value));
  }
  line("  version_string", version_text(header.version_string));
  line("  version_minor", fmt::format("{} (0x{:08X})", header.version_minor, header.version_minor));
  fmt::print("{}", out);
  return {};
}

}  // namespace ferngate_cli
