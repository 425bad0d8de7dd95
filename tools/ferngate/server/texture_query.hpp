// The grid's filters, sort order and page, as the query string of /api/textures carries them,
// and their application to the catalog.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.hpp"

namespace ferngate_cli {

/// Which textures, in what order, which part of the list.
struct TextureQuery {
  /// By ID, by stored size, by the larger side, by width × height.
  enum class Sort { Id, Size, Side, Area };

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

/// Reads a query from the parameters of /api/textures (and /api/files, which uses top, id,
/// offset and limit): format (repeatable, or a comma-separated list of names in any case, as the
/// command line takes them, or Other(N) or Unreadable), top (as the command line takes it), id
/// (a hexadecimal prefix), min_side, max_side, sort (id, size, side or area), order (asc or
/// desc), offset and limit. Unknown parameters are ignored. One rule for every value: "invalid
/// NAME 'VALUE': " and what was expected, with the valid names for a name and "out of range"
/// for a number too large.
[[nodiscard]] std::expected<TextureQuery, std::string> parse_texture_query(
    const std::multimap<std::string, std::string>& params);

/// A decimal number from `min` to `max` for the parameter `name`, refused as the query's other
/// values are: "invalid size '8': out of range (16 to 1024)".
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_number_param(std::string_view name,
                                                                           std::string_view value,
                                                                           std::uint64_t min,
                                                                           std::uint64_t max);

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
