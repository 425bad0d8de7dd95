// PNG encoding: every level's bytes read back by libpng to exactly the pixels given.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>

#include "output/png_writer.hpp"

namespace {

using ferngate_cli::encode_png;
using ferngate_cli::PngLevel;
using ferngate_cli::PngPixels;
using Bytes = std::vector<std::uint8_t>;

constexpr PngLevel kLevels[] = {PngLevel::Fast, PngLevel::Default, PngLevel::Best};

// What the pixels of a test image hold, which decides the smallest colour type.
enum class Content { Colour, Grey };

// Pixels with smooth runs, noise and flat areas, so that every row filter has work. Grey sets
// red, green and blue equal; `opaque` sets every alpha to 255 (an Rgba input), otherwise alpha
// varies.
Bytes test_pixels(std::uint32_t width, std::uint32_t height, PngPixels::Channels channels,
                  Content content, bool opaque) {
  const auto count = static_cast<std::size_t>(channels);
  Bytes bytes(std::size_t{width} * height * count);
  std::uint32_t noise = 0x12345678;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      noise = noise * 1664525 + 1013904223;
      for (std::size_t c = 0; c < count; ++c) {
        const std::size_t at = (std::size_t{y} * width + x) * count + c;
        const std::size_t sample = content == Content::Grey && c < 3 ? 0 : c;
        const std::uint32_t region = (x / 16 + y / 16) % 3;
        bytes[at] = static_cast<std::uint8_t>(region == 0   ? x * (sample + 1) + y + 50 * sample
                                              : region == 1 ? noise >> (8 * sample)
                                                            : 0x40 * sample);
        if (c == 3 && opaque) bytes[at] = 0xFF;
      }
    }
  }
  return bytes;
}

// Reads a PNG from memory with libpng as 8-bit pixels of the given channels; nothing on failure.
std::optional<PngPixels> read_png(const Bytes& png, PngPixels::Channels channels, Bytes& storage) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return std::nullopt;
  image.format = channels == PngPixels::Channels::Rgba ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  storage.assign(PNG_IMAGE_SIZE(image), 0);
  if (png_image_finish_read(&image, nullptr, storage.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  return PngPixels{image.width, image.height, channels, storage};
}

// The colour type byte of the IHDR chunk, right after the signature and the chunk's length,
// type, width and height.
int colour_type(const Bytes& png) { return png.size() > 25 ? png[25] : -1; }

TEST(EncodePng, ReadsBackExactlyForEveryShapeContentAndLevel) {
  constexpr auto kRgb = PngPixels::Channels::Rgb;
  constexpr auto kRgba = PngPixels::Channels::Rgba;
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    PngPixels::Channels channels;
    Content content;
    bool opaque;
    int colour_type;  // the smallest that holds the pixels: 0 grey, 2 RGB, 4 grey+alpha, 6 RGBA
  };
  const Case cases[] = {
      {1, 1, kRgba, Content::Colour, false, 6},      {1, 1, kRgb, Content::Colour, true, 2},
      {1, 1, kRgba, Content::Grey, true, 0},         {3, 5, kRgba, Content::Colour, false, 6},
      {3, 5, kRgba, Content::Grey, false, 4},        {7, 2, kRgb, Content::Colour, true, 2},
      {5, 3, kRgb, Content::Grey, true, 0},          {1, 300, kRgba, Content::Colour, true, 2},
      {301, 1, kRgba, Content::Colour, false, 6},    {17, 9, kRgba, Content::Grey, false, 4},
      {1023, 517, kRgba, Content::Colour, false, 6}, {333, 111, kRgb, Content::Colour, true, 2},
      {160, 120, kRgba, Content::Grey, true, 0},
  };
  for (const Case& c : cases) {
    const Bytes pixels = test_pixels(c.width, c.height, c.channels, c.content, c.opaque);
    for (const PngLevel level : kLevels) {
      SCOPED_TRACE(fmt::format("{} x {}, {} channels, {}{} at {}", c.width, c.height,
                               static_cast<int>(c.channels),
                               c.content == Content::Grey ? "grey" : "colour",
                               c.opaque ? ", opaque" : "", ferngate_cli::png_level_name(level)));
      const auto png = encode_png({c.width, c.height, c.channels, pixels}, level);
      ASSERT_TRUE(png.has_value()) << png.error();
      EXPECT_EQ(colour_type(*png), c.colour_type);
      Bytes storage;
      const auto read = read_png(*png, c.channels, storage);
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->width, c.width);
      EXPECT_EQ(read->height, c.height);
      EXPECT_TRUE(std::ranges::equal(read->bytes, pixels));
    }
  }
}

TEST(EncodePng, RefusesImagesItCannotHold) {
  const Bytes four(4);
  struct Case {
    PngPixels pixels;
    std::string message;
  };
  const Case cases[] = {
      {{0, 0, PngPixels::Channels::Rgba, {}}, "a PNG cannot hold an image of 0 x 0"},
      {{0, 1, PngPixels::Channels::Rgba, {}}, "a PNG cannot hold an image of 0 x 1"},
      {{1, 1, PngPixels::Channels::Rgb, four}, "4 bytes do not make 1 x 1 pixels"},
      {{2, 1, PngPixels::Channels::Rgba, four}, "4 bytes do not make 2 x 1 pixels"},
  };
  for (const Case& c : cases) {
    const auto png = encode_png(c.pixels);
    ASSERT_FALSE(png.has_value());
    EXPECT_EQ(png.error(), c.message);
  }
}

TEST(PngLevelNames, ReadBackInAnyCaseAndRefuseOthers) {
  for (const PngLevel level : kLevels) {
    const std::string name(ferngate_cli::png_level_name(level));
    EXPECT_EQ(ferngate_cli::parse_png_level(name), level);
    std::string upper = name;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(ferngate_cli::parse_png_level(upper), level) << upper;
  }
  for (const char* other : {"", "fastest", "6", "default "}) {
    EXPECT_EQ(ferngate_cli::parse_png_level(other), std::nullopt) << other;
  }
}

}  // namespace
