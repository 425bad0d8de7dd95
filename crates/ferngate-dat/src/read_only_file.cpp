/*
 * Owns a descriptor opened read-only and close-on-exec. Move assignment closes its own descriptor
 * and takes the other's, leaving -1 behind, and the destructor closes any descriptor of 0 or more.
 * The reads use pread and preadv at explicit offsets and ignore the file position. Only seek, and
 * length for a block device, move that position. Both read_at_most and read_scattered_at_most loop
 * until their buffers are full, the file ends, or an error other than EINTR occurs.
 * read_exact_at_compat turns a short count into short_read.
 */
#include <ferngate/dat/read_only_file.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace ferngate_dat {

std::expected<ReadOnlyFile, IoError> ReadOnlyFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::os(errno));
  return ReadOnlyFile(fd);
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, IoError> ReadOnlyFile::read_at_most(std::span<std::uint8_t> buf,
                                                               std::uint64_t offset) const {
  std::size_t done = 0;
  // An empty buffer returns 0 without a system call.
  while (done < buf.size()) {
    const ssize_t got =
        ::pread(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::os(errno));
    }
    // End of file: the count so far is returned, possibly less than buf.size(), and it is not an
    // error.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::expected<std::size_t, IoError> ReadOnlyFile::read_scattered_at_most(
    std::span<const std::span<std::uint8_t>> pieces, std::uint64_t offset) const {
  std::size_t done = 0;
  while (!pieces.empty()) {
    std::array<iovec, kMaxPieces> vectors;
    // At most kMaxPieces pieces go to one preadv; the rest follow in later batches at offset +
    // done.
    const std::size_t count = std::min(pieces.size(), kMaxPieces);
    std::size_t wanted = 0;
    for (std::size_t i = 0; i < count; ++i) {
      vectors[i] = iovec{pieces[i].data(), pieces[i].size()};
      wanted += pieces[i].size();
    }
    // Offsets past what off_t can address hold no bytes of this file.
    if (offset + done > static_cast<std::uint64_t>(INT64_MAX) - wanted) return done;
    std::size_t first = 0;  // the first vector not yet full
    while (true) {
      while (first < count && vectors[first].iov_len == 0) ++first;
      if (first == count) break;
      const ssize_t got = ::preadv(fd_, vectors.data() + first, static_cast<int>(count - first),
                                   static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::os(errno));
      }
      // End of file mid-batch returns the total read; the remaining pieces keep their old
      // contents.
      if (got == 0) return done;
      done += static_cast<std::size_t>(got);
      // Skip the vectors this read filled and trim the one it filled in part.
      auto left = static_cast<std::size_t>(got);
      while (first < count && left >= vectors[first].iov_len) left -= vectors[first++].iov_len;
      // With vectors of 4 and 6 bytes and got = 7, the first is skipped (left 3) and the second
      // resumes 3 bytes in with 3 to go.
      if (left > 0) {
        vectors[first].iov_base = static_cast<std::uint8_t*>(vectors[first].iov_base) + left;
        vectors[first].iov_len -= left;
      }
    }
    // Reached only once every vector of the batch is full, so the next batch continues right after
    // it.
    pieces = pieces.subspan(count);
  }
  return done;
}

std::expected<void, IoError> ReadOnlyFile::read_exact_at_compat(std::span<std::uint8_t> buf,
                                                                std::uint64_t offset) const {
  // Offsets past what off_t can address hold no bytes of this file.
  if (offset > static_cast<std::uint64_t>(INT64_MAX) - buf.size()) {
    return std::unexpected(IoError::short_read());
  }
  auto got = read_at_most(buf, offset);
  if (!got) return std::unexpected(got.error());
  // A short count up to the file's end becomes short_read, even though the bytes before it were
  // written into buf.
  if (*got < buf.size()) return std::unexpected(IoError::short_read());
  return {};
}

std::expected<void, IoError> ReadOnlyFile::seek(std::uint64_t offset) const {
  // A value above INT64_MAX cannot be an off_t, so it fails with EINVAL before lseek.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(IoError::os(EINVAL));
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return std::unexpected(IoError::os(errno));
  }
  return {};
}

std::expected<std::uint64_t, IoError> ReadOnlyFile::length() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(IoError::os(errno));
  // Regular files and the like take st_size directly, leaving the file position untouched.
  if (!S_ISBLK(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  // A block device reports no size through fstat; its end is where a seek to the end lands.
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return std::unexpected(IoError::os(errno));
  return static_cast<std::uint64_t>(end);
}

}  // namespace ferngate_dat
