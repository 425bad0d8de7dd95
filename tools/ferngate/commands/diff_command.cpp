// `ferngate diff`: two archives compared file by file, by content after decompression, with what
// changed in the textures that differ.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/archive.hpp"
#include "commands/arguments.hpp"
#include "commands/commands.hpp"
#include "output/decode.hpp"

namespace ferngate_cli {

namespace {

using ferngate_dat::DatDatabase;

// What differs between two versions of one texture.
struct TextureChange {
  std::string old_format;
  std::string new_format;
  std::pair<std::uint32_t, std::uint32_t> old_size;
  std::pair<std::uint32_t, std::uint32_t> new_size;
  /// Pixels that differ when both convert to the same size; nothing otherwise.
  std::optional<std::uint64_t> pixels_differ;
  /// Why one side could not be read or converted.
  std::string note;
};

struct Change {
  std::uint32_t id = 0;
  std::optional<std::size_t> old_size;  // bytes after decompression; nothing when unreadable
  std::optional<std::size_t> new_size;
  std::string note;  // why a side could not be read
  std::optional<TextureChange> texture;
};

struct Counts {
  std::size_t added = 0;
  std::size_t removed = 0;
  std::size_t changed = 0;
  std::size_t same = 0;
};

struct Differences {
  std::vector<std::uint32_t> added;
  std::vector<std::uint32_t> removed;
  std::vector<Change> changed;
  std::map<std::uint32_t, Counts> by_top_byte;

