// Premultiplied colours turned straight for formats that store them so (DXT2, DXT4): PNG and the
// contact sheet expect straight alpha, while the library returns the stored values.
#pragma once

#include <cstdint>
#include <span>

#include <ferngate/dat/file_type/texture.hpp>

namespace ferngate_cli {

/// True for the formats whose colours are stored multiplied by their alpha: DXT2 and DXT4.
[[nodiscard]] bool stores_premultiplied_alpha(ferngate_dat::SurfacePixelFormat format);

/// Divides each pixel's colour by its alpha in place: c × 255 / a rounded to nearest and clamped
/// to 255; a pixel of alpha 0 becomes 0, 0, 0, 0. `rgba` holds four bytes per pixel.
void unpremultiply(std::span<std::uint8_t> rgba);

}  // namespace ferngate_cli
