// The bytes a PNG compresses: the pixels in the smallest colour type that holds them exactly,
// each row led by the filter byte of the filter chosen for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "output/png_writer.hpp"

namespace ferngate_cli {

/// The PNG colour types of 8-bit samples without a palette, by their IHDR values.
enum class PngColourType : std::uint8_t { Grey = 0, Rgb = 2, GreyAlpha = 4, Rgba = 6 };

/// Samples per pixel of `type`: 1 to 4.
[[nodiscard]] std::size_t channel_count(PngColourType type);

/// The smallest colour type that holds `pixels` exactly: without alpha when every pixel is
/// opaque (or the input has none), grey when red, green and blue are equal in every pixel.
[[nodiscard]] PngColourType smallest_colour_type(const PngPixels& pixels);

/// The rows of `pixels` in `type` (which must hold them: smallest_colour_type or wider), each
/// preceded by its filter byte: None, Sub or Up, whichever leaves the smallest sum of byte
/// magnitudes (bytes read as signed) — libpng's heuristic, over the filters whose output deflate
/// matches best on decoded textures. height × (1 + width × channels) bytes.
[[nodiscard]] std::vector<std::uint8_t> filtered_rows(const PngPixels& pixels, PngColourType type);

}  // namespace ferngate_cli
