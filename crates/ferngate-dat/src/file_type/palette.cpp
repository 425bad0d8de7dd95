/*
 * Builds a grey ramp palette for a texture, keyed by its default palette ID or 0, so that index
 * data can be shown without its real palette: 256 levels for one-byte indices, or one entry per
 * index up to the highest 16-bit index found.
 */
#include <ferngate/dat/file_type/palette.hpp>

#include <algorithm>

#include <ferngate/dat/file_type/texture.hpp>
#include <ferngate/dat/little_endian.hpp>

namespace ferngate_dat {

namespace {

constexpr std::uint32_t kOpaque = 0xFF000000;

// Packs the level into red, green and blue of an opaque ARGB word; a level above 255 would spill
// into the next byte.
std::uint32_t grey(std::uint32_t level) { return kOpaque | level << 16 | level << 8 | level; }

}  // namespace

Palette grey_ramp(const Texture& texture) {
  Palette palette{.id = texture.default_palette_id.value_or(0)};
  if (texture.format().traits().unit > 1) {
    // Real Index16 palettes hold a few thousand colours: a ramp over all 65536 indices would
    // show them nearly black.
    std::uint32_t highest = 0;
    const std::vector<std::uint8_t>& data = texture.source_data;
    // Reads little-endian 16-bit indices; an odd trailing byte is skipped.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
      highest = std::max<std::uint32_t>(highest, load_u16_le(&data[i]));
    }
    // The floor of 1 avoids dividing by zero when every index is 0; with highest 1000, index 500
    // gets level 500 × 255 / 1000 = 127.
    const std::uint32_t span = std::max<std::uint32_t>(highest, 1);
    palette.colors.reserve(highest + 1);
    for (std::uint32_t index = 0; index <= highest; ++index) {
      palette.colors.push_back(grey(index * 255 / span));
    }
  } else {
    palette.colors.reserve(256);
    for (std::uint32_t index = 0; index < 256; ++index) palette.colors.push_back(grey(index));
  }
  return palette;
}

}  // namespace ferngate_dat
