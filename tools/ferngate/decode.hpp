// A texture record turned into what ferngate shows. Palette formats are drawn through a grey
// ramp, since ferngate reads no palette files; everything else is the library's decode entry.
#pragma once

#include <cstdint>
#include <expected>

#include <ferngate/dat/archive.hpp>
#include <ferngate/dat/decode.hpp>
#include <ferngate/dat/file_type/palette.hpp>
#include <ferngate/dat/file_type/texture.hpp>

namespace ferngate_cli {

/// The stand-in palette of a palette-format texture: P8 index i is grey i; Index16 runs from
/// black at index 0 to white at the highest index the texture's pixels use. Opaque throughout.
[[nodiscard]] ferngate_dat::Palette grey_ramp(const ferngate_dat::Texture& texture);

/// Converts `texture` (palette formats through grey_ramp).
[[nodiscard]] std::expected<ferngate_dat::Image, ferngate_dat::DecodeError> decode_texture(
    const ferngate_dat::Texture& texture);

/// Fetches, parses and converts texture `id` (palette formats through grey_ramp).
[[nodiscard]] std::expected<ferngate_dat::Image, ferngate_dat::DecodeError> decode_texture(
    const ferngate_dat::DatDatabase& dat, std::uint32_t id);

}  // namespace ferngate_cli
