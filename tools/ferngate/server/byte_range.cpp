#include "byte_range.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace ferngate_cli {

namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The first and last byte that `header` asks for out of `size`: `bytes=FIRST-LAST`,
// `bytes=FIRST-` or `bytes=-SUFFIX`, with LAST clipped to the end. A first byte at or past the
// end means the range cannot be met; nullopt means the header is not one range of bytes.
struct ByteSpan {
  std::uint64_t first;
  std::uint64_t last;
};

std::optional<ByteSpan> requested_span(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::nullopt;
  header.remove_prefix(kUnit.size());
  const std::size_t dash = header.find('-');
  if (dash == std::string_view::npos || header.find(',') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view first_text = header.substr(0, dash);
  const std::string_view last_text = header.substr(dash + 1);
  const auto last = number(last_text);
  if (!last_text.empty() && !last) return std::nullopt;
  if (first_text.empty()) {
    // The last N bytes; a suffix longer than the body is the whole body.
    if (!last) return std::nullopt;
    if (*last == 0 || size == 0) return ByteSpan{size, size};
    return ByteSpan{size - std::min(size, *last), size - 1};
  }
  const auto first = number(first_text);
  if (!first || (last && *last < *first)) return std::nullopt;
  return ByteSpan{*first, last ? std::min(*last, size - 1) : size - 1};
}

std::string etag_of(const HttpResponse& response) {
  for (const auto& [name, value] : response.headers) {
    if (name == "ETag") return value;
  }
  return {};
}

}  // namespace

void apply_byte_range(const HttpRequest& request, HttpResponse& response) {
  if (response.status != 200 || response.stream) return;
  response.set_header("Accept-Ranges", "bytes");
  const std::string header = request.header("Range");
  if (header.empty()) return;
  const std::string if_range = request.header("If-Range");
  if (!if_range.empty() && if_range != etag_of(response)) return;
  const std::uint64_t size = response.body.size();
  const auto span = requested_span(header, size);
  if (!span) return;
  if (span->first >= size) {
    response.status = 416;
    response.set_content(
        nlohmann::json(
            {{"error", fmt::format("range not satisfiable: the body has {} bytes", size)}})
            .dump(),
        "application/json; charset=utf-8");
    response.set_header("Content-Range", fmt::format("bytes */{}", size));
    return;
  }
  response.status = 206;
  response.body = response.body.substr(span->first, span->last - span->first + 1);
  response.set_header("Content-Range",
                      fmt::format("bytes {}-{}/{}", span->first, span->last, size));
}

}  // namespace ferngate_cli
