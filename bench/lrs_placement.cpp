// lrs_placement [ROUNDS]: decompress_lrs on the repetitive payload of lrs/ours_at, timed for each
// pair of an input placement (the benchmark's 16 offsets within a page) and an output placement
// (16 offsets within a page, and wherever malloc puts it), so that an effect of either, or of how
// the two fall relative to each other, shows apart from the rest of the suite. The output's place
// is chosen by replacing the global operator new for allocations of the payload's size. Cells go
// in a shuffled order each round; each keeps its fastest time per call. Prints the matrix in µs
// and its slowest cell over its fastest.
// Then, with input and output fixed, spells in which the machine runs the decoder slower: 2,000
// rounds of ten decoder calls, one call of the byte-at-a-time reference decoder and a chain of
// multiplications that touches no memory, each timed by the thread's CPU clock. Prints the share
// of rounds in which the decoder took over 1.25 times its fastest, and how much slower the other
// two were in those rounds and in the rest. What docs/performance-notes.md quotes.
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <ferngate/dat/lzss.hpp>
#include "bench_data.hpp"
#include "lzss_encoder.hpp"
#include "reference_decoders.hpp"
#include "texture_records.hpp"

namespace {

constexpr std::size_t kArenaBytes = std::size_t{1} << 20;

// The output buffer's place: allocations of `size` bytes go to `arena + offset` while `armed`.
struct OutputPlace {
  std::size_t size = 0;
  std::uint8_t* arena = nullptr;
  std::size_t offset = 0;
  bool armed = false;
  bool in_use = false;
};
OutputPlace place;

// The calling thread's CPU time in µs.
double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::ranges::nth_element(values, middle);
  return *middle;
}

// Times the decoder beside two other loads in alternation and prints how they move together.
void print_slow_spells(std::span<const std::uint8_t> stored) {
  constexpr int kRounds = 2000;
  constexpr int kDecoderCalls = 10;
  constexpr int kChainSteps = 200000;
  std::vector<double> decoder(kRounds);
  std::vector<double> reference(kRounds);
  std::vector<double> chain(kRounds);
  for (int round = 0; round < kRounds; ++round) {
    const double start = thread_cpu_us();
    for (int call = 0; call < kDecoderCalls; ++call) {
      const std::vector<std::uint8_t> out = ferngate_dat::decompress_lrs(stored);
      benchmark::DoNotOptimize(out.data());
    }
    const double decoded = thread_cpu_us();
    const std::vector<std::uint8_t> out = ferngate_testing::reference_decompress_lrs(stored);
    benchmark::DoNotOptimize(out.data());
    const double referenced = thread_cpu_us();
    auto x = static_cast<std::uint64_t>(round);
    for (int step = 0; step < kChainSteps; ++step) {
      x = x * 6364136223846793005U + 1442695040888963407U;
      x ^= x >> 29;
    }
    benchmark::DoNotOptimize(x);
    const double chained = thread_cpu_us();
    const auto r = static_cast<std::size_t>(round);
    decoder[r] = (decoded - start) / kDecoderCalls;
    reference[r] = referenced - decoded;
    chain[r] = chained - referenced;
  }
  const double decoder_fastest = std::ranges::min(decoder);
  const double reference_fastest = std::ranges::min(reference);
  const double chain_fastest = std::ranges::min(chain);
  std::vector<double> slow_reference;
  std::vector<double> slow_chain;
  std::vector<double> slow_decoder;
  std::vector<double> other_reference;
  std::vector<double> other_chain;
  for (std::size_t r = 0; r < decoder.size(); ++r) {
    const bool slow = decoder[r] > 1.25 * decoder_fastest;
    (slow ? slow_reference : other_reference).push_back(reference[r] / reference_fastest);
    (slow ? slow_chain : other_chain).push_back(chain[r] / chain_fastest);
    if (slow) slow_decoder.push_back(decoder[r] / decoder_fastest);
  }
  fmt::print(
      "\nslow spells: fastest decoder {:.1f} µs, reference {:.1f} µs, multiplication chain {:.1f} "
      "µs\n",
      decoder_fastest, reference_fastest, chain_fastest);
  fmt::print("decoder over 1.25 x its fastest in {} of {} rounds (median {:.2f} x there)\n",
             slow_decoder.size(), decoder.size(), median(slow_decoder));
  fmt::print("  in those rounds, over their fastest: reference {:.2f}, chain {:.2f}\n",
             median(slow_reference), median(slow_chain));
  fmt::print("  in the other rounds:                 reference {:.2f}, chain {:.2f}\n",
             median(other_reference), median(other_chain));
}

