// The chain reads every source has unless it brings its own: two exact reads per block, the link
// word and then the payload, each through read_at_most().
#include <ferngate/dat/block_source.hpp>

#include "chain_reads.hpp"

namespace ferngate_dat {

namespace {

class ExactChainReads final : public ChainReads {
 public:
  ExactChainReads(const BlockSource& source, std::span<std::uint8_t> out)
      : source_(source), out_(out) {}

 private:
  std::expected<std::uint32_t, IoError> read_link(std::uint64_t block,
                                                  std::size_t /*at*/) override {
    LinkWord word{};
    const auto got = source_.read_at_most(word, block);
    if (!got) return std::unexpected(got.error());
    if (*got < word.size()) return std::unexpected(IoError::short_read());
    return load_link(word);
  }

  std::expected<void, IoError> read_payload(std::uint64_t block, std::size_t at,
                                            std::size_t length) override {
    const auto got = source_.read_at_most(out_.subspan(at, length), block + 4);
    if (!got) return std::unexpected(got.error());
    if (*got < length) return std::unexpected(IoError::short_read());
    return {};
  }

  const BlockSource& source_;
  std::span<std::uint8_t> out_;
};

}  // namespace

std::unique_ptr<ChainReads> BlockSource::start_chain(std::span<std::uint8_t> out,
                                                     std::uint32_t /*block_size*/) const {
  return std::make_unique<ExactChainReads>(*this, out);
}

}  // namespace ferngate_dat
