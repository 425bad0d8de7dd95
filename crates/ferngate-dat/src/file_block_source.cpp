// How a chain's blocks are read from the archive file. The walk itself (archive.cpp) asks for one
// block at a time; this file decides how many bytes each positioned read fetches for it, and
// hands the walk the adjacent blocks a read brought as one run. A reader of the format can skip
// it: every answer equals that of an exact read of the link word and then of the payload.
#include <ferngate/dat/block_source.hpp>

#include "chain_reads.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace ferngate_dat {

std::expected<std::size_t, IoError> FileBlockSource::read_at_most(std::span<std::uint8_t> buf,
                                                                  std::uint64_t offset) const {
  return file_.read_at_most(buf, offset);
}

std::expected<std::uint64_t, IoError> FileBlockSource::length() const { return file_.length(); }

namespace {

std::unexpected<IoError> short_read() { return std::unexpected(IoError::short_read()); }

// Bytes of the file that one read of a chain brought into a buffer of its own, to serve blocks
// that the chain reaches later in the same call.
struct Region {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;   // the bytes [start, end) are held
  bool ends_file = false;  // the read came back short: the file ends at `end`

  enum class Fit { Inside, PastEndOfFile, Outside };

  // Whether a read of `length` (> 0) bytes at `at` is answered here: with the bytes, with the
  // short read that the end of the file gives it, or not at all.
  Fit fit(std::uint64_t at, std::uint64_t length) const {
    if (bytes == nullptr || at < start) return Fit::Outside;
    if (at + length <= end) return Fit::Inside;
    return ends_file ? Fit::PastEndOfFile : Fit::Outside;
  }
  const std::uint8_t* at(std::uint64_t offset) const { return bytes.get() + (offset - start); }
};

// The regions one chain has read, the oldest replaced by the next. A chain scattered over a
// neighbourhood of the file comes back to where it has been, so a block is often inside a
// region read for an earlier jump.
class Regions {
 public:
  static constexpr std::size_t kKept = 4;

  // The region holding the `length` bytes at `at` whole, or the one that ends the file before
  // they end; null and Outside when no region answers the read.
  std::pair<const Region*, Region::Fit> find(std::uint64_t at, std::uint64_t length) const {
    for (const Region& region : regions_) {
      if (const auto fit = region.fit(at, length); fit != Region::Fit::Outside) {
        return {&region, fit};
      }
    }
    return {nullptr, Region::Fit::Outside};
  }

  // The span for a region of the file around `at`: [start, start + length), moved off the bytes
  // that kept regions hold below `at` and cut where one begins above it, but never cut below
  // `at + keep` (the block at `at`).
  std::pair<std::uint64_t, std::uint64_t> fresh_span(std::uint64_t at, std::uint64_t start,
                                                     std::uint64_t length,
                                                     std::uint64_t keep) const {
    std::uint64_t end = start + length;
    for (const Region& region : regions_) {
      if (region.bytes == nullptr) continue;
      if (region.end <= at && region.end > start) start = region.end;
      if (region.start > at && region.start < end) end = region.start;
    }
    return {start, std::max(end, at + keep)};
  }

  // The buffer of the oldest region, to be refilled with `length` bytes of the file.
  Region& replace_oldest(std::uint64_t length) {
    Region& region = regions_[next_];
    next_ = (next_ + 1) % kKept;
    if (region.capacity < length) {
      region.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(length);
      region.capacity = length;
    }
    region.start = region.end = 0;
    region.ends_file = false;
    return region;
  }

  // Forgets a region whose read failed.
  static void drop(Region& region) {
    region.bytes.reset();
    region.capacity = 0;
  }

