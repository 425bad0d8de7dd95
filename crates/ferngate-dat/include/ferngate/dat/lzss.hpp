// The decompressor of stored files: an LZSS variant with 4 KiB back-references.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ferngate_dat {

/// Decodes the payload of a compressed stored file: a little-endian output size, then groups of a
/// control byte and up to eight tokens (literal bytes, or two-byte back-references of a 12-bit
/// offset and a 4-bit length + 2). Never fails: malformed input gives a shorter output.
[[nodiscard]] std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> input);

}  // namespace ferngate_dat
