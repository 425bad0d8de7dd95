// The head of an HTTP/1.x request as it arrives: its request line and header fields read line by
// line against the size limit, and its target decoded into a path and query fields. Nothing here
// touches a socket: the transport (http_transport.cpp) feeds it what it received.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "http_exchange.hpp"
#include "http_transport.hpp"

namespace ferngate_cli {

/// A line of the head may hold this many bytes without passing the head's limit only when it is
/// mostly whitespace; a longer one is refused as malformed.
inline constexpr std::size_t kMaxHeadLineBytes = 2 * kMaxRequestHeadBytes;

/// What reading a request's head came to.
enum class HeadState {
  Incomplete,  ///< more bytes are needed
  Complete,    ///< the request line and every field are in
  TooLarge,    ///< the head passes kMaxRequestHeadBytes: the request holds what was read of it
  Malformed,   ///< 400
  BadVersion,  ///< 505
};

/// One request's head as it is read, line by line, and what it counts against the limit.
/// Empty lines before the request line are skipped; a field folded onto the next line, a name
/// with spaces before the colon, a CR or NUL inside a line are malformed. The outcome is the
/// same however the bytes are cut into reads: a line is held to the limits before anything else
/// is asked of it, whether it is complete or not.
class HeadReader {
 public:
  /// Reads the complete lines at the start of `in`, dropping them from it; what follows the
  /// head (the next request of a pipeline) stays in `in`. Once it returned anything but
  /// Incomplete, the reader is done: the next request needs a new one.
  HeadState read(std::string& in);

  /// The request line said HTTP/1.0.
  [[nodiscard]] bool http_1_0() const { return minor_version_ == 0; }
  /// The method, target and fields read; once TooLarge, the line that passed the limit is cut
  /// so that head_bytes() is just past it (one byte, or up to kFieldFramingBytes more within a
  /// field's framing). Its path and params are filled by decode_target.
  HttpRequest& request() { return request_; }

 private:
  HeadState check_size(std::string_view line);
  HeadState take_line(std::string_view line);
  HeadState take_request_line(std::string_view line);
  [[nodiscard]] std::pair<std::string_view, std::string_view> parts_so_far(
      std::string_view partial) const;
  [[nodiscard]] std::size_t least_counted(std::string_view partial) const;
  void cut_short(std::string_view partial);

  HttpRequest request_;
  bool request_line_read_ = false;
  int minor_version_ = 1;
  std::size_t counted_ = 0;
};

/// Fills the request's path and params from its target: the path is the part before the first
/// '?', decoded; the query's fields are separated by '&', each a decoded name, '=' and a decoded
/// value ('+' a space in both), a field without '=' having an empty value. A '%' not followed by
/// two hex digits stays as it is.
void decode_target(HttpRequest& request);

/// The request announces a body (Content-Length other than 0, or Transfer-Encoding). A body is
/// never read: the request is answered as soon as its fields are in, and its connection closed.
[[nodiscard]] bool announces_body(const HttpRequest& request);

/// A Connection field lists "close" among its comma-separated entries (in any case).
[[nodiscard]] bool asks_to_close(const HttpRequest& request);

}  // namespace ferngate_cli
