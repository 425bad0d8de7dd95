#include "output/png_writer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <libdeflate.h>

#include "output/png_rows.hpp"

namespace ferngate_cli {

namespace {

constexpr std::array<std::pair<std::string_view, PngLevel>, 3> kLevelNames = {{
    {"fast", PngLevel::Fast},
    {"default", PngLevel::Default},
    {"best", PngLevel::Best},
}};

// PNG's limits: a side is at most 2^31 - 1 pixels, a chunk holds at most 2^31 - 1 bytes (the
// stream goes into IDAT chunks of at most 1 GiB).
constexpr std::uint32_t kMaxSide = 0x7FFF'FFFF;
constexpr std::size_t kMaxChunkData = std::size_t{1} << 30;
constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kHeaderSize = 13;
constexpr std::size_t kChunkFraming = 12;  // length, type, CRC

// The libdeflate level of each PngLevel (1 fastest … 12 smallest); figures in
// docs/performance-notes.md.
int deflate_level(PngLevel level) {
  switch (level) {
    case PngLevel::Fast:
      return 1;
    case PngLevel::Default:
      return 4;
    case PngLevel::Best:
      return 12;
  }
  return 4;
}

struct FreeCompressor {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

// This thread's compressor for `level`, made on first use (a compressor serves one call at a
// time); null when it cannot be allocated.
libdeflate_compressor* compressor_for(PngLevel level) {
  thread_local std::array<std::unique_ptr<libdeflate_compressor, FreeCompressor>, 3> compressors;
  auto& compressor = compressors.at(static_cast<std::size_t>(level));
  if (!compressor) compressor.reset(libdeflate_alloc_compressor(deflate_level(level)));
  return compressor.get();
}

void put_u32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

// Writes a chunk at `out`: the data's length (big-endian), the type, the data, and the CRC-32 of
// type and data. Returns the end of the chunk; kChunkFraming + data.size() bytes are written.
std::uint8_t* put_chunk(std::uint8_t* out, std::string_view type,
                        std::span<const std::uint8_t> data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::uint8_t* typed = out + 4;
  std::memcpy(typed, type.data(), 4);
  if (!data.empty()) std::memcpy(typed + 4, data.data(), data.size());
  std::uint8_t* crc = typed + 4 + data.size();
  put_u32(crc, libdeflate_crc32(0, typed, 4 + data.size()));
  return crc + 4;
}

}  // namespace

std::optional<PngLevel> parse_png_level(std::string_view name) {
  for (const auto& [level_name, level] : kLevelNames) {
    if (std::ranges::equal(name, level_name, [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return level;
    }
  }
  return std::nullopt;
}

std::string_view png_level_name(PngLevel level) {
  for (const auto& [level_name, named] : kLevelNames) {
    if (named == level) return level_name;
  }
  return "default";
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const PngPixels& pixels,
                                                                 PngLevel level) {
  const auto channels = static_cast<std::uint64_t>(pixels.channels);
  if (pixels.width == 0 || pixels.height == 0 || pixels.width > kMaxSide ||
      pixels.height > kMaxSide) {
    return std::unexpected(
        fmt::format("a PNG cannot hold an image of {} x {}", pixels.width, pixels.height));
  }
  if (std::uint64_t{pixels.width} * pixels.height * channels != pixels.bytes.size()) {
    return std::unexpected(fmt::format("{} bytes do not make {} x {} pixels", pixels.bytes.size(),
                                       pixels.width, pixels.height));
  }

  const PngColourType type = smallest_colour_type(pixels);
  const std::vector<std::uint8_t> rows = filtered_rows(pixels, type);
  libdeflate_compressor* compressor = compressor_for(level);
  if (compressor == nullptr) return std::unexpected(std::string("out of memory"));
  std::vector<std::uint8_t> stream(libdeflate_zlib_compress_bound(compressor, rows.size()));
  stream.resize(
      libdeflate_zlib_compress(compressor, rows.data(), rows.size(), stream.data(), stream.size()));
  if (stream.empty()) return std::unexpected(std::string("deflate found no room for its output"));

  // signature, IHDR, the stream in IDAT chunks, IEND
  const std::size_t idat_count = (stream.size() + kMaxChunkData - 1) / kMaxChunkData;
  std::vector<std::uint8_t> png(kSignature.size() + (kChunkFraming + kHeaderSize) +
                                idat_count * kChunkFraming + stream.size() + kChunkFraming);
  std::memcpy(png.data(), kSignature.data(), kSignature.size());
  std::array<std::uint8_t, kHeaderSize> header{};
  put_u32(header.data(), pixels.width);
  put_u32(header.data() + 4, pixels.height);
  header[8] = 8;  // bits per sample
  header[9] = static_cast<std::uint8_t>(type);
  // [10..12] deflate, adaptive filtering, no interlace: all 0
  std::uint8_t* at = put_chunk(png.data() + kSignature.size(), "IHDR", header);
  for (std::size_t from = 0; from < stream.size(); from += kMaxChunkData) {
    at = put_chunk(at, "IDAT",
                   std::span(stream).subspan(from, std::min(kMaxChunkData, stream.size() - from)));
  }
  put_chunk(at, "IEND", {});
  return png;
}

}  // namespace ferngate_cli
