/*
 * Turns the query parameters of /api/textures into a TextureQuery and applies its filters and
 * order to the catalog. parse_texture_query walks the parameters in the multimap's order and stops
 * at the first bad value with an "invalid NAME 'VALUE': ..." message. A repeated single-valued
 * parameter is overwritten by its later value, while format values gather in a set.
 * select_textures filters the catalog, counts formats over what passes every other filter, and
 * sorts pointers into the catalog, so the catalog must outlive the selection. Offset and limit are
 * only parsed here; paging is left to the caller.
 */
#include "texture_query.hpp"

#include <algorithm>
#include <charconv>
#include <ranges>
#include <string_view>

#include <fmt/format.h>

#include <ferngate/dat/ids.hpp>

#include <ferngate/dat/file_type/pixel_format.hpp>
#include "commands/arguments.hpp"

namespace ferngate_cli {

namespace {

using ferngate_dat::SurfacePixelFormat;

// Only ASCII letters change; any other byte, UTF-8 ones included, passes through as it is.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

// Compares names case-insensitively, e.g. "Desc" equals "desc".
bool same_name(std::string_view a, std::string_view b) { return upper(a) == upper(b); }

std::unexpected<std::string> invalid(std::string_view name, std::string_view value,
                                     std::string_view expected) {
  return std::unexpected(fmt::format("invalid {} '{}': {}", name, value, expected));
}

// A name the grid filters by, as the catalog writes it (TextureFacts::format_name): a named
// format, Other(N) for a raw value with no name, or Unreadable; in any case.
std::optional<std::string> format_name(std::string_view text) {
  // The result is the debug() spelling rather than the text as typed, so set entries compare equal
  // to TextureFacts::format_name.
  if (const auto named = SurfacePixelFormat::from_name(text)) return named->debug();
  if (same_name(text, kUnreadableFormat)) return std::string(kUnreadableFormat);
  const std::string_view prefix = "OTHER(";
  // The prefix is tested on the upper-cased copy so that "other(" matches, and the closing ')' on
  // the original text; e.g. "other(77)" gives digits "77" and returns
  // SurfacePixelFormat::other(77).debug().
  if (upper(text).starts_with(prefix) && text.ends_with(')')) {
    const std::string_view digits = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    std::uint32_t raw = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), raw);
    // from_chars must consume every digit, so "Other()", "Other(1x)" and a value above 2^32-1 all
    // fall through to nullopt.
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) {
      return SurfacePixelFormat::other(raw).debug();
    }
  }
  return std::nullopt;
}

// Builds the list quoted in the error message: every table row except Other rows, then the two
// forms that have no row of their own.
std::string format_names() {
  std::string names;
  for (const ferngate_dat::PixelFormatTraits& row : ferngate_dat::kPixelFormats) {
    if (row.kind != SurfacePixelFormat::Kind::Other) names += std::string(row.name) + ", ";
  }
  return names + "Other(N) or " + std::string(kUnreadableFormat);
}

// Splits "a,b" and drops empty parts; every part must name a format.
std::expected<void, std::string> add_formats(std::set<std::string>& into, std::string_view text) {
  // "Dxt1,,dxt5" gives two names, with the empty middle part skipped. The first unknown name
  // returns an error, and names already inserted stay in `into`.
  for (const auto part : std::views::split(text, ',')) {
    const std::string_view name(part.begin(), part.end());
    if (name.empty()) continue;
    auto known = format_name(name);
    if (!known) return invalid("format", name, "expected one of " + format_names());
    into.insert(std::move(*known));
  }
  return {};
}

std::uint32_t larger_side(const TextureFacts& facts) { return std::max(facts.width, facts.height); }

}  // namespace

std::expected<std::uint64_t, std::string> parse_number_param(std::string_view name,
                                                             std::string_view value,
                                                             std::uint64_t min, std::uint64_t max) {
  // The digit check comes first, so a sign, a space or an empty value gets "expected a number".
  // Only digit strings that overflow 64 bits or fall outside min..max get "out of range".
  const bool digits =
      !value.empty() && std::ranges::all_of(value, [](char ch) { return ch >= '0' && ch <= '9'; });
  if (!digits)
    return invalid(name, value, fmt::format("expected a number from {} to {}", min, max));
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size() || number < min || number > max) {
    return invalid(name, value, fmt::format("out of range ({} to {})", min, max));
  }
  return number;
}

