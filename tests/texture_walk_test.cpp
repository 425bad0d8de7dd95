// The texture walk: every texture once, in ID order whatever the number of threads, the filter
// before any pixel work, the caller able to stop it, and errors carrying their file and stage.
// The tsan preset runs it under ThreadSanitizer.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ferngate/dat/archive.hpp>
#include <ferngate/dat/texture_walk.hpp>
#include "archive_writer.hpp"
#include "texture_records.hpp"

namespace ferngate_dat {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ferngate_testing::StoredFile;
using ferngate_testing::TextureRecord;
namespace raw = ferngate_testing::raw_format;

constexpr std::uint32_t kBroken = 0x06000100;       // too short to be a record
constexpr std::uint32_t kUnsupported = 0x06000101;  // format 999
constexpr std::uint32_t kMissing = 0x06FFFFFF;

// Fills size bytes from a linear congruential generator seeded by seed, so equal arguments always
// give equal bytes; the 32-bit arithmetic wraps, and each byte takes bits 16 to 23 of the state.
Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed * 2654435761U + 1;
  for (auto& byte : bytes) {
    state = state * 1103515245U + 12345U;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

// Textures of several conversions, stored in an order unlike their IDs' (the directory is a
// hash map), some compressed, with two that fail and files that are not textures.
DatDatabase walk_archive() {
  // bytes_per_pixel_x16 is the byte count for 16 pixels, so a record's data is side*side/16 times
  // it; for an 8x8 DXT1 that is 4 * 8 = 32 bytes, and for 8x8 A8R8G8B8 it is 4 * 64 = 256.
  struct Kind {
    std::uint32_t format;
    std::size_t bytes_per_pixel_x16;
  };
  const Kind kinds[] = {{raw::kA8R8G8B8, 64}, {raw::kDxt1, 8}, {raw::kDxt2, 16}, {raw::kP8, 16}};
  std::vector<StoredFile> files;
  // i % 4 picks the format and i % 3 the side (8, 16 or 32), so the 120 textures cover every
  // pairing; DXT1 falls on i = 1, 5, ..., 117, which makes 30.
  for (std::uint32_t i = 0; i < 120; ++i) {
    const Kind& kind = kinds[i % std::size(kinds)];
    const std::int32_t side = 8 << (i % 3);
    TextureRecord record{
        .width = side,
        .height = side,
        .format_raw = kind.format,
        .source_data =
            pattern(static_cast<std::size_t>(side * side / 16) * kind.bytes_per_pixel_x16, i)};
    // The palette ID points at a stored file that is only pattern bytes, so converting P8 needs a
    // palette_for callback such as grey.
    if (kind.format == raw::kP8) record.default_palette_id = 0x04000001;
    // Even i go to the 0x06 range and odd i to the 0x07 range, each at base + 7 * i, so no two of
    // the 120 IDs are equal.
    const std::uint32_t id = (i % 2 == 0 ? 0x06000000 : 0x07000000) + i * 7;
    // The flag is set where i % 3 == 0, which are exactly the 8x8 textures.
    files.push_back({id, ferngate_testing::encode_texture(record), i % 3 == 0});
  }
  files.push_back({kBroken, {1, 2, 3}});
  files.push_back(
      {kUnsupported, ferngate_testing::encode_texture(
                         {.width = 2, .height = 2, .format_raw = 999, .source_data = {1}})});
  // Two files that are not textures; texture_ids leaves them out, which is why the count checked
  // later is 122 (120 plus the broken and unsupported records).
  files.push_back({0x01000001, pattern(300, 3)});
  files.push_back({0x04000001, pattern(300, 4)});
  auto opened = DatDatabase::open(std::make_unique<MemoryBlockSource>(
      ferngate_testing::write_archive(files, {.block_size = 256, .seed = 5})));
  // EXPECT rather than ASSERT, because gtest allows ASSERT only in functions that return void.
  EXPECT_TRUE(opened.has_value());
  return std::move(*opened);
}

// An opaque greyscale ramp that ignores the texture: entry i has i in each of its three colour
// channels, so entry 0x80 is 0xFF808080.
std::expected<Palette, TextureDecodeError> grey(const Texture& /*texture*/) {
  Palette palette{.id = 0x04000001};
  for (std::uint32_t i = 0; i < 256; ++i) palette.colors.push_back(0xFF000000U | i * 0x010101U);
  return palette;
}

// One walked texture in a form that compares.
std::string summary(const WalkedTexture& item) {
  // The hex dump of every RGBA byte lets whole strings from different runs show that the pixels
  // match exactly, not just the sizes.
  std::string text = fmt::format("{:08X} ", item.id);
  text += item.texture ? fmt::format("{:?} {}x{}", item.texture->format(), item.texture->width,
                                     item.texture->height)
                       : item.texture.error().debug();
  text += item.selected ? " selected" : " left out";
  if (item.image) {
    text += *item.image ? fmt::format(" {} bytes {:02X}", (*item.image)->rgba.size(),
                                      fmt::join((*item.image)->rgba, ""))
                        : " " + item.image->error().debug();
  }
  return text;
}

// Collects summaries through the one-callback form and never stops, so every texture the options
// allow is listed.
std::vector<std::string> walk(const DatDatabase& dat, const WalkOptions& options) {
  std::vector<std::string> seen;
  walk_textures(dat, options, [&](WalkedTexture& item) {
    seen.push_back(summary(item));
    return WalkStep::Continue;
  });
  return seen;
}

TEST(TextureWalk, ThreadsDeliverWhatOneThreadDeliversInIdOrder) {
  const DatDatabase dat = walk_archive();
  const std::vector<std::uint32_t> ids = texture_ids(dat);
  ASSERT_EQ(ids.size(), 122U);
  ASSERT_TRUE(std::ranges::is_sorted(ids));

  // No thread count is set, so this run is the baseline that the 2- and 4-thread runs must match
  // string for string.
  WalkOptions options{.convert = true, .alpha = Alpha::Straight, .palette_for = grey};
  const std::vector<std::string> one = walk(dat, options);
  ASSERT_EQ(one.size(), ids.size());
  // Checks that delivery follows texture_ids, which the assertion above shows is ascending.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_TRUE(one[i].starts_with(fmt::format("{:08X} ", ids[i]))) << one[i];
  }
  for (const std::size_t threads : {2U, 4U}) {
    SCOPED_TRACE(threads);
    options.threads = threads;
    EXPECT_EQ(walk(dat, options), one);
  }

  // Each texture as the one-texture calls give it, with straight colours where stored
  // premultiplied, and the sizes stat() gives.
  std::size_t index = 0;
  // index assumes delivery is in texture_ids order, which the first half of this test has checked.
  walk_textures(dat, {.convert = true, .palette_for = grey}, [&](WalkedTexture& item) {
    const std::uint32_t id = ids[index++];
    EXPECT_EQ(item.id, id);
    EXPECT_EQ(item.stat, dat.stat(id));  // from the walk's own read, compressed or not
    // The palette callback ignores the ID it is given and asks grey for this texture, just as the
    // walk's palette_for does.
    auto expected = decode_texture(dat, id, [&](std::uint32_t) {
      auto texture = fetch_texture(dat, id);
      return grey(*texture);
    });
    EXPECT_EQ(item.image.has_value(), item.texture.has_value());
    // Pixels are compared only where both paths produced an image; a failing record has no image
    // to compare.
    if (item.image && expected) {
      EXPECT_EQ(**item.image, *expected);
    }
    return WalkStep::Continue;
  });
}

TEST(TextureWalk, FilterSeesEachRecordBeforeAnyPixelWork) {
  const DatDatabase dat = walk_archive();
  std::atomic<int> palettes{0};
  std::atomic<int> filtered{0};
  const WalkOptions options{
      .filter =
          [&](std::uint32_t id, const Texture& texture) {
            ++filtered;
            EXPECT_TRUE(is_texture_id(id));
            // Keeping only DXT1 means no P8 texture is selected, so the palette counter should
            // stay at zero.
            return texture.format() == SurfacePixelFormat::Kind::Dxt1;
          },
      .threads = 3,
      .convert = true,
      .palette_for =
          [&](const Texture& texture) {
            ++palettes;
            return grey(texture);
          },
  };
  std::size_t dxt1 = 0;
  walk_textures(dat, options, [&](WalkedTexture& item) {
    // A record that failed to parse never reaches the filter, so it must not carry an image.
    if (!item.texture) {
      EXPECT_FALSE(item.image.has_value());
      return WalkStep::Continue;
    }
    const bool wanted = item.texture->format() == SurfacePixelFormat::Kind::Dxt1;
    EXPECT_EQ(item.selected, wanted);
    EXPECT_EQ(item.image.has_value(), wanted);
    dxt1 += wanted ? 1 : 0;
    return WalkStep::Continue;
  });
  EXPECT_EQ(dxt1, 30U);
  // 122 texture IDs minus the one record too short to parse gives 121.
  EXPECT_EQ(filtered.load(), 121);  // every record that parses, the unsupported one too
  EXPECT_EQ(palettes.load(), 0);    // no P8 texture was converted
}

TEST(TextureWalk, ErrorsCarryTheFileAndTheStage) {
  const DatDatabase dat = walk_archive();
  // The request is unsorted, repeats kBroken and names an ID absent from the archive, to show
  // sorting, de-duplication and a fetch error.
  WalkOptions options{.ids = std::vector<std::uint32_t>{kUnsupported, kMissing, kBroken, kBroken},
                      .convert = true};
  std::vector<WalkedTexture> items;
  walk_textures(dat, options, [&](WalkedTexture& item) {
    items.push_back(std::move(item));
    return WalkStep::Continue;
  });
  ASSERT_EQ(items.size(), 3U);  // ascending, each once

  EXPECT_EQ(items[0].id, kBroken);
  ASSERT_FALSE(items[0].texture.has_value());
  EXPECT_EQ(items[0].texture.error().stage(), DecodeStage::Parse);
  EXPECT_EQ(items[0].texture.error().file_id(), kBroken);

  EXPECT_EQ(items[1].id, kUnsupported);
  // The unsupported record parses, so the failure shows up on image, at the conversion stage.
  ASSERT_TRUE(items[1].image.has_value());
  ASSERT_FALSE(items[1].image->has_value());
  EXPECT_EQ(items[1].image->error().stage(), DecodeStage::Convert);
  EXPECT_EQ(items[1].image->error().file_id(), kUnsupported);
  EXPECT_EQ(items[1].image->error().human(),
            "decode failed: pixel format Other(999) is not supported");

  EXPECT_EQ(items[2].id, kMissing);
  ASSERT_FALSE(items[2].texture.has_value());
  EXPECT_EQ(items[2].texture.error().stage(), DecodeStage::Fetch);
  EXPECT_EQ(items[2].texture.error().file_id(), kMissing);
  EXPECT_EQ(items[2].texture.error().human(), "read failed: no file 06FFFFFF in the archive");
  // stat fails with the same missing ID, not only the texture.
  EXPECT_EQ(items[2].stat, std::unexpected(DatError::not_found(kMissing)));
}

TEST(TextureWalk, TheCallerStopsTheWalk) {
  const DatDatabase dat = walk_archive();
  for (const std::size_t threads : {1U, 4U}) {
    SCOPED_TRACE(threads);
    std::vector<std::uint32_t> seen;
    const std::size_t delivered =
        walk_textures(dat, {.threads = threads}, [&](WalkedTexture& item) {
          seen.push_back(item.id);
          // Returning Stop on the fifth item should end the walk there even with four threads,
          // delivering exactly the first five IDs.
          return seen.size() == 5 ? WalkStep::Stop : WalkStep::Continue;
        });
    EXPECT_EQ(delivered, 5U);
    const std::vector<std::uint32_t> ids = texture_ids(dat);
    EXPECT_EQ(seen, std::vector<std::uint32_t>(ids.begin(), ids.begin() + 5));

    // A stop request: no texture starts after it, and every one started is handed over.
    std::atomic<bool> stop{false};
    std::size_t after_stop = 0;
    // The first delivery sets the stop flag; later deliveries can only be textures already
    // started, and each adds to after_stop, hence the total is after_stop + 1.
    const std::size_t until_requested =
        walk_textures(dat, {.threads = threads, .stop_requested = [&] { return stop.load(); }},
                      [&](WalkedTexture& /*item*/) {
                        if (stop) ++after_stop;
                        stop = true;
                        return WalkStep::Continue;
                      });
    EXPECT_EQ(until_requested, after_stop + 1);
    // With one thread nothing is in progress when the flag is set, so exactly one texture is
    // delivered.
    if (threads == 1) {
      EXPECT_EQ(until_requested, 1U);
    }
  }
}

TEST(TextureWalk, WorkOfTheCallersOwnRunsBesideTheConversionAndArrivesInOrder) {
  const DatDatabase dat = walk_archive();
  std::mutex mutex;
  std::vector<std::uint32_t> worked;
  std::vector<std::uint32_t> delivered;
  // Two-callback form: the first runs on the worker threads and returns a value, and the second
  // receives those values in ID order.
  walk_textures(
      dat, {.threads = 4, .convert = true, .palette_for = grey},
      [&](WalkedTexture&& item) {
        // The lock is needed because the first callback runs on several workers at once.
        const std::lock_guard lock(mutex);
        worked.push_back(item.id);
        // The size is 0 when there is no image or its conversion failed.
        return std::pair{item.id, item.image && *item.image ? (*item.image)->rgba.size() : 0};
      },
      [&](std::pair<std::uint32_t, std::size_t> outcome) {
        delivered.push_back(outcome.first);
        return WalkStep::Continue;
      });
  EXPECT_EQ(delivered, texture_ids(dat));
  // worked is in completion order, so it is sorted first; equality then shows each ID was worked
  // exactly once.
  std::ranges::sort(worked);
  EXPECT_EQ(worked, delivered);
}

}  // namespace
}  // namespace ferngate_dat
