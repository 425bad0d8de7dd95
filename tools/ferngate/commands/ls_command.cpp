// `ferngate ls`: the directory, one file per line (or one JSON array), sorted by ID.
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <ferngate/dat/texture_walk.hpp>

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

// What stat() says of a file that is not a texture.
FileDetails file_details(const ferngate_dat::DatDatabase& dat, std::uint32_t id) {
  FileDetails details;
  if (auto stat = dat.stat(id)) {
    details.size = stat->size;
  } else {
    details.error = stat.error().human();
  }
  return details;
}

// What the walk read of a texture: its sizes, then its record.
FileDetails texture_details(ferngate_dat::WalkedTexture& walked) {
  FileDetails details;
  if (!walked.stat) {
    details.error = walked.stat.error().human();
    return details;
  }
  details.size = walked.stat->size;
  if (walked.texture) {
    details.texture = std::move(*walked.texture);
  } else {
    details.error = walked.texture.error().human();
  }
  return details;
}

// Calls `show(id, details)` for each of `ids` (ascending), in order: the textures' details from
// the library's walk, which reads each texture once for its sizes and its record; the other
// files' from stat().
template <typename Show>
void read_details(const ferngate_dat::DatDatabase& dat, const std::vector<std::uint32_t>& ids,
                  Show show) {
  std::vector<std::uint32_t> textures;
  std::ranges::copy_if(ids, std::back_inserter(textures),
                       [](std::uint32_t id) { return ferngate_dat::is_texture_id(id); });
  std::size_t next = 0;  // the first of `ids` not shown yet
  const auto show_files_before = [&](std::uint64_t end) {
    for (; next < ids.size() && ids[next] < end; ++next)
      show(ids[next], file_details(dat, ids[next]));
  };
  ferngate_dat::walk_textures(dat, {.ids = std::move(textures)},
                              [&](ferngate_dat::WalkedTexture& walked) {
                                show_files_before(walked.id);
                                show(walked.id, texture_details(walked));
                                ++next;
                                return ferngate_dat::WalkStep::Continue;
                              });
  show_files_before(std::uint64_t{1} << 32);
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
  const auto each_file = [&](const auto& show) {
    if (!options.long_format) {
      for (const std::uint32_t id : ids) show(id, std::optional<FileDetails>());
      return;
    }
    read_details(*dat, ids, [&](std::uint32_t id, FileDetails details) {
      if (!details.error.empty()) ++unreadable;
      show(id, std::optional(std::move(details)));
    });
  };
  if (options.json) {
    auto document = nlohmann::ordered_json::array();
    each_file([&](std::uint32_t id, const std::optional<FileDetails>& details) {
      document.push_back(json_entry(id, dat->files().at(id), details));
    });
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
    each_file([&](std::uint32_t id, const std::optional<FileDetails>& details) {
      const ferngate_dat::DatFileEntry& entry = dat->files().at(id);
      if (details) {
        out += long_line(id, entry, *details);
      } else {
        out += fmt::format("{} {:>10} {}\n", format_file_id(id), entry.size,
                           entry.is_compressed() ? "compressed" : "uncompressed");
      }
    });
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
