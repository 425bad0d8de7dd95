#include "output/straight_alpha.hpp"

#include <algorithm>

namespace ferngate_cli {

using ferngate_dat::SurfacePixelFormat;

bool stores_premultiplied_alpha(SurfacePixelFormat format) {
  return format.kind() == SurfacePixelFormat::Kind::Dxt2 ||
         format.kind() == SurfacePixelFormat::Kind::Dxt4;
}

void unpremultiply(std::span<std::uint8_t> rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned alpha = rgba[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      // round(c × 255 / a) = (c × 255 + a / 2) / a; a colour above its alpha clamps to white.
      rgba[i + c] =
          alpha == 0
              ? 0
              : static_cast<std::uint8_t>(std::min(255U, (rgba[i + c] * 255U + alpha / 2) / alpha));
    }
  }
}

}  // namespace ferngate_cli
