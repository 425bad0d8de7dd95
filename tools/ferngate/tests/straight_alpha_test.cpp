// DXT2/DXT4 colours divided by their alpha for PNG: c × 255 / a, rounded, clamped, and a fully
// transparent pixel cleared.
#include <gtest/gtest.h>

#include <array>

#include "output/straight_alpha.hpp"

namespace {

using ferngate_dat::SurfacePixelFormat;
using Pixel = std::array<std::uint8_t, 4>;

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
    ferngate_cli::unpremultiply(pixel);
    EXPECT_EQ(pixel, c.straight);
  }

  // Every pixel of a row is converted, each on its own.
  std::array<std::uint8_t, 8> row = {64, 32, 0, 128, 9, 9, 9, 0};
  ferngate_cli::unpremultiply(row);
  EXPECT_EQ(row, (std::array<std::uint8_t, 8>{128, 64, 0, 128, 0, 0, 0, 0}));
}

TEST(StraightAlphaTest, OnlyDxt2AndDxt4StorePremultipliedColours) {
  using Kind = SurfacePixelFormat::Kind;
  for (int k = 0; k <= static_cast<int>(Kind::Other); ++k) {
    const auto kind = static_cast<Kind>(k);
    EXPECT_EQ(ferngate_cli::stores_premultiplied_alpha(kind),
              kind == Kind::Dxt2 || kind == Kind::Dxt4)
        << k;
  }
}

}  // namespace
