// The reads of one chain walk, between the walk (archive.cpp) and the source of the archive's
// bytes (block_source.hpp). A reader of the format can skip it: every answer equals that of an
// exact read of each block's link word and then of its payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include <ferngate/dat/error.hpp>
#include <ferngate/dat/little_endian.hpp>

namespace ferngate_dat {

/// The reads of one chain walk, which fills one output buffer from its start, block by block.
/// A source that has read several adjacent blocks at once hands them to the walk as a run (see
/// hand_run); link() and payload() answer the run's blocks without asking the source.
class ChainReads {
 public:
  virtual ~ChainReads() = default;

  /// The link word of the block at `block`, whose payload the walk places at `at` in the
  /// output. Fails as an exact 4-byte read at `block` fails (UnexpectedEof, or the operating
  /// system's error).
  [[nodiscard]] std::expected<std::uint32_t, IoError> link(std::uint64_t block, std::size_t at) {
    in_run_ = run_next_ < run_.size() && block == run_block_;
    if (in_run_) return load_link(run_[run_next_]);
    return read_link(block, at);
  }

  /// Places the `length` bytes at `block + 4` at `at` in the output; asked right after link()
  /// of the same block. Fails as an exact read of those bytes fails.
  [[nodiscard]] std::expected<void, IoError> payload(std::uint64_t block, std::size_t at,
                                                     std::size_t length) {
    if (in_run_) {
      ++run_next_;
      run_block_ += run_stride_;
      return {};
    }
    return read_payload(block, at, length);
  }

 protected:
  using LinkWord = std::array<std::uint8_t, 4>;  // as stored: little-endian

  /// Hands the walk the blocks at `first`, `first + block_size`, ...: `links` are their link
  /// words, each naming the block after it (none is 0), and each block's payload, as many bytes
  /// as the walk takes from it, is in its place in the output already. `links` must stay valid
  /// until the source is next asked (read_link); the run ends there.
  void hand_run(std::uint64_t first, std::uint64_t block_size, std::span<const LinkWord> links) {
    run_ = links;
    run_next_ = 0;
    run_block_ = first;
    run_stride_ = block_size;
  }

  /// Ends the run handed last; how many of its blocks the walk took.
  std::size_t end_run() {
    const std::size_t taken = run_next_;
    run_ = {};
    run_next_ = 0;
    return taken;
  }

  static std::uint32_t load_link(const LinkWord& word) { return load_u32_le(word.data()); }

 private:
  /// link() and payload() for a block outside the run.
  [[nodiscard]] virtual std::expected<std::uint32_t, IoError> read_link(std::uint64_t block,
                                                                        std::size_t at) = 0;
  [[nodiscard]] virtual std::expected<void, IoError> read_payload(std::uint64_t block,
                                                                  std::size_t at,
                                                                  std::size_t length) = 0;

  std::span<const LinkWord> run_;
  std::size_t run_next_ = 0;      // the run's block the walk reaches next
  std::uint64_t run_block_ = 0;   // its offset
  std::uint64_t run_stride_ = 0;  // the block size
  bool in_run_ = false;           // link() answered from the run
};

}  // namespace ferngate_dat
