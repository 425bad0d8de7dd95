/*
 * Decides whether a Host header names this server. It splits off the port and requires it to
 * match, then compares the name with the bound address as inet_pton bytes, so different spellings
 * of one literal, such as ::1 and 0:0:0:0:0:0:0:1, compare equal.
 */
#include "host_check.hpp"

#include <arpa/inet.h>

#include <array>
#include <charconv>

namespace ferngate_cli {

namespace {

// The 16 bytes of an IPv6 literal or the 4 of an IPv4 one, in a common form; empty otherwise.
std::string address_bytes(std::string_view text) {
  const std::string address(text);
  std::array<unsigned char, 16> bytes{};
  // IPv4 is tried first and gives 4 bytes, so an IPv4 literal never equals a 16-byte IPv6 bound
  // address.
  if (inet_pton(AF_INET, address.c_str(), bytes.data()) == 1) {
    return {reinterpret_cast<const char*>(bytes.data()), 4};
  }
  if (inet_pton(AF_INET6, address.c_str(), bytes.data()) == 1) {
    return {reinterpret_cast<const char*>(bytes.data()), 16};
  }
  return {};
}

bool is_wildcard(std::string_view address) { return address == "0.0.0.0" || address == "::"; }

}  // namespace

bool is_loopback_address(std::string_view address) {
  if (address == "localhost") return true;
  const std::string bytes = address_bytes(address);
  if (bytes.size() == 4) return bytes[0] == 127;
  return bytes == std::string(15, '\0') + '\1';
}

bool is_allowed_host(std::string_view host, std::string_view bound_address, std::uint16_t port) {
  // "name:port", "[v6]:port"; the port is required, as browsers always send it for a port
  // other than 80.
  std::string_view name;
  std::string_view port_text;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    // A ':' must follow ']' directly, so "[::1]" without a port is refused.
    if (close == std::string_view::npos || host.substr(close + 1, 1) != ":") return false;
    name = host.substr(1, close - 1);
    port_text = host.substr(close + 2);
  } else {
    const std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos) return false;
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
  }
  unsigned value = 0;
  const auto [end, error] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
  // "+80" fails from_chars and "80x" fails the end check. "65536" parses but never equals a 16-bit
  // port.
  if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() ||
      value != port) {
    return false;
  }
  // "localhost" is accepted only while the server listens on a loopback or wildcard address.
  if (name == "localhost") return is_loopback_address(bound_address) || is_wildcard(bound_address);
  const std::string bytes = address_bytes(name);
  // Names that are neither "localhost" nor a literal give no bytes and are refused here.
  if (bytes.empty()) return false;
  return is_wildcard(bound_address) || bytes == address_bytes(bound_address);
}

}  // namespace ferngate_cli
