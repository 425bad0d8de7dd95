// DDS encoding checked against independent readers: ImageMagick's identify for the header
// (format and size), Pillow for the pixels, ImageMagick for the pixels of the 16-bit layouts that
// this Pillow does not read. Skipped where a reader is missing (scripts/install-deps test).
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ferngate/dat/file_type/texture.hpp>
#include "archive_writer.hpp"
#include "jpeg_streams.hpp"
#include "output/dds_writer.hpp"
#include "output/decode.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"
#include "texture_records.hpp"

namespace {

using ferngate_cli::DdsFormat;
using ferngate_testing::TextureRecord;
using Bytes = std::vector<std::uint8_t>;
namespace raw = ferngate_testing::raw_format;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kIdentify = "/usr/bin/identify";
constexpr const char* kConvert = "/usr/bin/convert";

// Reads each DDS file named on the command line with Pillow and writes its pixels as RGBA8 next
// to it (NAME.pillow).
constexpr const char* kPillowDump = R"(
import sys
from PIL import Image
for path in sys.argv[1:]:
    with Image.open(path) as image:
        data = image.convert("RGBA").tobytes()
    with open(path + ".pillow", "wb") as out:
        out.write(data)
)";

// Random bytes from a fixed seed: every kind of DXT block (both DXT1 colour modes, both DXT5
// alpha modes) and every sample value turn up.
Bytes noise(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) {
    seed = seed * 1664525 + 1013904223;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t u32_at(const Bytes& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

// The largest difference between two equally long pixel buffers, or -1 when the lengths differ.
int largest_difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return -1;
  int largest = 0;
  for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest;
}

enum class PixelReader { Pillow, ImageMagick };

struct Case {
  std::string name;
  TextureRecord record;
  DdsFormat format;
  // How far the reader's pixels may be from to_rgba8's. DXT: the library's decoders truncate the
  // interpolated colours and alphas ((2a + b) / 3 and the like), Pillow's and ImageMagick's
  // round them, so a texel may be 1 apart (measured: exactly 1 at most, on these random blocks).
  // R5G6B5: ImageMagick widens 5 and 6 bits by scaling with rounding, the library by repeating
  // the top bits, at most 1 apart; the stored words themselves are checked to be in the file.
  int tolerance = 0;
  PixelReader reader = PixelReader::Pillow;
};

std::vector<Case> cases() {
  const auto record = [](std::uint32_t format, std::int32_t width, std::int32_t height,
                         Bytes data) {
    return TextureRecord{
        .width = width, .height = height, .format_raw = format, .source_data = std::move(data)};
  };
  TextureRecord p8 = record(raw::kP8, 7, 3, noise(21, 10));
  p8.default_palette_id = 0x04000001;
  TextureRecord index16 = record(raw::kIndex16, 5, 2, noise(20, 11));
  index16.default_palette_id = 0x04000001;
  return {
      // Blocks: a whole image, one with clipped edge blocks, and short data (1.5 of 4 blocks, or
      // 3 of 6) that the decoders and the file both fill with transparent black.
      {"dxt1", record(raw::kDxt1, 16, 8, noise(64, 1)), DdsFormat::Dxt1, 1},
      {"dxt1_edges", record(raw::kDxt1, 5, 7, noise(32, 2)), DdsFormat::Dxt1, 1},
      {"dxt1_short", record(raw::kDxt1, 8, 8, noise(12, 3)), DdsFormat::Dxt1, 1},
      {"dxt2", record(raw::kDxt2, 8, 8, noise(64, 4)), DdsFormat::Dxt2, 1},
      {"dxt3", record(raw::kDxt3, 13, 6, noise(128, 5)), DdsFormat::Dxt3, 1},
      {"dxt4", record(raw::kDxt4, 8, 8, noise(64, 6)), DdsFormat::Dxt4, 1},
      {"dxt5", record(raw::kDxt5, 16, 16, noise(256, 7)), DdsFormat::Dxt5, 1},
      {"dxt5_short", record(raw::kDxt5, 12, 8, noise(48, 8)), DdsFormat::Dxt5, 1},
      // Stored pixels with their masks; odd widths, so rows are not a multiple of 4 bytes.
      {"a8r8g8b8", record(raw::kA8R8G8B8, 3, 5, noise(60, 12)), DdsFormat::A8R8G8B8},
      {"r8g8b8", record(raw::kR8G8B8, 5, 3, noise(45, 13)), DdsFormat::R8G8B8},
      {"r5g6b5", record(raw::kR5G6B5, 7, 5, noise(70, 14)), DdsFormat::R5G6B5, 1,
       PixelReader::ImageMagick},
      {"a4r4g4b4", record(raw::kA4R4G4B4, 5, 5, noise(50, 15)), DdsFormat::A4R4G4B4, 0,
       PixelReader::ImageMagick},
      {"a8", record(raw::kA8, 9, 4, noise(36, 16)), DdsFormat::L8},
      // Converted pixels.
      {"lscape_rgb", record(raw::kLscapeR8G8B8, 3, 3, noise(27, 17)), DdsFormat::Converted},
      {"lscape_alpha", record(raw::kLscapeAlpha, 6, 2, noise(12, 18)), DdsFormat::Converted},
      {"p8", p8, DdsFormat::Converted},
      {"index16", index16, DdsFormat::Converted},
      {"jpeg", record(raw::kJpeg, 1, 1, ferngate_testing::encode({.width = 20, .height = 10})),
       DdsFormat::Converted},
  };
}

class DdsWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* reader : {kPython, kIdentify, kConvert}) {
      if (!std::filesystem::exists(reader)) GTEST_SKIP() << reader << " is missing";
    }
    const auto pillow = ferngate_testing::run_program(kPython, {"-c", "import PIL.Image"}, {});
    if (pillow.exit_code != 0) GTEST_SKIP() << "Pillow is missing";
  }

  ferngate_testing::TempDir dir_;
};

