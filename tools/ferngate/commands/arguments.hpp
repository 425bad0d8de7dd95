// File IDs and the other numbers of ferngate's command line, read and written by the library's
// rules (<ferngate/dat/ids.hpp>); the errors are one line each, for the terminal.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ferngate_cli {

/// True when every character of `text` is a hex digit (and for "").
[[nodiscard]] bool is_hex(std::string_view text);

/// `id` as ferngate prints it: "06000103".
[[nodiscard]] std::string format_file_id(std::uint32_t id);

/// A 32-bit file ID: eight hex digits (06000103, 0600010a) or 0x and one to eight hex digits
/// (0x6000103). The error is one line saying what was wrong and, for a number that could be
/// read two ways, what was likely meant: "ambiguous file ID '100': did you mean 00000100 (hex)
/// or 00000064 (decimal 100)? IDs are eight hex digits, e.g. 06000103".
[[nodiscard]] std::expected<std::uint32_t, std::string> parse_file_id(std::string_view text);

/// The top byte of file IDs, 00 to FF, written like an ID: two hex digits (06) or 0x and one or
/// two (0x6).
[[nodiscard]] std::expected<std::uint8_t, std::string> parse_top_byte(std::string_view text);

/// A `--type` value: a top byte, or "texture" (any case) for both texture top bytes (06 and 07).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> parse_file_type(
    std::string_view text);

}  // namespace ferngate_cli
