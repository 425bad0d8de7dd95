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
//   serve/api_info/http            /api/info asked for again and again over one connection
//   serve/thumbnail_cached/http    one cached thumbnail asked for the same way: the ratio of the
//                                  two (serve_api_info_vs_cached_thumbnail) shows that the
//                                  archive's facts are made once, not per request
//   serve/soak/peak_rss            `ferngate serve --cache-mib 16` run as a child and soaked by 8
//                                  connections with a fixed mix (thumbnails of many sizes,
//                                  whole pictures, pages of /api/files and /api/textures); its
//                                  peak resident set (serve_peak_rss_mib) against the bound
//                                  docs/robustness.md states
// All in wall time. The ratio of the first two, serve_first_screen_vs_in_process, shows whether
// the server's threads hide its HTTP overhead. Each also counts the CPU time of the whole process
// (process_cpu_ms): on a machine busy with other work the wall times say little about
// parallelism, while the CPU times still show what serving over HTTP costs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <regex>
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

extern char** environ;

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
// A server of the sample archive in this process, serving on its own thread while it lives.
class InProcessServer {
 public:
  explicit InProcessServer(const Sample& s)
      : server_({ferngate_bench::settings().sample_archive},
                DatDatabase::open(ferngate_bench::settings().sample_archive).value(), s.catalog,
                ferngate_cli::BrowserServerOptions{}) {
    auto bound = server_.bind("127.0.0.1", 0);
    if (!bound) return;
    port_ = *bound;
    serving_ = std::thread([this] { server_.listen(); });
  }
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;
  ~InProcessServer() {
    server_.stop();
    if (serving_.joinable()) serving_.join();
  }
  std::uint16_t port() const { return port_; }
  ferngate_cli::BrowserServer& server() { return server_; }

 private:
  ferngate_cli::BrowserServer server_;
  std::uint16_t port_ = 0;
  std::thread serving_;
};

void first_screen_http(benchmark::State& state, bool cold) {
  const Sample* s = sample(state);
  if (s == nullptr) return;
  InProcessServer running(*s);
  if (running.port() == 0) {
    state.SkipWithError("cannot listen on 127.0.0.1");
    return;
  }
  ferngate_cli::BrowserServer& server = running.server();
  const std::uint16_t port = running.port();
  std::size_t failures = cold ? 0 : fetch_first_screen(*s, port);
  double cpu_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (cold) server.clear_cache();
    const double cpu_start = process_cpu_ms();
    state.ResumeTiming();

    const std::size_t failed = fetch_first_screen(*s, port);

    state.PauseTiming();
    cpu_ms += process_cpu_ms() - cpu_start;
    failures += failed;
    state.ResumeTiming();
  }
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["process_cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
}

// `target` asked for kRepeats times over one keep-alive connection, after once to fill the cache.
constexpr int kRepeats = 2000;
void repeated_request(benchmark::State& state, const std::string& target) {
  const Sample* s = sample(state);
  if (s == nullptr) return;
  InProcessServer running(*s);
  ferngate_bench::LoopbackClient client(running.port());
  std::size_t failures = client.get(target) == 200 ? 0 : 1;
  for (auto _ : state) {
    for (int i = 0; i < kRepeats; ++i) failures += client.get(target) == 200 ? 0 : 1;
  }
  state.counters["failures"] = static_cast<double>(failures);
  state.SetItemsProcessed(state.iterations() * kRepeats);
}

// A line of /proc/PID/status in KiB ("VmHWM: 1234 kB").
std::optional<double> status_kib(pid_t pid, const std::string& field) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1));
  }
  return std::nullopt;
}

// The fixed soak: 8 connections, 500 requests each, one request in five of each kind.
constexpr int kSoakClients = 8;
constexpr int kSoakRequests = 500;
std::size_t soak(const Sample& s, std::uint16_t port) {
  std::atomic<std::size_t> failed{0};
  std::vector<std::thread> clients;
  const std::size_t textures = s.catalog.size();
  for (int c = 0; c < kSoakClients; ++c) {
    clients.emplace_back([&, c] {
      ferngate_bench::LoopbackClient client(port);
      std::mt19937 random(static_cast<unsigned>(c));
      for (int r = 0; r < kSoakRequests; ++r) {
        const std::uint32_t id = s.catalog[random() % textures].id;
        std::string target;
        switch (r % 5) {
          case 0:
            target = fmt::format("/files/{:08X}.png?size={}", id, 64 + random() % 192);
            break;
          case 1:
            target = fmt::format("/files/{:08X}.png", id);
            break;
          case 2:
            target = fmt::format("/api/files?offset={}&limit=1000", random() % 20000);
            break;
          case 3:
            target = fmt::format("/api/textures?sort=size&offset={}&limit=1000", random() % 19000);
            break;
          default:
            target = fmt::format("/files/{:08X}.png?size=128", id);
        }
        const int status = client.get(target);
        if (status != 200 && status != 422) ++failed;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  return failed;
}

void soak_peak_rss(benchmark::State& state) {
  const Sample* s = sample(state);
  if (s == nullptr) return;
  double peak_mib = 0;
  std::size_t failures = 0;
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const std::string program = ferngate_bench::settings().ferngate_program.string();
    std::vector<std::string> args = {
        program,       "serve", ferngate_bench::settings().sample_archive.string(), "--port", "0",
        "--cache-mib", "16"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string banner;
    char buffer[512];
    pollfd ready{out[0], POLLIN, 0};
    while (spawned == 0 && banner.find('\n') == std::string::npos && poll(&ready, 1, 60000) > 0) {
      const ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      banner.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    std::smatch match;
    if (spawned != 0 || !std::regex_search(banner, match, std::regex(R"(127\.0\.0\.1:(\d+)/)"))) {
      if (spawned == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
      state.SkipWithError("ferngate serve did not start");
      return;
    }
    failures += soak(*s, static_cast<std::uint16_t>(std::stoi(match[1].str())));
    peak_mib = std::max(peak_mib, status_kib(pid, "VmHWM").value_or(0) / 1024);
    kill(pid, SIGINT);
    waitpid(pid, nullptr, 0);
  }
  state.counters["peak_rss_mib"] = peak_mib;
  state.counters["failures"] = static_cast<double>(failures);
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
  benchmark::RegisterBenchmark("serve/api_info/http", [](benchmark::State& state) {
    repeated_request(state, "/api/info");
  })->UseRealTime();
  benchmark::RegisterBenchmark("serve/thumbnail_cached/http", [](benchmark::State& state) {
    const Sample* s = sample(state);
    if (s != nullptr) {
      repeated_request(state,
                       fmt::format("/files/{:08X}.png?size={}", s->first_screen[0], kThumbnail));
    }
  })->UseRealTime();
  benchmark::RegisterBenchmark("serve/soak/peak_rss", soak_peak_rss)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseRealTime();
  benchmark::RegisterBenchmark("serve/first_screen/http_cached",
                               [](benchmark::State& state) { first_screen_http(state, false); })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(kMinSeconds)
      ->UseRealTime();
  return true;
}();

}  // namespace