  bool identical() const { return added.empty() && removed.empty() && changed.empty(); }
};

std::string dimensions(std::pair<std::uint32_t, std::uint32_t> size) {
  return fmt::format("{} x {}", size.first, size.second);
}

// The two versions of texture `id`, from the bytes already read of each: parsed by the library,
// then converted.
TextureChange compare_textures(std::span<const std::uint8_t> old_bytes,
                               std::span<const std::uint8_t> new_bytes, std::uint32_t id) {
  // Fields are filled in stages, and any early return leaves the later ones empty. If either
  // record fails to parse, only the note is set. If conversion fails, the formats and sizes are
  // set but the note is what gets shown.
  TextureChange change;
  auto old_texture = ferngate_dat::parse_texture(old_bytes, id);
  auto new_texture = ferngate_dat::parse_texture(new_bytes, id);
  // When both records fail to parse, the note names only the old side's error.
  if (!old_texture || !new_texture) {
    change.note = !old_texture
                      ? fmt::format("old record unreadable: {}", old_texture.error().human())
                      : fmt::format("new record unreadable: {}", new_texture.error().human());
    return change;
  }
  change.old_format = fmt::format("{}", old_texture->format());
  change.new_format = fmt::format("{}", new_texture->format());
  change.old_size = ferngate_dat::decoded_dimensions(*old_texture);
  change.new_size = ferngate_dat::decoded_dimensions(*new_texture);
  // The stored values: two records that differ only in premultiplied colours differ.
  auto old_image = decode_texture(*old_texture, Alpha::AsStored);
  auto new_image = decode_texture(*new_texture, Alpha::AsStored);
  // By this point the formats and sizes are already filled in. Still, describe and to_json print
  // only the note when it is set, so those fields stay hidden.
  if (!old_image || !new_image) {
    change.note = !old_image ? fmt::format("old texture: {}", old_image.error().human())
                             : fmt::format("new texture: {}", new_image.error().human());
    return change;
  }
  // When the converted sizes differ, pixels_differ stays empty and describe reports the size
  // change instead of a pixel count.
  if (old_image->width != new_image->width || old_image->height != new_image->height) {
    return change;
  }
  std::uint64_t differ = 0;
  // Pixels are compared as 4-byte RGBA groups, and `i + 3 < size` skips any partial trailing
  // group. For example, a 64 x 64 image has 16384 bytes, which gives 4096 comparisons.
  for (std::size_t i = 0; i + 3 < old_image->rgba.size(); i += 4) {
    if (!std::equal(old_image->rgba.begin() + static_cast<std::ptrdiff_t>(i),
                    old_image->rgba.begin() + static_cast<std::ptrdiff_t>(i + 4),
                    new_image->rgba.begin() + static_cast<std::ptrdiff_t>(i))) {
      ++differ;
    }
  }
  // This is set even when it is 0, because two records can differ in their bytes yet convert to
  // identical pixels. That case is reported as "0 of N pixels differ".
  change.pixels_differ = differ;
  return change;
}

// Collecting the IDs of both archives into a std::set visits each ID once, in ascending order. So
// added, removed and changed all come out sorted.
Differences compare(const DatDatabase& old_dat, const DatDatabase& new_dat) {
  std::set<std::uint32_t> ids;
  for (const auto& [id, entry] : old_dat.files()) ids.insert(id);
  for (const auto& [id, entry] : new_dat.files()) ids.insert(id);
  Differences differences;
  for (const std::uint32_t id : ids) {
    // The entry is created before the ID is classified, so every top byte in either archive gets a
    // row. For example, 0x06000001 goes under 0x06.
    Counts& counts = differences.by_top_byte[id >> 24];
    // Added and removed IDs are only counted; neither archive's data is read for them.
    if (!old_dat.files().contains(id)) {
      differences.added.push_back(id);
      ++counts.added;
      continue;
    }
    if (!new_dat.files().contains(id)) {
      differences.removed.push_back(id);
      ++counts.removed;
      continue;
    }
    auto old_bytes = old_dat.get_file(id);
    auto new_bytes = new_dat.get_file(id);
    // A file counts as same only when both reads succeed and the decompressed bytes match. A
    // failed read on either side makes the file changed.
    if (old_bytes && new_bytes && *old_bytes == *new_bytes) {
      ++counts.same;
      continue;
    }
    Change change{.id = id};
    // A size is recorded only for a side that was read. The other side stays empty and prints as
    // "?" in text or null in JSON.
    if (old_bytes) change.old_size = old_bytes->size();
    if (new_bytes) change.new_size = new_bytes->size();
    if (!old_bytes || !new_bytes) {
      // When both reads fail, only the old side's error is noted.
      change.note = !old_bytes ? fmt::format("old unreadable: {}", old_bytes.error().human())
                               : fmt::format("new unreadable: {}", new_bytes.error().human());
    } else if (is_texture_id(id)) {
      change.texture = compare_textures(*old_bytes, *new_bytes, id);
    }
    differences.changed.push_back(std::move(change));
    ++counts.changed;
  }
  return differences;
}

// "?" marks a side whose bytes could not be read.
std::string size_text(const std::optional<std::size_t>& size) {
  return size ? fmt::format("{}", *size) : std::string("?");
}

// "format Dxt1 -> Dxt5, 64 x 64 -> 128 x 128", "12 of 4096 pixels differ".
std::string describe(const TextureChange& change) {
  // A note replaces every other detail, matching how to_json handles it.
  if (!change.note.empty()) return change.note;
  std::vector<std::string> parts;
  if (change.old_format != change.new_format) {
    parts.push_back(fmt::format("format {} -> {}", change.old_format, change.new_format));
  }
  // Pairs compare width first, then height, so any difference in either one is reported.
  if (change.old_size != change.new_size) {
    parts.push_back(
        fmt::format("{} -> {}", dimensions(change.old_size), dimensions(change.new_size)));
  }
  if (change.pixels_differ) {
    // The total is taken from the new size. pixels_differ is only set when both converted images
    // have the same dimensions, so for example 128 x 128 gives 16384.
    const std::uint64_t pixels = std::uint64_t{change.new_size.first} * change.new_size.second;
    parts.push_back(fmt::format("{} of {} pixels differ", *change.pixels_differ, pixels));
  }
  // Parts are joined with ", ". The result is empty if none of the three checks applied.
  return fmt::format("{}", fmt::join(parts, ", "));
}

// Output is built in one string and printed once. It starts with top-byte summaries, then lists
// removed, added and changed IDs in ascending order, then the totals.
void print_text(const Differences& differences) {
  std::string out;
  for (const auto& [top, counts] : differences.by_top_byte) {
    // Top bytes whose files are all the same are left out of the text. to_json still lists them.
    if (counts.added + counts.removed + counts.changed == 0) continue;
    // `{:02X}` gives two uppercase hex digits, so top byte 6 prints as "06".
    out += fmt::format("{:02X}: {} added, {} removed, {} changed, {} same\n", top, counts.added,
                       counts.removed, counts.changed, counts.same);
  }
  for (const std::uint32_t id : differences.removed) {
    out += fmt::format("removed {}\n", format_file_id(id));
  }
  for (const std::uint32_t id : differences.added) {
    out += fmt::format("added   {}\n", format_file_id(id));
  }
  for (const Change& change : differences.changed) {
    out += fmt::format("changed {} {} -> {} bytes", format_file_id(change.id),
                       size_text(change.old_size), size_text(change.new_size));
    // At most one of these two appends, because compare sets a note only when a side is unreadable
    // and a texture only when both are readable.
    if (!change.note.empty()) out += fmt::format(": {}", change.note);
    if (change.texture) out += fmt::format(": {}", describe(*change.texture));
    out += "\n";
  }
  out += fmt::format("{} added, {} removed, {} changed\n", differences.added.size(),
                     differences.removed.size(), differences.changed.size());
  fmt::print("{}", out);
}

nlohmann::ordered_json optional_json(const std::optional<std::size_t>& value) {
  // A missing size becomes JSON null rather than the key being omitted.
  return value ? nlohmann::ordered_json(*value) : nullptr;
}

nlohmann::ordered_json to_json(const ArchiveInput& old_archive, const ArchiveInput& new_archive,
                               const Differences& differences) {
  // ordered_json keeps keys in insertion order, so the output follows the order written here.
  nlohmann::ordered_json json;
  json["old"] = old_archive.path.string();
  json["new"] = new_archive.path.string();
  json["identical"] = differences.identical();
  // The key is set explicitly to an object so that it is never null when the map is empty. The
  // same is done for the arrays below.
  auto& tops = json["by_top_byte"] = nlohmann::ordered_json::object();
  for (const auto& [top, counts] : differences.by_top_byte) {
    // Unlike print_text, every top byte is written here, including those where all files are the
    // same.
    tops[fmt::format("{:02X}", top)] = {{"added", counts.added},
                                        {"removed", counts.removed},
                                        {"changed", counts.changed},
                                        {"same", counts.same}};
  }
  auto& added = json["added"] = nlohmann::ordered_json::array();
  for (const std::uint32_t id : differences.added) added.push_back(format_file_id(id));
  auto& removed = json["removed"] = nlohmann::ordered_json::array();
  for (const std::uint32_t id : differences.removed) removed.push_back(format_file_id(id));
  auto& changed = json["changed"] = nlohmann::ordered_json::array();
  for (const Change& change : differences.changed) {
    nlohmann::ordered_json item;
    item["id"] = format_file_id(change.id);
    item["old_decompressed_size"] = optional_json(change.old_size);
    item["new_decompressed_size"] = optional_json(change.new_size);
    if (!change.note.empty()) item["note"] = change.note;
    if (change.texture) {
      const TextureChange& texture = *change.texture;
      nlohmann::ordered_json details;
      // A texture note replaces every other texture field in the JSON.
      if (!texture.note.empty()) {
        details["note"] = texture.note;
      } else {
        details["old_format"] = texture.old_format;
        details["new_format"] = texture.new_format;
        details["old_width"] = texture.old_size.first;
        details["old_height"] = texture.old_size.second;
        details["new_width"] = texture.new_size.first;
        details["new_height"] = texture.new_size.second;
        // This is null when the converted sizes differed and no pixel count was made.
        details["pixels_differ"] =
            texture.pixels_differ ? nlohmann::ordered_json(*texture.pixels_differ) : nullptr;
      }
      item["texture"] = std::move(details);
    }
    changed.push_back(std::move(item));
  }
  return json;
}

}  // namespace

// Returns 0 when the archives match and 1 when they differ. Open failures carry status 2.
CommandResult run_diff(const ArchiveInput& old_archive, const ArchiveInput& new_archive,
                       bool json) {
  // Status 1 means "different" here, so a failure to read is 2.
  const auto as_error = [](CommandError error) {
    // The status is overridden so that a read failure cannot be mistaken for the "different"
    // result.
    error.status = 2;
    return std::unexpected(std::move(error));
  };
  auto old_dat = open_archive(old_archive);
  if (!old_dat) return as_error(std::move(old_dat.error()));
  // The old archive is opened first, and the new one is not opened at all if the old one fails.
  auto new_dat = open_archive(new_archive);
  if (!new_dat) return as_error(std::move(new_dat.error()));

  // The comparison reads and decompresses every file present in both archives before anything is
  // printed.
  const Differences differences = compare(*old_dat, *new_dat);
  if (json) {
    // dump(2) indents the JSON by two spaces.
    fmt::print("{}\n", to_json(old_archive, new_archive, differences).dump(2));
  } else {
    print_text(differences);
  }
  return differences.identical() ? 0 : 1;
}

}  // namespace ferngate_cli
