// The sheet's title in UTF-8: each character drawn with its own glyph (Latin-1 included), one
// replacement mark for any other character and for each invalid sequence, widths by character.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sheet/bitmap_font.hpp"
#include "sheet/canvas.hpp"

namespace {

using ferngate_cli::Canvas;
using ferngate_cli::glyph;
using ferngate_cli::GlyphRows;
using ferngate_cli::kGlyphAdvance;
using ferngate_cli::kGlyphHeight;
using ferngate_cli::kGlyphWidth;
using ferngate_cli::Rgb;

constexpr char32_t kMark = U'\uFFFD';
constexpr Rgb kInk{255, 255, 255};

// Which pixels of a canvas of `width` x kGlyphHeight are set, drawing `characters` glyph by
// glyph from the font's rows: what Canvas::text must draw at scale 1.
std::vector<bool> expected_pixels(const std::u32string& characters, int width) {
  std::vector<bool> set(static_cast<std::size_t>(width * kGlyphHeight));
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const GlyphRows& rows = glyph(characters[i]);
    for (int row = 0; row < kGlyphHeight; ++row) {
      for (int col = 0; col < kGlyphWidth; ++col) {
        if ((rows[static_cast<std::size_t>(row)] >> (kGlyphWidth - 1 - col) & 1U) != 0) {
          const int x = static_cast<int>(i) * kGlyphAdvance + col;
          set[static_cast<std::size_t>(row * width + x)] = true;
        }
      }
    }
  }
  return set;
}

TEST(BitmapFontTest, TitlesAreDrawnOneGlyphPerCharacter) {
  const struct {
    std::string title;
    std::u32string drawn;
  } cases[] = {
      {"plain ASCII", U"plain ASCII"},
      {"Café Ærø ½", U"Café Ærø ½"},
      {"Textures \xE2\x80\x94 日本", U"Textures - \uFFFD\uFFFD"},  // a dash; outside Latin-1
      {"ÀÉÎÕÜÇ àéîõüçÿ ß æ ð þ ¡¿ «» ° ± × ÷ £ ¥ © ® § ¶ µ · ¬",
       U"ÀÉÎÕÜÇ àéîõüçÿ ß æ ð þ ¡¿ «» ° ± × ÷ £ ¥ © ® § ¶ µ · ¬"},
      {"cut \xE6\x97", U"cut \uFFFD"},                  // a sequence cut short: one mark
      {"stray\x80\x80\x80.", U"stray\uFFFD."},          // continuation bytes without a lead
      {"over\xC0\xAFlong", U"over\uFFFDlong"},          // an overlong '/'
      {"\xED\xA0\x80 surrogate", U"\uFFFD surrogate"},  // U+D800
      {"\xF4\x90\x80\x80 big", U"\uFFFD big"},          // past U+10FFFF
      {"\xFF\xFE", U"\uFFFD\uFFFD"},                    // bytes that start nothing
      {"tab\there", U"tab\uFFFDhere"},                  // a control character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const int width = ferngate_cli::text_width(c.title, 1);
    EXPECT_EQ(width, static_cast<int>(c.drawn.size()) * kGlyphAdvance - 1);
    EXPECT_EQ(ferngate_cli::text_width(c.title, 3), width * 3);
    Canvas canvas(width, kGlyphHeight, Rgb{});
    canvas.text(0, 0, c.title, 1, kInk);
    const std::vector<bool> expected = expected_pixels(c.drawn, width);
    std::vector<bool> drawn;
    for (int y = 0; y < kGlyphHeight; ++y) {
      for (int x = 0; x < width; ++x) drawn.push_back(canvas.at(x, y).r == kInk.r);
    }
    EXPECT_EQ(drawn, expected);
  }
}

TEST(BitmapFontTest, Latin1HasItsOwnGlyphsAndAccentsSitOnTheirBaseLetter) {
  // Every printable Latin-1 character: neither '?', nor the mark, nor blank, nor another's.
  std::set<GlyphRows> seen;
  for (char32_t ch = U'\u00A1'; ch <= U'\u00FF'; ++ch) {
    if (ch == U'\u00AD') continue;  // the soft hyphen is drawn as '-'
    SCOPED_TRACE(static_cast<unsigned>(ch));
    const GlyphRows& rows = glyph(ch);
    EXPECT_NE(rows, glyph(U'?'));
    EXPECT_NE(rows, glyph(kMark));
    EXPECT_NE(rows, GlyphRows{});
    EXPECT_TRUE(seen.insert(rows).second) << "the same glyph as another character";
  }
  EXPECT_EQ(glyph(U'\u00A0'), glyph(U' '));
  EXPECT_EQ(glyph(U'\u00AD'), glyph(U'-'));
  EXPECT_EQ(glyph(U'\u0100'), glyph(kMark));
  // Typographic punctuation is drawn as the character it looks like.
  for (const auto& [typographic, plain] :
       {std::pair{U'\u2014', U'-'}, std::pair{U'\u2013', U'-'}, std::pair{U'\u2019', U'\''},
        std::pair{U'\u201C', U'"'}, std::pair{U'\u2022', U'\u00B7'}}) {
    EXPECT_EQ(glyph(typographic), glyph(plain)) << static_cast<unsigned>(typographic);
  }

  // Accented letters: the base letter whole, the accent above its top row or (cedilla) below.
  const struct {
    std::u32string letters;
    char32_t base;
  } accented[] = {
      {U"ÀÁÂÃÄÅ", U'A'}, {U"Ç", U'C'},    {U"ÈÉÊË", U'E'},  {U"ÌÍÎÏ", U'I'},   {U"Ñ", U'N'},
      {U"ÒÓÔÕÖ", U'O'},  {U"ÙÚÛÜ", U'U'}, {U"Ý", U'Y'},     {U"àáâãäå", U'a'}, {U"ç", U'c'},
      {U"èéêë", U'e'},   {U"ñ", U'n'},    {U"òóôõö", U'o'}, {U"ùúûü", U'u'},   {U"ýÿ", U'y'},
  };
  for (const auto& [letters, base_char] : accented) {
    const GlyphRows& base = glyph(base_char);
    std::size_t top = 0;
    while (base[top] == 0) ++top;
    std::size_t bottom = base.size() - 1;
    while (base[bottom] == 0) --bottom;
    for (const char32_t letter : letters) {
      SCOPED_TRACE(static_cast<unsigned>(letter));
      const GlyphRows& rows = glyph(letter);
      for (std::size_t row = 0; row < rows.size(); ++row) {
        EXPECT_EQ(rows[row] & base[row], base[row]) << "row " << row << " lost the base letter";
        const bool outside = row < top || row > bottom;
        if (!outside) {
          EXPECT_EQ(rows[row], base[row]) << "row " << row << " drawn over the letter";
        }
      }
      EXPECT_NE(rows, base);
    }
  }
}

}  // namespace
