// UTF-8 read leniently, for drawing text: each character once, and whatever is not UTF-8 as one
// replacement character per invalid sequence, never one per byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace ferngate_cli {

/// U+FFFD, what an invalid sequence reads as.
inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

[[nodiscard]] constexpr bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

/// The character starting at `pos` in `text`, moving `pos` past it. An invalid sequence reads as
/// one kReplacementCharacter: a lead byte and the continuation bytes that follow it when they are
/// too few, an overlong form, a surrogate or a value past U+10FFFF; a run of continuation bytes
/// without a lead; a byte that never starts a character (F8 to FF) with the continuation bytes
/// after it. `pos` must be below text.size().
[[nodiscard]] constexpr char32_t next_character(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80U) return lead;
  const auto skip_continuations = [&] {
    while (pos < text.size() && is_continuation_byte(text[pos])) ++pos;
    return kReplacementCharacter;
  };
  int following = 0;
  char32_t value = 0;
  char32_t lowest = 0;  // below it, the same value has a shorter form
  if (lead < 0xC0U || lead >= 0xF8U) return skip_continuations();
  if (lead < 0xE0U) {
    following = 1;
    value = lead & 0x1FU;
    lowest = 0x80;
  } else if (lead < 0xF0U) {
    following = 2;
    value = lead & 0x0FU;
    lowest = 0x800;
  } else {
    following = 3;
    value = lead & 0x07U;
    lowest = 0x10000;
  }
  for (int i = 0; i < following; ++i) {
    if (pos == text.size() || !is_continuation_byte(text[pos])) return kReplacementCharacter;
    value = value << 6U | (static_cast<unsigned char>(text[pos++]) & 0x3FU);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  if (value < lowest || value > 0x10FFFF || surrogate) return kReplacementCharacter;
  return value;
}

/// The number of characters next_character reads in `text`.
[[nodiscard]] constexpr std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count)
    static_cast<void>(next_character(text, pos));
  return count;
}

}  // namespace ferngate_cli
