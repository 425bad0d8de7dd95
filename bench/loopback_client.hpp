// An HTTP/1.1 client for the server benchmarks: one keep-alive connection to 127.0.0.1 that sends
// each GET in one write and reads the response with blocking reads until its Content-Length is
// in. It does no more than any client must, so that what a benchmark counts beside the server's
// work is the server's own cost and the loopback's, not a general-purpose client library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferngate_bench {

class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port);
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;
  ~LoopbackClient();

  /// The status of GET `target` with its body read whole; 0 when the connection failed or the
  /// response was not one this client understands (no Content-Length, say).
  int get(std::string_view target);

 private:
  bool fill();
  int fd_ = -1;
  std::string host_;
  std::string buffer_;        // received bytes from received_ on are free space
  std::size_t received_ = 0;  // bytes of buffer_ received
  std::size_t consumed_ = 0;  // of those, the ones of responses already returned
};

}  // namespace ferngate_bench
