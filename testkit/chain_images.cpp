/*
 * Builds images for block-chain tests: a patterned byte fill, a header giving the block size and
 * an empty directory, and every whole block slot linked to kChainPastEnd. Slot n sits at
 * ArchiveBuilder's first block plus n blocks.
 */
#include "chain_images.hpp"

#include <ferngate/dat/archive.hpp>
#include "archive_writer.hpp"

namespace ferngate_testing {

std::uint32_t chain_slot(std::uint32_t block_size, std::uint32_t n) {
  return ArchiveBuilder::kFirstBlock + n * block_size;
}

std::vector<std::uint8_t> chain_image(std::uint32_t block_size, std::uint32_t length) {
  std::vector<std::uint8_t> image(length);
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
  }
  using ferngate_dat::DatHeader;
  // Images too short to reach the root word keep only the pattern.
  if (image.size() >= DatHeader::kOffset + 36) {
    put_u32(image, DatHeader::kOffset + 4, block_size);
    put_u32(image, DatHeader::kOffset + 32, 0);  // root_offset: no directory
  }
  for (std::uint32_t n = 0; chain_slot(block_size, n) + 4 <= image.size(); ++n) {
    put_u32(image, chain_slot(block_size, n), kChainPastEnd);
  }
  return image;
}

}  // namespace ferngate_testing
