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
#include "output/decode.hpp"
#include "output/png_writer.hpp"

namespace ferngate_cli {

/// One format: its extension (lower case, with the dot), the colours it holds, and how to encode
/// a texture in it: `image` is what decode_texture gave for `texture`.
struct ImageFormat {
  std::string_view extension;
  /// Straight for PNG; as stored for DDS, which keeps DXT2 and DXT4 premultiplied.
  Alpha alpha;
  std::expected<std::vector<std::uint8_t>, std::string> (*encode)(
      const ferngate_dat::Texture& texture, const ferngate_dat::Image& image, PngLevel level);

  /// The colours to decode for this format: as stored when `keep_premultiplied`, else its own.
  [[nodiscard]] Alpha alpha_for(bool keep_premultiplied) const {
    return keep_premultiplied ? Alpha::AsStored : alpha;
  }
};

/// The format whose extension `path` has (case does not matter); nothing for any other.
[[nodiscard]] std::optional<ImageFormat> image_format_for(const std::filesystem::path& path);

/// The format named `name`, its extension without the dot ("png", "dds") in any case; nothing for
/// any other.
[[nodiscard]] std::optional<ImageFormat> image_format_named(std::string_view name);

/// The names image_format_named knows, in the table's order: "png", "dds".
[[nodiscard]] std::vector<std::string> image_format_names();

/// The format written when none is named: PNG.
[[nodiscard]] const ImageFormat& default_image_format();

/// The known extensions for messages: ".png, .dds".
[[nodiscard]] std::string known_image_extensions();

}  // namespace ferngate_cli
