// PNG encoding: every level's bytes read back by libpng to exactly the pixels given.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>

#include "png_writer.hpp"

namespace {

using ferngate_cli::encode_png;
using ferngate_cli::PngLevel;
using ferngate_cli::PngPixels;
using Bytes = std::vector<std::uint8_t>;

constexpr PngLevel kLevels[] = {PngLevel::Fast, PngLevel::Default, PngLevel::Best};

// Pixels with smooth runs, noise and flat areas, so that every row filter has work.
Bytes test_pixels(std::uint32_t width, std::uint32_t height, std::size_t channels) {
  Bytes bytes(std::size_t{width} * height * channels);
  std::uint32_t noise = 0x12345678;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      noise = noise * 1664525 + 1013904223;
      for (std::size_t c = 0; c < channels; ++c) {
        const std::size_t at = (std::size_t{y} * width + x) * channels + c;
        const std::uint32_t region = (x / 16 + y / 16) % 3;
        bytes[at] = static_cast<std::uint8_t>(region == 0   ? x * (c + 1) + y
                                              : region == 1 ? noise >> (8 * c)
                                                            : 0x40 * c);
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

TEST(EncodePng, ReadsBackExactlyForEveryShapeAndLevel) {
  struct Shape {
    std::uint32_t width;
    std::uint32_t height;
    PngPixels::Channels channels;
  };
  const Shape shapes[] = {
      {1, 1, PngPixels::Channels::Rgba},      {1, 1, PngPixels::Channels::Rgb},
      {3, 5, PngPixels::Channels::Rgba},      {7, 2, PngPixels::Channels::Rgb},
      {1, 300, PngPixels::Channels::Rgba},    {301, 1, PngPixels::Channels::Rgb},
      {1023, 517, PngPixels::Channels::Rgba}, {999, 333, PngPixels::Channels::Rgb},
  };
  for (const Shape& shape : shapes) {
    const Bytes pixels =
        test_pixels(shape.width, shape.height, static_cast<std::size_t>(shape.channels));
    for (const PngLevel level : kLevels) {
      SCOPED_TRACE(fmt::format("{} x {} x {} at {}", shape.width, shape.height,
                               static_cast<int>(shape.channels),
                               ferngate_cli::png_level_name(level)));
      const auto png = encode_png({shape.width, shape.height, shape.channels, pixels}, level);
      ASSERT_TRUE(png.has_value()) << png.error();
      Bytes storage;
      const auto read = read_png(*png, shape.channels, storage);
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->width, shape.width);
      EXPECT_EQ(read->height, shape.height);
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

TEST(PngLevelNames, ReadBackAndRefuseOthers) {
  for (const PngLevel level : kLevels) {
    EXPECT_EQ(ferngate_cli::parse_png_level(ferngate_cli::png_level_name(level)), level);
  }
  for (const char* other : {"", "Fast", "fastest", "6", "default "}) {
    EXPECT_EQ(ferngate_cli::parse_png_level(other), std::nullopt) << other;
  }
}

}  // namespace
