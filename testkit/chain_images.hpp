// Archive images for comparing block-chain reads: a header with no directory, then numbered
// block slots whose link words the caller sets to draw chains.
#pragma once

#include <cstdint>
#include <vector>

namespace ferngate_testing {

/// Where every slot of a chain image links until the caller links it elsewhere, so that a stray
/// read of a slot shows as an error.
inline constexpr std::uint32_t kChainPastEnd = 0x7FFFFFF0;

/// The offset of block slot `n` in a chain image of `block_size` blocks.
std::uint32_t chain_slot(std::uint32_t block_size, std::uint32_t n);

/// An image of `length` bytes whose header gives `block_size` and no directory, whose every
/// other byte differs from its neighbours (so a payload read from the wrong place shows), and
/// whose every whole slot's link word is kChainPastEnd.
std::vector<std::uint8_t> chain_image(std::uint32_t block_size, std::uint32_t length);

}  // namespace ferngate_testing
