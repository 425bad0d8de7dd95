// stb_image_resize is a single-header library; its implementation is compiled here, and only
// here.
#include "thumbnail.hpp"

#include <algorithm>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace ferngate_cli {

ferngate_dat::Image make_thumbnail(ferngate_dat::Image image, std::uint32_t box) {
  if (image.width <= box && image.height <= box) return image;
  const std::uint64_t larger = std::max(image.width, image.height);
  const auto scaled = [&](std::uint32_t side) {
    return static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, (side * std::uint64_t{box} + larger / 2) / larger));
  };
  ferngate_dat::Image thumb;
  thumb.width = scaled(image.width);
  thumb.height = scaled(image.height);
  thumb.format = image.format;
  thumb.rgba.resize(std::size_t{thumb.width} * thumb.height * 4);
  // The sides fit in int: the library caps decoded images at 2^24 pixels.
  stbir_resize_uint8_generic(
      image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height), 0,
      thumb.rgba.data(), static_cast<int>(thumb.width), static_cast<int>(thumb.height), 0, 4, 3, 0,
      STBIR_EDGE_CLAMP, STBIR_FILTER_MITCHELL, STBIR_COLORSPACE_SRGB, nullptr);
  return thumb;
}

}  // namespace ferngate_cli
