// Block chains through large archives. The input draws a chain (runs of adjacent blocks and
// jumps) over an archive image of about 700 KiB in blocks of one of several sizes, and the chain
// is read both by the library's reader and by the plain walk of two positioned reads per block:
// the same bytes, or the same error. fuzz_archive's inputs stay far smaller, so this is where
// the fuzzer meets what only large files do: a large file read from its first block in windows
// of hundreds of blocks, and regions of hundreds of KiB around jumps.
//
// Input: block size (1 byte), flags (1 byte: bits 0-1 the last link: 0, past the end or back
// into the chain; bit 2 reads past the chain's payload; bit 3 cuts the file short), the first
// slot, a size adjustment, the cut length and the loop target (2 bytes each), then moves until
// the input ends: a byte below 0x80 is a run of that many plus one adjacent blocks, 0x80 to
// 0xBF a run of 32 times (that minus 0x7F) blocks, and 0xC0 or more a jump to the slot in the
// next two bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <ferngate/dat/archive.hpp>
#include "chain_images.hpp"
#include "reference_chain_reader.hpp"

namespace {

constexpr std::uint32_t kImageLength = 720'000;
constexpr std::array<std::uint32_t, 8> kBlockSizes = {1024, 5, 4096, 2048, 1000, 1536, 100, 16};
constexpr std::size_t kMaxBlocks = 4000;

const std::vector<std::uint8_t>& pristine(std::uint32_t block_size) {
  static std::map<std::uint32_t, std::vector<std::uint8_t>> images;
  auto it = images.find(block_size);
  if (it == images.end()) {
    it = images.emplace(block_size, ferngate_testing::chain_image(block_size, kImageLength)).first;
  }
  return it->second;
}

// The image lives in an in-memory file mapped once. Before each input it is brought back to the
// block size's pristine image by undoing what the last input changed (its link words, and the
// bytes a cut dropped), which costs far less than copying the whole image.
class ImageFile {
 public:
  ImageFile() {
    fd_ = memfd_create("fuzz-chain", MFD_CLOEXEC);
    if (fd_ < 0 || ftruncate(fd_, kImageLength) != 0) std::abort();
    void* mapped = mmap(nullptr, kImageLength, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED) std::abort();
    bytes_ = static_cast<std::uint8_t*>(mapped);
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }

  const std::string& path() const { return path_; }
  std::span<const std::uint8_t> bytes() const { return {bytes_, length_}; }

  // Makes the file the pristine image of `block_size` blocks, whole.
  void reset(std::uint32_t block_size) {
    if (length_ != kImageLength) {
      if (ftruncate(fd_, kImageLength) != 0) std::abort();
      if (block_size_ != 0) {
        std::memcpy(bytes_ + length_, pristine(block_size_).data() + length_,
                    kImageLength - length_);
      }
      length_ = kImageLength;
    }
    const std::vector<std::uint8_t>& image = pristine(block_size);
    if (block_size != block_size_) {
      std::memcpy(bytes_, image.data(), kImageLength);
      block_size_ = block_size;
    } else {
      for (const std::uint32_t at : links_) std::memcpy(bytes_ + at, image.data() + at, 4);
    }
    links_.clear();
  }

  void link(std::uint32_t at, std::uint32_t to) {
    const std::array<std::uint8_t, 4> le = {
        static_cast<std::uint8_t>(to), static_cast<std::uint8_t>(to >> 8),
        static_cast<std::uint8_t>(to >> 16), static_cast<std::uint8_t>(to >> 24)};
    std::memcpy(bytes_ + at, le.data(), 4);
    links_.push_back(at);
  }

  // Ends the file at `length`; the bytes beyond come back with the next reset.
  void cut(std::uint32_t length) {
    if (ftruncate(fd_, length) != 0) std::abort();
    length_ = length;
  }

 private:
  int fd_ = -1;
  std::uint8_t* bytes_ = nullptr;
  std::string path_;
  std::uint32_t block_size_ = 0;  // of the image the file holds; 0: none yet
  std::uint32_t length_ = kImageLength;
  std::vector<std::uint32_t> links_;  // link words changed since the last reset
};

class Input {
 public:
  explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool empty() const { return bytes_.empty(); }
  std::uint8_t byte() {
    if (bytes_.empty()) return 0;
    const std::uint8_t b = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return b;
  }
  std::uint32_t u16() { return byte() | static_cast<std::uint32_t>(byte()) << 8; }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ImageFile file;
  Input input({data, size});
  const std::uint32_t block_size = kBlockSizes[input.byte() % kBlockSizes.size()];
  const auto slot = [&](std::uint32_t n) { return ferngate_testing::chain_slot(block_size, n); };
  const std::uint32_t slots = (kImageLength - slot(0)) / block_size;
  const std::uint8_t flags = input.byte();
  std::uint32_t at = input.u16() % slots;
  const std::uint32_t adjust = input.u16();
  const std::uint32_t cut = input.u16();
  const std::uint32_t loop_to = input.u16();

  std::vector<std::uint32_t> path{at};
  while (!input.empty() && path.size() < kMaxBlocks) {
    const std::uint8_t move = input.byte();
    if (move >= 0xC0) {
      at = input.u16() % slots;
      path.push_back(at);
      continue;
    }
    const std::size_t run = move < 0x80 ? move + 1U : (move - 0x7FU) * 32U;
    for (std::size_t i = 0; i < run && path.size() < kMaxBlocks; ++i) {
      at = (at + 1) % slots;
      path.push_back(at);
    }
  }

  file.reset(block_size);
  for (std::size_t i = 0; i + 1 < path.size(); ++i) file.link(slot(path[i]), slot(path[i + 1]));
  std::uint32_t last_to = 0;
  if ((flags & 3) == 1) last_to = ferngate_testing::kChainPastEnd;
  if ((flags & 3) == 2) last_to = slot(path[loop_to % path.size()]);
  file.link(slot(path.back()), last_to);
  // A cut file ends anywhere from the header on.
  if ((flags & 8) != 0) {
    file.cut(400 + static_cast<std::uint32_t>(std::uint64_t{cut} * (kImageLength - 400) >> 16));
  }

  const std::uint32_t payload = block_size - 4;
  const auto blocks = static_cast<std::uint32_t>(path.size());
  // Reading past the payload costs a block per `payload` bytes; with 1-byte payloads that is
  // held to 8,192 more blocks, so that inputs stay fast.
  const std::uint32_t past = std::min(adjust, payload * 8192);
  const std::uint32_t file_size =
      (flags & 4) != 0 ? blocks * payload + past : blocks * payload - adjust % payload;
  const std::uint32_t first = slot(path.front());
  const auto dat = ferngate_dat::DatDatabase::open(file.path());
  if (!dat) return 0;
  const auto stored = dat->read_file_data(first, file_size);
  const auto plain =
      ferngate_testing::reference_read_chain(file.bytes(), block_size, first, file_size);
  if (stored != plain) {
    std::fprintf(stderr,
                 "the chain from 0x%08X (%u bytes, blocks of %u, file of %zu bytes) reads "
                 "otherwise than two reads per block\n",
                 first, file_size, block_size, file.bytes().size());
    std::abort();
  }
  return 0;
}
