// Files written whole or not at all: the bytes go to a temporary file in the destination's
// directory, which is renamed over the destination once it is complete. A reader, an interrupt
// or a failure never leaves a partial file under the final name.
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

/// Writes `bytes` to `path` through a PendingFile.
[[nodiscard]] std::expected<void, OutputError> write_file_atomically(
    const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace ferngate_cli
