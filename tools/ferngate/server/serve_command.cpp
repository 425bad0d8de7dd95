// `ferngate serve`: the texture browser. Reads the facts of every texture, binds, prints the URL
// and serves until Ctrl-C (SIGINT) or SIGTERM.
#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "commands/archive.hpp"
#include "commands/commands.hpp"
#include "server/browser_server.hpp"
#include "server/catalog.hpp"
#include "server/host_check.hpp"

namespace ferngate_cli {

namespace {

std::string url_host(const std::string& address) {
  if (address == "0.0.0.0" || address == "::") return "127.0.0.1";
  return address.find(':') != std::string::npos ? fmt::format("[{}]", address) : address;
}

// Blocks the stop signals in this thread and every thread it starts, so that one thread can
// wait for them with sigwait and stop the server in an orderly way.
sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);  // sent by run_serve itself when the server ends on its own
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

}  // namespace

CommandResult run_serve(const ArchiveInput& input, const ServeOptions& options) {
  const std::filesystem::path& archive = input.path;
  auto dat = open_archive(input);
  if (!dat) return std::unexpected(std::move(dat.error()));

  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  std::vector<TextureFacts> catalog = read_texture_facts(*dat, cores);
  const std::size_t texture_count = catalog.size();

  // Memory stays within the cache and a fixed base only if freed memory goes back to the
  // system: few allocator arenas (by default every serving thread keeps one of its own, each
  // holding the high-water mark of the answers it made) and large blocks always mapped on their
  // own (the default threshold grows with every large block freed, so that later ones stay in
  // an arena).
  // Set before the serving threads start, while this is the only thread.
  mallopt(M_ARENA_MAX, 2);                // NOLINT(concurrency-mt-unsafe)
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);  // NOLINT(concurrency-mt-unsafe)
  BrowserServerOptions server_options;
  server_options.cache_bytes = options.cache_mib << 20;
  BrowserServer server(input, std::move(*dat), std::move(catalog), server_options);

  std::expected<std::uint16_t, BindFailure> port =
      server.bind(options.bind, options.port.value_or(kDefaultServePort));
  if (!options.port) {
    // The next ports only while the reason is that the port is taken.
    for (std::uint16_t tried = 1; tried < kServePortsTried && !port && port.error().port_in_use;
         ++tried) {
      port = server.bind(options.bind, static_cast<std::uint16_t>(kDefaultServePort + tried));
    }
    if (!port && port.error().port_in_use) {
      port = std::unexpected(BindFailure{fmt::format(
          "cannot listen on {} ports {} to {}: {}", options.bind, kDefaultServePort,
          kDefaultServePort + kServePortsTried - 1, std::generic_category().message(EADDRINUSE))});
    }
  }
  if (!port) return std::unexpected(CommandError::failure(port.error().message));

  if (!is_loopback_address(options.bind)) {
    fmt::print(stderr,
               "ferngate: warning: listening on {}, not on loopback: other machines can read "
               "this archive\n",
               options.bind);
  }
  fmt::print("Serving {} textures of {} at http://{}:{}/ (Ctrl-C stops)\n", texture_count,
             archive.string(), url_host(options.bind), *port);
  static_cast<void>(std::fflush(stdout));

  const sigset_t signals = block_stop_signals();
  std::atomic<bool> listening_done{false};
  std::thread stopper([&] {
    int received = 0;
    sigwait(&signals, &received);
    // stop() acts only once the server is running; repeat until listen() has returned.
    while (!listening_done) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const bool listened = server.listen();
  listening_done = true;
  pthread_kill(stopper.native_handle(), SIGUSR1);
  stopper.join();
  if (!listened) {
    return std::unexpected(
        CommandError::failure(fmt::format("cannot serve on {} port {}", options.bind, *port)));
  }
  fmt::print(stderr, "ferngate: stopped serving\n");
  return {};
}

}  // namespace ferngate_cli
