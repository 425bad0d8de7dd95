// Output files written whole or not at all, and never at the cost of what the path names.
//
// A path that names a regular file, or nothing, is written through a temporary file in the same
// directory, renamed over it once complete: a reader, an interrupt or a failure never leaves a
// partial file under the final name. A symbolic link is followed and its target written that way
// (the link stays). Anything else a path can name (a character device such as /dev/null, a FIFO,
// /dev/stdout and the other links to a process's open files) is opened and written straight
// through: renaming over it would destroy it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace ferngate_cli {

/// Why an output file could not be written, one line naming it: "cannot write out/x.png:
/// Permission denied".
using OutputError = std::string;

/// A temporary file beside `destination`, named ".<name>.<pid>-<n>.tmp", removed on destruction
/// unless `commit` renamed it over the destination.
class PendingFile {
 public:
  /// Creates the temporary file (mode 0666 less the umask, as the destination would get).
  /// `destination` must be a regular file or nothing (see write_output_file).
  [[nodiscard]] static std::expected<PendingFile, OutputError> create(
      const std::filesystem::path& destination);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  const std::filesystem::path& destination() const { return destination_; }
  const std::filesystem::path& temporary() const { return temporary_; }

  /// Writes `bytes` at the end of the temporary file.
  [[nodiscard]] std::expected<void, OutputError> write(std::span<const std::uint8_t> bytes);
  /// Closes the temporary file and renames it over the destination.
  [[nodiscard]] std::expected<void, OutputError> commit();

 private:
  PendingFile(std::filesystem::path destination, std::filesystem::path temporary, int fd)
      : destination_(std::move(destination)), temporary_(std::move(temporary)), fd_(fd) {}
  OutputError error(int code) const;

  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

/// Writes `bytes` to `path` by the rule above.
[[nodiscard]] std::expected<void, OutputError> write_output_file(
    const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

/// Says, before any work, whether write_output_file(path, …) can succeed as far as can be told
/// without writing: the directory it would write in exists and may be written, or `path` is
/// something other than a regular file that may be opened for writing. "cannot write
/// out/x.png: No such file or directory".
[[nodiscard]] std::expected<void, OutputError> check_output_location(
    const std::filesystem::path& path);

/// Removes from `directory` the temporaries a PendingFile of another process left there (a
/// process killed while writing), when that process no longer runs. Others are left alone.
void remove_stale_temporaries(const std::filesystem::path& directory);

}  // namespace ferngate_cli
