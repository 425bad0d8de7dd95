#include <ferngate/dat/block_source.hpp>

#include <algorithm>
#include <cstring>

namespace ferngate_dat {

namespace {

// Each answer is a copy out of the archive's bytes; a read that runs past them fails as an
// exact read of the file does.
class MemoryChainReads final : public ChainReads {
 public:
  MemoryChainReads(std::span<const std::uint8_t> archive, std::span<std::uint8_t> out)
      : archive_(archive), out_(out) {}

  std::expected<std::uint32_t, IoError> read_link(std::uint64_t block,
                                                  std::size_t /*at*/) override {
    if (!holds(block, 4)) return std::unexpected(IoError::short_read());
    const std::uint8_t* p = archive_.data() + block;
    return load_u32_le(p);
  }

  std::expected<void, IoError> read_payload(std::uint64_t block, std::size_t at,
                                            std::size_t length) override {
    if (!holds(block + 4, length)) return std::unexpected(IoError::short_read());
    std::memcpy(out_.data() + at, archive_.data() + block + 4, length);
    return {};
  }

 private:
  bool holds(std::uint64_t at, std::uint64_t length) const {
    return at <= archive_.size() && length <= archive_.size() - at;
  }

  std::span<const std::uint8_t> archive_;
  std::span<std::uint8_t> out_;
};

}  // namespace

std::expected<std::size_t, IoError> MemoryBlockSource::read_at_most(std::span<std::uint8_t> buf,
                                                                    std::uint64_t offset) const {
  if (offset >= bytes_.size()) return 0;
  const std::size_t count = std::min<std::uint64_t>(buf.size(), bytes_.size() - offset);
  std::memcpy(buf.data(), bytes_.data() + offset, count);
  return count;
}

std::expected<std::uint64_t, IoError> MemoryBlockSource::length() const { return bytes_.size(); }

std::unique_ptr<ChainReads> MemoryBlockSource::start_chain(std::span<std::uint8_t> out,
                                                           std::uint32_t /*block_size*/) const {
  return std::make_unique<MemoryChainReads>(bytes_, out);
}

}  // namespace ferngate_dat
