// decompress_lrs against LZ4_decompress_safe on the same payloads (each compressed by its own
// encoder: compress_lrs and LZ4_compress_default), and against the plain byte-at-a-time
// reference decoder.
//   lrs/ours/<payload>   lrs/lz4/<payload>   lrs/reference/<payload>
// lrs/lz4_same_tokens/<payload> runs LZ4_decompress_safe on compress_lrs's own token sequence
// written as an LZ4 block, so that the two decoders are compared on the same work: the stored
// format allows references of at most 17 bytes, where LZ4's encoder makes matches of any length.
// Every arm produces the same decompressed bytes, so time ratios are throughput ratios.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <lz4.h>

#include <ferngate/dat/lzss.hpp>
#include "bench_data.hpp"
#include "lzss_encoder.hpp"
#include "reference_decoders.hpp"
#include "texture_records.hpp"

namespace ferngate_bench {

namespace {

struct Payload {
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> lrs;              // compress_lrs(raw): the output size, then the groups
  std::vector<std::uint8_t> lz4;              // LZ4_compress_default(raw), a raw LZ4 block
  std::vector<std::uint8_t> lz4_same_tokens;  // lz4_block_of_tokens(raw, lrs)
  std::size_t references = 0;                 // back-references in `lrs`
  std::size_t matches = 0;                    // matches in `lz4_same_tokens`
};

// The payloads, named as the benchmarks show them:
//   dxt5_512      the DXT5 blocks of a photo-like 512 x 512 image with alpha (256 KiB)
//   flat_bgra_256 a flat-art 256 x 256 image in A8R8G8B8 byte order, B G R A (256 KiB)
//   dxt1_512      the DXT1 blocks of a photo-like 512 x 512 image (128 KiB)
//   repetitive    a 256 x 256 single-colour image with a thin grid, B G R A (256 KiB)
//   photo_bgra_256 a photo-like 256 x 256 image with alpha in A8R8G8B8 byte order (256 KiB): short
//                 references a few pixels back, the case that a change tuned on DXT data can slow
constexpr const char* kPayloadNames[] = {"dxt5_512", "flat_bgra_256", "dxt1_512", "repetitive",
                                         "photo_bgra_256"};

std::vector<std::uint8_t> raw_payload(const std::string& name) {
  namespace raw = ferngate_testing::raw_format;
  if (name == "dxt5_512") return dxt_blocks(BlockLayout::Dxt5, 512);
  if (name == "flat_bgra_256") return pack_pixels(flat_art(256), raw::kA8R8G8B8);
  if (name == "dxt1_512") return dxt_blocks(BlockLayout::Dxt1, 512);
  if (name == "photo_bgra_256") return pack_pixels(photo_like(256, true), raw::kA8R8G8B8);
  return pack_pixels(repetitive(256), raw::kA8R8G8B8);
}

// The token sequence of `lrs` (compress_lrs's stream for `raw`) written as a raw LZ4 block. Each
// reference of 4 bytes or more becomes an LZ4 match, carrying the literals before it; shorter
// references, which LZ4 cannot express, and the tokens within the last 12 bytes (where LZ4 allows
// no match) become literals. So the LZ4 decoder copies the same references as decompress_lrs,
// and a few longer literal runs.
// Counts the references of `lrs` and the matches of the block into `references` and `matches`.
std::vector<std::uint8_t> lz4_block_of_tokens(const std::vector<std::uint8_t>& raw,
                                              const std::vector<std::uint8_t>& lrs,
                                              std::size_t& references, std::size_t& matches) {
  std::vector<std::uint8_t> block;
  const auto put_extra_length = [&](std::size_t extra) {
    for (; extra >= 255; extra -= 255) block.push_back(255);
    block.push_back(static_cast<std::uint8_t>(extra));
  };
  // A sequence: the literals raw[literal_start, op), then (unless `last`) a match.
  const auto put_sequence = [&](std::size_t literal_start, std::size_t op, std::size_t offset,
                                std::size_t length, bool last) {
    const std::size_t literals = op - literal_start;
    const std::size_t match = last ? 0 : length - 4;
    block.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(literals, 15) << 4 |
                                              std::min<std::size_t>(match, 15)));
    if (literals >= 15) put_extra_length(literals - 15);
    block.insert(block.end(), raw.begin() + static_cast<std::ptrdiff_t>(literal_start),
                 raw.begin() + static_cast<std::ptrdiff_t>(op));
    if (last) return;
    block.push_back(static_cast<std::uint8_t>(offset & 0xFF));
    block.push_back(static_cast<std::uint8_t>(offset >> 8));
    if (match >= 15) put_extra_length(match - 15);
  };
  std::size_t literal_start = 0;
  std::size_t op = 0;
  std::size_t ip = 4;
  while (ip < lrs.size() && op < raw.size()) {
    const unsigned control = lrs[ip++];
    for (int token = 0; token < 8 && ip < lrs.size() && op < raw.size(); ++token) {
      if ((control << token & 0x80) == 0) {
        ++ip;
        ++op;
        continue;
      }
      const std::size_t offset = lrs[ip] | (lrs[ip + 1] & 0xF0) << 4;
      const std::size_t length = (lrs[ip + 1] & 0x0F) + 2;
      ip += 2;
      ++references;
      if (length >= 4 && offset <= op && op + length + 12 <= raw.size()) {
        ++matches;
        put_sequence(literal_start, op, offset, length, false);
        literal_start = op + length;
      }
      op += length;
    }
  }
  put_sequence(literal_start, raw.size(), 0, 0, true);
  return block;
}

