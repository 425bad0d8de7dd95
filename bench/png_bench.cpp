// PNG encoding of decoded sample textures (--sample_archive=PATH): the tool's encoder against
// libpng's fast mode, each arm encoding the same set once per iteration:
//   png/ours/sample          encode_png at PngLevel::Default
//   png/libpng_fast/sample   libpng's simplified API with PNG_IMAGE_FLAG_FAST (zlib level 3, no
//                            row filters), the encoder export used before
// png/ours/sample's counters `bytes` and `zlib6_bytes` are the set's total PNG size from ours and
// from libpng's default settings (zlib level 6, every row filter), encoded once outside timing.
// The set is every 40th texture ID of the archive, ascending, decoded as the tool decodes them
// (palette formats through its grey ramp); textures that fail to decode are left out.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <png.h>

#include "bench_data.hpp"
#include "commands/archive.hpp"
#include "output/decode.hpp"
#include "output/png_writer.hpp"

namespace ferngate_bench {

namespace {

constexpr std::size_t kEvery = 40;

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The set, decoded on first use; empty when the archive is missing or does not open.
const std::vector<Decoded>& sample_textures() {
  static const std::vector<Decoded> textures = [] {
    std::vector<Decoded> decoded;
    if (settings().sample_archive.empty()) return decoded;
    auto dat = ferngate_dat::DatDatabase::open(settings().sample_archive);
    if (!dat) return decoded;
    const std::vector<std::uint32_t> ids = ferngate_cli::texture_ids(*dat);
    for (std::size_t i = 0; i < ids.size(); i += kEvery) {
      auto image = ferngate_cli::decode_texture(*dat, ids[i], ferngate_cli::Alpha::Straight);
      if (image && image->width > 0 && image->height > 0) {
        decoded.push_back({image->width, image->height, std::move(image->rgba)});
      }
    }
    return decoded;
  }();
  return textures;
}

// libpng's simplified API to memory; the PNG's size, 0 on failure.
std::size_t libpng_size(const Decoded& texture, bool fast) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = texture.width;
  image.height = texture.height;
  image.format = PNG_FORMAT_RGBA;
  if (fast) image.flags |= PNG_IMAGE_FLAG_FAST;
  std::vector<std::uint8_t> png(PNG_IMAGE_PNG_SIZE_MAX(image));
  png_alloc_size_t size = png.size();
  if (png_image_write_to_memory(&image, png.data(), &size, 0, texture.rgba.data(), 0, nullptr) ==
      0) {
    png_image_free(&image);
    return 0;
  }
  return size;
}

std::size_t ours_size(const Decoded& texture) {
  const auto png = ferngate_cli::encode_png(
      {texture.width, texture.height, ferngate_cli::PngPixels::Channels::Rgba, texture.rgba},
      ferngate_cli::PngLevel::Default);
  return png ? png->size() : 0;
}

// The set's RGBA bytes; 0 (after marking the benchmark skipped) when there is no set.
std::size_t set_ready(benchmark::State& state) {
  std::size_t rgba_bytes = 0;
  for (const Decoded& texture : sample_textures()) rgba_bytes += texture.rgba.size();
  if (rgba_bytes == 0) state.SkipWithError("no sample textures: pass --sample_archive=PATH");
  return rgba_bytes;
}

void encode_set(benchmark::State& state, bool ours) {
  const std::size_t rgba_bytes = set_ready(state);
  if (rgba_bytes == 0) return;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const Decoded& texture : sample_textures()) {
      const std::size_t size = ours ? ours_size(texture) : libpng_size(texture, /*fast=*/true);
      if (size == 0) {
        state.SkipWithError("a texture did not encode");
        return;
      }
      bytes += size;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rgba_bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["textures"] = static_cast<double>(sample_textures().size());
  if (ours) {
    static const std::size_t zlib6_bytes = [] {
      std::size_t total = 0;
      for (const Decoded& texture : sample_textures()) {
        total += libpng_size(texture, /*fast=*/false);
      }
      return total;
    }();
    state.counters["zlib6_bytes"] = static_cast<double>(zlib6_bytes);
  }
}

[[maybe_unused]] const bool kRegistered = [] {
  benchmark::RegisterBenchmark("png/ours/sample", encode_set, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("png/libpng_fast/sample", encode_set, false)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

}  // namespace ferngate_bench