 private:
  std::array<Region, kKept> regions_;
  std::size_t next_ = 0;
};

// A region read at a chain's first block spans the blocks the file needs if they are adjacent,
// up to kMaxRegion. A region around a block reached by a jump spans twice the bytes still
// needed, within these bounds, a quarter of it before the block.
constexpr std::uint64_t kMinRegion = 4 << 10;
constexpr std::uint64_t kMaxRegion = 1 << 20;
// What one positioned read of bytes in the page cache is taken to cost, in bytes copied.
// Regions read since a jump pay when the blocks they served would have cost more as reads of
// their own than the last region's read did; once they do not, the chain reads no more regions,
// which bounds what a scattered chain reads in vain.
constexpr std::uint64_t kReadCostBytes = 32 << 10;

// A file whose blocks, if adjacent, fill at least kLargeSpan of the file, in blocks of at least
// kLargeBlock bytes, is read from its first block in windows instead: a region that large and
// the buffer no longer fit in the cache together, so copying the payloads out of the region
// costs more than the two pieces per block of a scattered read. Smaller blocks make the scattered
// read's cost per piece the larger one. The first window spans kFirstWindow blocks, which bounds
// what a chain that jumps at once reads in vain.
constexpr std::uint64_t kLargeSpan = 512 << 10;
constexpr std::uint64_t kLargeBlock = 1 << 10;
constexpr std::size_t kFirstWindow = 64;

bool regions_paid(std::size_t blocks_served, std::uint64_t block_size,
                  std::uint64_t region_length) {
  return blocks_served * (kReadCostBytes + block_size) >= kReadCostBytes + region_length;
}

// The reads of one chain: as few positioned reads as give the same bytes and the same errors as
// reading each block's link word and then its payload:
//
// - The first block, with more than one block to come: the file's blocks are most often
//   adjacent, so the region of the file that they fill if they are, from the first block on, is
//   read at once; blocks inside it are then copied from it without a read, wherever the chain
//   goes within it. A large file in large blocks is read from its first block in windows
//   instead (below), the first of kFirstWindow blocks.
// - Adjacent blocks beyond a region: a window of blocks is read at once, each link word into
//   `links_` and each payload straight into its place in the buffer, assuming the blocks follow
//   each other in the file. The window starts at one block (the link word and the payload in one
//   read) and grows eightfold while the links say the blocks are adjacent. Where a link leaves
//   the window's assumption, the rest of the window is dropped (its bytes in the buffer are
//   overwritten later). The window's blocks that the read brought whole and whose links keep
//   to the assumption go to the walk as a run (ChainReads::hand_run).
// - Jumps: chains whose blocks are scattered over a neighbourhood of the file are common, so a
//   block reached by a jump, with more than one block still to come, is read with the region of
//   the file around it, less the bytes that the regions kept for the chain already hold;
//   blocks inside any kept region are then copied from it without a read. Once the blocks served
//   since the last region around a jump was read do not make up for its read, the chain stops
//   reading regions.
// - A read that comes back short ended at the end of the file. A link word or payload that the
//   walk needs and that lies past it is the short read the two-read walk meets at the same
//   block; bytes read ahead past the end where the chain goes elsewhere, or ends, fail nothing.
// - A last block (link 0) whose remaining bytes run past what was read is read on with one exact
//   read of all remaining bytes, as the two-read walk does.
// - An operating system error in a read ahead falls back to the two-read walk from that block,
//   so that only a read that walk makes can report an error.
class FileChainReads final : public ChainReads {
 public:
  FileChainReads(const ReadOnlyFile& file, std::span<std::uint8_t> out, std::uint32_t block_size)
      : file_(file),
        out_(out),
        block_size_(block_size),
        block_data_size_(block_size - 4),
        large_(block_size >= kLargeBlock &&
               (out.size() + block_data_size_ - 1) / block_data_size_ * block_size_ >= kLargeSpan),
        window_(large_ ? kFirstWindow : 1),
        region_at_start_(!large_) {}

