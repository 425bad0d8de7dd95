#include "output/png_rows.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ferngate_cli {

namespace {

enum class RowFilter : std::uint8_t { None = 0, Sub = 1, Up = 2 };

// |b| of a byte read as signed: 0..128.
std::uint32_t magnitude(std::uint8_t byte) { return byte < 128 ? byte : 256U - byte; }

#if defined(__SSE2__)
// The magnitudes of 16 bytes read as signed, summed into two 64-bit lanes: min(b, -b) as
// unsigned bytes is |b| (128 for -128), and the sum of absolute differences from zero adds them.
__m128i add_magnitudes(__m128i sums, __m128i bytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i magnitudes = _mm_min_epu8(bytes, _mm_sub_epi8(zero, bytes));
  return _mm_add_epi64(sums, _mm_sad_epu8(magnitudes, zero));
}

std::uint64_t lane_total(__m128i sums) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}
#endif

// The sum of the magnitudes of `row` unfiltered.
std::uint64_t none_cost(std::span<const std::uint8_t> row) {
  std::size_t i = 0;
  std::uint64_t total = 0;
#if defined(__SSE2__)
  __m128i sums = _mm_setzero_si128();
  for (; i + 16 <= row.size(); i += 16) {
    sums = add_magnitudes(sums, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&row[i])));
  }
  total = lane_total(sums);
#endif
  for (; i < row.size(); ++i) total += magnitude(row[i]);
  return total;
}

// out[i] = row[i] - row[i - bpp] (the bytes before the row count as 0); the sum of magnitudes.
std::uint64_t sub_filter(std::span<const std::uint8_t> row, std::size_t bpp, std::uint8_t* out) {
  const std::size_t lead = std::min(bpp, row.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < lead; ++i) {
    out[i] = row[i];
    total += magnitude(out[i]);
  }
  std::size_t i = lead;
#if defined(__SSE2__)
  __m128i sums = _mm_setzero_si128();
  for (; i + 16 <= row.size(); i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&row[i]));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&row[i - bpp]));
    const __m128i filtered = _mm_sub_epi8(here, left);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), filtered);
    sums = add_magnitudes(sums, filtered);
  }
  total += lane_total(sums);
#endif
  for (; i < row.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
    total += magnitude(out[i]);
  }
  return total;
}

// out[i] = row[i] - above[i]; the sum of magnitudes.
std::uint64_t up_filter(std::span<const std::uint8_t> row, const std::uint8_t* above,
                        std::uint8_t* out) {
  std::size_t i = 0;
  std::uint64_t total = 0;
#if defined(__SSE2__)
  __m128i sums = _mm_setzero_si128();
  for (; i + 16 <= row.size(); i += 16) {
    const __m128i filtered =
        _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&row[i])),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), filtered);
    sums = add_magnitudes(sums, filtered);
  }
  total = lane_total(sums);
#endif
  for (; i < row.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    total += magnitude(out[i]);
  }
  return total;
}

// Row `y` of `pixels` with `channels` samples per pixel, dropping the samples the colour type
// leaves out (blue and green of grey; alpha of an opaque image).
void pack_row(const PngPixels& pixels, std::uint32_t y, std::size_t channels, std::uint8_t* out) {
  const auto in_channels = static_cast<std::size_t>(pixels.channels);
  const std::uint8_t* in = pixels.bytes.data() + std::size_t{y} * pixels.width * in_channels;
  const bool keep_alpha = channels == 2 || channels == 4;
  const std::size_t colours = keep_alpha ? channels - 1 : channels;
  for (std::uint32_t x = 0; x < pixels.width; ++x, in += in_channels) {
    for (std::size_t c = 0; c < colours; ++c) *out++ = in[c];
    if (keep_alpha) *out++ = in[3];
  }
}

}  // namespace

std::size_t channel_count(PngColourType type) {
  switch (type) {
    case PngColourType::Grey:
      return 1;
    case PngColourType::GreyAlpha:
      return 2;
    case PngColourType::Rgb:
      return 3;
    case PngColourType::Rgba:
      return 4;
  }
  return 4;
}

PngColourType smallest_colour_type(const PngPixels& pixels) {
  const auto channels = static_cast<std::size_t>(pixels.channels);
  const std::uint8_t* p = pixels.bytes.data();
  const std::uint8_t* end = p + pixels.bytes.size();
  bool opaque = true;
  bool grey = true;
  for (; p != end && (opaque || grey); p += channels) {
    grey = grey && p[0] == p[1] && p[1] == p[2];
    opaque = opaque && (channels == 3 || p[3] == 0xFF);
  }
  if (grey) return opaque ? PngColourType::Grey : PngColourType::GreyAlpha;
  return opaque ? PngColourType::Rgb : PngColourType::Rgba;
}

std::vector<std::uint8_t> filtered_rows(const PngPixels& pixels, PngColourType type) {
  const std::size_t channels = channel_count(type);
  const std::size_t stride = std::size_t{pixels.width} * channels;
  const bool as_given = channels == static_cast<std::size_t>(pixels.channels);
  std::vector<std::uint8_t> out(std::size_t{pixels.height} * (stride + 1));
  // Two packed rows (this one and the one above) when the samples change; the filter scratch.
  std::vector<std::uint8_t> packed(as_given ? 0 : 2 * stride);
  std::vector<std::uint8_t> up_scratch(stride);
  const std::vector<std::uint8_t> zero_row(stride);

  const std::uint8_t* above = zero_row.data();
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    const std::uint8_t* row_start = nullptr;
    if (as_given) {
      row_start = pixels.bytes.data() + std::size_t{y} * stride;
    } else {
      std::uint8_t* target = packed.data() + (y % 2) * stride;
      pack_row(pixels, y, channels, target);
      row_start = target;
    }
    const std::span<const std::uint8_t> row(row_start, stride);
    std::uint8_t* line = out.data() + std::size_t{y} * (stride + 1);

    // Sub is written in place; Up to the scratch row; None is the row itself.
    const std::uint64_t sub = sub_filter(row, channels, line + 1);
    const std::uint64_t up = y == 0 ? sub + 1 : up_filter(row, above, up_scratch.data());
    const std::uint64_t none = none_cost(row);
    RowFilter filter = RowFilter::Sub;
    if (none <= sub && none <= up) {
      filter = RowFilter::None;
      std::memcpy(line + 1, row.data(), stride);
    } else if (up < sub) {
      filter = RowFilter::Up;
      std::memcpy(line + 1, up_scratch.data(), stride);
    }
    line[0] = static_cast<std::uint8_t>(filter);
    above = row_start;
  }
  return out;
}

}  // namespace ferngate_cli
