// `ferngate serve` run as a child process on a port the system picks, for the server's tests;
// and a raw HTTP exchange for requests no client library would send.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ferngate_testing {

class ServerProcess {
 public:
  /// Starts `ferngate serve ARCHIVE --port 0 EXTRA...` and waits for the URL line (on a
  /// loopback address); `ok()` is false when the program did not print one.
  ServerProcess(const std::filesystem::path& archive, const std::vector<std::string>& extra = {});
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  /// Stops the server (SIGINT) if stop() was not called.
  ~ServerProcess();

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  /// "127.0.0.1:PORT", what a browser sends as Host.
  std::string host() const;
  /// What the program printed before serving.
  const std::string& banner() const { return banner_; }

  /// A line of /proc/PID/status in KiB, e.g. "VmHWM" (peak resident set) or "VmRSS".
  std::optional<std::uint64_t> memory_kib(const std::string& field) const;

  /// Sends SIGINT, as Ctrl-C does, and waits up to ten seconds; the exit status, or -1 when the
  /// program did not exit by itself (it is then killed).
  int stop();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::uint16_t port_ = 0;
  std::string banner_;
};

/// A connection to 127.0.0.1:`port` (its descriptor, -1 when refused), for tests that hold one
/// open without sending anything.
int connect_to_server(std::uint16_t port);

/// Connects to 127.0.0.1:`port`, sends `request` as it is, and returns everything read until the
/// server closes the connection (or `timeout` passes).
std::string raw_exchange(std::uint16_t port, const std::string& request,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace ferngate_testing
