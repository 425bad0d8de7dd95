// File IDs as text, and what an ID's top byte says.
//
// One written form: eight upper-case hexadecimal digits without a prefix, e.g. 06000103. Read
// back: exactly eight hexadecimal digits in either case, or 0x/0X followed by one to eight. A
// shorter number without 0x could be hexadecimal or decimal, so it is refused with the IDs it
// could mean. A top byte is written and read the same way with two digits (06, 0x6).
//
//   auto id = ferngate_dat::parse_id("0x6000103");       // 0x06000103
//   ferngate_dat::format_id(*id);                         // "06000103"
//   ferngate_dat::is_texture_id(*id);                     // true: top byte 0x06
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <ferngate/dat/render.hpp>

namespace ferngate_dat {

/// The highest byte of a file ID: it names the kind of file (0x06 and 0x07 are textures).
constexpr std::uint8_t top_byte(std::uint32_t id) { return static_cast<std::uint8_t>(id >> 24); }

/// The top bytes of texture records.
inline constexpr std::array<std::uint8_t, 2> kTextureTopBytes = {0x06, 0x07};

/// True for the top bytes of texture records, 0x06 and 0x07.
constexpr bool is_texture_top_byte(std::uint8_t top) {
  return top == kTextureTopBytes[0] || top == kTextureTopBytes[1];
}

/// True for the IDs of texture records: those whose top byte is 0x06 or 0x07.
constexpr bool is_texture_id(std::uint32_t id) { return is_texture_top_byte(top_byte(id)); }

/// `id` in its one written form: "06000103".
[[nodiscard]] std::string format_id(std::uint32_t id);

/// `top` as two upper-case hexadecimal digits: "06".
[[nodiscard]] std::string format_top_byte(std::uint8_t top);

/// Why a text is not an ID (or a top byte), with what it most likely meant.
struct IdParseError {
  enum class Kind {
    /// 0x followed by no digits, too many, or a character that is not a hexadecimal digit.
    BadDigitsAfterPrefix,
    /// No prefix and not exactly `digits` hexadecimal digits.
    NotFullWidth,
  };

  Kind kind = Kind::NotFullWidth;
  /// The text as given.
  std::string text;
  /// "file ID" or "top byte".
  std::string_view what;
  /// The number of digits of the written form: 8 for IDs, 2 for top bytes.
  std::size_t digits = 8;
  /// The value the text has read as hexadecimal, for a shorter run of hexadecimal digits.
  std::optional<std::uint32_t> as_hex;
  /// The value the text has read as decimal, when it is all decimal digits and in range.
  std::optional<std::uint32_t> as_decimal;

  /// One line saying what was wrong and what the text could mean: "ambiguous file ID '100': did
  /// you mean 00000100 (hex) or 00000064 (decimal 100)? (file IDs are 8 hex digits, e.g.
  /// 06000103, or 0x and 1 to 8)".
  std::string message() const;
  /// `NotFullWidth { text: "100", as_hex: 256, as_decimal: 100 }`.
  std::string debug() const;
  /// The same as message(): it is already worded for people.
  std::string human() const { return message(); }

  friend bool operator==(const IdParseError&, const IdParseError&) = default;
};
template <>
inline constexpr bool kRenderable<IdParseError> = true;

/// A 32-bit file ID: eight hex digits (06000103, 0600010a) or 0x and one to eight (0x6000103).
[[nodiscard]] std::expected<std::uint32_t, IdParseError> parse_id(std::string_view text);

/// A top byte, 00 to FF: two hex digits (06) or 0x and one or two (0x6).
[[nodiscard]] std::expected<std::uint8_t, IdParseError> parse_top_byte(std::string_view text);

/// True when every character of `text` is a hexadecimal digit (and for "").
[[nodiscard]] bool is_hex_digits(std::string_view text);

}  // namespace ferngate_dat
