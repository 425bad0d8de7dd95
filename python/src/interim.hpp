// Rules the binding needs that the library does not offer yet. Each is the ferngate tool's own
// rule, unchanged, so that Python gives what the tool gives; each leaves this file for the
// library's when the library gains it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include <ferngate/dat/file_type/palette.hpp>
#include <ferngate/dat/file_type/texture.hpp>

namespace ferngate_py::interim {

/// The tool's stand-in palette of a palette-format texture: P8 index i is grey i; Index16 runs
/// from black at index 0 to white at the highest index the texture's pixels use. Opaque.
[[nodiscard]] ferngate_dat::Palette grey_ramp(const ferngate_dat::Texture& texture);

/// True for the formats whose colours are stored multiplied by their alpha: DXT2 and DXT4.
[[nodiscard]] bool stores_premultiplied_alpha(ferngate_dat::SurfacePixelFormat format);

/// Divides each pixel's colour by its alpha in place, as the tool does for PNG: c × 255 / a
/// rounded to nearest and clamped to 255; a pixel of alpha 0 becomes 0, 0, 0, 0.
void unpremultiply(std::span<std::uint8_t> rgba);

/// Why the file at `path` is not a plausible archive, judged from its header against its length
/// as the tool judges before opening (what the tool's --force skips); nothing when it is, or when
/// the file cannot be measured or read (opening then says why).
[[nodiscard]] std::expected<void, std::string> check_plausible_archive(
    const std::filesystem::path& path);

}  // namespace ferngate_py::interim