  std::expected<std::uint32_t, IoError> read_link(std::uint64_t block, std::size_t at) override {
    take_run();
    while (true) {
      if (plain_) {
        std::array<std::uint8_t, 4> word{};
        if (auto read = file_.read_exact_at_compat(word, block); !read) {
          return std::unexpected(read.error());
        }
        from_ = From::File;
        return link_ = load_u32_le(word.data());
      }
      if (window_holds(block)) {
        if (window_got_ < window_next_ * block_size_ + 4) return short_read();
        from_ = From::Window;
        return link_ = load_link(links_[window_next_]);
      }
      if (const auto [region, fit] = regions_.find(block, 4); fit != Region::Fit::Outside) {
        if (fit == Region::Fit::PastEndOfFile) return short_read();
        from_ = From::Region;
        return link_ = load_u32_le(region->at(block));
      }
      fetch(block, at);
    }
  }

  std::expected<void, IoError> read_payload(std::uint64_t block, std::size_t at,
                                            std::size_t length) override {
    while (true) {
      switch (from_) {
        case From::File:
          return file_.read_exact_at_compat(out_.subspan(at, length), block + 4);
        case From::Window:
          return window_payload(block, at, length);
        case From::Region:
          break;
      }
      const auto [region, fit] = regions_.find(block + 4, length);
      if (fit == Region::Fit::PastEndOfFile) return short_read();
      if (fit == Region::Fit::Inside) {
        std::memcpy(out_.data() + at, region->at(block + 4), length);
        ++region_served_;
        jumped_ = link_ != block + block_size_;
        window_ = 1;
        return {};
      }
      // The payload runs past every region: the block is read again.
      fetch(block, at);
      if (plain_) {
        from_ = From::File;
      } else if (window_holds(block)) {
        if (window_got_ < 4) return short_read();
        from_ = From::Window;
      }
    }
  }

 private:
  enum class From { File, Window, Region };  // where the block link() answered for was read

  static constexpr std::size_t kMaxWindow = ReadOnlyFile::kMaxPieces / 2;

  bool window_holds(std::uint64_t block) const {
    return window_next_ < window_blocks_ && block == window_start_ + window_next_ * block_size_;
  }

  // The payload of the window's next block, already in its place unless it is the last block,
  // which gives more bytes than one block's payload.
  std::expected<void, IoError> window_payload(std::uint64_t block, std::size_t at,
                                              std::size_t length) {
    if (length > block_data_size_) {
      // The last block, read on past its payload for all remaining bytes.
      window_blocks_ = 0;
      return file_.read_exact_at_compat(out_.subspan(at, length), block + 4);
    }
    if (window_got_ < window_next_ * block_size_ + 4 + length) return short_read();
    ++window_next_;
    jumped_ = link_ != block + block_size_;
    if (jumped_) {
      window_blocks_ = 0;
      window_ = 1;
    } else if (window_next_ == window_blocks_) {
      window_blocks_ = 0;
      window_ = std::min(window_ * 8, kMaxWindow);
    }
    return {};
  }

  // The window's blocks that the walk took from the run handed after its read: all adjacent,
  // each as window_payload would have taken it.
  void take_run() {
    const std::size_t taken = end_run();
    if (taken == 0) return;
    window_next_ += taken;
    if (window_next_ == window_blocks_) {
      window_blocks_ = 0;
      window_ = std::min(window_ * 8, kMaxWindow);
    }
  }

  // Hands the walk the window's blocks after its first (which read_link answers) that are
  // adjacent, with their link words and payloads read whole, up to the first that is not.
  void hand_window_run(std::uint64_t block) {
    std::size_t end = 1;
    while (end < window_blocks_ &&
           window_got_ >= end * block_size_ + 4 + pieces_[2 * end + 1].size() &&
           load_link(links_[end]) == block + (end + 1) * block_size_) {
      ++end;
    }
    hand_run(block + block_size_, block_size_, std::span(links_).subspan(1, end - 1));
  }

