#include "sheet/bitmap_font.hpp"

#include <algorithm>
#include <cstddef>

namespace ferngate_cli {

namespace {

constexpr char32_t kFirstAscii = U' ';
constexpr char32_t kLastAscii = U'~';
constexpr std::size_t kAsciiCount = kLastAscii - kFirstAscii + 1;
constexpr char32_t kFirstLatin1 = U'\u00A0';
constexpr char32_t kLastLatin1 = U'\u00FF';
constexpr std::size_t kLatin1Count = kLastLatin1 - kFirstLatin1 + 1;

// The glyphs of ' ' to '~' in order, drawn as rows of five ('#' set, '.' clear), top row first,
// rows separated by spaces: seven rows down to the baseline, or nine for letters that descend
// below it. The accent rows above them are left blank.
constexpr std::string_view kAsciiArt[kAsciiCount] = {
    "..... ..... ..... ..... ..... ..... .....",              // space
    "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#..",              // !
    ".#.#. .#.#. ..... ..... ..... ..... .....",              // "
    ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#.",              // #
    "..#.. .#### #.#.. .###. ..#.# ####. ..#..",              // $
    "##... ##..# ...#. ..#.. .#... #..## ...##",              // %
    ".##.. #..#. #.#.. .#... #.#.# #..#. .##.#",              // &
    "..#.. ..#.. ..... ..... ..... ..... .....",              // '
    "...#. ..#.. .#... .#... .#... ..#.. ...#.",              // (
    ".#... ..#.. ...#. ...#. ...#. ..#.. .#...",              // )
    "..... ..#.. #.#.# .###. #.#.# ..#.. .....",              // *
    "..... ..#.. ..#.. ##### ..#.. ..#.. .....",              // +
    "..... ..... ..... ..... .##.. ..#.. .#...",              // ,
    "..... ..... ..... ##### ..... ..... .....",              // -
    "..... ..... ..... ..... ..... .##.. .##..",              // .
    "..... ....# ...#. ..#.. .#... #.... .....",              // /
    ".###. #...# #..## #.#.# ##..# #...# .###.",              // 0
    "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.",              // 1
    ".###. #...# ....# ...#. ..#.. .#... #####",              // 2
    "##### ...#. ..#.. ...#. ....# #...# .###.",              // 3
    "...#. ..##. .#.#. #..#. ##### ...#. ...#.",              // 4
    "##### #.... ####. ....# ....# #...# .###.",              // 5
    "..##. .#... #.... ####. #...# #...# .###.",              // 6
    "##### ....# ...#. ..#.. .#... .#... .#...",              // 7
    ".###. #...# #...# .###. #...# #...# .###.",              // 8
    ".###. #...# #...# .#### ....# ...#. .##..",              // 9
    "..... .##.. .##.. ..... .##.. .##.. .....",              // :
    "..... .##.. .##.. ..... .##.. ..#.. .#...",              // ;
    "...#. ..#.. .#... #.... .#... ..#.. ...#.",              // <
    "..... ..... ##### ..... ##### ..... .....",              // =
    ".#... ..#.. ...#. ....# ...#. ..#.. .#...",              // >
    ".###. #...# ....# ...#. ..#.. ..... ..#..",              // ?
    ".###. #...# ....# .##.# #.#.# #.#.# .###.",              // @
    ".###. #...# #...# ##### #...# #...# #...#",              // A
    "####. #...# #...# ####. #...# #...# ####.",              // B
    ".###. #...# #.... #.... #.... #...# .###.",              // C
    "###.. #..#. #...# #...# #...# #..#. ###..",              // D
    "##### #.... #.... ####. #.... #.... #####",              // E
    "##### #.... #.... ####. #.... #.... #....",              // F
    ".###. #...# #.... #.### #...# #...# .####",              // G
    "#...# #...# #...# ##### #...# #...# #...#",              // H
    ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",              // I
    "..### ...#. ...#. ...#. ...#. #..#. .##..",              // J
    "#...# #..#. #.#.. ##... #.#.. #..#. #...#",              // K
    "#.... #.... #.... #.... #.... #.... #####",              // L
    "#...# ##.## #.#.# #.#.# #...# #...# #...#",              // M
    "#...# #...# ##..# #.#.# #..## #...# #...#",              // N
    ".###. #...# #...# #...# #...# #...# .###.",              // O
    "####. #...# #...# ####. #.... #.... #....",              // P
    ".###. #...# #...# #...# #.#.# #..#. .##.#",              // Q
    "####. #...# #...# ####. #.#.. #..#. #...#",              // R
    ".#### #.... #.... .###. ....# ....# ####.",              // S
    "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",              // T
    "#...# #...# #...# #...# #...# #...# .###.",              // U
    "#...# #...# #...# #...# #...# .#.#. ..#..",              // V
    "#...# #...# #...# #.#.# #.#.# #.#.# .#.#.",              // W
    "#...# #...# .#.#. ..#.. .#.#. #...# #...#",              // X
    "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..",              // Y
    "##### ....# ...#. ..#.. .#... #.... #####",              // Z
    ".###. .#... .#... .#... .#... .#... .###.",              // [
    "..... #.... .#... ..#.. ...#. ....# .....",              // backslash
    ".###. ...#. ...#. ...#. ...#. ...#. .###.",              // ]
    "..#.. .#.#. #...# ..... ..... ..... .....",              // ^
    "..... ..... ..... ..... ..... ..... #####",              // _
    ".#... ..#.. ..... ..... ..... ..... .....",              // `
    "..... ..... .###. ....# .#### #...# .####",              // a
    "#.... #.... #.##. ##..# #...# #...# ####.",              // b
    "..... ..... .###. #.... #.... #...# .###.",              // c
    "....# ....# .##.# #..## #...# #...# .####",              // d
    "..... ..... .###. #...# ##### #.... .###.",              // e
    "..##. .#..# .#... ###.. .#... .#... .#...",              // f
    "..... ..... .#### #...# #...# #...# .#### ....# .###.",  // g
    "#.... #.... #.##. ##..# #...# #...# #...#",              // h
    "..#.. ..... .##.. ..#.. ..#.. ..#.. .###.",              // i
    "...#. ..... ..##. ...#. ...#. ...#. ...#. #..#. .##..",  // j
    "#.... #.... #..#. #.#.. ##... #.#.. #..#.",              // k
    ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",              // l
    "..... ..... ##.#. #.#.# #.#.# #...# #...#",              // m
    "..... ..... #.##. ##..# #...# #...# #...#",              // n
    "..... ..... .###. #...# #...# #...# .###.",              // o
    "..... ..... ####. #...# #...# #...# ####. #.... #....",  // p
    "..... ..... .#### #...# #...# #...# .#### ....# ....#",  // q
    "..... ..... #.##. ##..# #.... #.... #....",              // r
    "..... ..... .###. #.... .###. ....# ####.",              // s
    ".#... .#... ###.. .#... .#... .#..# ..##.",              // t
    "..... ..... #...# #...# #...# #..## .##.#",              // u
    "..... ..... #...# #...# #...# .#.#. ..#..",              // v
    "..... ..... #...# #...# #.#.# #.#.# .#.#.",              // w
    "..... ..... #...# .#.#. ..#.. .#.#. #...#",              // x
    "..... ..... #...# #...# #...# #...# .#### ....# .###.",  // y
    "..... ..... ##### ...#. ..#.. .#... #####",              // z
    "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#.",              // {
    "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",              // |
    ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#...",              // }
    "..... ..... .#... #.#.# ...#. ..... .....",              // ~
};

// The marks drawn on a base letter, two rows each: above its top row, or (the cedilla) in the
// two rows below the baseline.
enum class Mark { None, Grave, Acute, Circumflex, Tilde, Diaeresis, Ring, Cedilla };

constexpr std::string_view kMarkArt[] = {
    "",             // None
    ".#... ..#..",  // grave
    "...#. ..#..",  // acute
    "..#.. .#.#.",  // circumflex
    ".##.# #.##.",  // tilde
    ".#.#. .....",  // diaeresis
    ".###. .#.#.",  // ring, closed by the top of a or A
    "..#.. .##..",  // cedilla
};

// A Latin-1 glyph: its own art, or a base (an ASCII character, or art when `art` is given) with a
// mark.
struct Latin1Glyph {
  std::string_view art;
  char base = 0;
  Mark mark = Mark::None;
};

constexpr std::string_view kDotlessI = "..... ..... .##.. ..#.. ..#.. ..#.. .###.";

constexpr Latin1Glyph kLatin1[kLatin1Count] = {
    {"", ' '},                                                  // no-break space
    {"..#.. ..... ..#.. ..#.. ..#.. ..#.. ..#.."},              // ¡
    {"..#.. .###. #.#.. #.#.. #.#.. .###. ..#.."},              // ¢
    {"..##. .#..# .#... ###.. .#... .#... #####"},              // £
    {"..... #...# .###. .#.#. .###. #...# ....."},              // ¤
    {"#...# .#.#. ..#.. ##### ..#.. ##### ..#.."},              // ¥
    {"..#.. ..#.. ..#.. ..... ..#.. ..#.. ..#.."},              // ¦
    {".###. #.... .###. #...# .###. ....# .###."},              // §
    {".#.#. ..... ..... ..... ..... ..... ....."},              // ¨
    {".###. #...# #.### ##..# #.### #...# .###."},              // ©
    {".##.. ...#. .###. #..#. .###. ..... ####."},              // ª
    {"..... ..#.# .#.#. #.#.. .#.#. ..#.# ....."},              // «
    {"..... ..... ##### ....# ....# ..... ....."},              // ¬
    {"", '-'},                                                  // soft hyphen
    {".###. ###.# ##.## ###.# ##.## ##.## .###."},              // ®
    {"##### ..... ..... ..... ..... ..... ....."},              // ¯
    {".##.. #..#. .##.. ..... ..... ..... ....."},              // °
    {"..#.. ..#.. ##### ..#.. ..#.. ..... #####"},              // ±
    {".##.. #..#. ..#.. .#... ####. ..... ....."},              // ²
    {"###.. ...#. .##.. ...#. ###.. ..... ....."},              // ³
    {"...#. ..#.. ..... ..... ..... ..... ....."},              // ´
    {"..... ..... #...# #...# #...# #..## ###.# #.... #...."},  // µ
    {".#### ###.# ###.# .##.# ..#.# ..#.# ..#.#"},              // ¶
    {"..... ..... ..... .##.. .##.. ..... ....."},              // ·
    {"..... ..... ..... ..... ..... ..... ..... ..#.. .##.."},  // ¸
    {".#... ##... .#... .#... ###.. ..... ....."},              // ¹
    {".##.. #..#. #..#. .##.. ..... ####. ....."},              // º
    {"..... #.#.. .#.#. ..#.# .#.#. #.#.. ....."},              // »
    {"#...# #..#. #.#.. .#.#. #.##. ..### ...#."},              // ¼
    {"#...# #..#. #.#.. .#.#. #...# ...#. ..###"},              // ½
    {"##..# .#.#. ###.. .#.#. #.##. ..### ...#."},              // ¾
    {"..#.. ..... ..#.. .#... #.... #...# .###."},              // ¿
    {"", 'A', Mark::Grave},
    {"", 'A', Mark::Acute},
    {"", 'A', Mark::Circumflex},
    {"", 'A', Mark::Tilde},
    {"", 'A', Mark::Diaeresis},
    {"", 'A', Mark::Ring},
    {".#### #.#.. #.#.. ##### #.#.. #.#.. #.###"},  // Æ
    {"", 'C', Mark::Cedilla},
    {"", 'E', Mark::Grave},
    {"", 'E', Mark::Acute},
    {"", 'E', Mark::Circumflex},
    {"", 'E', Mark::Diaeresis},
    {"", 'I', Mark::Grave},
    {"", 'I', Mark::Acute},
    {"", 'I', Mark::Circumflex},
    {"", 'I', Mark::Diaeresis},
    {"###.. .#.#. .#..# ###.# .#..# .#.#. ###.."},  // Ð
    {"", 'N', Mark::Tilde},
    {"", 'O', Mark::Grave},
    {"", 'O', Mark::Acute},
    {"", 'O', Mark::Circumflex},
    {"", 'O', Mark::Tilde},
    {"", 'O', Mark::Diaeresis},
    {"..... #...# .#.#. ..#.. .#.#. #...# ....."},  // ×
    {".###. #..## #.#.# #.#.# #.#.# ##..# .###."},  // Ø
    {"", 'U', Mark::Grave},
    {"", 'U', Mark::Acute},
    {"", 'U', Mark::Circumflex},
    {"", 'U', Mark::Diaeresis},
    {"", 'Y', Mark::Acute},
    {"#.... ####. #...# #...# ####. #.... #...."},  // Þ
    {".##.. #..#. #..#. #.#.. #..#. #..#. #.##."},  // ß
    {"", 'a', Mark::Grave},
    {"", 'a', Mark::Acute},
    {"", 'a', Mark::Circumflex},
    {"", 'a', Mark::Tilde},
    {"", 'a', Mark::Diaeresis},
    {"", 'a', Mark::Ring},
    {"..... ..... ##.#. ..#.# .#### #.#.. .#.##"},  // æ
    {"", 'c', Mark::Cedilla},
    {"", 'e', Mark::Grave},
    {"", 'e', Mark::Acute},
    {"", 'e', Mark::Circumflex},
    {"", 'e', Mark::Diaeresis},
    {kDotlessI, 0, Mark::Grave},
    {kDotlessI, 0, Mark::Acute},
    {kDotlessI, 0, Mark::Circumflex},
    {kDotlessI, 0, Mark::Diaeresis},
    {".#.#. ..#.. .#.#. .###. #...# #...# .###."},  // ð
    {"", 'n', Mark::Tilde},
    {"", 'o', Mark::Grave},
    {"", 'o', Mark::Acute},
    {"", 'o', Mark::Circumflex},
    {"", 'o', Mark::Tilde},
    {"", 'o', Mark::Diaeresis},
    {"..... ..#.. ..... ##### ..... ..#.. ....."},  // ÷
    {"..... ..... .###. #..## #.#.# ##..# .###."},  // ø
    {"", 'u', Mark::Grave},
    {"", 'u', Mark::Acute},
    {"", 'u', Mark::Circumflex},
    {"", 'u', Mark::Diaeresis},
    {"", 'y', Mark::Acute},
    {"#.... #.... ####. #...# #...# #...# ####. #.... #...."},  // þ
    {"", 'y', Mark::Diaeresis},
};

// A '?' cut out of a filled box: what any other character, or an invalid sequence, shows as.
constexpr std::string_view kReplacementArt = "#...# .###. ####. ###.# ##.## ##### ##.##";

// Art as row bits: `rows` rows of five starting at cell row `top`; a malformed drawing stops
// the build.
constexpr GlyphRows parse_rows(std::string_view art, int top, int rows) {
  if (art.size() != static_cast<std::size_t>(rows * (kGlyphWidth + 1) - 1)) {
    throw "art must be rows of five separated by one space";
  }
  GlyphRows glyph{};
  for (std::size_t i = 0; i < art.size(); ++i) {
    const std::size_t row = static_cast<std::size_t>(top) + i / (kGlyphWidth + 1);
    const std::size_t col = i % (kGlyphWidth + 1);
    if (col == kGlyphWidth) {
      if (art[i] != ' ') throw "glyph rows are separated by one space";
    } else if (art[i] == '#') {
      glyph[row] |= static_cast<std::uint8_t>(1U << (kGlyphWidth - 1 - col));
    } else if (art[i] != '.') {
      throw "glyph art holds only '#' and '.'";
    }
  }
  return glyph;
}

// A letter's art: seven rows down to the baseline, or nine with the descender, under the accent
// rows.
constexpr GlyphRows parse(std::string_view art) {
  const int rows = art.size() == 9 * (kGlyphWidth + 1) - 1 ? 9 : 7;
  return parse_rows(art, kAccentRows, rows);
}

// `base` with `mark`: an accent in the two rows above its top row, a cedilla below the baseline.
constexpr GlyphRows with_mark(GlyphRows base, Mark mark) {
  if (mark == Mark::None) return base;
  int top = 0;
  while (top < kGlyphHeight && base[static_cast<std::size_t>(top)] == 0) ++top;
  const int at = mark == Mark::Cedilla ? kBaseline : std::max(0, top - 2);
  const GlyphRows drawn = parse_rows(kMarkArt[static_cast<std::size_t>(mark)], at, 2);
  for (std::size_t row = 0; row < base.size(); ++row) base[row] |= drawn[row];
  return base;
}

// Every glyph: ASCII, then Latin-1, then the replacement mark.
constexpr std::size_t kReplacementIndex = kAsciiCount + kLatin1Count;

constexpr std::array<GlyphRows, kReplacementIndex + 1> parse_all() {
  std::array<GlyphRows, kReplacementIndex + 1> glyphs{};
  for (std::size_t i = 0; i < kAsciiCount; ++i) glyphs[i] = parse(kAsciiArt[i]);
  for (std::size_t i = 0; i < kLatin1Count; ++i) {
    const Latin1Glyph& latin1 = kLatin1[i];
    const GlyphRows base =
        latin1.base != 0 ? glyphs[static_cast<std::size_t>(latin1.base - ' ')] : parse(latin1.art);
    glyphs[kAsciiCount + i] = with_mark(base, latin1.mark);
  }
  glyphs[kReplacementIndex] = parse(kReplacementArt);
  return glyphs;
}

constexpr std::array<GlyphRows, kReplacementIndex + 1> kGlyphs = parse_all();

// The punctuation that titles typed on most keyboards pick up (dashes, curly quotes, the
// bullet, the minus sign) is drawn as the character it looks like; anything else stays itself.
constexpr char32_t typographic_look_alike(char32_t ch) {
  switch (ch) {
    case U'\u2010':  // hyphen
    case U'\u2011':  // non-breaking hyphen
    case U'\u2012':  // figure dash
    case U'\u2013':  // en dash
    case U'\u2014':  // em dash
    case U'\u2015':  // horizontal bar
    case U'\u2212':  // minus sign
      return U'-';
    case U'\u2018':  // left single quotation mark
    case U'\u2019':  // right single quotation mark, apostrophe
    case U'\u201A':  // single low-9 quotation mark
      return U'\'';
    case U'\u201C':  // left double quotation mark
    case U'\u201D':  // right double quotation mark
    case U'\u201E':  // double low-9 quotation mark
      return U'"';
    case U'\u2022':  // bullet
      return U'\u00B7';
    default:
      return ch;
  }
}

}  // namespace

const GlyphRows& glyph(char32_t character) {
  const char32_t ch = typographic_look_alike(character);
  if (ch >= kFirstAscii && ch <= kLastAscii) return kGlyphs[ch - kFirstAscii];
  if (ch >= kFirstLatin1 && ch <= kLastLatin1) return kGlyphs[kAsciiCount + (ch - kFirstLatin1)];
  return kGlyphs[kReplacementIndex];
}

}  // namespace ferngate_cli
