// png_candidates ARCHIVE: the PNG encoders and settings weighed for the tool, on the decoded
// textures that the PNG benchmarks use (every 40th texture ID of ARCHIVE). One line each: total
// bytes, bytes over libpng's default settings (zlib level 6, every row filter), CPU time of the
// best of three passes, and libpng's fast mode time over that time. What docs/performance-notes.md
// quotes.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include "commands/archive.hpp"
#include "output/decode.hpp"
#include "output/png_writer.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One texture's pixels as RGBA, four bytes per pixel with rows packed back to back, so row y
// starts at byte y × width × 4.
struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;
};

// CPU time of the calling thread only, in seconds, so time taken by other processes on a busy
// machine does not count against a candidate.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// libpng's simplified API, as the tool used it: default settings, or PNG_IMAGE_FLAG_FAST.
std::size_t libpng_simple(const Decoded& t, bool fast) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = t.width;
  image.height = t.height;
  image.format = PNG_FORMAT_RGBA;
  if (fast) image.flags |= PNG_IMAGE_FLAG_FAST;
  // PNG_IMAGE_PNG_SIZE_MAX gives a bound that any PNG of this image fits within, so one write to
  // memory is enough; `size` goes in as that capacity and comes back as the PNG's real length.
  Bytes png(PNG_IMAGE_PNG_SIZE_MAX(image));
  png_alloc_size_t size = png.size();
  // A row stride of 0 lets libpng derive it from the width and the RGBA format.
  if (png_image_write_to_memory(&image, png.data(), &size, 0, t.rgba.data(), 0, nullptr) == 0) {
    // On failure the image's internal state is released before 0 is returned.
    png_image_free(&image);
    return 0;
  }
  return size;
}

// Write callback for libpng: the io pointer is the Bytes vector given to png_set_write_fn, and
// each chunk is appended, so the vector ends up holding the whole PNG.
void append_to(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// libpng's full API with a zlib level and a set of row filters.
std::size_t libpng_tuned(const Decoded& t, int level, int filters) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here; the struct is then destroyed and 0 is returned, as
  // every encoder here does on failure.
  if (setjmp(png_jmpbuf(png))) {  // NOLINT: libpng reports errors by longjmp
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_set_write_fn(png, &out, append_to, nullptr);
  png_set_IHDR(png, info, t.width, t.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  // `filters` is a mask of PNG_FILTER_* flags, and libpng picks among the allowed ones for each
  // row.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < t.height; ++y) {
    // The offset is computed in size_t so that it does not wrap at 32 bits on very large images.
    png_write_row(png, t.rgba.data() + std::size_t{y} * t.width * 4);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out.size();
}

// libspng with a zlib level and a set of row filters.
std::size_t libspng(const Decoded& t, int level, int filters) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // Encoding goes into a buffer inside libspng, which is taken out after the image is finalized.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
  spng_set_option(ctx, SPNG_FILTER_CHOICE, filters);
  spng_ihdr ihdr{};
  ihdr.width = t.width;
  ihdr.height = t.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx, &ihdr);
  std::size_t size = 0;
  // `size` is read only when encoding succeeds, so it stays 0 on failure.
  if (spng_encode_image(ctx, t.rgba.data(), t.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) ==
      0) {
    int error = 0;
    // The caller owns the returned buffer, so it is freed at once; only its length is kept.
    void* png = spng_get_png_buffer(ctx, &size, &error);
    free(png);  // NOLINT: libspng's buffer comes from malloc
  }
  spng_ctx_free(ctx);
  return size;
}

