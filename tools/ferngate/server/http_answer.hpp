// The words of an HTTP/1.1 answer on the wire: its status line, Date and framing fields, the
// lines around a chunk, and the plain-text refusal the transport writes itself. Nothing here
// touches a socket: the transport (http_transport.cpp) sends what these return.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http_exchange.hpp"

namespace ferngate_cli {

/// How the end of an answer's body is told.
enum class BodyFraming {
  None,        ///< no body (204, 304): neither Content-Length nor Transfer-Encoding
  Length,      ///< Content-Length of response.body
  Chunked,     ///< Transfer-Encoding: chunked
  UntilClose,  ///< the connection's close ends it (a streamed body to HTTP/1.0)
};

/// The response's head: the status line, Date, "Connection: close" when `closes`, its
/// Content-Type and fields, the framing field, and the blank line.
[[nodiscard]] std::string answer_head(const HttpResponse& response, bool closes,
                                      BodyFraming framing);

/// The line before a chunk of `size` bytes (its size in hex).
[[nodiscard]] std::string chunk_size_line(std::size_t size);
/// What follows each chunk's bytes.
inline constexpr std::string_view kChunkEnd = "\r\n";
/// The zero-size chunk that ends a chunked body, with the blank line after it.
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

/// The plain-text answer to a request the transport cannot hand to the handler (400, 505):
/// the status, its reason phrase and `why`, with nosniff.
[[nodiscard]] HttpResponse refusal(int status, std::string_view why);

}  // namespace ferngate_cli
