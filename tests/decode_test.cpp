// What the library says about IDs and formats beside the decoders: the ID text, the top byte,
// the formats that store premultiplied colours and their straightening.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include <ferngate/dat/decode.hpp>
#include <ferngate/dat/ids.hpp>

namespace {

using ferngate_dat::SurfacePixelFormat;
using Pixel = std::array<std::uint8_t, 4>;

// Each case is straightened in place by unpremultiply. A colour channel c becomes c × 255 / alpha,
// rounded half up and capped at 255; alpha is kept, and alpha 0 clears the whole pixel. For {1, 2,
// 3, 3}, 255/3, 510/3 and 765/3 give 85, 170 and 255 exactly.
TEST(StraightAlphaTest, ColoursAreDividedByAlphaRoundedAndClamped) {
  const struct {
    Pixel stored;
    Pixel straight;
  } cases[] = {
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
      {{9, 200, 255, 0}, {0, 0, 0, 0}},             // alpha 0: nothing to show, cleared
      {{10, 20, 30, 255}, {10, 20, 30, 255}},       // opaque: unchanged
      {{64, 32, 0, 128}, {128, 64, 0, 128}},        // 64 × 255 / 128 = 127.5 rounds up
      {{1, 2, 3, 3}, {85, 170, 255, 3}},            // 85, 170, 255 exactly
      {{1, 1, 1, 2}, {128, 128, 128, 2}},           // 127.5 rounds up
      {{1, 0, 0, 170}, {2, 0, 0, 170}},             // 1.5 rounds up
      {{100, 1, 0, 200}, {128, 1, 0, 200}},         // 127.5 -> 128, 1.275 -> 1
      {{200, 100, 50, 100}, {255, 255, 128, 100}},  // above alpha: clamped; 127.5 -> 128
      {{255, 255, 255, 1}, {255, 255, 255, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.stored));
    Pixel pixel = c.stored;
    ferngate_dat::unpremultiply(pixel);
    EXPECT_EQ(pixel, c.straight);
  }

  // Every pixel of a row is converted, each on its own.
  std::array<std::uint8_t, 8> row = {64, 32, 0, 128, 9, 9, 9, 0};
  // The same function takes a buffer holding two pixels. The first straightens as in the table;
  // the second has alpha 0 and becomes all zeros, even though its colours are 9.
  ferngate_dat::unpremultiply(row);
  EXPECT_EQ(row, (std::array<std::uint8_t, 8>{128, 64, 0, 128, 0, 0, 0, 0}));
}

TEST(StraightAlphaTest, OnlyDxt2AndDxt4StorePremultipliedColours) {
  using Kind = SurfacePixelFormat::Kind;
  // Walks every integer from 0 up to the value of Kind::Other, so any enumerator valued above
  // Other would go unchecked.
  for (int k = 0; k <= static_cast<int>(Kind::Other); ++k) {
    const auto kind = static_cast<Kind>(k);
    EXPECT_EQ(SurfacePixelFormat(kind).traits().premultiplied,
              kind == Kind::Dxt2 || kind == Kind::Dxt4)
        << k;
  }
}

}  // namespace

namespace {

using ferngate_dat::IdParseError;

TEST(IdTest, TypedIdsRoundTripThroughTheirWrittenForm) {
  const struct {
    std::string_view text;
    std::uint32_t id;
  } accepted[] = {
      {"06000103", 0x06000103},   {"0x06000103", 0x06000103},
      {"0X0600010a", 0x0600010A}, {"0600010a", 0x0600010A},
      {"0x6000103", 0x06000103},  {"0x1", 1},
      {"FFFFFFFF", 0xFFFFFFFF},   {"00000000", 0},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    const auto id = ferngate_dat::parse_id(c.text);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    EXPECT_EQ(*id, c.id);
    // Whatever the input spelling, format_id gives exactly 8 digits, so "0x1" comes back as
    // "00000001", and parsing that text must yield the same ID.
    const std::string written = ferngate_dat::format_id(*id);
    EXPECT_EQ(written.size(), 8U);
    EXPECT_EQ(ferngate_dat::parse_id(written), *id);
  }
  // The written form uses upper-case hex digits, even though lower case is accepted on input.
  EXPECT_EQ(ferngate_dat::format_id(0x0600010A), "0600010A");
}

// A refusal records its kind, the input text, and the value the text would have as hex and as
// decimal, each empty when that reading fails. "100" reads both ways, and "600010A" has a letter,
// so it has no decimal value. "100663555" has nine digits, too many for 32-bit hex, and
// "4294967296" overflows both readings.
TEST(IdTest, RefusalsCarryWhatTheTextCouldMean) {
  const struct {
    std::string_view text;
    IdParseError::Kind kind;
    std::optional<std::uint32_t> as_hex;
    std::optional<std::uint32_t> as_decimal;
  } refused[] = {
      {"100", IdParseError::Kind::NotFullWidth, 0x100, 100},
      {"600010A", IdParseError::Kind::NotFullWidth, 0x600010A, std::nullopt},
      {"100663555", IdParseError::Kind::NotFullWidth, std::nullopt, 100663555},
      {"4294967296", IdParseError::Kind::NotFullWidth, std::nullopt, std::nullopt},
      {"", IdParseError::Kind::NotFullWidth, std::nullopt, std::nullopt},
      {"0x", IdParseError::Kind::BadDigitsAfterPrefix, std::nullopt, std::nullopt},
      {"0x100000000", IdParseError::Kind::BadDigitsAfterPrefix, std::nullopt, std::nullopt},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    const auto id = ferngate_dat::parse_id(c.text);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().kind, c.kind);
    EXPECT_EQ(id.error().as_hex, c.as_hex);
    EXPECT_EQ(id.error().as_decimal, c.as_decimal);
    EXPECT_EQ(id.error().text, c.text);
  }
  // The formatted refusal proposes the zero-padded 8-digit form of a short hex input.
  EXPECT_EQ(fmt::format("{}", ferngate_dat::parse_id("7").error()),
            "invalid file ID '7': did you mean 00000007? (file IDs are 8 hex digits, e.g. "
            "06000103, or 0x and 1 to 8)");
}

// is_texture_id holds from 0x06000000 through 0x07FFFFFF, that is, for top bytes 06 and 07.
// parse_top_byte accepts two hex digits or a 0x prefix, so a bare "6" is refused, and
// format_top_byte pads to two digits.
TEST(IdTest, TopBytesNameTheTextures) {
  EXPECT_EQ(ferngate_dat::top_byte(0x07000001), 0x07);
  EXPECT_TRUE(ferngate_dat::is_texture_id(0x06000000));
  EXPECT_TRUE(ferngate_dat::is_texture_id(0x07FFFFFF));
  EXPECT_FALSE(ferngate_dat::is_texture_id(0x05FFFFFF));
  EXPECT_FALSE(ferngate_dat::is_texture_id(0x08000000));
  EXPECT_EQ(ferngate_dat::parse_top_byte("0x7"), 0x07);
  EXPECT_EQ(ferngate_dat::parse_top_byte("ff"), 0xFF);
  EXPECT_FALSE(ferngate_dat::parse_top_byte("6").has_value());
  EXPECT_EQ(ferngate_dat::format_top_byte(0x06), "06");
}

}  // namespace
