/*
 * Formats the check's report and decides its verdicts from the tallies. The two print functions
 * only write. failed_verdict tests five verdicts in a fixed order: parse failures, unknown format
 * values, missing palettes, decode failures, then too few good textures. It returns at the first
 * that fails, after printing a few sample lines for it. check_verdicts turns that message into a
 * stop.
 */
#include "report.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <ferngate/dat/file_type/texture.hpp>
#include "check.hpp"

namespace ferngate_coverage {

using ferngate_dat::SurfacePixelFormat;

namespace {

// These cap the sample lines printed for a failing verdict, so a badly broken archive still gives
// a short report. The counts in the stop messages stay the full sizes.
constexpr std::size_t kParseFailureSamples = 10;
constexpr std::size_t kPaletteMissingSamples = 10;
constexpr std::size_t kIdsPerFormatSample = 3;
constexpr std::size_t kDecodeFailureSamples = 5;

// True for a raw value that from_u32 maps to no known format, such as 999.
bool is_other(std::uint32_t raw) {
  return SurfacePixelFormat::from_u32(raw).kind() == SurfacePixelFormat::Kind::Other;
}

// "[1, 2, 3]": the first IDs of a list, in decimal.
std::string sample_ids(const std::vector<std::uint32_t>& ids) {
  // At most three IDs: a list of five prints its first three, and an empty list prints "[]".
  const auto count = std::min(ids.size(), kIdsPerFormatSample);
  return fmt::format(
      "[{}]", fmt::join(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(count), ", "));
}

}  // namespace

std::string distribution_name(std::uint32_t raw) {
  // Unknown values show both hex and decimal; known ones show only their debug name.
  if (is_other(raw)) return fmt::format("Other(0x{:08X} = {})", raw, raw);
  return fmt::format("{:?}", SurfacePixelFormat::from_u32(raw));
}

void print_distribution(const Tallies& tallies, std::FILE* out) {
  fmt::print(out, "\n=== Texture (0x06/0x07) format distribution in retail portal.dat ===\n");
  std::uint64_t total = 0;
  // Each record was counted here before its palette check and conversion, so the total includes
  // records that lack a palette or failed to decode.
  for (const auto& [raw, count] : tallies.format_counts) {
    fmt::print(out, "  {:30} = {:>6} records  (format_raw = {})\n", distribution_name(raw), count,
               raw);
    total += count;
  }
  fmt::print(out, "  {:30} = {:>6}\n", "TOTAL", total);
}

void print_counters(const Tallies& tallies, std::FILE* out) {
  fmt::print(out, "\n  decoded_ok        = {}\n", tallies.decoded_ok);
  fmt::print(out, "  palette_ok        = {}\n", tallies.palette_ok);
  fmt::print(out, "  parse_failures    = {}\n", tallies.parse_failures.size());
  fmt::print(out, "  decode_failures   = {}\n", tallies.decode_failures.size());
  fmt::print(out, "  palette_missing   = {}\n", tallies.palette_missing.size());
}

std::optional<std::string> failed_verdict(const Tallies& tallies, std::FILE* out) {
  if (!tallies.parse_failures.empty()) {
    const auto shown = std::min(tallies.parse_failures.size(), kParseFailureSamples);
    for (std::size_t i = 0; i < shown; ++i) {
      const auto& [id, text] = tallies.parse_failures[i];
      fmt::print(out, "  PARSE FAIL 0x{:08X}: {}\n", id, text);
    }
    return fmt::format("{} retail Texture records failed to parse", tallies.parse_failures.size());
  }

  // Any unknown value fails the check, even if its records converted, and it is reported before
  // decode failures.
  for (const auto& [raw, count] : tallies.format_counts) {
    if (is_other(raw)) {
      return fmt::format(
          "retail uses format value {} (0x{:08X}) that's not in our SurfacePixelFormat enum — add "
          "it. brackwater's enum at external/brackwater/Source/Tessel.Entity/Enum/"
          "SurfacePixelFormat has the canonical name.",
          raw, raw);
    }
  }

  if (!tallies.palette_missing.empty()) {
    const auto shown = std::min(tallies.palette_missing.size(), kPaletteMissingSamples);
    for (std::size_t i = 0; i < shown; ++i) {
      fmt::print(out, "  PALETTE MISSING 0x{:08X}\n", tallies.palette_missing[i]);
    }
    return fmt::format("{} palette-format retail textures missing default_palette_id",
                       tallies.palette_missing.size());
  }

  if (!tallies.decode_failures.empty()) {
    fmt::print(out, "\n  Decode failures grouped by format:\n");
    // Only records whose to_rgba8 failed are grouped here. Records that failed make_image appear
    // among the samples below but in no group.
    for (const auto& [raw, ids] : tallies.unsupported_format_ids) {
      fmt::print(out, "    {:?} (raw={}): {} records, sample ids = {}\n",
                 SurfacePixelFormat::from_u32(raw), raw, ids.size(), sample_ids(ids));
    }
    const auto shown = std::min(tallies.decode_failures.size(), kDecodeFailureSamples);
    for (std::size_t i = 0; i < shown; ++i) {
      const auto& [id, text] = tallies.decode_failures[i];
      fmt::print(out, "    sample decode fail 0x{:08X}: {}\n", id, text);
    }
    return fmt::format(
        "{} retail Texture records failed to decode via to_rgba8 — unhandled "
        "SurfacePixelFormat(s) listed above. Add dispatch arms in "
        "crates/ferngate-dat/src/file_type/texture::to_rgba8.",
        tallies.decode_failures.size());
  }

  // Because the test is <=, exactly 1000 good textures still fails. Palette-skipped records count
  // as good although they were never converted.
  if (tallies.decoded_ok + tallies.palette_ok <= kPlausibleTextureCount) {
    return fmt::format(
        "implausibly low retail Texture count ({} decoded + {} palette-skipped) — DAT file may be "
        "truncated",
        tallies.decoded_ok, tallies.palette_ok);
  }
  return std::nullopt;
}

void check_verdicts(const Tallies& tallies, std::FILE* out) {
  if (auto failed = failed_verdict(tallies, out)) stop(std::move(*failed));
}

}  // namespace ferngate_coverage