const Payload& payload(const std::string& name) {
  static std::map<std::string, Payload> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  Payload p;
  p.raw = raw_payload(name);
  p.lrs = ferngate_testing::compress_lrs(p.raw);
  const int raw_size = static_cast<int>(p.raw.size());
  p.lz4.resize(static_cast<std::size_t>(LZ4_compressBound(raw_size)));
  const int lz4_size = LZ4_compress_default(reinterpret_cast<const char*>(p.raw.data()),
                                            reinterpret_cast<char*>(p.lz4.data()), raw_size,
                                            static_cast<int>(p.lz4.size()));
  if (lz4_size <= 0) throw std::runtime_error("LZ4_compress_default failed");
  p.lz4.resize(static_cast<std::size_t>(lz4_size));
  p.lz4_same_tokens = lz4_block_of_tokens(p.raw, p.lrs, p.references, p.matches);
  return cache.emplace(name, std::move(p)).first->second;
}

void report_sizes(benchmark::State& state, const Payload& p, std::size_t stored) {
  set_throughput(state, p.raw.size(), 0);
  state.counters["raw_bytes"] = static_cast<double>(p.raw.size());
  state.counters["stored_bytes"] = static_cast<double>(stored);
}

void lrs_ours(benchmark::State& state, const std::string& name) {
  const Payload& p = payload(name);
  if (ferngate_dat::decompress_lrs(p.lrs) != p.raw) {
    state.SkipWithError("decompress_lrs does not give the payload back");
    return;
  }
  const PageFaults faults;
  for (auto _ : state) {
    auto out = ferngate_dat::decompress_lrs(p.lrs);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  faults.report(state);
  report_sizes(state, p, p.lrs.size());
  state.counters["references"] = static_cast<double>(p.references);
}

void lrs_reference(benchmark::State& state, const std::string& name) {
  const Payload& p = payload(name);
  for (auto _ : state) {
    auto out = ferngate_testing::reference_decompress_lrs(p.lrs);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report_sizes(state, p, p.lrs.size());
}

// The peer decodes into a buffer allocated once, as its interface lets a caller do.
void lrs_lz4_block(benchmark::State& state, const Payload& p,
                   const std::vector<std::uint8_t>& block) {
  std::vector<std::uint8_t> out(p.raw.size());
  const auto decode = [&] {
    return LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                               reinterpret_cast<char*>(out.data()), static_cast<int>(block.size()),
                               static_cast<int>(out.size()));
  };
  if (decode() != static_cast<int>(p.raw.size()) || out != p.raw) {
    state.SkipWithError("LZ4_decompress_safe does not give the payload back");
    return;
  }
  const PageFaults faults;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode());
    benchmark::ClobberMemory();
  }
  faults.report(state);
  report_sizes(state, p, block.size());
}

void lrs_lz4(benchmark::State& state, const std::string& name) {
  const Payload& p = payload(name);
  lrs_lz4_block(state, p, p.lz4);
}

void lrs_lz4_same_tokens(benchmark::State& state, const std::string& name) {
  const Payload& p = payload(name);
  lrs_lz4_block(state, p, p.lz4_same_tokens);
  state.counters["matches"] = static_cast<double>(p.matches);
}

