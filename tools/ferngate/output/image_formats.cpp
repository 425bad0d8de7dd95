/*
 * Maps file extensions and format names to entries of one table. Each entry pairs an extension
 * with the alpha its file keeps and an encoder of one shared signature. Path lookups go through
 * the name lookup, which lowercases the name and compares it with each extension minus its dot.
 * The table's first entry is the default.
 */
#include "output/image_formats.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "output/dds_writer.hpp"
#include "output/png_writer.hpp"

namespace ferngate_cli {

namespace {

// PNG needs only the converted pixels, passed as RGBA; the texture is not used.
std::expected<std::vector<std::uint8_t>, std::string> encode_png_image(
    const ferngate_dat::Texture& /*texture*/, const ferngate_dat::Image& image, PngLevel level) {
  return encode_png({.width = image.width,
                     .height = image.height,
                     .channels = PngPixels::Channels::Rgba,
                     .bytes = image.rgba},
                    level);
}

// DDS ignores the compression level and takes the texture for its stored form.
std::expected<std::vector<std::uint8_t>, std::string> encode_dds_image(
    const ferngate_dat::Texture& texture, const ferngate_dat::Image& image, PngLevel /*level*/) {
  return encode_dds(texture, image);
}

// The order matters: the first entry is the default, and the name and extension lists follow this
// order.
constexpr std::array kFormats = {
    ImageFormat{".png", Alpha::Straight, encode_png_image},
    ImageFormat{".dds", Alpha::AsStored, encode_dds_image},
};

}  // namespace

std::optional<ImageFormat> image_format_for(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  // A path with no extension yields an empty string, so it matches no format.
  if (!extension.starts_with('.')) return std::nullopt;
  return image_format_named(std::string_view(extension).substr(1));
}

std::optional<ImageFormat> image_format_named(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  for (const ImageFormat& format : kFormats) {
    if (format.extension.substr(1) == lower) return format;
  }
  return std::nullopt;
}

std::vector<std::string> image_format_names() {
  std::vector<std::string> names;
  names.reserve(kFormats.size());
  for (const ImageFormat& format : kFormats) names.emplace_back(format.extension.substr(1));
  return names;
}

const ImageFormat& default_image_format() { return kFormats.front(); }

std::string known_image_extensions() {
  std::vector<std::string_view> extensions;
  extensions.reserve(kFormats.size());
  for (const ImageFormat& format : kFormats) extensions.push_back(format.extension);
  return fmt::format("{}", fmt::join(extensions, ", "));
}

}  // namespace ferngate_cli
