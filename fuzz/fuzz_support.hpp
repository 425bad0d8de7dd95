// What the fuzz targets share: a palette lookup driven by the input, and the invariants every
// successful conversion keeps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include <ferngate/dat/decode.hpp>
#include <ferngate/dat/file_type/texture.hpp>

namespace ferngate_fuzz {

/// A palette lookup that returns a palette of `size` colours, or an error when `size` is 0xFFFF.
struct FuzzPalettes {
  std::uint16_t size = 256;

  std::expected<ferngate_dat::Palette, ferngate_dat::TextureDecodeError> operator()(
      std::uint32_t id) const {
    if (size == 0xFFFF) {
      return std::unexpected(ferngate_dat::TextureDecodeError::palette_fetch("no such palette"));
    }
    ferngate_dat::Palette palette{id, std::vector<std::uint32_t>(size)};
    for (std::uint32_t i = 0; i < size; ++i) palette.colors[i] = i * 0x01030507U;
    return palette;
  }
};

/// Converts `texture` and checks what a successful conversion promises: four bytes a pixel, for
/// the record's pixels, or for the pixels its JPEG stream declares.
inline void convert_and_check(const ferngate_dat::Texture& texture, FuzzPalettes palettes) {
  // Block formats allocate and clear their whole image whatever the data holds: up to 64 MiB
  // below the pixel cap. Past a million pixels that costs time and finds nothing new, so only
  // the refusal above the cap is exercised there (a texture above the cap that holds every
  // block, and so converts, needs megabytes of input).
  const bool block_format =
      texture.format().traits().conversion == ferngate_dat::PixelConversion::Blocks;
  const std::uint64_t pixels = std::uint64_t{static_cast<std::uint32_t>(texture.width)} *
                               static_cast<std::uint32_t>(texture.height);
  if (block_format && pixels > (1U << 20) && pixels <= ferngate_dat::kMaxDecodedPixels) return;

  // convert_texture fails with a BufferSizeMismatch exactly where to_rgba8 succeeded with a
  // buffer of the wrong size (a JPEG whose header cannot be read counts as 0 x 0).
  const auto image = ferngate_dat::convert_texture(texture, palettes);
  if (image) return;
  if (const auto* mismatch =
          std::get_if<ferngate_dat::BufferSizeMismatch>(&image.error().cause())) {
    std::fprintf(stderr, "conversion gave a buffer of the wrong size: %s\n",
                 mismatch->message().c_str());
    std::abort();
  }
}

}  // namespace ferngate_fuzz