// The payload's stored bytes copied to `offset` bytes past the start of a page, so that the
// decoder's speed can be compared wherever its input falls.
class PlacedInput {
 public:
  PlacedInput(const std::vector<std::uint8_t>& bytes, std::size_t offset)
      : storage_(bytes.size() + offset + 2 * kPage) {
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    const std::size_t to_page = (kPage - address % kPage) % kPage;
    placed_ = std::span(storage_).subspan(to_page + offset, bytes.size());
    std::ranges::copy(bytes, placed_.begin());
  }
  std::span<const std::uint8_t> bytes() const { return placed_; }

 private:
  static constexpr std::size_t kPage = 4096;
  std::vector<std::uint8_t> storage_;
  std::span<std::uint8_t> placed_;
};

// Input offsets within a page: every 4-byte phase of a 64-byte line, spread over the page.
constexpr std::size_t kInputOffsets = 16;
std::size_t input_offset(std::size_t k) { return k * 260; }

void lrs_ours_placed(benchmark::State& state, const std::string& name, std::size_t offset) {
  const Payload& p = payload(name);
  const PlacedInput input(p.lrs, offset);
  if (ferngate_dat::decompress_lrs(input.bytes()) != p.raw) {
    state.SkipWithError("decompress_lrs does not give the payload back");
    return;
  }
  const PageFaults faults;
  std::uintptr_t output_address = 0;
  for (auto _ : state) {
    auto out = ferngate_dat::decompress_lrs(input.bytes());
    output_address = reinterpret_cast<std::uintptr_t>(out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  faults.report(state);
  report_sizes(state, p, p.lrs.size());
  // Where the output fell within a page (the last call's: calls in a row get the same block back
  // from malloc), for matching a slow repetition against its placement in the results file.
  state.counters["output_page_offset"] = static_cast<double>(output_address % 4096);
}

void lrs_lz4_same_tokens_placed(benchmark::State& state, const std::string& name,
                                std::size_t offset) {
  const Payload& p = payload(name);
  const PlacedInput input(p.lz4_same_tokens, offset);
  std::vector<std::uint8_t> out(p.raw.size());
  const auto decode = [&] {
    return LZ4_decompress_safe(
        reinterpret_cast<const char*>(input.bytes().data()), reinterpret_cast<char*>(out.data()),
        static_cast<int>(input.bytes().size()), static_cast<int>(out.size()));
  };
  if (decode() != static_cast<int>(p.raw.size()) || out != p.raw) {
    state.SkipWithError("LZ4_decompress_safe does not give the payload back");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode());
    benchmark::ClobberMemory();
  }
  report_sizes(state, p, input.bytes().size());
}

[[maybe_unused]] const bool kRegistered = [] {
  // The repetitive payload at each input offset, ours and the peer on the same tokens:
  //   lrs/ours_at/repetitive/<offset>   lrs/lz4_same_tokens_at/repetitive/<offset>
  for (std::size_t k = 0; k < kInputOffsets; ++k) {
    const std::string payload_name = "repetitive";
    const std::size_t offset = input_offset(k);
    benchmark::RegisterBenchmark(fmt::format("lrs/ours_at/repetitive/{}", offset).c_str(),
                                 lrs_ours_placed, payload_name, offset);
    benchmark::RegisterBenchmark(
        fmt::format("lrs/lz4_same_tokens_at/repetitive/{}", offset).c_str(),
        lrs_lz4_same_tokens_placed, payload_name, offset);
  }
  for (const char* name : kPayloadNames) {
    const std::string payload_name = name;
    benchmark::RegisterBenchmark(fmt::format("lrs/ours/{}", name).c_str(), lrs_ours, payload_name);
    benchmark::RegisterBenchmark(fmt::format("lrs/lz4/{}", name).c_str(), lrs_lz4, payload_name);
    benchmark::RegisterBenchmark(fmt::format("lrs/lz4_same_tokens/{}", name).c_str(),
                                 lrs_lz4_same_tokens, payload_name);
    benchmark::RegisterBenchmark(fmt::format("lrs/reference/{}", name).c_str(), lrs_reference,
                                 payload_name);
  }
  return true;
}();

}  // namespace

}  // namespace ferngate_bench
