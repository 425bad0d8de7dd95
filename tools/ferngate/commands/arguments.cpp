/*
 * Thin wrappers over the library's ID rules that turn each error into its one-line human text.
 * parse_file_type also accepts the word "texture", which stands for every texture top byte; for
 * any other word it falls back to a single top byte, and when that fails it adds the word as an
 * alternative in the error.
 */
#include "commands/arguments.hpp"

#include <algorithm>
#include <cctype>
#include <ranges>

#include <fmt/format.h>
#include <ferngate/dat/ids.hpp>

namespace ferngate_cli {

bool is_hex(std::string_view text) { return ferngate_dat::is_hex_digits(text); }

std::string format_file_id(std::uint32_t id) { return ferngate_dat::format_id(id); }

std::expected<std::uint32_t, std::string> parse_file_id(std::string_view text) {
  auto id = ferngate_dat::parse_id(text);
  if (!id) return std::unexpected(id.error().human());
  return *id;
}

std::expected<std::uint8_t, std::string> parse_top_byte(std::string_view text) {
  auto top = ferngate_dat::parse_top_byte(text);
  if (!top) return std::unexpected(top.error().human());
  return *top;
}

std::expected<std::vector<std::uint8_t>, std::string> parse_file_type(std::string_view text) {
  constexpr std::string_view kTexture = "texture";
  // Only the typed character is lowercased, and kTexture is already lowercase, so "TEXTURE" and
  // "Texture" match; ranges::equal also needs equal lengths, so "tex" does not.
  if (std::ranges::equal(text, kTexture, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      })) {
    return std::vector<std::uint8_t>(ferngate_dat::kTextureTopBytes.begin(),
                                     ferngate_dat::kTextureTopBytes.end());
  }
  // Anything else must be a top byte written as in an ID.
  auto top = parse_top_byte(text);
  if (!top) {
    // The alternative joins the parenthesis that closes the message, or opens its own.
    std::string message = std::move(top.error());
    constexpr std::string_view kAlternative = "or 'texture' for 06 and 07";
    // "... (e.g. 06)" becomes "... (e.g. 06, or 'texture' for 06 and 07)"; a message without a
    // closing parenthesis gets " (or 'texture' for 06 and 07)" appended.
    if (message.ends_with(')')) {
      message.insert(message.size() - 1, fmt::format(", {}", kAlternative));
    } else {
      message += fmt::format(" ({})", kAlternative);
    }
    return std::unexpected(std::move(message));
  }
  // One top byte makes a one-element list, the same shape as the texture case.
  return std::vector<std::uint8_t>{*top};
}

}  // namespace ferngate_cli
