// A built-in bitmap font for the labels and title of the contact sheet: printable ASCII and
// Latin-1 (U+00A0 to U+00FF), letters five pixels wide and seven high, two rows above them for
// the accents of capitals and two below the baseline for g, j, p, q, y and the cedilla.
// Typographic dashes, quotes and the bullet are drawn as their plain look-alikes; any other
// character shows as one replacement mark.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "sheet/utf8.hpp"

namespace ferngate_cli {

inline constexpr int kGlyphWidth = 5;
/// Rows above the letters, where capitals carry their accents.
inline constexpr int kAccentRows = 2;
/// Rows of a glyph cell: the accent rows, seven down to the baseline, two for descenders.
inline constexpr int kGlyphHeight = 11;
/// Rows from the top of a cell to the baseline.
inline constexpr int kBaseline = 9;

/// The glyph of one character: its rows, top first; bit 4 of a row is its leftmost column.
using GlyphRows = std::array<std::uint8_t, kGlyphHeight>;
/// Horizontal distance from one character to the next, one blank column included.
inline constexpr int kGlyphAdvance = 6;

/// The glyph of `ch`: its own for printable ASCII and Latin-1 (accented letters as their base
/// letter with the accent above, or the cedilla below); the replacement mark, a '?' cut out of a
/// filled box, for every other character (typographic dashes, quotes and the bullet excepted: they
/// are drawn as '-', '\'', '"' and the middle dot).
[[nodiscard]] const GlyphRows& glyph(char32_t ch);

/// Width in pixels of UTF-8 `text` drawn at `scale` (each font pixel a scale × scale square),
/// without the blank column after the last character: characters count, not bytes.
[[nodiscard]] constexpr int text_width(std::string_view text, int scale) {
  const auto count = static_cast<int>(character_count(text));
  return count == 0 ? 0 : (count * kGlyphAdvance - 1) * scale;
}

}  // namespace ferngate_cli
