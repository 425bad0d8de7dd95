// DDS encoding: a texture record as a DirectDraw Surface file in memory (the legacy 128-byte
// header, one surface, no mip-maps), in the form texture tools read.
//
// Which layout holds a texture format is the format's own fact (the `dds` column of the library's
// pixel-format table); this file knows how each layout is written: block formats as their stored
// blocks, missing ones padded with transparent black; stored pixels with the masks of their
// layout; the rest as the converted pixels in 32-bit A8R8G8B8. Every file decodes to the pixels
// the record converts to.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <ferngate/dat/decode.hpp>
#include <ferngate/dat/file_type/texture.hpp>

namespace ferngate_cli {

/// The DDS pixel formats the encoder writes: the library's layouts.
using DdsFormat = ferngate_dat::DdsLayout;

/// What a texture of `format` is written as: its stored form where DDS has one, else Converted
/// (A8R8G8B8 made from the converted pixels).
[[nodiscard]] DdsFormat dds_format(ferngate_dat::SurfacePixelFormat format);

/// The name of `format` as texture tools show it, e.g. "DXT1" or "R5G6B5" ("A8R8G8B8" for
/// Converted).
[[nodiscard]] std::string_view dds_format_name(DdsFormat format);

/// `texture` as a complete DDS file. `image` is what converting `texture` gave (decode.hpp's
/// decode_texture): it supplies the size, and the pixels of the formats DDS cannot store as they
/// are. Fails with one line when the image is empty or its data does not fit a DDS file.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_dds(
    const ferngate_dat::Texture& texture, const ferngate_dat::Image& image);

}  // namespace ferngate_cli
