/*
 * Turns a texture record into an image. Palette formats are converted through a grey ramp of their
 * own indices, because no palette is ever looked up; every other format goes straight to the
 * library's converter. The single-texture call, the database call and the walk options all use
 * grey_palette, so each path gives the same pixels.
 */
#include "output/decode.hpp"

namespace ferngate_cli {

using ferngate_dat::DecodeError;
using ferngate_dat::Image;
using ferngate_dat::Texture;

namespace {

// Every palette format is shown with the grey ramp of its own indices.
std::expected<ferngate_dat::Palette, ferngate_dat::TextureDecodeError> grey_palette(
    const Texture& texture) {
  return ferngate_dat::grey_ramp(texture);
}

}  // namespace

std::expected<Image, DecodeError> decode_texture(const Texture& texture, Alpha alpha) {
  // The palette id is ignored: every palette lookup gets this texture's own grey ramp.
  auto ramp = [&texture](std::uint32_t /*palette_id*/) { return grey_palette(texture); };
  return texture.format().needs_palette() ? ferngate_dat::convert_texture(texture, alpha, ramp)
                                          : ferngate_dat::convert_texture(texture, alpha);
}

ferngate_dat::WalkOptions decoding_walk_options(Alpha alpha) {
  return {.convert = true, .alpha = alpha, .palette_for = grey_palette};
}

std::expected<Image, DecodeError> decode_texture(const ferngate_dat::DatDatabase& dat,
                                                 std::uint32_t id, Alpha alpha) {
  auto texture = ferngate_dat::fetch_texture(dat, id);
  if (!texture) return std::unexpected(std::move(texture.error()));
  return decode_texture(*texture, alpha);
}

}  // namespace ferngate_cli
