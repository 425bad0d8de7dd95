// One opened DatDatabase shared by several threads: get_file and decode_texture called on every
// file at once give what one thread alone gives. Run under ThreadSanitizer too (the tsan preset,
// `scripts/test tsan`), which reports any unsynchronised access the calls make to shared state.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <ferngate/dat/archive.hpp>
#include <ferngate/dat/decode.hpp>
#include "archive_writer.hpp"
#include "jpeg_streams.hpp"
#include "temp_dir.hpp"
#include "texture_records.hpp"

namespace ferngate_dat {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ferngate_testing::StoredFile;
using ferngate_testing::TextureRecord;
namespace raw = ferngate_testing::raw_format;

constexpr std::uint32_t kPaletteId = 0x04000001;
constexpr std::uint32_t kMissingId = 0x06FFFFFF;

// Pixel bytes that differ from texture to texture and from byte to byte.
Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed * 2654435761U + 1;
  for (auto& byte : bytes) {
    state = state * 1103515245U + 12345U;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

// Textures of every kind of conversion at sizes that span many 256-byte blocks, every other one
// stored compressed, and files that are not textures or do not decode.
std::vector<StoredFile> shared_files() {
  struct Kind {
    std::uint32_t format;
    std::size_t bytes_per_16_pixels;
    bool palette;
  };
  const Kind kinds[] = {
      {raw::kR8G8B8, 48, false}, {raw::kA8R8G8B8, 64, false}, {raw::kR5G6B5, 32, false},
      {raw::kA8, 16, false},     {raw::kDxt1, 8, false},      {raw::kDxt3, 16, false},
      {raw::kDxt5, 16, false},   {raw::kP8, 16, true},        {raw::kIndex16, 32, true},
  };
  std::vector<StoredFile> files;
  files.push_back({kPaletteId, pattern(256 * 4, 7)});
  std::uint32_t next = 0x06000000;
  for (int round = 0; round < 12; ++round) {
    for (const Kind& kind : kinds) {
      const std::int32_t side = 16 << (round % 3);
      const std::size_t bytes =
          static_cast<std::size_t>(side * side / 16) * kind.bytes_per_16_pixels;
      Bytes pixels = pattern(bytes, next);
      if (kind.format == raw::kIndex16) {
        // Indices below the palette's 256 entries.
        for (std::size_t i = 1; i < pixels.size(); i += 2) pixels[i] = 0;
      }
      TextureRecord record{.width = side,
                           .height = side,
                           .format_raw = kind.format,
                           .source_data = std::move(pixels)};
      if (kind.palette) record.default_palette_id = kPaletteId;
      files.push_back({next, ferngate_testing::encode_texture(record), next % 2 == 0});
      ++next;
    }
    files.push_back({next,
                     ferngate_testing::encode_texture(
                         {.width = 8,
                          .height = 8,
                          .format_raw = raw::kJpeg,
                          .source_data = ferngate_testing::encode(
                              {.width = 24 + round * 8, .height = 16 + round * 4})}),
                     round % 2 == 0});
    ++next;
  }
  files.push_back({next++, {1, 2, 3}});  // too short to be a texture record
  files.push_back({next++, ferngate_testing::encode_texture(
                               {.width = 4, .height = 4, .format_raw = 999, .source_data = {1}})});
  files.push_back({0x01000001, pattern(5000, 3), true});
  return files;
}

// A palette of grey levels for the palette formats; the lookup is called on every thread.
std::expected<Palette, TextureDecodeError> grey_palette(std::uint32_t id) {
  Palette palette{.id = id};
  for (std::uint32_t i = 0; i < 256; ++i) palette.colors.push_back(0xFF000000U | i * 0x010101U);
  return palette;
}

// What one call gave, in a form that compares: the bytes, or the error's debug rendering.
struct Outcome {
  std::variant<Bytes, std::string> file;
  std::variant<Image, std::string> image;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome outcome_of(const DatDatabase& dat, std::uint32_t id) {
  Outcome outcome;
  if (auto file = dat.get_file(id)) {
    outcome.file = std::move(*file);
  } else {
    outcome.file = file.error().debug();
  }
  if (auto image = decode_texture(dat, id, grey_palette)) {
    outcome.image = std::move(*image);
  } else {
    outcome.image = image.error().debug();
  }
  return outcome;
}

TEST(Concurrency, ThreadsSharingOneDatabaseGetWhatOneThreadGets) {
  const ferngate_testing::TempDir dir;
  const auto archive = dir / "portal.dat";
  const std::vector<StoredFile> files = shared_files();
  ASSERT_FALSE(ferngate_testing::write_file(
      archive, ferngate_testing::write_archive(files, {.block_size = 256, .seed = 23})));
  auto opened = DatDatabase::open(archive);
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  const DatDatabase& dat = *opened;

  std::vector<std::uint32_t> ids = {kMissingId};
  for (const auto& file : files) ids.push_back(file.id);
  std::vector<Outcome> serial;
  for (const std::uint32_t id : ids) serial.push_back(outcome_of(dat, id));
  std::size_t images = 0;
  for (const Outcome& outcome : serial) images += outcome.image.index() == 0 ? 1 : 0;
  // The missing ID, the palette, the two broken records and the opaque file give no image.
  ASSERT_EQ(images, ids.size() - 5);

  // Each thread walks every ID twice, starting at its own place, so that the same files are
  // read by several threads at the same moment and different ones too.
  constexpr std::size_t kThreads = 4;
  std::vector<std::vector<std::uint32_t>> mismatches(kThreads);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t pass = 0; pass < 2; ++pass) {
          for (std::size_t k = 0; k < ids.size(); ++k) {
            const std::size_t i = (k + t * ids.size() / kThreads) % ids.size();
            if (outcome_of(dat, ids[i]) != serial[i]) mismatches[t].push_back(ids[i]);
          }
        }
      });
    }
  }
  for (std::size_t t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(mismatches[t].empty())
        << "thread " << t << " got a different outcome for " << mismatches[t].size() << " IDs";
  }
}

}  // namespace
}  // namespace ferngate_dat
