/*
 * Serves reads from bytes held in memory. A read at or past the end yields zero bytes, and one
 * near the end is cut short.
 */
#include <ferngate/dat/block_source.hpp>

#include <algorithm>
#include <cstring>

namespace ferngate_dat {

std::expected<std::size_t, IoError> MemoryBlockSource::read_at_most(std::span<std::uint8_t> buf,
                                                                    std::uint64_t offset) const {
  if (offset >= bytes_.size()) return 0;
  // Clamped in 64 bits before narrowing, so the count never exceeds buf.size().
  const std::size_t count = std::min<std::uint64_t>(buf.size(), bytes_.size() - offset);
  std::memcpy(buf.data(), bytes_.data() + offset, count);
  return count;
}

std::expected<std::uint64_t, IoError> MemoryBlockSource::length() const { return bytes_.size(); }

}  // namespace ferngate_dat
