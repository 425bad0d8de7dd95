/*
 * Builds small texture records in raw formats and wraps them as archive files, and reads PNG bytes
 * back through libpng's simplified API. `texture_file` encodes a record with `encode_texture` for
 * the archive writer. `read_png` either reads a file into memory and passes it to the byte
 * overload, or decodes the bytes to 8-bit RGBA.
 */
#include "tool_fixture.hpp"

#include <fstream>
#include <iterator>

#include <png.h>

namespace ferngate_testing::tool_fixture {

namespace raw = raw_format;

// 3 bytes per pixel × 4 pixels = 12 bytes.
TextureRecord rgb() {
  return {.width = 2,
          .height = 2,
          .format_raw = raw::kR8G8B8,
          .source_data = {1, 2, 3, 40, 50, 60, 70, 80, 90, 200, 210, 220}};
}

// 4 bytes per pixel × 2 pixels = 8 bytes.
TextureRecord argb() {
  return {.width = 2,
          .height = 1,
          .format_raw = raw::kA8R8G8B8,
          .source_data = {10, 20, 30, 0x80, 200, 100, 50, 0x00}};
}

// A 4 × 4 DXT1 image is exactly one 8-byte block.
TextureRecord dxt1() {
  return {.width = 4,
          .height = 4,
          .format_raw = raw::kDxt1,
          .source_data = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4}};
}

// A 4 × 4 DXT2 image is one 16-byte block.
TextureRecord dxt2() {
  return {.width = 4,
          .height = 4,
          .format_raw = raw::kDxt2,
          .source_data = {0x20, 0xF8, 0x20, 0xF8, 0x20, 0xF8, 0x20, 0xF8, 0x00, 0x88, 0x1F, 0x00,
                          0xE4, 0xE4, 0xE4, 0xE4}};
}

TextureRecord unknown_format() {
  return {.width = 1, .height = 1, .format_raw = 999, .source_data = {1}};
}

std::vector<std::uint8_t> cut_short() { return {1, 2, 3}; }

StoredFile texture_file(std::uint32_t id, const TextureRecord& record, bool compress) {
  return StoredFile{id, encode_texture(record), compress};
}

std::optional<Png> read_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  // libpng requires the version to be set before the read begins.
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return {};
  // Set after the header is read, so finish_read converts any PNG to RGBA. PNG_IMAGE_SIZE then
  // counts 4 bytes a pixel, e.g. 2 × 2 gives 16.
  image.format = PNG_FORMAT_RGBA;
  Png png{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, png.rgba.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return {};
  }
  return png;
}

std::optional<Png> read_png(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // The whole file is read into memory, since the byte overload decodes from a buffer.
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  return read_png(bytes);
}

}  // namespace ferngate_testing::tool_fixture