std::expected<TextureQuery, std::string> parse_texture_query(
    const std::multimap<std::string, std::string>& params) {
  TextureQuery query;
  // Equal keys keep their insertion order in a multimap, so with two "limit" values the later one
  // wins.
  for (const auto& [name, value] : params) {
    if (name == "format") {
      if (auto added = add_formats(query.formats, value); !added) {
        return std::unexpected(std::move(added.error()));
      }
    } else if (name == "top") {
      auto top = parse_top_byte(value);  // as the command line takes it
      if (!top) return std::unexpected(std::move(top.error()));
      query.top_byte = *top;
    } else if (name == "id") {
      std::string_view digits = value;
      // "0x06ab" becomes the prefix "06AB", which keeps IDs whose eight-digit form from format_id
      // starts with those digits; more than eight digits are refused.
      if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
      if (digits.size() > 8 || !is_hex(digits)) {
        return invalid(name, value, "expected up to eight hexadecimal digits");
      }
      query.id_prefix = upper(digits);
    } else if (name == "min_side" || name == "max_side" || name == "offset" || name == "limit") {
      // limit is capped at kMaxPageLength (1000). The other numbers are capped at 2^32-1, so the
      // uint32_t casts below lose nothing; 0 is accepted for every one.
      const std::uint64_t max = name == "limit" ? kMaxPageLength : 0xFFFFFFFFU;
      const auto number = parse_number_param(name, value, 0, max);
      if (!number) return std::unexpected(number.error());
      if (name == "min_side") query.min_side = static_cast<std::uint32_t>(*number);
      if (name == "max_side") query.max_side = static_cast<std::uint32_t>(*number);
      if (name == "offset") query.offset = static_cast<std::size_t>(*number);
      if (name == "limit") query.limit = static_cast<std::size_t>(*number);
    } else if (name == "sort") {
      constexpr std::pair<std::string_view, TextureQuery::Sort> kSorts[] = {
          {"id", TextureQuery::Sort::Id},
          {"size", TextureQuery::Sort::Size},
          {"side", TextureQuery::Sort::Side},
          {"area", TextureQuery::Sort::Area},
      };
      // The four sort names are matched in any case, e.g. "Area".
      const auto found = std::ranges::find_if(
          kSorts, [&](const auto& sort) { return same_name(sort.first, value); });
      if (found == std::end(kSorts))
        return invalid(name, value, "expected one of id, size, side or area");
      query.sort = found->second;
    } else if (name == "order") {
      if (!same_name(value, "asc") && !same_name(value, "desc")) {
        return invalid(name, value, "expected one of asc or desc");
      }
      query.descending = same_name(value, "desc");
    }
  }
  return query;
}

TextureSelection select_textures(const std::vector<TextureFacts>& catalog,
                                 const TextureQuery& query) {
  TextureSelection selection;
  for (const TextureFacts& facts : catalog) {
    // The top byte is the ID's highest eight bits: ID 0x06001234 has top 0x06.
    if (query.top_byte && facts.id >> 24 != *query.top_byte) continue;
    if (!query.id_prefix.empty() &&
        !ferngate_dat::format_id(facts.id).starts_with(query.id_prefix)) {
      continue;
    }
    // Both bounds test the larger side: a 64×256 texture passes min_side=200 and fails
    // max_side=128.
    if (query.min_side && larger_side(facts) < *query.min_side) continue;
    if (query.max_side && larger_side(facts) > *query.max_side) continue;
    std::string format = facts.format_name();
    const bool kept = query.formats.empty() || query.formats.contains(format);
    // The format is counted before the format filter decides, so with format=Dxt1 the Dxt5
    // textures still appear in format_counts.
    ++selection.format_counts[std::move(format)];
    if (kept) selection.textures.push_back(&facts);
  }
  // Equal keys keep the ID order.
  const auto key = [&query](const TextureFacts* facts) -> std::uint64_t {
    switch (query.sort) {
      case TextureQuery::Sort::Id:
        return facts->id;
      case TextureQuery::Sort::Size:
        return facts->stored_size;
      case TextureQuery::Sort::Side:
        return larger_side(*facts);
      case TextureQuery::Sort::Area:
        // Widened to 64 bits before multiplying, so that two large sides cannot wrap.
        return std::uint64_t{facts->width} * facts->height;
    }
    // Reached only for a value outside the four enumerators; it lets every path return.
    return 0;
  };
  auto& list = selection.textures;
  // Sort::Id does no sorting and keeps the catalog's own order; the other keys break ties by
  // ascending ID.
  if (query.sort != TextureQuery::Sort::Id) {
    std::sort(list.begin(), list.end(), [&key](const auto* a, const auto* b) {
      const std::uint64_t key_a = key(a);
      const std::uint64_t key_b = key(b);
      return key_a != key_b ? key_a < key_b : a->id < b->id;
    });
  }
  // Reversing after the ascending sort also reverses ties, so with order=desc equal keys come in
  // descending ID order.
  if (query.descending) std::reverse(list.begin(), list.end());
  return selection;
}

}  // namespace ferngate_cli
