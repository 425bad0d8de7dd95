// The palette value that palettized textures are converted with, and the grey stand-in for a
// palette the caller does not have.
#pragma once

#include <cstdint>
#include <vector>

namespace ferngate_dat {

struct Texture;  // file_type/texture.hpp

/// A list of colours under an ID; a colour's position in `colors` is its palette index.
/// Each colour word holds alpha in bits 24-31, red in 16-23, green in 8-15 and blue in 0-7.
struct Palette {
  std::uint32_t id = 0;
  std::vector<std::uint32_t> colors;

  friend bool operator==(const Palette&, const Palette&) = default;
};

/// The stand-in palette of a palette-format texture, for callers that read no palette files:
/// opaque greys under the texture's palette ID. With one-byte indices (P8) index i is grey i;
/// with wider ones (Index16) the ramp runs from black at index 0 to white at the highest index
/// the texture's pixels use (grey index × 255 / highest), so that it holds exactly the indices
/// in use.
[[nodiscard]] Palette grey_ramp(const Texture& texture);

}  // namespace ferngate_dat
