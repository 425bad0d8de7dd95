#include "texture_query.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "commands/arguments.hpp"

namespace ferngate_cli {

namespace {

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

// Splits "a,b" and drops empty parts.
void add_list(std::set<std::string>& into, std::string_view text) {
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    if (!part.empty()) into.emplace(part);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
}

std::uint32_t larger_side(const TextureFacts& facts) { return std::max(facts.width, facts.height); }

}  // namespace

std::expected<TextureQuery, std::string> parse_texture_query(
    const std::multimap<std::string, std::string>& params) {
  TextureQuery query;
  const auto bad = [](std::string_view name, std::string_view value, std::string_view expected) {
    return std::unexpected(fmt::format("invalid {} '{}': expected {}", name, value, expected));
  };
  for (const auto& [name, value] : params) {
    if (name == "format") {
      add_list(query.formats, value);
    } else if (name == "top") {
      auto top = parse_top_byte(value);  // as the command line takes it
      if (!top) return std::unexpected(std::move(top.error()));
      query.top_byte = *top;
    } else if (name == "id") {
      std::string_view digits = value;
      if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
      if (digits.size() > 8 || !is_hex(digits)) {
        return bad(name, value, "up to eight hexadecimal digits");
      }
      query.id_prefix = upper(digits);
    } else if (name == "min_side" || name == "max_side" || name == "offset" || name == "limit") {
      const auto number = parse_unsigned(value);
      if (!number || *number > 0xFFFFFFFFU) return bad(name, value, "a number");
      if (name == "min_side") query.min_side = static_cast<std::uint32_t>(*number);
      if (name == "max_side") query.max_side = static_cast<std::uint32_t>(*number);
      if (name == "offset") query.offset = static_cast<std::size_t>(*number);
      if (name == "limit") {
        if (*number > kMaxPageLength)
          return bad(name, value, fmt::format("at most {}", kMaxPageLength));
        query.limit = static_cast<std::size_t>(*number);
      }
    } else if (name == "sort") {
      if (value == "id")
        query.sort = TextureQuery::Sort::Id;
      else if (value == "size")
        query.sort = TextureQuery::Sort::Size;
      else if (value == "dims")
        query.sort = TextureQuery::Sort::Dimensions;
      else
        return bad(name, value, "id, size or dims");
    } else if (name == "order") {
      if (value != "asc" && value != "desc") return bad(name, value, "asc or desc");
      query.descending = value == "desc";
    }
  }
  return query;
}

TextureSelection select_textures(const std::vector<TextureFacts>& catalog,
                                 const TextureQuery& query) {
  TextureSelection selection;
  for (const TextureFacts& facts : catalog) {
    if (query.top_byte && facts.id >> 24 != *query.top_byte) continue;
    if (!query.id_prefix.empty() && !fmt::format("{:08X}", facts.id).starts_with(query.id_prefix)) {
      continue;
    }
    if (query.min_side && larger_side(facts) < *query.min_side) continue;
    if (query.max_side && larger_side(facts) > *query.max_side) continue;
    std::string format = facts.format_name();
    const bool kept = query.formats.empty() || query.formats.contains(format);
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
      case TextureQuery::Sort::Dimensions:
        return std::uint64_t{facts->width} * facts->height;
    }
    return 0;
  };
  auto& list = selection.textures;
  if (query.sort != TextureQuery::Sort::Id) {
    std::sort(list.begin(), list.end(), [&key](const auto* a, const auto* b) {
      const std::uint64_t key_a = key(a);
      const std::uint64_t key_b = key(b);
      return key_a != key_b ? key_a < key_b : a->id < b->id;
    });
  }
  if (query.descending) std::reverse(list.begin(), list.end());
  return selection;
}

}  // namespace ferngate_cli
