/*
 * Generates deterministic sample pictures. paint_field picks one of nine patterns and fills a
 * plane of 16-bit values, and paint_ramp builds a colour table. paint_image maps a pattern through
 * a 256-entry ramp, sometimes darkens it with a second pattern, and can take alpha from a third.
 * Every choice draws from the shared Random in a fixed order, so adding, removing or reordering a
 * draw anywhere changes every later image from the same seed.
 */
#include "images.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace ferngate_sample {

namespace {

// The splitmix64 finaliser: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Full scale of a field sample; patterns map their brightest points here.
constexpr std::uint32_t kFull = 65535;

// A triangle wave over `phase`: 0 at multiples of `period`, 65535 half-way between.
std::uint32_t triangle(std::int64_t phase, std::int64_t period) {
  // Example with period 64: phase 16 gives p 16 and rise 32, so 32 * 65535 / 64 = 32767. Phase 48
  // gives the same, and phase -16 wraps to p 48.
  std::int64_t p = phase % period;
  if (p < 0) p += period;
  const std::int64_t rise = 2 * p < period ? 2 * p : 2 * (period - p);
  return static_cast<std::uint32_t>(rise * kFull / period);
}

// Sixteen times the distance from (dx, dy) to the origin, rounded down. The square root of a
// double is correctly rounded, so this is the same on every machine.
std::int64_t distance16(std::int64_t dx, std::int64_t dy) {
  // The squared distance is scaled by 256 before the root, so the result is sixteen times the
  // distance. For example, (3, 4) gives 6400, and its root is 80 = 16 * 5.
  return static_cast<std::int64_t>(std::sqrt(static_cast<double>((dx * dx + dy * dy) * 256)));
}

// A direction for gradients and stripes: the axes, the diagonals and two steeper slants.
std::pair<int, int> random_direction(Random& random) {
  static constexpr std::pair<int, int> kDirections[] = {
      {1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}, {2, 1}, {1, 2}};
  // Ten entries, so below(10) picks each with equal weight.
  return kDirections[random.below(std::size(kDirections))];
}

enum class Pattern { Gradient, Checker, Rings, Stripes, Xor, Bricks, Spot, Plaid, Waves, Count };

// Calls `value` once per pixel, rows from the top; `out` must already hold width * height entries.
template <typename Value>
void fill(std::vector<std::uint16_t>& out, int width, int height, Value value) {
  std::size_t at = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) out[at++] = static_cast<std::uint16_t>(value(x, y));
  }
}

std::uint8_t channel(std::uint32_t word, int shift) {
  // The cast keeps only the 8 bits just above `shift`.
  return static_cast<std::uint8_t>(word >> shift);
}

}  // namespace

std::uint64_t derive_seed(std::uint64_t seed, std::uint64_t stream, std::uint64_t index) {
  // Each argument passes through its own mixing step, so seeds that differ in a single argument
  // still give unrelated results.
  return mix(seed ^ mix(stream * 0x100000001B3ULL ^ mix(index)));
}

