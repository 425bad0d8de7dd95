/*
 * Judges whether a file can be a portal archive by reading its header and checking it against the
 * file's length on disk. check_plausible_archive measures the file, reads the raw header bytes at
 * DatHeader::kOffset and parses them, then passes them to check_header_fits. Any error that stops
 * the file from being measured, read or parsed counts as success here, so the library's own open
 * reports it.
 */
#include "commands/archive_check.hpp"

#include <array>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace ferngate_cli {

using ferngate_dat::DatHeader;

std::expected<void, std::string> check_header_fits(const DatHeader& header, std::uint64_t length) {
  // Below the minimum, a block cannot hold its link word and some payload.
  if (header.block_size < kMinPlausibleBlockSize) {
    return std::unexpected(fmt::format("not a portal archive: block size {} is smaller than {}",
                                       header.block_size, kMinPlausibleBlockSize));
  }
  if (header.block_size > length) {
    return std::unexpected(
        fmt::format("not a portal archive: block size {} is larger than the file ({} bytes)",
                    header.block_size, length));
  }
  // The header's declared size may not exceed the real length; a shorter file is reported as
  // truncated rather than as foreign.
  if (header.file_size > length) {
    return std::unexpected(fmt::format("truncated: the header says {} bytes, the file has {}",
                                       header.file_size, length));
  }
  // Offset 0 is an empty directory.
  if (header.root_offset != 0 && header.root_offset >= length) {
    return std::unexpected(fmt::format(
        "not a portal archive: the directory starts at offset {}, past the end of the file ({} "
        "bytes)",
        header.root_offset, length));
  }
  return {};
}

std::expected<void, std::string> check_plausible_archive(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t length = std::filesystem::file_size(path, error);
  // The file cannot be measured, so there is nothing to compare against.
  if (error) return {};  // not a regular file one can measure: open says why
  constexpr std::uint64_t kHeaderEnd = DatHeader::kOffset + DatHeader::kSize;
  // A file that ends before the header's last byte cannot be judged at all, so it is refused with
  // both numbers.
  if (length < kHeaderEnd) {
    return std::unexpected(fmt::format(
        "not a portal archive: the file has {} bytes, too few for a header ending at byte {}",
        length, kHeaderEnd));
  }
  std::ifstream in(path, std::ios::binary);
  std::array<std::uint8_t, DatHeader::kSize> raw{};
  in.seekg(static_cast<std::streamoff>(DatHeader::kOffset));
  // A failed seek or short read is not judged here; it returns success and leaves the error to
  // open.
  if (!in.read(reinterpret_cast<char*>(raw.data()), raw.size())) return {};  // open says why
  const auto header = DatHeader::read(raw);
  // A header that cannot be parsed also passes through, for open to reject.
  if (!header) return {};
  return check_header_fits(*header, length);
}

}  // namespace ferngate_cli
