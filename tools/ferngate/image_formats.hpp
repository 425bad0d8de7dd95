// The image files ferngate writes, chosen by the file name's extension: one table entry per
// format, each with its encoder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ferngate/dat/decode.hpp>
#include "png_writer.hpp"

namespace ferngate_cli {

/// One format: its extension (lower case, with the dot) and how to encode a texture in it:
/// `image` is what converting `texture` gave, colours straight unless asked otherwise.
struct ImageFormat {
  std::string_view extension;
  std::expected<std::vector<std::uint8_t>, std::string> (*encode)(
      const ferngate_dat::Texture& texture, const ferngate_dat::Image& image, PngLevel level);
};

/// The format whose extension `path` has (case does not matter); nothing for any other.
[[nodiscard]] std::optional<ImageFormat> image_format_for(const std::filesystem::path& path);

/// The format written when none is named: PNG.
[[nodiscard]] const ImageFormat& default_image_format();

/// The known extensions for messages: ".png, .dds".
[[nodiscard]] std::string known_image_extensions();

}  // namespace ferngate_cli
