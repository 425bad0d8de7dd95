// DDS encoding: a texture record as a DirectDraw Surface file in memory (the legacy 128-byte
// header, one surface, no mip-maps), in the form texture tools read.
//
//   DXT1 … DXT5                 the stored blocks, FourCC DXT1 … DXT5 (DXT2 and DXT4 premultiplied,
//                               as stored); missing blocks padded with transparent black ones
//   A8R8G8B8, R8G8B8, R5G6B5,   the stored pixels, with the masks of their layout
//   A4R4G4B4
//   A8                          the stored bytes as 8-bit luminance: this system reads A8 as grey
//   everything else             the converted pixels as 32-bit A8R8G8B8
// Every file decodes to the pixels the record converts to.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <ferngate/dat/decode.hpp>
#include <ferngate/dat/file_type/texture.hpp>

namespace ferngate_cli {

/// The DDS pixel formats the encoder writes.
enum class DdsFormat { Dxt1, Dxt2, Dxt3, Dxt4, Dxt5, A8R8G8B8, R8G8B8, R5G6B5, A4R4G4B4, L8 };

/// What a texture of `format` is written as: its stored form where DDS has one, else A8R8G8B8
/// made from the converted pixels.
[[nodiscard]] DdsFormat dds_format(ferngate_dat::SurfacePixelFormat format);

/// The name of `format` as texture tools show it, e.g. "DXT1" or "R5G6B5".
[[nodiscard]] std::string_view dds_format_name(DdsFormat format);

/// `texture` as a complete DDS file. `image` is what converting `texture` gave (decode.hpp's
/// decode_texture): it supplies the size, and the pixels of the formats DDS cannot store as they
/// are. Fails with one line when the image is empty or its data does not fit a DDS file.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_dds(
    const ferngate_dat::Texture& texture, const ferngate_dat::Image& image);

}  // namespace ferngate_cli
