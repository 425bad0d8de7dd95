// HTTP/1.1 over TCP for the browser server: a fixed pool of threads, each waiting on its own
// connections with epoll, reading every request's line and header fields itself and answering
// the request on the thread that read it, so that a request costs one read, one handler call
// and one write of headers and body together.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "http_exchange.hpp"

namespace ferngate_cli {

struct HttpTransportOptions {
  /// Threads serving connections; each connection is served by one of them.
  unsigned threads = 16;
  /// Connections open at once; the next waits in the listen backlog until one closes.
  unsigned max_connections = 128;
  /// Seconds a connection may stay silent, or leave its answer untaken, before it is closed.
  unsigned idle_timeout_seconds = 5;
  /// Seconds from a connection's start, or from its previous answer, within which the next
  /// request's line and header fields must all have arrived; a client that trickles them in
  /// (one line every few seconds, never silent for long) is closed when they pass.
  unsigned header_deadline_seconds = 10;
};

/// The most bytes of request line and header fields a request may carry, counted as
/// HttpRequest::head_bytes() counts them. The transport reads no further: a longer request is
/// handed to the handler cut just past this limit (the line that passed it cut short, the
/// target too when the request line alone is longer), however its bytes came in, and its
/// connection is closed after the answer, which is the server's 431 or 414.
inline constexpr std::size_t kMaxRequestHeadBytes = std::size_t{16} * 1024;

/// Why a listening socket could not be had: the message names the address, the port and the
/// system's reason ("cannot listen on 127.0.0.1 port 8080: Address already in use").
struct BindFailure {
  std::string message;
  /// The port is taken by another socket: the next port may do.
  bool port_in_use = false;
};

class HttpTransport {
 public:
  /// Called on the serving threads, several at once; fills the response. It must not throw:
  /// what escapes it closes the connection without an answer.
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

  HttpTransport(Handler handler, const HttpTransportOptions& options);
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;
  ~HttpTransport();

  /// Binds a listening socket to `address` (a numeric address or a host name) and `port`; port
  /// 0 lets the system pick one. Returns the bound port, or why it could not bind.
  [[nodiscard]] std::expected<std::uint16_t, BindFailure> bind(const std::string& address,
                                                               std::uint16_t port);
  /// Serves on the bound socket until stop(); false when it could not start. Call after bind().
  bool serve();
  /// Makes serve() return after closing every connection; before serve(), makes it return at
  /// once. Safe from any thread.
  void stop();

 private:
  Handler handler_;
  HttpTransportOptions options_;
  int listen_fd_ = -1;
  /// Readable once stop() was called: every serving thread waits on it besides its connections.
  int stop_fd_ = -1;
  std::atomic<bool> stop_requested_{false};
};

}  // namespace ferngate_cli