std::size_t ours(const Decoded& t, ferngate_cli::PngLevel level) {
  const auto png = ferngate_cli::encode_png(
      {t.width, t.height, ferngate_cli::PngPixels::Channels::Rgba, t.rgba}, level);
  return png ? png->size() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: png_candidates ARCHIVE\n", stderr);
    return 2;
  }
  auto dat = ferngate_dat::DatDatabase::open(argv[1]);
  if (!dat) {
    fmt::print(stderr, "png_candidates: cannot open {}\n", argv[1]);
    return 1;
  }
  std::vector<Decoded> textures;
  std::size_t rgba_bytes = 0;
  const std::vector<std::uint32_t> ids = ferngate_cli::texture_ids(*dat);
  // Same selection as the PNG benchmarks: every 40th ID in ascending order, so both measure the
  // same set.
  for (std::size_t i = 0; i < ids.size(); i += 40) {
    auto image = ferngate_cli::decode_texture(*dat, ids[i], ferngate_cli::Alpha::Straight);
    if (!image || image->width == 0 || image->height == 0) continue;
    rgba_bytes += image->rgba.size();
    textures.push_back({image->width, image->height, std::move(image->rgba)});
  }
  fmt::print("{} textures, {:.1f} MiB of RGBA\n\n", textures.size(), rgba_bytes / 1048576.0);

  struct Candidate {
    std::string name;
    std::function<std::size_t(const Decoded&)> encode;
  };
  // The order matters: the first candidate's total becomes the divisor of the bytes column, and
  // the speed column stays "—" until the candidate named "libpng fast" has run.
  std::vector<Candidate> candidates = {
      {"libpng default (zlib 6, all filters)",
       [](const Decoded& t) { return libpng_simple(t, false); }},
      {"libpng fast (zlib 3, no filter)", [](const Decoded& t) { return libpng_simple(t, true); }},
  };
  const std::pair<const char*, int> libpng_filters[] = {
      {"none", PNG_FILTER_NONE}, {"up", PNG_FILTER_UP}, {"all", PNG_ALL_FILTERS}};
  // 5 levels × 3 filter sets gives 15 libpng rows; with 9 libspng rows, 3 encode_png rows and the
  // 2 above, the table has 29 rows.
  for (const int level : {1, 2, 3, 4, 6}) {
    for (const auto& [name, filters] : libpng_filters) {
      candidates.push_back({fmt::format("libpng zlib {}, {}", level, name),
                            [=](const Decoded& t) { return libpng_tuned(t, level, filters); }});
    }
  }
  const std::pair<const char*, int> spng_filters[] = {{"none", SPNG_FILTER_CHOICE_NONE},
                                                      {"up", SPNG_FILTER_CHOICE_UP},
                                                      {"all", SPNG_FILTER_CHOICE_ALL}};
  for (const int level : {1, 3, 6}) {
    for (const auto& [name, filters] : spng_filters) {
      candidates.push_back({fmt::format("libspng zlib {}, {}", level, name),
                            [=](const Decoded& t) { return libspng(t, level, filters); }});
    }
  }
  for (const auto level : {ferngate_cli::PngLevel::Fast, ferngate_cli::PngLevel::Default,
                           ferngate_cli::PngLevel::Best}) {
    candidates.push_back({fmt::format("encode_png {}", ferngate_cli::png_level_name(level)),
                          [=](const Decoded& t) { return ours(t, level); }});
  }

  fmt::print("| encoder, settings | bytes | ÷ libpng zlib 6 | CPU s | libpng fast ÷ this |\n");
  fmt::print("|---|---:|---:|---:|---:|\n");
  double zlib6_bytes = 0;
  double fast_seconds = 0;
  for (const Candidate& candidate : candidates) {
    // The fastest of three passes is kept, to damp noise. `bytes` is reset on each pass, so the
    // printed total comes from the last pass.
    double best = 1e30;
    std::size_t bytes = 0;
    for (int pass = 0; pass < 3; ++pass) {
      bytes = 0;
      const double start = thread_seconds();
      for (const Decoded& t : textures) bytes += candidate.encode(t);
      best = std::min(best, thread_seconds() - start);
    }
    // 0 means no candidate has run yet, so only the first one sets the baseline.
    if (zlib6_bytes == 0) zlib6_bytes = static_cast<double>(bytes);
    // With libpng fast at 2.0 s and a candidate at 1.0 s, the last column reads 2.00: above 1 is
    // faster than libpng fast.
    if (fast_seconds == 0 && candidate.name.starts_with("libpng fast")) fast_seconds = best;
    fmt::print("| {} | {} | {:.3f} | {:.3f} | {} |\n", candidate.name, bytes,
               static_cast<double>(bytes) / zlib6_bytes, best,
               fast_seconds > 0 ? fmt::format("{:.2f}", fast_seconds / best) : "—");
    // Each row shows as soon as it is measured, even when output goes to a pipe or file.
    std::fflush(stdout);
  }
  return 0;
}
