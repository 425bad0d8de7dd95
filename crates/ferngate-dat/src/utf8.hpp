// Reading UTF-8 one character at a time: the locator checks an environment value with it, and
// the debug rendering of texts escapes what is not printable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ferngate_dat {

/// One character of a UTF-8 text: its code point and its length in bytes.
struct Utf8Char {
  std::uint32_t code;
  std::size_t size;
};

/// The character that starts at byte `at` of `text` (`at` < text.size()), or nothing when the
/// bytes there are not well-formed UTF-8: a stray or missing continuation byte, an overlong form,
/// a surrogate, or a value past U+10FFFF.
inline std::optional<Utf8Char> utf8_char_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return Utf8Char{lead, 1};
  std::size_t extra = 0;
  std::uint32_t code = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    code = lead & 0x1FU;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    code = lead & 0x0FU;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    code = lead & 0x07U;
  } else {
    return std::nullopt;
  }
  if (text.size() - at <= extra) return std::nullopt;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto cont = static_cast<unsigned char>(text[at + k]);
    if ((cont & 0xC0) != 0x80) return std::nullopt;
    code = code << 6 | (cont & 0x3FU);
  }
  constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return std::nullopt;
  }
  return Utf8Char{code, extra + 1};
}

}  // namespace ferngate_dat
