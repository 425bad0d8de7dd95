/*
 * Builds the nlohmann::json bodies of the browser's API: the archive's facts, one texture's facts,
 * and one page of a selected texture list with the neighbours of one ID. archive_json merges
 * archive_facts, the header fields and a count per format over the catalog. texture_page_json
 * clamps the requested window to the list and calls texture_json for each entry in it.
 */
#include "api_json.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include <ferngate/dat/ids.hpp>

#include "commands/archive_facts.hpp"
#include "commands/arguments.hpp"

namespace ferngate_cli {

using nlohmann::json;

std::string id_text(std::uint32_t id) { return ferngate_dat::format_id(id); }

json error_json(std::string_view message) { return {{"error", message}}; }

namespace {

// Bytes as text: the version string may hold anything, and JSON strings must be UTF-8.
std::string printable(const std::vector<std::uint8_t>& bytes) {
  // Trailing zero bytes are dropped; a zero byte followed by other text stays and is escaped as
  // \x00.
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0) --end;
  std::string text;
  for (std::size_t i = 0; i < end; ++i) {
    const std::uint8_t byte = bytes[i];
    // Printable ASCII passes through and every other byte becomes \xNN (for example 0xE9 becomes
    // \xe9), so the result is ASCII and therefore valid UTF-8.
    text += byte >= 0x20 && byte < 0x7F ? std::string(1, static_cast<char>(byte))
                                        : fmt::format("\\x{:02x}", byte);
  }
  return text;
}

}  // namespace

json archive_json(const ferngate_dat::DatDatabase& dat, const std::filesystem::path& archive,
                  const std::vector<TextureFacts>& catalog) {
  const ferngate_dat::DatHeader& header = dat.header();
  const ArchiveFacts facts = archive_facts(dat, archive);
  json top_bytes = json::array();
  for (const auto& [top, count] : facts.files_by_top_byte) {
    top_bytes.push_back(
        {{"top", ferngate_dat::format_top_byte(static_cast<std::uint8_t>(top))},
         {"count", count},
         {"textures", ferngate_dat::is_texture_top_byte(static_cast<std::uint8_t>(top))}});
  }
  std::map<std::string, std::size_t> formats;
  for (const TextureFacts& facts : catalog) ++formats[facts.format_name()];

  json fields = json::array();
  for (const auto& [name, value] : header_fields(header)) {
    fields.push_back({{"name", name}, {"value", value}});
  }
  fields.push_back({{"name", "version_minor"}, {"value", header.version_minor}});
  return {
      {"archive", archive.string()},
      {"file_size", facts.file_length ? json(*facts.file_length) : json(nullptr)},
      {"block_size", header.block_size},
      {"files", dat.files().size()},
      {"compressed", facts.compressed},
      {"textures", catalog.size()},
      {"by_top_byte", std::move(top_bytes)},
      {"formats", formats},
      {"header", std::move(fields)},
      {"version_string", printable(header.version_string)},
  };
}

json texture_json(const TextureFacts& facts) {
  json out = {
      {"id", id_text(facts.id)},
      {"format", facts.format_name()},
      {"stored_size", facts.stored_size},
      {"compressed", facts.compressed},
      {"decompressed_size", facts.decompressed_size},
  };
  // A texture that failed to read carries only the common fields and its error; width, height and
  // the rest are left out rather than sent as zeros.
  if (!facts.error.empty()) {
    out["error"] = facts.error;
    return out;
  }
  out["format_raw"] = facts.format.raw();
  out["width"] = facts.width;
  out["height"] = facts.height;
  out["length"] = facts.length;
  out["palette_id"] = facts.palette_id ? json(id_text(*facts.palette_id)) : json(nullptr);
  return out;
}

json texture_page_json(const TextureSelection& selection, const TextureQuery& query,
                       std::optional<std::uint32_t> at) {
  const auto& list = selection.textures;
  // Clamping keeps list.size() - begin from underflowing. With 10 textures, offset 20 gives begin
  // 10 and end 10, an empty page; offset 8 with limit 5 gives items 8 and 9.
  const std::size_t begin = std::min(query.offset, list.size());
  const std::size_t end = begin + std::min(query.limit, list.size() - begin);
  json textures = json::array();
  for (std::size_t i = begin; i < end; ++i) textures.push_back(texture_json(*list[i]));
  json out = {
      {"total", list.size()},
      {"offset", query.offset},
      {"limit", query.limit},
      {"format_counts", selection.format_counts},
      {"textures", std::move(textures)},
  };
  if (at) {
    // The search covers the whole selection, not just the page, so the neighbours are found
    // wherever `at` sits.
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const TextureFacts* facts) { return facts->id == *at; });
    const bool present = found != list.end();
    const auto position = static_cast<std::size_t>(found - list.begin());
    out["position"] = present ? json(position) : json(nullptr);
    out["previous"] =
        present && position > 0 ? json(id_text(list[position - 1]->id)) : json(nullptr);
    out["next"] = present && position + 1 < list.size() ? json(id_text(list[position + 1]->id))
                                                        : json(nullptr);
  }
  return out;
}

}  // namespace ferngate_cli
