/*
 * Turns the export filters into the set of texture IDs an export works on. parse_id_ranges reads a
 * comma list of single IDs and first-last ranges, and read_id_list feeds each line of a file or
 * standard input through it. parse_format_names maps names to format kinds. select_textures
 * applies the top-byte and ID-range filters to the archive's directory. The format filter needs
 * each texture's record, so format_filter and left_out_by_format apply it to each texture as it is
 * walked.
 */
#include "export/export_selection.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <ranges>

#include <fmt/format.h>

#include "commands/arguments.hpp"

namespace ferngate_cli {

using ferngate_dat::SurfacePixelFormat;

namespace {

// The cast to unsigned char keeps bytes above 0x7F from reaching isspace as negative values.
std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Only the first dash splits; anything after it, another dash included, goes to parse_file_id as
// the last ID. With no dash, substr(0, npos) is the whole text and the result is the one-ID range
// {first, first}. A range whose ends are equal is allowed.
std::expected<IdRange, std::string> parse_id_range(std::string_view text) {
  const std::size_t dash = text.find('-');
  auto first = parse_file_id(trim(text.substr(0, dash)));
  if (!first) return std::unexpected(std::move(first.error()));
  if (dash == std::string_view::npos) return IdRange{*first, *first};
  auto last = parse_file_id(trim(text.substr(dash + 1)));
  if (!last) return std::unexpected(std::move(last.error()));
  if (*last < *first) {
    return std::unexpected(
        fmt::format("invalid ID range '{}': it ends before it starts", trim(text)));
  }
  return IdRange{*first, *last};
}

}  // namespace

std::expected<std::vector<IdRange>, std::string> parse_id_ranges(std::string_view text) {
  std::vector<IdRange> ranges;
  // The first bad piece stops the whole list, and none of the ranges parsed before it are
  // returned.
  for (const auto part : std::views::split(text, ',')) {
    auto range = parse_id_range(std::string_view(part.begin(), part.end()));
    if (!range) return std::unexpected(std::move(range.error()));
    ranges.push_back(*range);
  }
  return ranges;
}

// A path of "-" means standard input. After trimming, blank lines and lines starting with '#' are
// skipped, and any other line may hold a comma list. Errors name the source and the line, counted
// from 1.
std::expected<std::vector<IdRange>, std::string> read_id_list(const std::filesystem::path& path) {
  const bool from_stdin = path == "-";
  const std::string name = from_stdin ? std::string("standard input") : path.string();
  std::ifstream file;
  if (!from_stdin) {
    file.open(path);
    if (!file) return std::unexpected(fmt::format("cannot read ID list {}", name));
  }
  std::istream& in = from_stdin ? std::cin : file;
  std::vector<IdRange> ranges;
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::string_view text = trim(line);
    if (text.empty() || text.starts_with('#')) continue;
    auto parsed = parse_id_ranges(text);
    if (!parsed) {
      return std::unexpected(fmt::format("{} line {}: {}", name, number, parsed.error()));
    }
    ranges.insert(ranges.end(), parsed->begin(), parsed->end());
  }
  // bad() and not fail(): getline sets failbit at the normal end of input, so only a real read
  // error counts here.
  if (in.bad()) return std::unexpected(fmt::format("cannot read ID list {}", name));
  return ranges;
}

std::expected<std::vector<SurfacePixelFormat::Kind>, std::string> parse_format_names(
    std::string_view list) {
  std::vector<SurfacePixelFormat::Kind> kinds;
  for (const auto part : std::views::split(list, ',')) {
    const std::string_view name = trim(std::string_view(part.begin(), part.end()));
    const auto found = SurfacePixelFormat::from_name(name);
    // The message lists every name in kPixelFormats except the Other kind.
    if (!found) {
      std::string names;
      for (const ferngate_dat::PixelFormatTraits& row : ferngate_dat::kPixelFormats) {
        if (row.kind == SurfacePixelFormat::Kind::Other) continue;
        names += fmt::format("{}{}", names.empty() ? "" : ", ", row.name);
      }
      return std::unexpected(fmt::format("unknown format '{}': the formats are {}", name, names));
    }
    kinds.push_back(found->kind());
  }
  return kinds;
}

// An empty filter lets every texture through; when both the top-byte and range filters are set, an
// ID must pass both.
Selection select_textures(const ferngate_dat::DatDatabase& dat, const ExportFilters& filters,
                          const std::function<bool(std::uint32_t)>& already_exported) {
  const auto wanted = [&](std::uint32_t id) {
    if (!ferngate_dat::is_texture_id(id)) return false;
    if (!filters.top_bytes.empty() &&
        std::ranges::find(filters.top_bytes, static_cast<std::uint8_t>(id >> 24)) ==
            filters.top_bytes.end()) {
      return false;
    }
    return filters.ids.empty() || std::ranges::any_of(filters.ids, [id](const IdRange& range) {
             return range.contains(id);
           });
  };
  std::vector<std::uint32_t> ids;
  for (const auto& [id, entry] : dat.files()) {
    if (wanted(id)) ids.push_back(id);
  }
  // A single ID asked for by name stays, found or not: the export then says it is missing.
  for (const IdRange& range : filters.ids) {
    if (range.first == range.last && wanted(range.first)) ids.push_back(range.first);
  }
  std::ranges::sort(ids);
  ids.erase(std::ranges::unique(ids).begin(), ids.end());

  Selection selection;
  // already_exported is called only when skip_existing is set; each ID it reports is removed and
  // counted.
  if (filters.skip_existing) {
    std::erase_if(ids, [&](std::uint32_t id) {
      const bool there = already_exported(id);
      selection.already_exported += there ? 1 : 0;
      return there;
    });
  }
  selection.ids = std::move(ids);
  return selection;
}

std::function<bool(std::uint32_t id, const ferngate_dat::Texture& texture)> format_filter(
    const ExportFilters& filters) {
  // With no formats the result is an empty std::function, which throws bad_function_call if
  // called.
  if (filters.formats.empty()) return {};
  // The formats are captured by copy, so the predicate does not depend on `filters` staying alive.
  return [formats = filters.formats](std::uint32_t /*id*/, const ferngate_dat::Texture& texture) {
    return std::ranges::find(formats, texture.format().kind()) != formats.end();
  };
}

bool left_out_by_format(const ExportFilters& filters, const ferngate_dat::WalkedTexture& walked) {
  // With a format filter set, a texture whose record could not be read is left out, because its
  // format is unknown.
  return !walked.selected || (!filters.formats.empty() && !walked.texture);
}

}  // namespace ferngate_cli
