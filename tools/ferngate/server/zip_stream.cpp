/*
 * Builds the zip bytes lazily for ZipStream. read copies from the pending_ buffer and calls refill
 * once the buffer is used up. Each refill asks next_ for one entry and writes its local header and
 * stored bytes, recording the entry's name, CRC, size and offset in written_. When next_ returns
 * nullopt, refill writes the central directory and the end records from that list, then frees it.
 * Every refill after that leaves pending_ empty, so read returns 0.
 */
#include "zip_stream.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <libdeflate.h>

namespace ferngate_cli {

namespace {

// Bit 11 of the general-purpose flags marks the names as UTF-8.
constexpr std::uint16_t kUtf8Names = 0x0800;
constexpr std::uint16_t kVersion = 20;       // stored entries
constexpr std::uint16_t kVersionZip64 = 45;  // with Zip64 records
// DOS date bits: month 1 shifted left 5 (0x20), plus day 1, with a year offset of 0.
constexpr std::uint16_t kDosDate = 0x21;     // 1980-01-01: the entries carry no time of their own
constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint16_t kMax16 = std::numeric_limits<std::uint16_t>::max();

// Little-endian fields, as every zip record has them.
void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value & kMax32));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace

// A call returns at most what is left of the current piece, so it can return fewer than `max`
// bytes before the end. Only 0 means the end, because a local header alone is 30 bytes and is
// never empty.
std::size_t ZipStream::read(char* out, std::size_t max) {
  if (pending_at_ == pending_.size()) refill();
  const std::size_t count = std::min(max, pending_.size() - pending_at_);
  std::memcpy(out, pending_.data() + pending_at_, count);
  pending_at_ += count;
  return count;
}

void ZipStream::refill() {
  pending_.clear();
  pending_at_ = 0;
  if (directory_written_) return;
  if (std::optional<Entry> entry = next_()) {
    // Entries are made in memory, so one never passes 4 GiB; only offsets may.
    const auto size = static_cast<std::uint32_t>(entry->bytes.size());
    const std::uint32_t crc = libdeflate_crc32(0, entry->bytes.data(), entry->bytes.size());
    put32(pending_, 0x04034b50);
    put16(pending_, kVersion);
    put16(pending_, kUtf8Names);
    put16(pending_, 0);  // stored
    put16(pending_, 0);  // time
    put16(pending_, kDosDate);
    put32(pending_, crc);
    // The compressed and uncompressed sizes are equal because the method is 0 (stored).
    put32(pending_, size);
    put32(pending_, size);
    put16(pending_, static_cast<std::uint16_t>(entry->name.size()));
    put16(pending_, 0);
    pending_ += entry->name;
    pending_ += entry->bytes;
    // The offset is taken before this entry's length is added, so it points at the local header. A
    // first entry with a 10-byte name and 100 bytes sits at 0, and the next one at 30 + 10 + 100 =
    // 140.
    written_.push_back({std::move(entry->name), crc, size, offset_});
    offset_ += pending_.size();
    return;
  }
  // The central directory, then the end records.
  const std::uint64_t directory_offset = offset_;
  for (const Written& entry : written_) {
    // An offset of 2^32-1 or more does not fit the 32-bit field. That field then holds all ones,
    // and a Zip64 extra field (tag 1, length 8) carries the real offset; 12 is its 4-byte header
    // plus 8.
    const bool far = entry.offset >= kMax32;
    put32(pending_, 0x02014b50);
    put16(pending_, kVersionZip64);
    put16(pending_, far ? kVersionZip64 : kVersion);
    put16(pending_, kUtf8Names);
    put16(pending_, 0);
    put16(pending_, 0);
    put16(pending_, kDosDate);
    put32(pending_, entry.crc);
    put32(pending_, entry.size);
    put32(pending_, entry.size);
    put16(pending_, static_cast<std::uint16_t>(entry.name.size()));
    put16(pending_, far ? 12 : 0);  // the Zip64 field with the offset
    put16(pending_, 0);             // comment
    put16(pending_, 0);             // disk
    put16(pending_, 0);             // internal attributes
    put32(pending_, 0);             // external attributes
    put32(pending_, far ? kMax32 : static_cast<std::uint32_t>(entry.offset));
    pending_ += entry.name;
    if (far) {
      put16(pending_, 0x0001);
      put16(pending_, 8);
      put64(pending_, entry.offset);
    }
  }
  const std::uint64_t directory_size = pending_.size();
  const std::uint64_t count = written_.size();
  // 70,000 entries, for example, overflow the 16-bit count and call for the Zip64 end record and
  // its locator.
  const bool zip64 = count >= kMax16 || directory_offset >= kMax32 || directory_size >= kMax32;
  if (zip64) {
    const std::uint64_t record_offset = directory_offset + directory_size;
    put32(pending_, 0x06064b50);
    // 44 is the record's remaining fields: 2+2+4+4+8+8+8+8.
    put64(pending_, 44);  // the rest of this record
    put16(pending_, kVersionZip64);
    put16(pending_, kVersionZip64);
    put32(pending_, 0);
    put32(pending_, 0);
    put64(pending_, count);
    put64(pending_, count);
    put64(pending_, directory_size);
    put64(pending_, directory_offset);
    // The locator says disk 0, where the Zip64 record starts, and one disk in total.
    put32(pending_, 0x07064b50);  // where that record is
    put32(pending_, 0);
    put64(pending_, record_offset);
    put32(pending_, 1);
  }
  put32(pending_, 0x06054b50);
  put16(pending_, 0);
  put16(pending_, 0);
  // All-ones fields in the classic end record tell readers to take these values from the Zip64
  // record.
  put16(pending_, zip64 ? kMax16 : static_cast<std::uint16_t>(count));
  put16(pending_, zip64 ? kMax16 : static_cast<std::uint16_t>(count));
  put32(pending_, zip64 ? kMax32 : static_cast<std::uint32_t>(directory_size));
  put32(pending_, zip64 ? kMax32 : static_cast<std::uint32_t>(directory_offset));
  put16(pending_, 0);
  written_.clear();
  written_.shrink_to_fit();
  directory_written_ = true;
}

}  // namespace ferngate_cli
