// The grid's filters, sort order and page, as the query string of /api/textures carries them,
// and their application to the catalog.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog.hpp"

namespace ferngate_cli {

/// Which textures, in what order, which part of the list.
struct TextureQuery {
  enum class Sort { Id, Size, Dimensions };

  /// Format names (TextureFacts::format_name); empty keeps every format.
  std::set<std::string> formats;
  std::optional<std::uint8_t> top_byte;
  /// Upper-case hexadecimal digits the eight-digit ID starts with; empty keeps every ID.
  std::string id_prefix;
  /// Bounds on the larger side in pixels, both inclusive.
  std::optional<std::uint32_t> min_side;
  std::optional<std::uint32_t> max_side;
  Sort sort = Sort::Id;
  bool descending = false;
  std::size_t offset = 0;
  std::size_t limit = 100;
};

/// The most textures one page may ask for.
inline constexpr std::size_t kMaxPageLength = 1000;

/// Reads a query from the parameters of /api/textures: format (repeatable, or a comma-separated
/// list), top (two hexadecimal digits), id (a hexadecimal prefix), min_side, max_side,
/// sort (id, size or dims), order (asc or desc), offset and limit. Unknown parameters are
/// ignored; a malformed value is an error naming the parameter.
[[nodiscard]] std::expected<TextureQuery, std::string> parse_texture_query(
    const std::multimap<std::string, std::string>& params);

/// The textures a query selects, in its order, and the number of them per format when every
/// filter but the format one applies (what the format filter's counts show). Its name differs
/// from export's Selection on purpose: two classes of one name in one namespace break the
/// one-definition rule, and the linker may give both the destructor of one of them.
struct TextureSelection {
  std::vector<const TextureFacts*> textures;
  std::map<std::string, std::size_t> format_counts;
};

/// Applies `query`'s filters and order (not its page) to `catalog`.
[[nodiscard]] TextureSelection select_textures(const std::vector<TextureFacts>& catalog,
                                               const TextureQuery& query);

}  // namespace ferngate_cli