std::vector<std::uint16_t> paint_field(Random& random, int width, int height) {
  std::vector<std::uint16_t> out(static_cast<std::size_t>(width) *
                                 static_cast<std::size_t>(height));
  // An empty plane returns before drawing anything. This also avoids between(0, width - 1)
  // reaching below(0), a modulo by zero.
  if (out.empty()) return out;
  const int small = std::min(width, height);
  const auto pattern =
      static_cast<Pattern>(random.below(static_cast<std::uint32_t>(Pattern::Count)));
  switch (pattern) {
    case Pattern::Gradient: {
      const auto direction = random_direction(random);
      const int ax = direction.first;
      const int ay = direction.second;
      // The projections of the four corners bound the gradient, so low maps to 0 and the far
      // corner to 65535. Example: direction (-1, 0) with width 5 gives corners 0, -4, 0, -4, so
      // low is -4 and range is 4; x = 0 gives 65535 and x = 4 gives 0. The floor of 1 on range
      // covers a 1 x 1 image.
      const std::int64_t corners[] = {
          0, std::int64_t{ax} * (width - 1), std::int64_t{ay} * (height - 1),
          std::int64_t{ax} * (width - 1) + std::int64_t{ay} * (height - 1)};
      const std::int64_t low = *std::min_element(std::begin(corners), std::end(corners));
      const std::int64_t range = std::max<std::int64_t>(
          1, *std::max_element(std::begin(corners), std::end(corners)) - low);
      fill(out, width, height, [&](int x, int y) {
        return (std::int64_t{ax} * x + std::int64_t{ay} * y - low) * kFull / range;
      });
      break;
    }
    case Pattern::Checker: {
      // For example, width 64 shifted by 3 gives 8-pixel cells. In 70% of draws the height follows
      // the aspect ratio, so a 64 x 32 image gets 8 x 4 cells.
      const int cell_w = std::max(1, width >> random.between(1, 4));
      const int cell_h = random.chance(700) ? std::max(1, cell_w * height / std::max(1, width))
                                            : std::max(1, height >> random.between(1, 4));
      fill(out, width, height,
           [&](int x, int y) { return ((x / cell_w + y / cell_h) & 1) != 0 ? kFull : 0; });
      break;
    }
    case Pattern::Rings: {
      const int cx = random.between(0, width - 1);
      const int cy = random.between(0, height - 1);
      // The period is in sixteenths to match distance16. The max(4, ...) keeps the range of
      // between non-empty on small images.
      const std::int64_t period = std::int64_t{16} * random.between(3, std::max(4, small / 3));
      fill(out, width, height,
           [&](int x, int y) { return triangle(distance16(x - cx, y - cy), period); });
      break;
    }
    case Pattern::Stripes: {
      const auto direction = random_direction(random);
      const int ax = direction.first;
      const int ay = direction.second;
      const std::int64_t period = random.between(4, std::max(5, small / 2));
      const bool hard = random.chance(400);
      // ax * x + ay * y is never below -2 * (width + height). The 4 * (width + height) offset
      // keeps s positive, so truncating / and % do not flip the stripes around zero.
      const std::int64_t shift = 4 * (std::int64_t{width} + height);
      fill(out, width, height, [&](int x, int y) -> std::uint32_t {
        const std::int64_t s = std::int64_t{ax} * x + std::int64_t{ay} * y + shift;
        if (hard) return (s / period) % 2 != 0 ? kFull : 0;
        return triangle(s * 16, period * 16);
      });
      break;
    }
    case Pattern::Xor: {
      fill(out, width, height,
           [&](int x, int y) { return ((x * 256 / width) ^ (y * 256 / height)) * 257; });
      break;
    }
    case Pattern::Bricks: {
      const int brick_w = std::max(4, width / random.between(2, 8));
      const int brick_h = std::max(2, brick_w / 2);
      const int mortar = std::max(1, brick_w / 16);
      const std::uint64_t salt = random.next();
      fill(out, width, height, [&](int x, int y) -> std::uint32_t {
        const int row = y / brick_h;
        // Odd rows are offset by half a brick. Mortar lines are 0.
        const int shifted = x + (row % 2) * (brick_w / 2);
        if (y % brick_h < mortar || shifted % brick_w < mortar) return 0;
        // Hashing (row, column) with a salt drawn once per image gives each brick one flat level
        // from 24000 to 24000 + 41535 = 65535.
        const auto brick =
            static_cast<std::uint64_t>(row) << 32 | static_cast<std::uint32_t>(shifted / brick_w);
        return 24000 + static_cast<std::uint32_t>(mix(salt ^ brick) % 41536);
      });
      break;
    }
    case Pattern::Spot: {
      // The centre lies in the middle half of each axis. With radius16 = 160, a point at d = 80
      // gets 65535 - 32767 = 32768, and points at or beyond the radius get 0.
      const int cx = random.between(width / 4, width - 1 - width / 4);
      const int cy = random.between(height / 4, height - 1 - height / 4);
      const std::int64_t radius16 =
          std::int64_t{16} * random.between(std::max(1, small / 4), std::max(width, height));
      fill(out, width, height, [&](int x, int y) -> std::uint32_t {
        const std::int64_t d = distance16(x - cx, y - cy);
        return d >= radius16 ? 0 : static_cast<std::uint32_t>(kFull - d * kFull / radius16);
      });
      break;
    }
    case Pattern::Plaid: {
      const std::int64_t period_x = std::int64_t{16} * random.between(4, std::max(5, width / 2));
      const std::int64_t period_y = std::int64_t{16} * random.between(4, std::max(5, height / 2));
      fill(out, width, height, [&](int x, int y) {
        // Averaging two triangles keeps the sum within 65535.
        return (triangle(std::int64_t{x} * 16, period_x) +
                triangle(std::int64_t{y} * 16, period_y)) /
               2;
      });
      break;
    }
    case Pattern::Waves: {
      const std::int64_t period = std::int64_t{16} * random.between(4, std::max(5, small / 2));
      const std::int64_t swing_period = std::int64_t{16} * random.between(4, std::max(5, small));
      const std::int64_t amplitude = random.between(2, std::max(3, small / 4));
      const bool across = random.chance(500);
      fill(out, width, height, [&](int x, int y) {
        const int along = across ? y : x;
        const int other = across ? x : y;
        // The swing shifts the wave by 0 to `amplitude` pixels along one axis as the other
        // coordinate moves.
        const std::int64_t swing =
            triangle(std::int64_t{other} * 16, swing_period) * amplitude / kFull;
        return triangle((along + swing) * 16, period);
      });
      break;
    }
    // Never drawn; the plane would stay zero.
    case Pattern::Count:
      break;
  }
  return out;
}

