#include "interim.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include <ferngate/dat/archive.hpp>

namespace ferngate_py::interim {

using ferngate_dat::DatHeader;
using ferngate_dat::Palette;
using ferngate_dat::SurfacePixelFormat;
using ferngate_dat::Texture;

namespace {

constexpr std::uint32_t kOpaque = 0xFF000000;
// The smallest block that holds a link word and some payload.
constexpr std::uint32_t kMinPlausibleBlockSize = 8;

// Level must lie in 0 to 255, since larger values spill into the next channel's byte; grey(128) is
// 0xFF808080.
std::uint32_t grey(std::uint32_t level) { return kOpaque | level << 16 | level << 8 | level; }

std::expected<void, std::string> check_header_fits(const DatHeader& header, std::uint64_t length) {
  if (header.block_size < kMinPlausibleBlockSize) {
    return std::unexpected(fmt::format("not a portal archive: block size {} is smaller than {}",
                                       header.block_size, kMinPlausibleBlockSize));
  }
  if (header.block_size > length) {
    return std::unexpected(
        fmt::format("not a portal archive: block size {} is larger than the file ({} bytes)",
                    header.block_size, length));
  }
  if (header.file_size > length) {
    return std::unexpected(fmt::format("truncated: the header says {} bytes, the file has {}",
                                       header.file_size, length));
  }
  // Offset 0 is an empty directory.
  if (header.root_offset != 0 && header.root_offset >= length) {
    return std::unexpected(fmt::format(
        "not a portal archive: the directory starts at offset {}, past the end of the file ({} "
        "bytes)",
        header.root_offset, length));
  }
  return {};
}

}  // namespace

Palette grey_ramp(const Texture& texture) {
  // The palette takes the texture's default palette ID, or 0 when it has none.
  Palette palette{.id = texture.default_palette_id.value_or(0)};
  if (texture.format() == SurfacePixelFormat::Kind::Index16) {
    // Stretched over the indices in use: real Index16 palettes hold a few thousand colours.
    std::uint32_t highest = 0;
    const std::vector<std::uint8_t>& data = texture.source_data;
    // Indices are little-endian 16-bit words; an odd trailing byte is ignored.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
      highest = std::max(highest, data[i] | std::uint32_t{data[i + 1]} << 8);
    }
    // At least 1, so a texture whose pixels all use index 0, or that has no data, yields a
    // one-entry black palette without dividing by zero.
    const std::uint32_t span = std::max<std::uint32_t>(highest, 1);
    palette.colors.reserve(highest + 1);
    for (std::uint32_t index = 0; index <= highest; ++index) {
      // With highest 1000, index 500 gets grey 500 × 255 / 1000 = 127; index × 255 stays below
      // 2^32 for any 16-bit index.
      palette.colors.push_back(grey(index * 255 / span));
    }
  } else {
    palette.colors.reserve(256);
    for (std::uint32_t index = 0; index < 256; ++index) palette.colors.push_back(grey(index));
  }
  return palette;
}

bool stores_premultiplied_alpha(SurfacePixelFormat format) {
  return format.kind() == SurfacePixelFormat::Kind::Dxt2 ||
         format.kind() == SurfacePixelFormat::Kind::Dxt4;
}

void unpremultiply(std::span<std::uint8_t> rgba) {
  // Only whole 4-byte pixels are visited; trailing bytes short of a pixel stay as they are.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned alpha = rgba[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      // round(c × 255 / a) = (c × 255 + a / 2) / a; a colour above its alpha clamps to white.
      rgba[i + c] =
          alpha == 0
              ? 0
              : static_cast<std::uint8_t>(std::min(255U, (rgba[i + c] * 255U + alpha / 2) / alpha));
    }
  }
}

std::expected<void, std::string> check_plausible_archive(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t length = std::filesystem::file_size(path, error);
  // An unreadable size is not reported as an error here.
  if (error) return {};
  constexpr std::uint64_t kHeaderEnd = DatHeader::kOffset + DatHeader::kSize;
  if (length < kHeaderEnd) {
    return std::unexpected(fmt::format(
        "not a portal archive: the file has {} bytes, too few for a header ending at byte {}",
        length, kHeaderEnd));
  }
  std::ifstream in(path, std::ios::binary);
  std::array<std::uint8_t, DatHeader::kSize> raw{};
  in.seekg(static_cast<std::streamoff>(DatHeader::kOffset));
  // A short read or a header that does not parse also passes; only a header that parses yet
  // disagrees with the file's length is rejected.
  if (!in.read(reinterpret_cast<char*>(raw.data()), raw.size())) return {};
  const auto header = DatHeader::read(raw);
  if (!header) return {};
  return interim::check_header_fits(*header, length);
}

}  // namespace ferngate_py::interim
