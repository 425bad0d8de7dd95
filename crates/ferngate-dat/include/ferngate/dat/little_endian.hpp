// The archive's numbers are little-endian whatever the host: every 16- and 32-bit number that
// is read from bytes is read here.
#pragma once

#include <cstdint>

namespace ferngate_dat {

/// The unsigned 16-bit little-endian number in `bytes[0]` and `bytes[1]`.
constexpr std::uint16_t load_u16_le(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

/// The unsigned 32-bit little-endian number in `bytes[0]` to `bytes[3]`.
constexpr std::uint32_t load_u32_le(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace ferngate_dat
