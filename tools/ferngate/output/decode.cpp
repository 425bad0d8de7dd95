#include "output/decode.hpp"

namespace ferngate_cli {

using ferngate_dat::DecodeError;
using ferngate_dat::Image;
using ferngate_dat::Texture;

std::expected<Image, DecodeError> decode_texture(const Texture& texture, Alpha alpha) {
  auto ramp =
      [&texture](
          std::uint32_t) -> std::expected<ferngate_dat::Palette, ferngate_dat::TextureDecodeError> {
    return ferngate_dat::grey_ramp(texture);
  };
  auto image = texture.format().needs_palette() ? ferngate_dat::convert_texture(texture, ramp)
                                                : ferngate_dat::convert_texture(texture);
  if (image && alpha == Alpha::Straight && image->format.traits().premultiplied) {
    ferngate_dat::unpremultiply(image->rgba);
  }
  return image;
}

ferngate_dat::WalkOptions decoding_walk_options(Alpha alpha) {
  return {.convert = true,
          .alpha = alpha,
          .palette_for = [](const Texture& texture)
              -> std::expected<ferngate_dat::Palette, ferngate_dat::TextureDecodeError> {
            return ferngate_dat::grey_ramp(texture);
          }};
}

std::expected<Image, DecodeError> decode_texture(const ferngate_dat::DatDatabase& dat,
                                                 std::uint32_t id, Alpha alpha) {
  auto texture = ferngate_dat::fetch_texture(dat, id);
  if (!texture) return std::unexpected(std::move(texture.error()));
  return decode_texture(*texture, alpha);
}

}  // namespace ferngate_cli
