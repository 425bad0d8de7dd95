/*
 * Turns 8-bit RGB or RGBA pixels into PNG bytes with libpng's simplified API and writes them to a
 * file through stdio. encode_png checks the size and byte count first, encodes in one pass into a
 * buffer of the worst-case size, then trims it. write_png chains encode_png and write_whole_file
 * and puts the path in front of either error. Level names map both ways through one table.
 */
#include "png_writer.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <png.h>

namespace ferngate_cli {

namespace {

// Both lookups read this one table, so parse_png_level and png_level_name cannot disagree on a
// name.
constexpr std::array<std::pair<std::string_view, PngLevel>, 3> kLevelNames = {{
    {"fast", PngLevel::Fast},
    {"default", PngLevel::Default},
    {"best", PngLevel::Best},
}};

// Writes `bytes` as the whole of `path`; a file whose writing failed is removed. The errno of
// the failure, or 0.
int write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return errno;
  int error = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) error = errno;
  if (std::fflush(file) != 0 && error == 0) error = errno;
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (error != 0) static_cast<void>(std::remove(path.c_str()));  // the error is what counts
  return error;
}

}  // namespace

std::optional<PngLevel> parse_png_level(std::string_view name) {
  for (const auto& [level_name, level] : kLevelNames) {
    // The comparison is exact, so "Fast" or "FAST" finds nothing.
    if (name == level_name) return level;
  }
  return std::nullopt;
}

std::string_view png_level_name(PngLevel level) {
  for (const auto& [level_name, named] : kLevelNames) {
    if (named == level) return level_name;
  }
  // Reached only for a value outside the table's three entries.
  return "default";
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const PngPixels& pixels,
                                                                 PngLevel level) {
  const auto channels = static_cast<std::uint64_t>(pixels.channels);
  if (pixels.width == 0 || pixels.height == 0) {
    return std::unexpected(
        fmt::format("a PNG cannot hold an image of {} x {}", pixels.width, pixels.height));
  }
  // Widening to 64 bits keeps the product from overflowing; for example, 100 x 50 RGB needs
  // exactly 15000 bytes.
  if (std::uint64_t{pixels.width} * pixels.height * channels != pixels.bytes.size()) {
    return std::unexpected(fmt::format("{} bytes do not make {} x {} pixels", pixels.bytes.size(),
                                       pixels.width, pixels.height));
  }
  // libpng's simplified API: it keeps its own error handling (no setjmp here) and reports
  // failures in `message`. The buffer is sized for the worst case, so one pass suffices.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = pixels.width;
  image.height = pixels.height;
  image.format = pixels.channels == PngPixels::Channels::Rgba ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  // The flag asks libpng to favour speed over size.
  if (level == PngLevel::Fast) image.flags |= PNG_IMAGE_FLAG_FAST;
  std::vector<std::uint8_t> png(PNG_IMAGE_PNG_SIZE_MAX(image));
  // On the way in this is the buffer's capacity; on the way out it is the number of bytes libpng
  // wrote, which trims the vector below.
  png_alloc_size_t size = png.size();
  if (png_image_write_to_memory(&image, png.data(), &size, /*convert_to_8bit=*/0,
                                pixels.bytes.data(), /*row_stride=*/0, /*colormap=*/nullptr) == 0) {
    // The message is copied out before png_image_free releases the image's state.
    std::string reason = image.message;
    png_image_free(&image);
    return std::unexpected(std::move(reason));
  }
  png.resize(size);
  png.shrink_to_fit();
  return png;
}

std::expected<void, std::string> write_png(const std::filesystem::path& path,
                                           const PngPixels& pixels, PngLevel level) {
  auto png = encode_png(pixels, level);
  if (!png) return std::unexpected(fmt::format("cannot write {}: {}", path.string(), png.error()));
  // A nonzero errno from the file write becomes the system's text for that code.
  if (const int error = write_whole_file(path, *png); error != 0) {
    return std::unexpected(
        fmt::format("cannot write {}: {}", path.string(), std::generic_category().message(error)));
  }
  return {};
}

}  // namespace ferngate_cli