  // Brings the block at `block`, whose payload goes to `at`, into a region or a window; after an
  // operating system error, turns to two exact reads per block instead.
  void fetch(std::uint64_t block, std::size_t at) {
    const std::size_t remaining = out_.size() - at;
    // The first block, or a block reached by a jump, with more to come: a region of the file.
    if ((jumped_ || region_at_start_) && regions_pay_ && remaining > block_data_size_) {
      const bool from_start = std::exchange(region_at_start_, false);
      if (around_jump_ && !regions_paid(region_served_, block_size_, region_length_)) {
        regions_pay_ = false;
      } else {
        const std::uint64_t blocks_needed = (remaining + block_data_size_ - 1) / block_data_size_;
        std::uint64_t start = block;
        std::uint64_t end = block + std::min(blocks_needed * block_size_, kMaxRegion);
        if (!from_start) {
          const std::uint64_t length =
              std::clamp<std::uint64_t>(remaining * std::uint64_t{2}, kMinRegion, kMaxRegion);
          std::tie(start, end) =
              regions_.fresh_span(block, block - std::min(block, length / 4), length, block_size_);
        }
        Region& region = regions_.replace_oldest(end - start);
        auto got = file_.read_at_most(std::span(region.bytes.get(), end - start), start);
        if (!got) {
          Regions::drop(region);
          plain_ = true;
          return;
        }
        region.start = start;
        region.end = start + *got;
        region.ends_file = *got < end - start;
        region_length_ = end - start;
        region_served_ = 0;
        around_jump_ = !from_start;
        // The region now holds the link word at `block`, or the file ends before it.
        if (region.fit(block, 4) != Region::Fit::Outside) return;
        regions_pay_ = false;
      }
    }

    // The window: up to `window_` blocks from `block` on, each with the payload the chain still
    // needs from it, placed where the chain puts it if the blocks are adjacent.
    std::size_t blocks = 0;
    pieces_.clear();
    for (std::size_t left = remaining, place = at; blocks < window_ && left > 0; ++blocks) {
      const std::size_t take = std::min(left, block_data_size_);
      pieces_.emplace_back(links_[blocks]);
      pieces_.push_back(out_.subspan(place, take));
      place += take;
      left -= take;
    }
    auto got = file_.read_scattered_at_most(pieces_, block);
    if (!got) {
      plain_ = true;
      return;
    }
    window_start_ = block;
    window_blocks_ = blocks;
    window_next_ = 0;
    window_got_ = *got;
    jumped_ = false;
    hand_window_run(block);
  }

  const ReadOnlyFile& file_;
  std::span<std::uint8_t> out_;
  const std::uint64_t block_size_;
  const std::size_t block_data_size_;
  const bool large_;
  From from_ = From::File;
  std::uint32_t link_ = 0;  // the link word link() answered last

  // The window read last: its blocks' link words, and the next of its blocks the chain reaches
  // while it stays adjacent.
  std::array<LinkWord, kMaxWindow> links_;
  std::vector<std::span<std::uint8_t>> pieces_;  // each block's link word, then its payload
  std::uint64_t window_start_ = 0;
  std::size_t window_blocks_ = 0;  // 0 once the chain has left the window
  std::size_t window_next_ = 0;
  std::size_t window_got_ = 0;  // the bytes the window's read brought
  std::size_t window_;          // the blocks the next window spans

  Regions regions_;
  std::uint64_t region_length_ = 0;  // the bytes of the region read last
  std::size_t region_served_ = 0;    // blocks served from the regions since then
  bool regions_pay_ = true;          // false once regions around jumps stopped paying
  bool around_jump_ = false;         // the region read last lies around a jump
  bool jumped_ = false;              // the link that led to the next block skipped over the file
  bool region_at_start_;             // the first block's region is still to be read
  bool plain_ = false;               // after an operating system error: two reads per block
};

}  // namespace

std::unique_ptr<ChainReads> FileBlockSource::start_chain(std::span<std::uint8_t> out,
                                                         std::uint32_t block_size) const {
  return std::make_unique<FileChainReads>(file_, out, block_size);
}

}  // namespace ferngate_dat
