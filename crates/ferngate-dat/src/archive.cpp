#include <ferngate/dat/archive.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include <ferngate/dat/little_endian.hpp>
#include <ferngate/dat/lzss.hpp>

#include "chain_reads.hpp"
#include "visited_blocks.hpp"

namespace ferngate_dat {

namespace {

struct U32Field {
  FieldTag tag;
  std::uint32_t DatHeader::*member;
};

// The header's fields in their stored order; `version_string` and `version_minor` close it.
constexpr U32Field kHeaderFields[] = {
    {FieldTag{"DatHeader", "magic"}, &DatHeader::magic},
    {FieldTag{"DatHeader", "block_size"}, &DatHeader::block_size},
    {FieldTag{"DatHeader", "file_size"}, &DatHeader::file_size},
    {FieldTag{"DatHeader", "dataset"}, &DatHeader::dataset},
    {FieldTag{"DatHeader", "subset"}, &DatHeader::subset},
    {FieldTag{"DatHeader", "free_head"}, &DatHeader::free_head},
    {FieldTag{"DatHeader", "free_tail"}, &DatHeader::free_tail},
    {FieldTag{"DatHeader", "free_count"}, &DatHeader::free_count},
    {FieldTag{"DatHeader", "root_offset"}, &DatHeader::root_offset},
    {FieldTag{"DatHeader", "new_lru"}, &DatHeader::new_lru},
    {FieldTag{"DatHeader", "old_lru"}, &DatHeader::old_lru},
    {FieldTag{"DatHeader", "use_lru"}, &DatHeader::use_lru},
    {FieldTag{"DatHeader", "master_map_id"}, &DatHeader::master_map_id},
    {FieldTag{"DatHeader", "engine_version"}, &DatHeader::engine_version},
    {FieldTag{"DatHeader", "game_version"}, &DatHeader::game_version},
};
constexpr FieldTag kVersionString{"DatHeader", "version_string"};
constexpr FieldTag kVersionMinor{"DatHeader", "version_minor"};

struct EntryField {
  FieldTag tag;
  std::uint32_t DatFileEntry::*member;
};

constexpr EntryField kEntryFields[] = {
    {FieldTag{"DatFileEntry", "bit_flags"}, &DatFileEntry::bit_flags},
    {FieldTag{"DatFileEntry", "id"}, &DatFileEntry::id},
    {FieldTag{"DatFileEntry", "offset"}, &DatFileEntry::offset},
    {FieldTag{"DatFileEntry", "size"}, &DatFileEntry::size},
    {FieldTag{"DatFileEntry", "timestamp"}, &DatFileEntry::timestamp},
    {FieldTag{"DatFileEntry", "version"}, &DatFileEntry::version},
};

// What file `id`'s directory entry and the start of its stored bytes say of it: `head` holds at
// least its first four bytes when it is compressed and has four or more.
FileStat stat_of(std::uint32_t id, const DatFileEntry& entry, std::span<const std::uint8_t> head) {
  FileStat stat{
      .id = id, .stored_size = entry.size, .compressed = entry.is_compressed(), .size = entry.size};
  // A compressed file starts with the little-endian size it decompresses to (see lzss.hpp).
  if (entry.is_compressed() && head.size() >= 4) stat.size = load_u32_le(head.data());
  return stat;
}

}  // namespace

std::expected<DatHeader, BinReadError> DatHeader::read(std::span<const std::uint8_t> bytes) {
  ByteReader reader(bytes);
  DatHeader header;
  for (const auto& field : kHeaderFields) {
    auto value = reader.u32(field.tag);
    if (!value) return std::unexpected(std::move(value.error()));
    header.*field.member = *value;
  }
  auto version_string = reader.bytes(16, kVersionString);
  if (!version_string) return std::unexpected(std::move(version_string.error()));
  header.version_string.assign(version_string->begin(), version_string->end());
  auto version_minor = reader.u32(kVersionMinor);
  if (!version_minor) return std::unexpected(std::move(version_minor.error()));
  header.version_minor = *version_minor;
  return header;
}

std::expected<DatFileEntry, BinReadError> DatFileEntry::read(ByteReader& reader) {
  DatFileEntry entry;
  for (const auto& field : kEntryFields) {
    auto value = reader.u32(field.tag);
    if (!value) return std::unexpected(std::move(value.error()));
    entry.*field.member = *value;
  }
  return entry;
}

std::expected<void, DatError> check_header_fits(const DatHeader& header, std::uint64_t length) {
  if (header.block_size < kMinPlausibleBlockSize) {
    return std::unexpected(DatError::invalid_magic(fmt::format(
        "block size {} is smaller than {}", header.block_size, kMinPlausibleBlockSize)));
  }
  if (header.block_size > length) {
    return std::unexpected(DatError::invalid_magic(fmt::format(
        "block size {} is larger than the file ({} bytes)", header.block_size, length)));
  }
  if (header.file_size > length) {
    return std::unexpected(DatError::invalid_magic(
        fmt::format("the header says {} bytes, the file has only {}", header.file_size, length)));
  }
  // Offset 0 is an empty directory.
  if (header.root_offset != 0 && header.root_offset >= length) {
    return std::unexpected(DatError::invalid_magic(
        fmt::format("the directory starts at offset {}, past the end of the file ({} bytes)",
                    header.root_offset, length)));
  }
  return {};
}

std::expected<DatDatabase, DatError> DatDatabase::open(const std::filesystem::path& path) {
  return open(path, OpenOptions{});
}

std::expected<DatDatabase, DatError> DatDatabase::open(const std::filesystem::path& path,
                                                       const OpenOptions& options) {
  if (options.check_plausible) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      return std::unexpected(DatError::path_error(path, IoError::os(EISDIR)));
    }
  }
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::unexpected(DatError::path_error(path, file.error()));
  // The header is read with positioned reads, but an archive without positions (a pipe) fails
  // here, as an I/O error, rather than as a header field that cannot be read.
  if (auto at_header = file->seek(DatHeader::kOffset); !at_header) {
    return std::unexpected(DatError(at_header.error()));
  }
  return open(std::make_unique<FileBlockSource>(std::move(*file)), options);
}

