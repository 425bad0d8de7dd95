// A texture record turned into what ferngate shows. Palette formats are drawn through a grey
// ramp, since ferngate reads no palette files; everything else is the library's decode entry.
// DXT2 and DXT4 colours come out straight or as stored, as the caller asks.
#pragma once

#include <cstdint>
#include <expected>

#include <ferngate/dat/archive.hpp>
#include <ferngate/dat/decode.hpp>
#include <ferngate/dat/file_type/palette.hpp>
#include <ferngate/dat/file_type/texture.hpp>
#include <ferngate/dat/texture_walk.hpp>

namespace ferngate_cli {

/// How the colours of the formats that store them premultiplied by alpha (DXT2, DXT4) come out:
/// Straight for PNG and the sheet, AsStored for DDS and --keep-premultiplied.
using ferngate_dat::Alpha;

/// Converts `texture` (palette formats through the library's grey ramp), with colours as `alpha`
/// says.
[[nodiscard]] std::expected<ferngate_dat::Image, ferngate_dat::DecodeError> decode_texture(
    const ferngate_dat::Texture& texture, Alpha alpha);

/// Options for the library's walk that convert each texture as decode_texture(texture, alpha) does.
[[nodiscard]] ferngate_dat::WalkOptions decoding_walk_options(Alpha alpha);

/// Fetches, parses and converts texture `id` (palette formats through the library's grey ramp),
/// with colours as `alpha` says.
[[nodiscard]] std::expected<ferngate_dat::Image, ferngate_dat::DecodeError> decode_texture(
    const ferngate_dat::DatDatabase& dat, std::uint32_t id, Alpha alpha);

}  // namespace ferngate_cli
