// PNG encoding: pixels to PNG bytes in memory, and a PNG file from them. Our own PNG framing over
// libdeflate; the one place that writes PNG.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferngate_cli {

/// 8-bit pixels row by row without padding: red, green, blue and, for Rgba, alpha
/// (straight, not premultiplied).
struct PngPixels {
  enum class Channels { Rgb = 3, Rgba = 4 };

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Channels channels = Channels::Rgba;
  std::span<const std::uint8_t> bytes;
};

/// How hard compression works. Default writes files smaller than libpng's default settings in
/// less time than libpng's fast mode; Fast trades some size for speed; Best makes the smallest
/// files this encoder can, many times slower.
enum class PngLevel { Fast, Default, Best };

/// The level named `name` ("fast", "default" or "best", in any case); nothing for any other text.
[[nodiscard]] std::optional<PngLevel> parse_png_level(std::string_view name);

/// The name parse_png_level reads back.
[[nodiscard]] std::string_view png_level_name(PngLevel level);

/// Encodes `pixels` as a complete PNG file in memory, in the smallest colour type that holds them
/// exactly (grey and without alpha where nothing is lost; readers give back the same pixels).
/// Fails when the image is empty or too large for PNG, or the bytes do not match the size; the
/// error is one line, e.g. "a PNG cannot hold an image of 0 x 0". Safe to call from several
/// threads at once.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_png(
    const PngPixels& pixels, PngLevel level = PngLevel::Default);

}  // namespace ferngate_cli
