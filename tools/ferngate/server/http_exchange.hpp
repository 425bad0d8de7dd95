// One HTTP request as the server's routes see it, and the response they fill in. Nothing here
// knows how the bytes travel: that is the transport's business (http_transport.hpp).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferngate_cli {

/// Field names, methods' tokens and list entries of HTTP compare without regard to ASCII case.
[[nodiscard]] bool same_http_name(std::string_view a, std::string_view b);

/// What a header field counts towards a request's size besides its name and value: ": " and
/// the line's end.
inline constexpr std::size_t kFieldFramingBytes = 4;

struct HttpRequest {
  std::string method;
  /// The path with its percent-escapes decoded, without the query.
  std::string path;
  /// The request target as sent: path and query, escapes and all.
  std::string target;
  /// The query's fields, decoded; a field without '=' has an empty value.
  std::multimap<std::string, std::string> params;
  /// The header fields in the order they came.
  std::vector<std::pair<std::string, std::string>> headers;

  /// The first field named `name` (in any case), or "" when there is none.
  [[nodiscard]] std::string header(std::string_view name) const;
  [[nodiscard]] bool has_param(const std::string& name) const { return params.contains(name); }
  /// The first value of the query field `name`, or "" when there is none.
  [[nodiscard]] std::string param(const std::string& name) const;
  /// The size of the request line and header fields as the size limits count it: the method,
  /// the target, and each field's name and value with kFieldFramingBytes.
  [[nodiscard]] std::size_t head_bytes() const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  /// When set, the body instead: called as the connection can take more, it writes up to the
  /// given number of bytes and returns how many, 0 at the end. It is sent chunked, so its length
  /// need not be known, and it may outlive the handler (it owns what it reads).
  std::function<std::size_t(char*, std::size_t)> stream;
  /// Header fields besides Content-Type and Content-Length, which the transport writes.
  std::vector<std::pair<std::string, std::string>> headers;

  void set_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
  void set_content(std::string content, std::string type) {
    body = std::move(content);
    content_type = std::move(type);
  }
};

}  // namespace ferngate_cli
