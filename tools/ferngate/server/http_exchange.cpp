/*
 * Gives HttpRequest its case-blind header lookup, its first-value query lookup, and the byte count
 * that the head size limits use.
 */
#include "http_exchange.hpp"

#include <algorithm>
#include <cctype>

namespace ferngate_cli {

bool same_http_name(std::string_view a, std::string_view b) {
  // ranges::equal also compares lengths, so "Host" and "Hosts" differ; each char is cast to
  // unsigned char before tolower.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string HttpRequest::header(std::string_view name) const {
  const auto found = std::ranges::find_if(
      headers, [&](const auto& field) { return same_http_name(field.first, name); });
  return found != headers.end() ? found->second : std::string();
}

std::string HttpRequest::param(const std::string& name) const {
  const auto found = params.find(name);
  return found != params.end() ? found->second : std::string();
}

std::size_t HttpRequest::head_bytes() const {
  // "GET /a" with the one field "Host: x" counts 3+2+(4+1+4) = 14.
  std::size_t bytes = method.size() + target.size();
  for (const auto& [name, value] : headers)
    bytes += name.size() + value.size() + kFieldFramingBytes;
  return bytes;
}

}  // namespace ferngate_cli
