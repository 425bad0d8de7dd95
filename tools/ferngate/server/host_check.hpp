// Which Host headers the server answers: a page of another site that rebinds its own name to
// this address sends its own name as Host, and is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferngate_cli {

/// True for 127.0.0.0/8, ::1 and "localhost".
[[nodiscard]] bool is_loopback_address(std::string_view address);

/// True when a request carrying `host` (the Host header, "name:port") may be served by a server
/// bound to `bound_address` on `port`: the host is "localhost" or an IP address literal, with
/// that port; a literal must be the bound address unless it is a wildcard (0.0.0.0, ::), which
/// serves every address of the machine. Names other than "localhost" are refused: any site can
/// point its own name at this address.
[[nodiscard]] bool is_allowed_host(std::string_view host, std::string_view bound_address,
                                   std::uint16_t port);

}  // namespace ferngate_cli
