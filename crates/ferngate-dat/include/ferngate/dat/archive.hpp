// The archive reader: the header, the directory entries, and the opened archive.
//
//   offset 0        320 bytes, not read
//   offset 320      DatHeader, 80 bytes (sixteen u32 and a 16-byte version string)
//   anywhere        blocks of `block_size` bytes:
//                     +0  next_address  u32, absolute offset of the chain's next block, 0 = last
//                     +4  payload       block_size - 4 bytes
//   a directory node is a 1716-byte chain:
//                     +0    branches[62]     u32 child node offsets, 0 = none
//                     +248  entry_count      u32
//                     +252  entries[61]      DatFileEntry, 24 bytes each
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include <ferngate/dat/block_source.hpp>
#include <ferngate/dat/byte_reader.hpp>
#include <ferngate/dat/error.hpp>

namespace ferngate_dat {

/// The archive header at absolute offset 320. No field is validated.
struct DatHeader {
  static constexpr std::uint64_t kOffset = 320;
  static constexpr std::size_t kSize = 80;

  std::uint32_t magic = 0;
  std::uint32_t block_size = 0;
  std::uint32_t file_size = 0;
  std::uint32_t dataset = 0;
  std::uint32_t subset = 0;
  std::uint32_t free_head = 0;
  std::uint32_t free_tail = 0;
  std::uint32_t free_count = 0;
  std::uint32_t root_offset = 0;
  std::uint32_t new_lru = 0;
  std::uint32_t old_lru = 0;
  std::uint32_t use_lru = 0;
  std::uint32_t master_map_id = 0;
  std::uint32_t engine_version = 0;
  std::uint32_t game_version = 0;
  std::vector<std::uint8_t> version_string = std::vector<std::uint8_t>(16);
  std::uint32_t version_minor = 0;

  /// Reads the fields in order from the header's bytes; `bytes` may be short of 80.
  /// Errors: BinRead with the context of the first field that runs past the end.
  [[nodiscard]] static std::expected<DatHeader, BinReadError> read(
      std::span<const std::uint8_t> bytes);

  friend bool operator==(const DatHeader&, const DatHeader&) = default;
};

/// One directory entry: where a stored file's chain starts, its stored size and its flags.
struct DatFileEntry {
  static constexpr std::size_t kSize = 24;

  std::uint32_t bit_flags = 0;
  std::uint32_t id = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t version = 0;

  /// True when bit 0 of `bit_flags` marks the stored bytes as compressed.
  bool is_compressed() const { return (bit_flags & 1U) != 0; }

  /// Reads the six fields in order. Errors: BinRead with the context of the first field that
  /// runs past the end of `reader`.
  [[nodiscard]] static std::expected<DatFileEntry, BinReadError> read(ByteReader& reader);

  friend bool operator==(const DatFileEntry&, const DatFileEntry&) = default;
};

/// The layout of one directory node.
struct DatDirectoryNode {
  static constexpr std::size_t kBranchCount = 62;
  static constexpr std::size_t kEntrySlots = 61;
  static constexpr std::size_t kEntriesOffset = kBranchCount * 4 + 4;
  static constexpr std::size_t kSize = kEntriesOffset + kEntrySlots * DatFileEntry::kSize;
};
static_assert(DatDirectoryNode::kSize == 1716);

/// What the directory and the start of the stored bytes say about one file.
struct FileStat {
  std::uint32_t id = 0;
  /// Bytes the file takes in the archive, as its directory entry says.
  std::uint32_t stored_size = 0;
  bool compressed = false;
  /// Bytes it has once read: the stored size, or for a compressed file the size its first four
  /// stored bytes declare (a compressed file of fewer than four bytes is passed on as stored, so
  /// its stored size). The data itself may fall short of what it declares; get_file_strict()
  /// tells.
  std::uint64_t size = 0;

