// `ferngate ls`: the directory, one file per line (or one JSON array), sorted by ID.
#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "commands/archive.hpp"
#include "commands/arguments.hpp"
#include "commands/commands.hpp"
#include "export/failure_list.hpp"

namespace ferngate_cli {

namespace {

// What `ls -l` shows of one file beyond its directory entry.
struct FileDetails {
  /// The size after decompression: the size a compressed file declares, else the stored size.
  std::optional<std::uint64_t> size;
  /// For a texture whose record could be read.
  std::optional<ferngate_dat::Texture> texture;
  /// Why a texture's record, or a compressed file's declared size, could not be read.
  std::string error;
};

FileDetails details_of(const ferngate_dat::DatDatabase& dat, std::uint32_t id,
                       const ferngate_dat::DatFileEntry& /*entry*/) {
  FileDetails details;
  if (auto stat = dat.stat(id)) {
    details.size = stat->size;
  } else {
    details.error = stat.error().human();
  }
  if (is_texture_id(id) && details.error.empty()) {
    auto texture = ferngate_dat::fetch_texture(dat, id);
    if (texture) {
      details.texture = std::move(*texture);
    } else {
      details.error = texture.error().human();
    }
  }
  return details;
}

std::string long_line(std::uint32_t id, const ferngate_dat::DatFileEntry& entry,
                      const FileDetails& details) {
  std::string line = fmt::format("{} {:>10} {:>10} {:<12}", format_file_id(id), entry.size,
                                 details.size ? fmt::format("{}", *details.size) : std::string("?"),
                                 entry.is_compressed() ? "compressed" : "uncompressed");
  if (details.texture) {
    const auto [width, height] = ferngate_dat::decoded_dimensions(*details.texture);
    const auto& palette = details.texture->default_palette_id;
    line += fmt::format(" {:<18} {:>11} {}", fmt::format("{}", details.texture->format()),
                        fmt::format("{} x {}", width, height),
                        palette ? format_file_id(*palette) : std::string("-"));
  }
  if (!details.error.empty()) line += fmt::format(" unreadable: {}", details.error);
  while (line.ends_with(' ')) line.pop_back();
  return line + "\n";
}

nlohmann::ordered_json json_entry(std::uint32_t id, const ferngate_dat::DatFileEntry& entry,
                                  const std::optional<FileDetails>& details) {
  nlohmann::ordered_json json;
  json["id"] = format_file_id(id);
  json["stored_size"] = entry.size;
  json["compressed"] = entry.is_compressed();
  if (!details) return json;
  json["decompressed_size"] = details->size ? nlohmann::ordered_json(*details->size) : nullptr;
  if (details->texture) {
    const auto [width, height] = ferngate_dat::decoded_dimensions(*details->texture);
    const auto& palette = details->texture->default_palette_id;
    json["format"] = fmt::format("{}", details->texture->format());
    json["width"] = width;
    json["height"] = height;
    json["palette_id"] = palette ? nlohmann::ordered_json(format_file_id(*palette)) : nullptr;
  }
  if (!details->error.empty()) json["error"] = details->error;
  return json;
}

}  // namespace

CommandResult run_ls(const ArchiveInput& archive, const LsOptions& options) {
  auto dat = open_archive(archive);
  if (!dat) return std::unexpected(std::move(dat.error()));
  const std::vector<std::uint8_t>& top_bytes = options.top_bytes;
  const auto ids = sorted_ids(*dat, [&top_bytes](std::uint32_t id) {
    return top_bytes.empty() ||
           std::find(top_bytes.begin(), top_bytes.end(), id >> 24) != top_bytes.end();
  });

  // -l reads each file's details; the ones that cannot be read are listed so, and counted.
  std::size_t unreadable = 0;
  const auto details = [&](std::uint32_t id, const ferngate_dat::DatFileEntry& entry) {
    FileDetails found = details_of(*dat, id, entry);
    if (!found.error.empty()) ++unreadable;
    return found;
  };
  if (options.json) {
    auto document = nlohmann::ordered_json::array();
    for (const std::uint32_t id : ids) {
      const ferngate_dat::DatFileEntry& entry = dat->files().at(id);
      document.push_back(json_entry(
          id, entry, options.long_format ? std::optional(details(id, entry)) : std::nullopt));
    }
    fmt::print("{}\n", document.dump(2));
  } else {
    // One write for the whole listing: an archive holds tens of thousands of files.
    std::string out;
    out.reserve(ids.size() * (options.long_format ? 80 : 32));
    // The columns named for a person; a pipe gets the lines alone.
    if (options.long_format && ::isatty(STDOUT_FILENO) == 1) {
      out += fmt::format("{:<8} {:>10} {:>10} {:<12} {:<18} {:>11} {}\n", "ID", "STORED", "SIZE",
                         "STORAGE", "FORMAT", "W x H", "PALETTE");
    }
    for (const std::uint32_t id : ids) {
      const ferngate_dat::DatFileEntry& entry = dat->files().at(id);
      if (options.long_format) {
        out += long_line(id, entry, details(id, entry));
      } else {
        out += fmt::format("{} {:>10} {}\n", format_file_id(id), entry.size,
                           entry.is_compressed() ? "compressed" : "uncompressed");
      }
    }
    fmt::print("{}", out);
  }
  if (unreadable > 0) {
    return std::unexpected(
        CommandError::failure(fmt::format("{} of {} could not be read (listed as unreadable)",
                                          unreadable, count_of(ids.size(), "file"))));
  }
  return {};
}

}  // namespace ferngate_cli