TEST_F(DdsWriterTest, IndependentReadersSeeTheHeaderAndThePixelsOfToRgba8) {
  struct Written {
    const Case* c;
    ferngate_dat::Image image;
    std::filesystem::path path;  // what the readers open
  };
  const std::vector<Case> all = cases();
  std::vector<Written> written;
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    const auto texture = ferngate_dat::Texture::unpack(ferngate_testing::encode_texture(c.record));
    ASSERT_TRUE(texture.has_value());
    auto image = ferngate_cli::decode_texture(*texture, ferngate_cli::Alpha::AsStored);
    ASSERT_TRUE(image.has_value()) << image.error().message();
    const auto dds = ferngate_cli::encode_dds(*texture, *image);
    ASSERT_TRUE(dds.has_value()) << dds.error();
    EXPECT_EQ(ferngate_cli::dds_format(texture->format()), c.format);

    // The FourCC, or the bit count and masks, of the pixel format.
    ASSERT_GE(dds->size(), 128U);
    const std::string_view name = ferngate_cli::dds_format_name(c.format);
    const bool blocks = name.starts_with("DXT");
    EXPECT_EQ(std::string(dds->begin() + 84, dds->begin() + 88),
              blocks ? name : std::string(4, '\0'));
    if (c.format == DdsFormat::R5G6B5) {
      EXPECT_EQ(u32_at(*dds, 88), 16U);
      EXPECT_EQ(u32_at(*dds, 92), 0xF800U);
      EXPECT_EQ(u32_at(*dds, 96), 0x07E0U);
      EXPECT_EQ(u32_at(*dds, 100), 0x001FU);
    }
    // Stored pixels are in the file as they are, after the header.
    if (!blocks && c.format != DdsFormat::Converted) {
      const Bytes data(dds->begin() + 128, dds->end());
      EXPECT_EQ(data,
                Bytes(c.record.source_data.begin(),
                      c.record.source_data.begin() + static_cast<std::ptrdiff_t>(data.size())));
    }

    // The readers here know no DXT2 or DXT4: they read those files as DXT3 and DXT5, which lay
    // out their blocks the same way (the colours stay premultiplied, as to_rgba8 gives them).
    Bytes readable = *dds;
    if (c.format == DdsFormat::Dxt2) std::copy_n("DXT3", 4, readable.begin() + 84);
    if (c.format == DdsFormat::Dxt4) std::copy_n("DXT5", 4, readable.begin() + 84);
    const auto path = dir_ / (c.name + ".dds");
    ASSERT_FALSE(ferngate_testing::write_file(path, readable));
    written.push_back({&c, std::move(*image), path});
  }

  // One run of each reader for all the files.
  std::vector<std::string> paths;
  std::vector<std::string> pillow_paths;
  for (const Written& w : written) {
    paths.push_back(w.path.string());
    if (w.c->reader == PixelReader::Pillow) pillow_paths.push_back(w.path.string());
  }
  std::vector<std::string> identify_args = {"-format", "%m %w %h\n"};
  identify_args.insert(identify_args.end(), paths.begin(), paths.end());
  const auto identified = ferngate_testing::run_program(kIdentify, identify_args, {});
  ASSERT_EQ(identified.exit_code, 0) << identified.err;
  std::vector<std::string> pillow_args = {"-c", kPillowDump};
  pillow_args.insert(pillow_args.end(), pillow_paths.begin(), pillow_paths.end());
  const auto pillow = ferngate_testing::run_program(kPython, pillow_args, {});
  ASSERT_EQ(pillow.exit_code, 0) << pillow.err;

  std::istringstream lines(identified.out);
  for (const Written& w : written) {
    SCOPED_TRACE(w.c->name);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, fmt::format("DDS {} {}", w.image.width, w.image.height));

    Bytes pixels;
    if (w.c->reader == PixelReader::Pillow) {
      pixels = read_file(w.path.string() + ".pillow");
    } else {
      const auto converted =
          ferngate_testing::run_program(kConvert, {w.path.string(), "-depth", "8", "rgba:-"}, {});
      ASSERT_EQ(converted.exit_code, 0) << converted.err;
      pixels.assign(converted.out.begin(), converted.out.end());
    }
    const int difference = largest_difference(pixels, w.image.rgba);
    EXPECT_GE(difference, 0) << "the reader gave " << pixels.size() << " bytes";
    EXPECT_LE(difference, w.c->tolerance);
  }
}