std::expected<DatDatabase, DatError> DatDatabase::open(std::unique_ptr<const BlockSource> source) {
  return open(std::move(source), OpenOptions{});
}

std::expected<DatDatabase, DatError> DatDatabase::open(std::unique_ptr<const BlockSource> source,
                                                       const OpenOptions& options) {
  std::array<std::uint8_t, DatHeader::kSize> raw{};
  auto got = source->read_at_most(raw, DatHeader::kOffset);
  if (!got) {
    return std::unexpected(BinReadError::in_field(got.error(), kHeaderFields[0].tag));
  }
  // The plausibility check measures the file once the header has been asked for, so that a
  // file too short for a header says so rather than naming the first field it lacks.
  std::uint64_t checked_length = 0;
  if (options.check_plausible) {
    auto length = source->length();
    if (!length) return std::unexpected(DatError(length.error()));
    constexpr std::uint64_t kHeaderEnd = DatHeader::kOffset + DatHeader::kSize;
    if (*length < kHeaderEnd) {
      return std::unexpected(DatError::invalid_magic(fmt::format(
          "the file has {} bytes, too few for a header ending at byte {}", *length, kHeaderEnd)));
    }
    checked_length = *length;
  }
  auto header = DatHeader::read(std::span(raw).first(*got));
  if (!header) return std::unexpected(std::move(header.error()));
  if (options.check_plausible) {
    if (auto fits = check_header_fits(*header, checked_length); !fits) {
      return std::unexpected(std::move(fits.error()));
    }
  }

  // A block holds its 4-byte link word and then its payload; without payload no chain can end.
  if (header->block_size <= 4) {
    return std::unexpected(DatError::corruption(
        fmt::format("block_size {} leaves no room for block payload", header->block_size)));
  }
  auto length = source->length();
  if (!length) return std::unexpected(DatError(length.error()));

  DatDatabase database(std::move(*header), std::move(source), *length);
  if (auto loaded = database.read_directory(); !loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  return database;
}

std::expected<void, DatError> DatDatabase::read_directory() {
  return read_node(header_.root_offset);
}

// Loads the node at `offset` and its subtrees in pre-order: a node's own entries in slot order,
// then its children's subtrees from first to last. An explicit stack keeps deep trees off the call
// stack, and a node reached twice means the branches loop, which no well-formed directory does.
std::expected<void, DatError> DatDatabase::read_node(std::uint32_t offset) {
  std::vector<std::uint32_t> pending;
  if (offset != 0) pending.push_back(offset);
  std::unordered_set<std::uint32_t> seen;

  while (!pending.empty()) {
    const std::uint32_t node_offset = pending.back();
    pending.pop_back();
    if (!seen.insert(node_offset).second) {
      return std::unexpected(DatError::corruption(
          fmt::format("directory node at offset 0x{:08X} is reached twice", node_offset)));
    }

    auto node = read_file_data(node_offset, DatDirectoryNode::kSize);
    if (!node) return std::unexpected(std::move(node.error()).in_directory_node(node_offset));
    const std::uint8_t* bytes = node->data();
    const std::uint32_t entry_count = load_u32_le(bytes + DatDirectoryNode::kBranchCount * 4);

    ByteReader entries(
        std::span<const std::uint8_t>(*node).subspan(DatDirectoryNode::kEntriesOffset));
    for (std::uint32_t i = 0; i < entry_count; ++i) {
      auto entry = DatFileEntry::read(entries);
      if (!entry) {
        return std::unexpected(DatError(std::move(entry.error())).in_directory_node(node_offset));
      }
      files_.insert_or_assign(entry->id, *entry);
    }

    if (load_u32_le(bytes) == 0) continue;  // a leaf: its other branches are never looked at
    const std::size_t branch_count =
        std::min<std::size_t>(std::size_t{entry_count} + 1, DatDirectoryNode::kBranchCount);
    for (std::size_t i = branch_count; i-- > 0;) {
      const std::uint32_t child = load_u32_le(bytes + i * 4);
      if (child != 0) pending.push_back(child);
    }
  }
  return {};
}

// The chain walk as the format describes it: from the block at `offset`, each block's link word
// names the next block and its payload gives the next block_size - 4 bytes of the file, until
// `size` bytes are there; the last block, whose link is 0, gives all the bytes still missing.
std::expected<std::vector<std::uint8_t>, DatError> DatDatabase::read_file_data(
    std::uint32_t offset, std::uint32_t size) const {
  if (size == 0) return std::vector<std::uint8_t>{};
  // The blocks of an archive do not overlap, so no file stores more bytes than the archive
  // holds; refusing a larger size here keeps a hostile size from allocating gigabytes first (a
  // chain of overlapping blocks that could supply them is refused with it). The length is asked
  // again before refusing, in case the archive has grown since it was opened.
  if (size > length_) {
    const auto length_now = source_->length();
    if (!length_now || size > *length_now) return std::unexpected(DatError(IoError::short_read()));
  }

  std::vector<std::uint8_t> buffer(size);
  const auto reads = source_->start_chain(buffer, header_.block_size);
  const std::size_t block_data_size = header_.block_size - 4;
  detail::VisitedBlocks visited(length_);  // link words and `offset` are 32-bit
  std::uint64_t block = offset;
  for (std::size_t done = 0; done < size;) {
    const auto next = reads->link(block, done);
    if (!next) return std::unexpected(DatError(next.error()));
    const std::size_t take =
        *next == 0 ? size - done : std::min<std::size_t>(size - done, block_data_size);
    if (auto payload = reads->payload(block, done, take); !payload) {
      return std::unexpected(DatError(payload.error()));
    }
    visited.add(static_cast<std::uint32_t>(block));
    done += take;
    block = *next;
  }

  // Each block gives payload, so the walk above always ends; a chain that passes the same block
  // twice is a loop, though, and its bytes are not the file's.
  if (const auto again = visited.passed_twice()) {
    return std::unexpected(DatError::corruption(fmt::format(
        "block chain from offset 0x{:08X} passes the block at 0x{:08X} twice", offset, *again)));
  }
  return buffer;
}

std::expected<FileStat, DatError> DatDatabase::stat(std::uint32_t id) const {
  const auto found = files_.find(id);
  if (found == files_.end()) return std::unexpected(DatError::not_found(id));
  const DatFileEntry& entry = found->second;
  if (!entry.is_compressed() || entry.size < 4) return stat_of(id, entry, {});
  auto head = read_file_data(entry.offset, 4);
  if (!head) return std::unexpected(std::move(head.error()));
  return stat_of(id, entry, *head);
}

std::expected<std::vector<std::uint8_t>, DatError> DatDatabase::get_file_strict(
    std::uint32_t id) const {
  auto file = get_file_and_stat(id);
  if (!file) return std::unexpected(std::move(file.error()));
  // stat().size is what a compressed file declares; a file passed on as stored meets it.
  if (file->bytes.size() < file->stat.size) {
    return std::unexpected(DatError::decompression_failed(id));
  }
  return std::move(file->bytes);
}

std::vector<std::uint32_t> DatDatabase::sorted_ids() const {
  std::vector<std::uint32_t> ids;
  ids.reserve(files_.size());
  for (const auto& [id, entry] : files_) ids.push_back(id);
  std::ranges::sort(ids);
  return ids;
}

std::expected<std::vector<std::uint8_t>, DatError> DatDatabase::get_file(std::uint32_t id) const {
  auto file = get_file_and_stat(id);
  if (!file) return std::unexpected(std::move(file.error()));
  return std::move(file->bytes);
}

std::expected<StatedFile, DatError> DatDatabase::get_file_and_stat(std::uint32_t id) const {
  const auto found = files_.find(id);
  if (found == files_.end()) return std::unexpected(DatError::not_found(id));
  const DatFileEntry& entry = found->second;
  auto stored = read_file_data(entry.offset, entry.size);
  if (!stored) return std::unexpected(std::move(stored.error()));
  StatedFile file{.stat = stat_of(id, entry, *stored)};
  file.bytes = entry.is_compressed() ? decompress_lrs(*stored) : std::move(*stored);
  return file;
}

}  // namespace ferngate_dat
