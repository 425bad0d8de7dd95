// Shrinking a decoded texture for the grid.
#pragma once

#include <cstdint>

#include <ferngate/dat/decode.hpp>

namespace ferngate_cli {

/// `image` scaled to fit a `box` × `box` square with its aspect ratio kept (each side at least
/// one pixel), filtered with a Mitchell kernel weighted by alpha so that transparent texels
/// lend no colour. An image that already fits is returned as it is: thumbnails never enlarge.
[[nodiscard]] ferngate_dat::Image make_thumbnail(ferngate_dat::Image image, std::uint32_t box);

}  // namespace ferngate_cli
