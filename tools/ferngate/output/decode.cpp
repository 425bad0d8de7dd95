#include "output/decode.hpp"

#include <algorithm>

namespace ferngate_cli {

using ferngate_dat::DecodeError;
using ferngate_dat::Image;
using ferngate_dat::Palette;
using ferngate_dat::Texture;

namespace {

constexpr std::uint32_t kOpaque = 0xFF000000;

std::uint32_t grey(std::uint32_t level) { return kOpaque | level << 16 | level << 8 | level; }

}  // namespace

Palette grey_ramp(const Texture& texture) {
  Palette palette{.id = texture.default_palette_id.value_or(0)};
  if (texture.format().traits().unit > 1) {
    // Wide indices (Index16) stretch it over the indices in use: real Index16 palettes hold a
    // few thousand colours, so a ramp over all 65536 indices would show them nearly black.
    std::uint32_t highest = 0;
    const std::vector<std::uint8_t>& data = texture.source_data;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
      highest = std::max(highest, data[i] | std::uint32_t{data[i + 1]} << 8);
    }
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

std::expected<Image, DecodeError> decode_texture(const Texture& texture, Alpha alpha) {
  auto ramp =
      [&texture](std::uint32_t) -> std::expected<Palette, ferngate_dat::TextureDecodeError> {
    return grey_ramp(texture);
  };
  auto image = texture.format().needs_palette() ? ferngate_dat::convert_texture(texture, ramp)
                                                : ferngate_dat::convert_texture(texture);
  if (image && alpha == Alpha::Straight && image->format.traits().premultiplied) {
    ferngate_dat::unpremultiply(image->rgba);
  }
  return image;
}

ferngate_dat::WalkOptions decoding_walk_options(Alpha alpha) {
  return {
      .convert = true,
      .alpha = alpha,
      .palette_for =
          [](const Texture& texture) -> std::expected<Palette, ferngate_dat::TextureDecodeError> {
        return grey_ramp(texture);
      }};
}

std::expected<Image, DecodeError> decode_texture(const ferngate_dat::DatDatabase& dat,
                                                 std::uint32_t id, Alpha alpha) {
  auto texture = ferngate_dat::fetch_texture(dat, id);
  if (!texture) return std::unexpected(std::move(texture.error()));
  return decode_texture(*texture, alpha);
}

}  // namespace ferngate_cli
