#include "output/safe_write.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace ferngate_cli {

namespace {

// Distinguishes the temporaries of one process, whichever thread makes them.
std::atomic<std::uint64_t> temporary_count{0};

std::string error_text(int code) { return std::generic_category().message(code); }

}  // namespace

std::expected<PendingFile, OutputError> PendingFile::create(
    const std::filesystem::path& destination) {
  const std::filesystem::path directory = destination.parent_path();
  for (;;) {
    const std::filesystem::path temporary =
        directory / fmt::format(".{}.{}-{}.tmp", destination.filename().string(), ::getpid(),
                                temporary_count.fetch_add(1));
    // O_EXCL: a leftover of an earlier run with the same process ID is never reused.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);  // NOLINT
    if (fd >= 0) return PendingFile(destination, temporary, fd);
    if (errno != EEXIST) {
      return std::unexpected(
          fmt::format("cannot write {}: {}", destination.string(), error_text(errno)));
    }
  }
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      committed_(other.committed_) {
  other.fd_ = -1;
  other.committed_ = true;
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) static_cast<void>(::close(fd_));
  if (!committed_) static_cast<void>(::unlink(temporary_.c_str()));
}

OutputError PendingFile::error(int code) const {
  return fmt::format("cannot write {}: {}", destination_.string(), error_text(code));
}

std::expected<void, OutputError> PendingFile::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, OutputError> PendingFile::commit() {
  // close reports the deferred write errors of some file systems (NFS, a full quota).
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return std::unexpected(error(errno));
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    return std::unexpected(error(errno));
  }
  committed_ = true;
  return {};
}

std::expected<void, OutputError> write_file_atomically(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes) {
  auto file = PendingFile::create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace ferngate_cli