  friend bool operator==(const FileStat&, const FileStat&) = default;
};

/// A file's bytes as get_file() gives them, with its stat(), from one read of the file.
struct StatedFile {
  FileStat stat;
  std::vector<std::uint8_t> bytes;
};

/// How DatDatabase::open treats the file it is given.
struct OpenOptions {
  /// Refuse, before the directory is walked, a file whose header does not fit it: a directory,
  /// a file too short for the header, a block size below kMinPlausibleBlockSize or larger than
  /// the file, a directory root past its end, or a file shorter than its header says. Without
  /// it, whatever header and directory can be read are taken as they are (random bytes may then
  /// read as an empty archive).
  bool check_plausible = false;
};

/// The smallest block size the plausibility check accepts: a link word and some payload.
inline constexpr std::uint32_t kMinPlausibleBlockSize = 8;

/// Whether `header` fits a file of `length` bytes, as OpenOptions::check_plausible judges it.
/// Errors: InvalidMagic with one phrase and the numbers, e.g. "block size 2308447851 is larger
/// than the file (104 bytes)", "the header says 178127872 bytes, the file has only 100000000";
/// its human() reads "not an archive: …".
[[nodiscard]] std::expected<void, DatError> check_header_fits(const DatHeader& header,
                                                              std::uint64_t length);

/// An opened archive: its header and its whole directory, read once at opening, and the source
/// of its bytes.
///
/// Threads: a database is never modified after open(), caches nothing, and reads its source with
/// positioned reads only, so get_file(), read_file_data(), files(), header() and
/// decode_texture() (decode.hpp) may be called on one const database from several threads at
/// once. open() builds a database and is not shared with any other call on it.
class DatDatabase {
 public:
  /// Opens the archive file at `path`, reads the header and loads the whole directory tree.
  /// Errors: PathError when the file cannot be opened; Io when it has no positions (a pipe), when
  /// its length cannot be taken, or when a directory chain runs past its end (UnexpectedEof,
  /// "failed to fill whole buffer") or a read fails; BinRead when the header or a directory
  /// entry is cut short; Corruption when block_size leaves no payload, a directory node is
  /// reached twice, or a directory chain passes a block twice.
  [[nodiscard]] static std::expected<DatDatabase, DatError> open(const std::filesystem::path& path);

  /// Opens as open(path) does, first applying the checks `options` asks for. Errors: those of
  /// open(path); with check_plausible also PathError (EISDIR) for a directory and InvalidMagic
  /// (check_header_fits) for a file whose header does not fit it.
  [[nodiscard]] static std::expected<DatDatabase, DatError> open(const std::filesystem::path& path,
                                                                 const OpenOptions& options);

  /// Opens the archive whose bytes `source` gives (a MemoryBlockSource, say), as open(path) does
  /// once the file is open; the same errors but PathError and the pipe's.
  [[nodiscard]] static std::expected<DatDatabase, DatError> open(
      std::unique_ptr<const BlockSource> source);

  /// Opens the archive of `source` as open(path, options) does once the file is open.
  [[nodiscard]] static std::expected<DatDatabase, DatError> open(
      std::unique_ptr<const BlockSource> source, const OpenOptions& options);

  const DatHeader& header() const { return header_; }
  /// Every directory entry by file ID; its iteration order carries no meaning.
  const std::unordered_map<std::uint32_t, DatFileEntry>& files() const { return files_; }

  /// The bytes of stored file `id`, decompressed when its entry is marked compressed.
  /// Errors: NotFound when no entry has `id`; otherwise those of read_file_data().
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, DatError> get_file(std::uint32_t id) const;

  /// Stored size, compression and size once read of file `id`, reading at most its first four
  /// stored bytes. Errors: NotFound; those of read_file_data() for a compressed file.
  [[nodiscard]] std::expected<FileStat, DatError> stat(std::uint32_t id) const;

  /// get_file() and stat() of file `id` from one read of its stored bytes. Errors: get_file()'s.
  [[nodiscard]] std::expected<StatedFile, DatError> get_file_and_stat(std::uint32_t id) const;

  /// get_file(), except that a compressed file that decompresses to fewer bytes than it declares
  /// fails with DecompressionFailed(id) instead of being passed on short.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, DatError> get_file_strict(
      std::uint32_t id) const;

  /// Every file ID of the directory, ascending.
  [[nodiscard]] std::vector<std::uint32_t> sorted_ids() const;

  /// Follows the block chain from `offset` and returns exactly `size` payload bytes.
  /// Errors: Io UnexpectedEof ("failed to fill whole buffer") when `size` exceeds the archive or
  /// the chain runs past its end; Io with the operating system's error when a read fails;
  /// Corruption when the chain passes a block twice.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, DatError> read_file_data(
      std::uint32_t offset, std::uint32_t size) const;

 private:
  DatDatabase(DatHeader header, std::unique_ptr<const BlockSource> source, std::uint64_t length)
      : header_(std::move(header)), source_(std::move(source)), length_(length) {}

  [[nodiscard]] std::expected<void, DatError> read_directory();
  [[nodiscard]] std::expected<void, DatError> read_node(std::uint32_t offset);

  DatHeader header_;
  std::unordered_map<std::uint32_t, DatFileEntry> files_;
  std::unique_ptr<const BlockSource> source_;
  std::uint64_t length_;  // the archive's length when it was opened
};

}  // namespace ferngate_dat
