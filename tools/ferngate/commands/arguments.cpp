#include "commands/arguments.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace ferngate_cli {

namespace {

bool is_decimal(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; });
}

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
// `what` names the number in errors ("file ID"), `example` shows its form ("06000103").
std::expected<std::uint32_t, std::string> parse_hex(std::string_view what, std::string_view text,
                                                    std::size_t width, std::string_view example) {
  const std::uint64_t max = (std::uint64_t{1} << (4 * width)) - 1;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    const std::string_view digits = text.substr(2);
    if (digits.empty() || digits.size() > width || !is_hex(digits)) {
      return std::unexpected(
          fmt::format("invalid {} '{}': expected 1 to {} hex digits after 0x", what, text, width));
    }
    return static_cast<std::uint32_t>(parse_digits(digits, 16));
  }
  if (text.size() == width && is_hex(text)) {
    return static_cast<std::uint32_t>(parse_digits(text, 16));
  }

  // Not in a form ferngate writes: suggest what the text most likely meant.
  std::vector<std::string> meant;
  const bool hex = !text.empty() && text.size() < width && is_hex(text);
  const std::uint64_t as_hex = hex ? parse_digits(text, 16) : 0;
  std::uint64_t as_decimal = max + 1;
  if (!text.empty() && text.size() <= 20 && is_decimal(text)) {
    as_decimal = parse_digits(text, 10);
  }
  if (hex && as_decimal == as_hex) {  // one digit: the same either way
    meant.push_back(fmt::format("{:0{}X}", as_hex, width));
  } else {
    if (hex) {
      meant.push_back(fmt::format("{:0{}X}{}", as_hex, width, is_decimal(text) ? " (hex)" : ""));
    }
    if (as_decimal <= max) {
      meant.push_back(fmt::format("{:0{}X} (decimal {})", as_decimal, width, as_decimal));
    }
  }
  const std::string form = fmt::format("({}s are {} hex digits, e.g. {}, or 0x and 1 to {})", what,
                                       width, example, width);
  if (meant.empty()) {
    return std::unexpected(
        fmt::format("invalid {} '{}': expected {} hex digits {}", what, text, width, form));
  }
  return std::unexpected(fmt::format("{} {} '{}': did you mean {}? {}",
                                     meant.size() > 1 ? "ambiguous" : "invalid", what, text,
                                     fmt::join(meant, " or "), form));
}

}  // namespace

bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; });
}

std::string format_file_id(std::uint32_t id) { return fmt::format("{:08X}", id); }

std::expected<std::uint32_t, std::string> parse_file_id(std::string_view text) {
  return parse_hex("file ID", text, 8, "06000103");
}

std::expected<std::uint8_t, std::string> parse_top_byte(std::string_view text) {
  auto value = parse_hex("top byte", text, 2, "06");
  if (!value) return std::unexpected(std::move(value.error()));
  return static_cast<std::uint8_t>(*value);
}

std::expected<std::vector<std::uint8_t>, std::string> parse_file_type(std::string_view text) {
  if (text == "texture") return std::vector<std::uint8_t>{0x06, 0x07};
  auto top = parse_top_byte(text);
  if (!top) {
    std::string message = std::move(top.error());
    message.insert(message.size() - 1, ", or 'texture' for 06 and 07");
    return std::unexpected(std::move(message));
  }
  return std::vector<std::uint8_t>{*top};
}

}  // namespace ferngate_cli
