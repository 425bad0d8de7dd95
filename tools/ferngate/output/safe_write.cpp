#include "output/safe_write.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferngate_cli {

namespace {

// Distinguishes the temporaries of one process, whichever thread makes them.
std::atomic<std::uint64_t> temporary_count{0};

// Links followed before a chain is taken for a loop, as the kernel does.
constexpr int kMaxLinks = 40;

std::string error_text(int code) { return std::generic_category().message(code); }

OutputError cannot_write(const std::filesystem::path& path, int code) {
  return fmt::format("cannot write {}: {}", path.string(), error_text(code));
}

// Where the bytes for a path go.
struct Destination {
  std::filesystem::path path;
  /// True for a regular file or nothing: written through a temporary renamed over `path`. False
  /// for anything else, which is written straight through.
  bool replaceable = true;
};

// `path` itself when it is (or its links lead to) something other than a regular file or
// nothing; else the end of its chain of links, followed by hand so that the rename replaces the
// target and not the link. /proc/self/fd links name pipes and terminals in forms that are not
// paths: the first stat, which follows them as open would, catches those.
std::expected<Destination, int> resolve(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(status.st_mode)) return Destination{path, false};
  } else if (errno != ENOENT) {
    return std::unexpected(errno);
  }
  std::filesystem::path target = path;
  for (int links = 0;; ++links) {
    struct stat link {};
    if (::lstat(target.c_str(), &link) != 0) {
      if (errno == ENOENT) return Destination{target, true};
      return std::unexpected(errno);
    }
    if (!S_ISLNK(link.st_mode)) return Destination{target, true};
    if (links == kMaxLinks) return std::unexpected(ELOOP);
    std::error_code error;
    const std::filesystem::path next = std::filesystem::read_symlink(target, error);
    if (error) return std::unexpected(error.value());
    // /dev/stdout and its kind lead into /proc/<pid>/fd/: a file a process holds open, written
    // where it stands, as the shell's redirection made it.
    if (next.string().starts_with("/proc/") && next.string().find("/fd/") != std::string::npos) {
      return Destination{path, false};
    }
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
}

std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, OutputError> write_straight_through(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);  // NOLINT
  if (fd < 0) return std::unexpected(cannot_write(path, errno));
  auto written = write_all(fd, bytes);
  const int closed = ::close(fd);
  if (!written) return std::unexpected(cannot_write(path, written.error()));
  if (closed != 0) return std::unexpected(cannot_write(path, errno));
  return {};
}

// The process ID in a temporary's name ".<name>.<pid>-<n>.tmp", or 0 when it is not one.
pid_t temporary_owner(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return 0;
  name.remove_suffix(4);
  const std::size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) return 0;
  const std::string_view tag = name.substr(dot + 1);
  const std::size_t dash = tag.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == tag.size()) return 0;
  const auto digits = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; });
  };
  if (!digits(tag.substr(0, dash)) || !digits(tag.substr(dash + 1))) return 0;
  const std::string owner(tag.substr(0, dash));
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(owner.data(), owner.data() + owner.size(), pid);
  if (error != std::errc{}) return 0;
  return pid;
}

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
    if (errno != EEXIST) return std::unexpected(cannot_write(destination, errno));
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

OutputError PendingFile::error(int code) const { return cannot_write(destination_, code); }

std::expected<void, OutputError> PendingFile::write(std::span<const std::uint8_t> bytes) {
  if (auto written = write_all(fd_, bytes); !written) {
    return std::unexpected(error(written.error()));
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

std::expected<void, OutputError> write_output_file(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> bytes) {
  const auto destination = resolve(path);
  if (!destination) return std::unexpected(cannot_write(path, destination.error()));
  if (!destination->replaceable) return write_straight_through(path, bytes);
  // A link's target is named in the errors from here: that is the file that could not be written.
  auto file = PendingFile::create(destination->path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

std::expected<void, OutputError> check_output_location(const std::filesystem::path& path) {
  const auto destination = resolve(path);
  if (!destination) return std::unexpected(cannot_write(path, destination.error()));
  if (!destination->replaceable) {
    if (::access(path.c_str(), W_OK) != 0) return std::unexpected(cannot_write(path, errno));
    return {};
  }
  std::filesystem::path directory = destination->path.parent_path();
  if (directory.empty()) directory = ".";
  struct stat status {};
  if (::stat(directory.c_str(), &status) != 0) return std::unexpected(cannot_write(path, errno));
  if (!S_ISDIR(status.st_mode)) return std::unexpected(cannot_write(path, ENOTDIR));
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    return std::unexpected(cannot_write(path, errno));
  }
  return {};
}

void remove_stale_temporaries(const std::filesystem::path& directory) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    const pid_t owner = temporary_owner(it->path().filename().string());
    if (owner <= 0 || owner == ::getpid()) continue;
    // ESRCH: no such process. EPERM means one runs under that ID: its files stay.
    if (::kill(owner, 0) != 0 && errno == ESRCH) {
      static_cast<void>(::unlink(it->path().c_str()));
    }
  }
}

}  // namespace ferngate_cli
