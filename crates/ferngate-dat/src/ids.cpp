/*
 * Parses and prints archive file IDs (eight hex digits) and top bytes (two hex digits). Both
 * parsers go through parse_hex, which accepts exactly `width` hex digits, or 0x followed by one to
 * `width` of them. Any other text becomes an IdParseError. For text without the prefix, the error
 * also records how it reads as short hex and as decimal, and message() turns those readings into a
 * suggestion.
 */
#include <ferngate/dat/ids.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace ferngate_dat {

namespace {

bool is_decimal(std::string_view text) {
  return std::ranges::all_of(
      text, [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; });
}

// The value of `digits` in `base`, or the largest u64 when they do not make one.
std::uint64_t parse_digits(std::string_view digits, int base) {
  std::uint64_t value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (error != std::errc{} || end != digits.data() + digits.size()) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return value;
}

// A number written with `width` hex digits: exactly `width` of them, or 0x and one to `width`.
std::expected<std::uint32_t, IdParseError> parse_hex(std::string_view what, std::string_view text,
                                                     std::size_t width) {
  // The largest value that `width` hex digits can hold: 0xFFFFFFFF for 8, 0xFF for 2.
  const std::uint64_t max = (std::uint64_t{1} << (4 * width)) - 1;
  IdParseError error{.text = std::string(text), .what = what, .digits = width};
  if (text.starts_with("0x") || text.starts_with("0X")) {
    const std::string_view digits = text.substr(2);
    if (digits.empty() || digits.size() > width || !is_hex_digits(digits)) {
      error.kind = IdParseError::Kind::BadDigitsAfterPrefix;
      return std::unexpected(std::move(error));
    }
    // At most `width` checked hex digits always fit in 32 bits, so the cast keeps the whole value.
    return static_cast<std::uint32_t>(parse_digits(digits, 16));
  }
  if (text.size() == width && is_hex_digits(text)) {
    return static_cast<std::uint32_t>(parse_digits(text, 16));
  }
  error.kind = IdParseError::Kind::NotFullWidth;
  // Short hex is kept as a guess: "103" for a file ID gives 0x103.
  if (!text.empty() && text.size() < width && is_hex_digits(text)) {
    error.as_hex = static_cast<std::uint32_t>(parse_digits(text, 16));
  }
  // No decimal run longer than 20 digits fits a u64. An overflowing run parses as the u64 maximum,
  // which is above `max`, so no decimal guess is stored for it.
  if (!text.empty() && text.size() <= 20 && is_decimal(text)) {
    const std::uint64_t value = parse_digits(text, 10);
    if (value <= max) error.as_decimal = static_cast<std::uint32_t>(value);
  }
  return std::unexpected(std::move(error));
}

std::string optional_debug(const std::optional<std::uint32_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace

std::string format_id(std::uint32_t id) { return fmt::format("{:08X}", id); }

std::string format_top_byte(std::uint8_t top) { return fmt::format("{:02X}", top); }

bool is_hex_digits(std::string_view text) {
  return std::ranges::all_of(
      text, [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; });
}

std::expected<std::uint32_t, IdParseError> parse_id(std::string_view text) {
  return parse_hex("file ID", text, 8);
}

std::expected<std::uint8_t, IdParseError> parse_top_byte(std::string_view text) {
  auto value = parse_hex("top byte", text, 2);
  if (!value) return std::unexpected(std::move(value.error()));
  // A two-digit value is at most 0xFF, so the narrowing keeps it exactly.
  return static_cast<std::uint8_t>(*value);
}

std::string IdParseError::message() const {
  if (kind == Kind::BadDigitsAfterPrefix) {
    return fmt::format("invalid {} '{}': expected 1 to {} hex digits after 0x", what, text, digits);
  }
  // What the text most likely meant: one reading when hex and decimal agree (a single digit).
  std::vector<std::string> meant;
  // The two readings compare equal only when both are set and agree. For "7" that gives the single
  // reading 00000007.
  if (as_hex && as_decimal == as_hex) {
    meant.push_back(fmt::format("{:0{}X}", *as_hex, digits));
  } else {
    if (as_hex) {
      // The hex reading is tagged only when the text could also be read as decimal.
      meant.push_back(fmt::format("{:0{}X}{}", *as_hex, digits, is_decimal(text) ? " (hex)" : ""));
    }
    if (as_decimal) {
      // "103" adds "00000067 (decimal 103)".
      meant.push_back(fmt::format("{:0{}X} (decimal {})", *as_decimal, digits, *as_decimal));
    }
  }
  const std::string example = digits == 8 ? format_id(0x06000103) : format_top_byte(0x06);
  const std::string form = fmt::format("({}s are {} hex digits, e.g. {}, or 0x and 1 to {})", what,
                                       digits, example, digits);
  if (meant.empty()) {
    return fmt::format("invalid {} '{}': expected {} hex digits {}", what, text, digits, form);
  }
  // Two readings make the message "ambiguous". For example, "103" gives "ambiguous file ID '103':
  // did you mean 00000103 (hex) or 00000067 (decimal 103)?" followed by the form hint.
  return fmt::format("{} {} '{}': did you mean {}? {}", meant.size() > 1 ? "ambiguous" : "invalid",
                     what, text, fmt::join(meant, " or "), form);
}

std::string IdParseError::debug() const {
  return fmt::format("{} {{ text: {}, as_hex: {}, as_decimal: {} }}",
                     kind == Kind::BadDigitsAfterPrefix ? "BadDigitsAfterPrefix" : "NotFullWidth",
                     debug_quoted(text), optional_debug(as_hex), optional_debug(as_decimal));
}

}  // namespace ferngate_dat
