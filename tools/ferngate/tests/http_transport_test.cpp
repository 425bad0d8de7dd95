// The server's transport in-process on one thread, with a handler that notes the order in which
// it answers: what one client does must not keep the thread's other clients waiting.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/http_transport.hpp"
#include "server_process.hpp"

namespace {

using ferngate_cli::HttpRequest;
using ferngate_cli::HttpResponse;
using ferngate_cli::HttpTransport;
using ferngate_cli::HttpTransportOptions;
using ferngate_testing::connect_to_server;

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t wrote = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(wrote, 0);
    sent += static_cast<std::size_t>(wrote);
  }
}

// Waits until the server's side has received (acknowledged) everything sent on `fd`.
void wait_until_received(int fd) {
  int pending = 1;
  while (ioctl(fd, SIOCOUTQ, &pending) == 0 && pending > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Everything read on `fd` until the server closes it (ten seconds at most, so that a server
// that never closes fails the test instead of hanging it).
std::string read_to_end(int fd) {
  const timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string bytes;
  std::array<char, 4096> buffer{};
  ssize_t got = 0;
  while ((got = recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(HttpTransport, APipelineIsAnsweredInTurnsWithTheThreadsOtherConnections) {
  constexpr int kPipelined = 100;
  std::mutex mutex;
  std::vector<std::string> answered;
  std::promise<void> hold_reached;
  std::promise<void> hold_released;
  const std::shared_future<void> hold = hold_released.get_future().share();
  HttpTransportOptions options;
  options.threads = 1;
  HttpTransport transport(
      [&](const HttpRequest& request, HttpResponse& response) {
        if (request.path == "/hold") {
          hold_reached.set_value();
          hold.wait();
        }
        const std::lock_guard lock(mutex);
        answered.push_back(request.path);
        response.status = 204;
      },
      options);
  const auto port = transport.bind("127.0.0.1", 0);
  ASSERT_TRUE(port.has_value()) << port.error().message;
  std::thread serving([&] { transport.serve(); });

  // A request holds the thread in the handler while the first client sends its pipeline and
  // the second its request: the thread then finds them waiting to be accepted, in that order.
  const int holding = connect_to_server(*port);
  ASSERT_GE(holding, 0);
  send_all(holding, "GET /hold HTTP/1.1\r\nConnection: close\r\n\r\n");
  hold_reached.get_future().wait();
  const int first = connect_to_server(*port);
  ASSERT_GE(first, 0);
  std::string pipeline;
  for (int i = 1; i < kPipelined; ++i) pipeline += "GET /a HTTP/1.1\r\n\r\n";
  pipeline += "GET /a HTTP/1.1\r\nConnection: close\r\n\r\n";
  send_all(first, pipeline);
  wait_until_received(first);
  const int second = connect_to_server(*port);
  ASSERT_GE(second, 0);
  send_all(second, "GET /b HTTP/1.1\r\nConnection: close\r\n\r\n");
  wait_until_received(second);
  hold_released.set_value();

  const std::string to_first = read_to_end(first);
  const std::string to_second = read_to_end(second);
  read_to_end(holding);
  for (const int fd : {holding, first, second}) close(fd);
  transport.stop();
  serving.join();

  EXPECT_EQ(count_of(to_first, "HTTP/1.1 204 "), kPipelined);
  EXPECT_EQ(count_of(to_second, "HTTP/1.1 204 "), 1);
  const auto b = std::ranges::find(answered, "/b");
  ASSERT_NE(b, answered.end());
  EXPECT_LT(std::count(answered.begin(), b, "/a"), kPipelined)
      << "the second client waited for the whole pipeline";
}

}  // namespace
