/*
 * Runs the ferngate program's `serve` command as a child process whose standard output goes into a
 * pipe, and learns the port from the first line it prints. The constructor spawns the child, reads
 * that line and parses the port. `stop()` or the destructor interrupts and reaps the child.
 * `read_until` waits on the pipe and on sockets with one deadline. `connect_to_server` and
 * `raw_exchange` open plain loopback TCP connections to that port, so tests can send bytes exactly
 * as written.
 */
#include "server_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

// The child gets the test process's own environment through this.
extern char** environ;

namespace ferngate_testing {

namespace {

// Reads from `fd` until `done` holds for what was read, the stream ends or `timeout` passes.
template <typename Done>
std::string read_until(int fd, std::chrono::milliseconds timeout, Done done) {
  // The predicate is checked before each read, so the text may hold more than it needs, e.g. two
  // lines when they arrive in one read.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (!done(text)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Each poll waits only for what is left of the one deadline, not the whole timeout again.
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // Zero means the writer closed its end; a negative value is a read error. Both end the loop
    // with what was read so far.
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace

ServerProcess::ServerProcess(const std::filesystem::path& archive,
                             const std::vector<std::string>& extra) {
  int pipe_fds[2];
  // If the pipe fails, pid_ stays -1, output_ stays -1 and port_ stays 0, so ok() is false.
  if (pipe(pipe_fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  // The read end is closed in the child, leaving it only the write end, now its stdout.
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<std::string> args = {FERNGATE_PROGRAM, "serve", archive.string(), "--port", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // These pointers point into `args`, which stays alive until posix_spawn returns.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, FERNGATE_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that reads see end of stream once the child exits, instead
  // of waiting out the timeout.
  close(pipe_fds[1]);
  // Kept even when spawning failed, so the destructor closes it.
  output_ = pipe_fds[0];
  if (spawned != 0) {
    pid_ = -1;
    return;
  }
  banner_ = read_until(output_, std::chrono::seconds(60), [](const std::string& text) {
    return text.find('\n') != std::string::npos;
  });
  std::smatch match;
  if (std::regex_search(banner_, match, std::regex(R"(http://127\.0\.0\.\d+:(\d+)/)"))) {
    port_ = static_cast<std::uint16_t>(std::stoi(match[1].str()));
  }
}

ServerProcess::~ServerProcess() {
  // stop() also reaps the child, so no zombie remains.
  if (pid_ > 0) stop();
  if (output_ >= 0) close(output_);
}

std::string ServerProcess::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::optional<std::uint64_t> ServerProcess::memory_kib(const std::string& field) const {
  // After stop() pid_ is -1, the file fails to open, and the result is nullopt.
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The colon keeps one field name from matching a longer name with the same start. stoull skips
    // the spaces and stops at " kB", e.g. "VmHWM:    5120 kB" gives 5120.
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
  }
  return std::nullopt;
}

int ServerProcess::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGINT);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pid_t done = 0;
  // Polls every 20 ms without blocking, so the ten-second limit holds.
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The child was still running at the deadline, so it is killed and reaped.
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }
  pid_ = -1;
  // A child ended by a signal counts as -1, like a killed one.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int connect_to_server(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string raw_exchange(std::uint16_t port, const std::string& request,
                         std::chrono::milliseconds timeout) {
  const int fd = connect_to_server(port);
  if (fd < 0) return {};
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
    // end the test process.
    const ssize_t wrote = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) break;
    sent += static_cast<std::size_t>(wrote);
  }
  // The predicate is never true, so reading stops only at end of stream, an error or the timeout.
  std::string response = read_until(fd, timeout, [](const std::string&) { return false; });
  close(fd);
  return response;
}

}  // namespace ferngate_testing