// `ferngate texture -o NAME.dds` writes what encode_dds makes of the record, whatever its case.
TEST_F(DdsWriterTest, TheTextureCommandWritesDdsByTheExtension) {
  std::vector<ferngate_testing::StoredFile> files;
  std::vector<Case> chosen;
  for (const Case& c : cases()) {
    if (c.name == "dxt1_short" || c.name == "r5g6b5" || c.name == "p8") chosen.push_back(c);
  }
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    files.push_back({static_cast<std::uint32_t>(0x06000001 + i),
                     ferngate_testing::encode_texture(chosen[i].record), i % 2 == 1});
  }
  const auto archive = dir_ / "portal.dat";
  ASSERT_FALSE(ferngate_testing::write_file(archive, ferngate_testing::write_archive(files)));
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    SCOPED_TRACE(chosen[i].name);
    const auto texture = ferngate_dat::Texture::unpack(files[i].bytes);
    ASSERT_TRUE(texture.has_value());
    const auto image = ferngate_cli::decode_texture(*texture, ferngate_cli::Alpha::AsStored);
    ASSERT_TRUE(image.has_value());
    const auto expected = ferngate_cli::encode_dds(*texture, *image);
    ASSERT_TRUE(expected.has_value());

    const auto out = dir_ / (chosen[i].name + (i == 0 ? ".DDS" : ".dds"));
    const auto run = ferngate_testing::run_program(
        FERNGATE_PROGRAM,
        {"texture", archive.string(), fmt::format("0x{:08X}", files[i].id), "-o", out.string()},
        {});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(out), *expected);
    const auto identified =
        ferngate_testing::run_program(kIdentify, {"-format", "%m", out.string()}, {});
    EXPECT_EQ(identified.out, "DDS");
  }
}

TEST(EncodeDds, RefusesAnEmptyImage) {
  const auto texture = ferngate_dat::Texture::unpack(
      ferngate_testing::encode_texture({.width = 0, .height = 0, .format_raw = raw::kA8}));
  ASSERT_TRUE(texture.has_value());
  const auto dds = ferngate_cli::encode_dds(*texture, {});
  ASSERT_FALSE(dds.has_value());
  EXPECT_EQ(dds.error(), "a DDS cannot hold an image of 0 x 0");
}

}  // namespace