std::vector<std::uint32_t> paint_ramp(Random& random, std::size_t size, bool alpha) {
  struct Stop {
    std::uint32_t a, r, g, b;
  };
  const int stop_count = random.between(2, 4);
  std::vector<Stop> stops;
  for (int i = 0; i < stop_count; ++i) {
    // Darker stops now and then give the ramps some depth.
    const std::uint32_t scale = random.chance(300) ? 100 : 255;
    stops.push_back({alpha ? random.below(256) : 255, random.below(256) * scale / 255,
                     random.below(256) * scale / 255, random.below(256) * scale / 255});
  }
  std::vector<std::uint32_t> ramp(size);
  const auto segments = static_cast<std::uint64_t>(stop_count - 1);
  for (std::size_t i = 0; i < size; ++i) {
    // Position along the ramp in 1/65536 steps of a segment.
    const std::uint64_t pos = size > 1 ? i * segments * 65536 / (size - 1) : 0;
    // Clamping puts the last entry, whose pos is exactly segments * 65536, into the final segment
    // with frac 65536. This keeps stops[seg + 1] in range.
    const std::uint64_t seg = std::min<std::uint64_t>(pos >> 16, segments - 1);
    const std::uint64_t frac = pos - seg * 65536;
    const Stop& from = stops[seg];
    const Stop& to = stops[seg + 1];
    auto blend = [&](std::uint32_t Stop::*field) {
      // The two weights sum to 65536, so a channel never exceeds its larger stop.
      return static_cast<std::uint32_t>((from.*field * (65536 - frac) + to.*field * frac) >> 16);
    };
    ramp[i] =
        blend(&Stop::a) << 24 | blend(&Stop::r) << 16 | blend(&Stop::g) << 8 | blend(&Stop::b);
  }
  return ramp;
}

Image paint_image(Random& random, int width, int height, bool alpha) {
  Image image{width, height, {}};
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  image.rgba.resize(pixels * 4);
  const std::vector<std::uint16_t> colour = paint_field(random, width, height);
  // The colour ramp is always opaque; any alpha comes from `coverage`.
  const std::vector<std::uint32_t> ramp = paint_ramp(random, 256, false);
  std::vector<std::uint16_t> shade;
  // The shade draw happens for every image, but the coverage draw happens only when `alpha` is
  // set. So images with and without alpha consume different numbers of draws.
  if (random.chance(400)) shade = paint_field(random, width, height);
  std::vector<std::uint16_t> coverage;
  bool cut_out = false;
  std::uint32_t threshold = 0;
  if (alpha && random.chance(900)) {
    coverage = paint_field(random, width, height);
    cut_out = random.chance(350);
    threshold = random.between(16384, 49152);
  }
  for (std::size_t i = 0; i < pixels; ++i) {
    // The top 8 bits of the 16-bit sample index the 256-entry ramp.
    const std::uint32_t word = ramp[colour[i] >> 8];
    // A shade darkens by up to 3/8, so the second pattern shows through the first.
    const std::uint32_t factor = shade.empty() ? 256 : 160 + (shade[i] >> 8) * 96 / 255;
    std::uint8_t* px = &image.rgba[i * 4];
    px[0] = static_cast<std::uint8_t>(channel(word, 16) * factor >> 8);
    px[1] = static_cast<std::uint8_t>(channel(word, 8) * factor >> 8);
    px[2] = static_cast<std::uint8_t>(channel(word, 0) * factor >> 8);
    if (coverage.empty()) {
      px[3] = 255;
    } else if (cut_out) {
      // The threshold lies in the middle half of the 16-bit range, so cut-outs keep roughly half
      // to three quarters of a linear field.
      px[3] = coverage[i] >= threshold ? 255 : 0;
    } else {
      px[3] = static_cast<std::uint8_t>(coverage[i] >> 8);
    }
  }
  return image;
}

}  // namespace ferngate_sample
