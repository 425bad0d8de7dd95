// Range requests: a download that broke off resumes with `Range: bytes=N-`.
#pragma once

#include "http_exchange.hpp"

namespace ferngate_cli {

/// Narrows a whole 200 response to the one byte range the request asks for: 206 with the range
/// and its Content-Range, or 416 when the range lies past the end. Leaves the response whole
/// when the request asks for no range, for several ranges at once, or (by If-Range) for a range
/// of another version than the response's ETag names.
void apply_byte_range(const HttpRequest& request, HttpResponse& response);

}  // namespace ferngate_cli
