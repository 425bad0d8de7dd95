#include "output/dds_writer.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include <fmt/format.h>

namespace ferngate_cli {

using ferngate_dat::Image;
using ferngate_dat::SurfacePixelFormat;
using ferngate_dat::Texture;

namespace {

//   "DDS "  magic
//   header, 124 bytes (u32 each unless noted)
//     +0 size = 124   +4 flags   +8 height   +12 width   +16 pitch or linear size
//     +20 depth   +24 mip-map count   +28 reserved[11]
//     +72 pixel format, 32 bytes: size = 32, flags, FourCC, bits per pixel,
//                                 red, green, blue and alpha masks
//     +104 caps   +108 caps2   +112 caps3   +116 caps4   +120 reserved
//   data: blocks row of blocks by row of blocks, or pixels row by row without padding
constexpr std::uint32_t kMagic = 0x20534444;  // "DDS "
constexpr std::uint32_t kHeaderSize = 124;
constexpr std::uint32_t kPixelFormatSize = 32;
constexpr std::size_t kFileHeaderSize = 4 + kHeaderSize;

// Header flags: caps, height, width and pixel format always; then pitch (uncompressed) or linear
// size (blocks).
constexpr std::uint32_t kRequiredFlags = 0x1 | 0x2 | 0x4 | 0x1000;
constexpr std::uint32_t kPitchFlag = 0x8;
constexpr std::uint32_t kLinearSizeFlag = 0x80000;
constexpr std::uint32_t kCapsTexture = 0x1000;

// Pixel format flags.
constexpr std::uint32_t kAlphaPixels = 0x1;
constexpr std::uint32_t kFourCc = 0x4;
constexpr std::uint32_t kRgb = 0x40;
constexpr std::uint32_t kLuminance = 0x20000;

// A block that decodes to four by four transparent black texels, what the decoders give where
// block data is missing. DXT1: both end points 0, so c0 <= c1 selects the three-colour mode, and
// every index 3, its transparent black. DXT2-5: all zero, alpha 0 (explicit, or both end points
// and every index 0) and black.
constexpr std::array<std::uint8_t, 8> kTransparentDxt1 = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::array<std::uint8_t, 16> kTransparentWithAlpha = {};

struct Layout {
  DdsFormat format;
  std::string_view name;
  std::uint32_t flags;
  std::uint32_t four_cc;
  std::uint32_t bits;  // per pixel; 0 for block formats
  std::array<std::uint32_t, 4> masks;
  std::span<const std::uint8_t> empty_block;  // empty for uncompressed formats
};

constexpr std::uint32_t four_cc(const char (&code)[5]) {
  return static_cast<std::uint32_t>(code[0]) | static_cast<std::uint32_t>(code[1]) << 8 |
         static_cast<std::uint32_t>(code[2]) << 16 | static_cast<std::uint32_t>(code[3]) << 24;
}

constexpr std::array<Layout, 11> kLayouts = {{
    {DdsFormat::Converted,
     "A8R8G8B8",
     kRgb | kAlphaPixels,
     0,
     32,
     {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
     {}},
    {DdsFormat::Dxt1, "DXT1", kFourCc, four_cc("DXT1"), 0, {}, kTransparentDxt1},
    {DdsFormat::Dxt2, "DXT2", kFourCc, four_cc("DXT2"), 0, {}, kTransparentWithAlpha},
    {DdsFormat::Dxt3, "DXT3", kFourCc, four_cc("DXT3"), 0, {}, kTransparentWithAlpha},
    {DdsFormat::Dxt4, "DXT4", kFourCc, four_cc("DXT4"), 0, {}, kTransparentWithAlpha},
    {DdsFormat::Dxt5, "DXT5", kFourCc, four_cc("DXT5"), 0, {}, kTransparentWithAlpha},
    {DdsFormat::A8R8G8B8,
     "A8R8G8B8",
     kRgb | kAlphaPixels,
     0,
     32,
     {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
     {}},
    {DdsFormat::R8G8B8, "R8G8B8", kRgb, 0, 24, {0xFF0000, 0x00FF00, 0x0000FF, 0}, {}},
    {DdsFormat::R5G6B5, "R5G6B5", kRgb, 0, 16, {0xF800, 0x07E0, 0x001F, 0}, {}},
    {DdsFormat::A4R4G4B4,
     "A4R4G4B4",
     kRgb | kAlphaPixels,
     0,
     16,
     {0x0F00, 0x00F0, 0x000F, 0xF000},
     {}},
    {DdsFormat::L8, "L8", kLuminance, 0, 8, {0xFF, 0, 0, 0}, {}},
}};

// layout_of indexes the table by the enumerator.
constexpr bool in_enum_order() {
  for (std::size_t i = 0; i < kLayouts.size(); ++i) {
    if (kLayouts.at(i).format != static_cast<DdsFormat>(i)) return false;
  }
  return true;
}
static_assert(in_enum_order());

const Layout& layout_of(DdsFormat format) { return kLayouts.at(static_cast<std::size_t>(format)); }

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The magic and the header of a `width` x `height` surface of `layout` whose data is
// `pitch_or_size` bytes a row (uncompressed) or in all (blocks), followed by room for `data`
// bytes.
std::vector<std::uint8_t> file_with_header(const Layout& layout, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t pitch_or_size,
                                           std::size_t data) {
  std::vector<std::uint8_t> out(kFileHeaderSize + data);
  const bool blocks = !layout.empty_block.empty();
  put_u32(out, 0, kMagic);
  put_u32(out, 4, kHeaderSize);
  put_u32(out, 8, kRequiredFlags | (blocks ? kLinearSizeFlag : kPitchFlag));
  put_u32(out, 12, height);
  put_u32(out, 16, width);
  put_u32(out, 20, pitch_or_size);
  put_u32(out, 76, kPixelFormatSize);
  put_u32(out, 80, layout.flags);
  put_u32(out, 84, layout.four_cc);
  put_u32(out, 88, layout.bits);
  for (std::size_t i = 0; i < layout.masks.size(); ++i) put_u32(out, 92 + 4 * i, layout.masks[i]);
  put_u32(out, 108, kCapsTexture);
  return out;
}

std::string too_large(const Image& image) {
  return fmt::format("a DDS cannot hold the data of an image of {} x {}", image.width,
                     image.height);
}

// The stored blocks that cover the image, the missing ones (a short record, or a last block cut
// short) as transparent black: what the block decoders make of the same data.
std::expected<std::vector<std::uint8_t>, std::string> block_file(const Layout& layout,
                                                                 const Texture& texture,
                                                                 const Image& image) {
  const std::size_t block_bytes = texture.format().traits().unit;
  const std::uint64_t blocks =
      (std::uint64_t{image.width} + 3) / 4 * ((std::uint64_t{image.height} + 3) / 4);
  const std::uint64_t size = blocks * block_bytes;
  if (size > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(too_large(image));
  const std::size_t present =
      std::min<std::size_t>(blocks, texture.source_data.size() / block_bytes);
  auto out =
      file_with_header(layout, image.width, image.height, static_cast<std::uint32_t>(size), size);
  auto at = out.begin() + kFileHeaderSize;
  at = std::copy_n(texture.source_data.begin(), present * block_bytes, at);
  for (std::size_t i = present; i < blocks; ++i) {
    at = std::copy(layout.empty_block.begin(), layout.empty_block.end(), at);
  }
  return out;
}

// The stored pixels, `layout.bits` / 8 bytes each, as they are.
std::expected<std::vector<std::uint8_t>, std::string> stored_pixel_file(const Layout& layout,
                                                                        const Texture& texture,
                                                                        const Image& image) {
  const std::uint64_t pixel_bytes = texture.format().traits().unit;
  const std::uint64_t pitch = image.width * pixel_bytes;
  const std::uint64_t size = pitch * image.height;
  if (pitch > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(too_large(image));
  if (texture.source_data.size() < size) {
    return std::unexpected(fmt::format("the record holds {} bytes of pixels, {} x {} {} needs {}",
                                       texture.source_data.size(), image.width, image.height,
                                       layout.name, size));
  }
  auto out =
      file_with_header(layout, image.width, image.height, static_cast<std::uint32_t>(pitch), size);
  std::copy_n(texture.source_data.begin(), size, out.begin() + kFileHeaderSize);
  return out;
}

// The converted pixels (red, green, blue, alpha) as A8R8G8B8 (blue, green, red, alpha in memory).
std::expected<std::vector<std::uint8_t>, std::string> converted_pixel_file(const Image& image) {
  const Layout& layout = layout_of(DdsFormat::Converted);
  const std::uint64_t pitch = std::uint64_t{image.width} * 4;
  if (pitch > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(too_large(image));
  auto out = file_with_header(layout, image.width, image.height, static_cast<std::uint32_t>(pitch),
                              image.rgba.size());
  std::uint8_t* to = out.data() + kFileHeaderSize;
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    to[i] = image.rgba[i + 2];
    to[i + 1] = image.rgba[i + 1];
    to[i + 2] = image.rgba[i];
    to[i + 3] = image.rgba[i + 3];
  }
  return out;
}

}  // namespace

DdsFormat dds_format(SurfacePixelFormat format) { return format.traits().dds; }

std::string_view dds_format_name(DdsFormat format) { return layout_of(format).name; }

std::expected<std::vector<std::uint8_t>, std::string> encode_dds(const Texture& texture,
                                                                 const Image& image) {
  if (image.width == 0 || image.height == 0) {
    return std::unexpected(
        fmt::format("a DDS cannot hold an image of {} x {}", image.width, image.height));
  }
  const DdsFormat format = dds_format(texture.format());
  const Layout& layout = layout_of(format);
  if (!layout.empty_block.empty()) return block_file(layout, texture, image);
  if (format == DdsFormat::Converted) return converted_pixel_file(image);
  return stored_pixel_file(layout, texture, image);
}

}  // namespace ferngate_cli
