// The blocks a chain walk has passed, kept so that a block passed twice can be named once the
// walk ends. Internal to the reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ferngate_dat::detail {

/// Offsets are listed, four bytes a block, while the list stays smaller than one flag per byte
/// of the archive. A chain of tiny blocks that goes on longer (a loop of 5-byte blocks passes a
/// block for each byte it delivers) is switched to the flags, so the record never costs much
/// more than an eighth of the archive's length, whatever size the chain's entry declares.
class VisitedBlocks {
 public:
  /// `archive_length`: the archive's length in bytes, which sizes the flags.
  explicit VisitedBlocks(std::uint64_t archive_length)
      : archive_length_(archive_length),
        list_limit_(std::max<std::uint64_t>(archive_length / 32, kMinListLimit)) {}

  void add(std::uint32_t offset) {
    if (!flagged_) {
      list_.push_back(offset);
      if (list_.size() >= list_limit_) switch_to_flags();
      return;
    }
    mark(offset);
  }

  /// The lowest offset passed more than once, if any block was.
  [[nodiscard]] std::optional<std::uint32_t> passed_twice() {
    if (flagged_) return lowest_repeat_;
    // A chain in ascending order passes no block twice; most chains are.
    if (std::adjacent_find(list_.begin(), list_.end(), std::greater_equal<>()) == list_.end()) {
      return std::nullopt;
    }
    std::sort(list_.begin(), list_.end());
    const auto again = std::adjacent_find(list_.begin(), list_.end());
    return again == list_.end() ? std::nullopt : std::optional(*again);
  }

 private:
  // Short lists stay lists even in a tiny archive, where flags would gain nothing.
  static constexpr std::uint64_t kMinListLimit = 256;

  void switch_to_flags() {
    // Offsets are 32-bit, so no flag beyond 2^32 is ever needed.
    const std::uint64_t flags = std::min(archive_length_, std::uint64_t{1} << 32);
    words_.assign((flags + 63) / 64, 0);
    flagged_ = true;
    for (const std::uint32_t offset : list_) mark(offset);
    list_ = {};
  }

  void mark(std::uint32_t offset) {
    const std::size_t word = offset / 64;
    // The archive may have grown since its length was taken; a block beyond it still counts.
    if (word >= words_.size()) words_.resize(word + 1, 0);
    const std::uint64_t bit = std::uint64_t{1} << (offset % 64);
    if ((words_[word] & bit) != 0) {
      lowest_repeat_ = std::min(lowest_repeat_.value_or(offset), offset);
    }
    words_[word] |= bit;
  }

  std::uint64_t archive_length_;
  std::uint64_t list_limit_;
  bool flagged_ = false;
  std::vector<std::uint32_t> list_;
  std::vector<std::uint64_t> words_;  // one flag per byte offset, once flagged
  std::optional<std::uint32_t> lowest_repeat_;
};

}  // namespace ferngate_dat::detail