std::uint8_t* page_aligned_arena() {
  void* p = mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();
  // Touched once, so that no timed call meets a page fault.
  std::memset(p, 1, kArenaBytes);
  return static_cast<std::uint8_t*>(p);
}

}  // namespace

void* operator new(std::size_t size) {
  if (place.armed && !place.in_use && size == place.size) {
    place.in_use = true;
    return place.arena + place.offset;
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  const auto arena = reinterpret_cast<std::uintptr_t>(place.arena);
  if (place.arena != nullptr && address >= arena && address < arena + kArenaBytes) {
    place.in_use = false;
    return;
  }
  std::free(p);
}

void operator delete(void* p, std::size_t /*size*/) noexcept { operator delete(p); }

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  if (rounds <= 0) {
    std::fputs("usage: lrs_placement [ROUNDS]\n", stderr);
    return 2;
  }
  constexpr int kCallsPerTiming = 30;
  constexpr int kTimingsPerVisit = 3;

  const std::vector<std::uint8_t> raw = ferngate_bench::pack_pixels(
      ferngate_bench::repetitive(256), ferngate_testing::raw_format::kA8R8G8B8);
  const std::vector<std::uint8_t> stored = ferngate_testing::compress_lrs(raw);

  std::uint8_t* const input_arena = page_aligned_arena();
  place.arena = page_aligned_arena();
  place.size = raw.size();

  // As lrs/ours_at places the input. The output at each 256-byte step of the page, past it by 0,
  // 16, 32 or 48 bytes in turn (every place within a 64-byte line that malloc's 16-byte alignment
  // allows), and last wherever malloc puts it.
  std::vector<std::size_t> input_offsets;
  std::vector<std::size_t> output_offsets;
  for (std::size_t k = 0; k < 16; ++k) input_offsets.push_back(k * 260);
  for (std::size_t k = 0; k < 16; ++k) output_offsets.push_back(k * 256 + k % 4 * 16);
  constexpr std::size_t kMalloc = std::numeric_limits<std::size_t>::max();
  output_offsets.push_back(kMalloc);

  const std::size_t columns = output_offsets.size();
  const std::size_t cells = input_offsets.size() * columns;
  std::vector<double> best(cells, std::numeric_limits<double>::infinity());
  std::vector<std::size_t> order(cells);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::mt19937 shuffle(1);
  for (int round = 0; round < rounds; ++round) {
    std::ranges::shuffle(order, shuffle);
    for (const std::size_t cell : order) {
      std::uint8_t* const in = input_arena + input_offsets[cell / columns];
      std::memcpy(in, stored.data(), stored.size());
      const std::size_t output_offset = output_offsets[cell % columns];
      place.armed = output_offset != kMalloc;
      place.offset = place.armed ? output_offset : 0;
      const std::span<const std::uint8_t> input(in, stored.size());
      if (ferngate_dat::decompress_lrs(input) != raw) {
        std::fputs("lrs_placement: decompress_lrs does not give the payload back\n", stderr);
        return 1;
      }
      for (int timing = 0; timing < kTimingsPerVisit; ++timing) {
        const auto start = std::chrono::steady_clock::now();
        for (int call = 0; call < kCallsPerTiming; ++call) {
          const std::vector<std::uint8_t> out = ferngate_dat::decompress_lrs(input);
          benchmark::DoNotOptimize(out.data());
          benchmark::ClobberMemory();
        }
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        best[cell] = std::min(best[cell], took.count() / kCallsPerTiming);
      }
    }
  }
  place.armed = false;

  fmt::print("µs per call, fastest of {} rounds; rows: input offset, columns: output offset\n",
             rounds);
  fmt::print("{:>6}", "in");
  for (const std::size_t offset : output_offsets) {
    fmt::print(" {:>6}", offset == kMalloc ? std::string("malloc") : std::to_string(offset));
  }
  fmt::print("\n");
  for (std::size_t row = 0; row < input_offsets.size(); ++row) {
    fmt::print("{:>6}", input_offsets[row]);
    for (std::size_t column = 0; column < columns; ++column) {
      fmt::print(" {:>6.1f}", best[row * columns + column]);
    }
    fmt::print("\n");
  }
  const auto [fastest, slowest] = std::ranges::minmax(best);
  fmt::print("fastest {:.1f} µs, slowest {:.1f} µs: slowest over fastest {:.2f}\n", fastest,
             slowest, slowest / fastest);

  print_slow_spells(stored);
  return 0;
}
