// The texture browser's first screen on the sample archive (--sample_archive=PATH): the first
// 100 thumbnails of the grid (ascending IDs, 128 pixels), made from a cold cache
//   serve/first_screen/http        by `ferngate serve`'s server in this process, fetched over
//                                  loopback HTTP by six new keep-alive connections at once, as
//                                  a browser fetches them (each a LoopbackClient: a client that
//                                  does only what every client must, so that its own cost
//                                  stays small beside the server's); the server's cache emptied
//                                  each time
//   serve/first_screen/in_process  by texture_png on this thread alone, one after another
//   serve/first_screen/http_cached the same requests answered from a full cache: what HTTP
//                                  alone costs, the server's overhead beside the thumbnails
// All in wall time. The ratio of the first two, serve_first_screen_vs_in_process, shows whether
// the server's threads hide its HTTP overhead. Each also counts the CPU time of the whole process
// (process_cpu_ms): on a machine busy with other work the wall times say little about
// parallelism, while the CPU times still show what serving over HTTP costs.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <ferngate/dat/archive.hpp>
#include "bench_data.hpp"
#include "loopback_client.hpp"
#include "server/browser_server.hpp"
#include "server/catalog.hpp"
#include "server/image_responses.hpp"

namespace {

using ferngate_dat::DatDatabase;

constexpr std::size_t kFirstScreen = 100;
constexpr std::uint32_t kThumbnail = 128;
constexpr int kConnections = 6;

// CPU time of the whole process (every thread), in milliseconds.
double process_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Sample {
  std::optional<DatDatabase> dat;
  std::vector<ferngate_cli::TextureFacts> catalog;
  std::vector<std::uint32_t> first_screen;
};

// The opened sample archive and its catalog, read once for both arms.
const Sample* sample(benchmark::State& state) {
  static const Sample loaded = [] {
    Sample s;
    const auto& path = ferngate_bench::settings().sample_archive;
    if (path.empty()) return s;
    auto dat = DatDatabase::open(path);
    if (!dat) return s;
    s.dat.emplace(std::move(*dat));
    s.catalog = ferngate_cli::read_texture_facts(*s.dat, std::thread::hardware_concurrency());
    for (const auto& facts : s.catalog) {
      if (s.first_screen.size() == kFirstScreen) break;
      s.first_screen.push_back(facts.id);
    }
    return s;
  }();
  if (!loaded.dat || loaded.first_screen.size() < kFirstScreen) {
    state.SkipWithError("no sample archive: pass --sample_archive=PATH");
    return nullptr;
  }
  return &loaded;
}

// Fetches the first screen's thumbnails from the server on `port` over kConnections keep-alive
// connections at once; returns the number of requests that failed.
std::size_t fetch_first_screen(const Sample& s, std::uint16_t port) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failed{0};
  std::vector<std::thread> connections;
  for (int c = 0; c < kConnections; ++c) {
    connections.emplace_back([&] {
      ferngate_bench::LoopbackClient client(port);
      for (std::size_t i = next++; i < s.first_screen.size(); i = next++) {
        const int status =
            client.get(fmt::format("/files/{:08X}.png?size={}", s.first_screen[i], kThumbnail));
        if (status != 200) ++failed;
      }
    });
  }
  for (std::thread& connection : connections) connection.join();
  return failed;
}

// `cold`: the server's cache emptied before each iteration; else filled once before the first.
void first_screen_http(benchmark::State& state, bool cold) {
  const Sample* s = sample(state);
  if (s == nullptr) return;
  ferngate_cli::BrowserServer server(*s->dat, ferngate_bench::settings().sample_archive, s->catalog,
                                     ferngate_cli::BrowserServerOptions{});
  const auto port = server.bind("127.0.0.1", 0);
  if (!port) {
    state.SkipWithError(port.error().c_str());
    return;
  }
  std::thread serving([&] { server.listen(); });
  std::size_t failures = cold ? 0 : fetch_first_screen(*s, *port);
  double cpu_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (cold) server.clear_cache();
    const double cpu_start = process_cpu_ms();
    state.ResumeTiming();

    const std::size_t failed = fetch_first_screen(*s, *port);

    state.PauseTiming();
    cpu_ms += process_cpu_ms() - cpu_start;
    failures += failed;
    state.ResumeTiming();
  }
  server.stop();
  serving.join();
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["process_cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
}

void first_screen_in_process(benchmark::State& state) {
  const Sample* s = sample(state);
  if (s == nullptr) return;
  const double cpu_start = process_cpu_ms();
  for (auto _ : state) {
    for (const std::uint32_t id : s->first_screen) {
      auto png = ferngate_cli::texture_png(*s->dat, id, kThumbnail);
      benchmark::DoNotOptimize(png);
    }
  }
  state.counters["process_cpu_ms"] =
      (process_cpu_ms() - cpu_start) / static_cast<double>(state.iterations());
}

// At least a second per repetition whatever --benchmark_min_time says: an iteration takes
// about a tenth of one, and a repetition's first iteration also pays for the server's threads
// and the allocator's first pages.
constexpr double kMinSeconds = 1.0;

[[maybe_unused]] const bool kRegistered = [] {
  benchmark::RegisterBenchmark("serve/first_screen/http",
                               [](benchmark::State& state) { first_screen_http(state, true); })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(kMinSeconds)
      ->UseRealTime();
  benchmark::RegisterBenchmark("serve/first_screen/in_process", first_screen_in_process)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(kMinSeconds)
      ->UseRealTime();
  benchmark::RegisterBenchmark("serve/first_screen/http_cached",
                               [](benchmark::State& state) { first_screen_http(state, false); })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(kMinSeconds)
      ->UseRealTime();
  return true;
}();

}  // namespace
