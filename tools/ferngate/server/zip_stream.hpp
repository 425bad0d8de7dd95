// A zip archive written as it is read, for downloading many textures as one file: entries are
// stored, not compressed (PNG and DDS are packed already), and each is made only when the reader
// reaches it, so that memory holds one entry and the list of names at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ferngate_cli {

class ZipStream {
 public:
  struct Entry {
    std::string name;
    std::string bytes;
  };
  /// Makes the next entry, or nullopt after the last.
  using Next = std::function<std::optional<Entry>()>;

  explicit ZipStream(Next next) : next_(std::move(next)) {}

  /// Up to `max` more bytes of the archive into `out`; 0 once it is all read. Zip64 records are
  /// written where the archive needs them (more than 65,535 entries, or past 4 GiB).
  std::size_t read(char* out, std::size_t max);

 private:
  struct Written {
    std::string name;
    std::uint32_t crc;
    std::uint32_t size;
    std::uint64_t offset;
  };
  // Fills pending_ with the next entry, or with the central directory and the end records.
  void refill();

  Next next_;
  std::string pending_;
  std::size_t pending_at_ = 0;
  std::uint64_t offset_ = 0;
  std::vector<Written> written_;
  bool directory_written_ = false;
};

}  // namespace ferngate_cli
