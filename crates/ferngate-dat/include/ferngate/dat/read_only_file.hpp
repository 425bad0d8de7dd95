// The archive file opened read-only, behind the positioned-read interface the reader uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>

#include <ferngate/dat/error.hpp>

namespace ferngate_dat {

/// Positioned reads: each fills a whole buffer from an absolute offset without moving any shared
/// file position, so reads need no lock and may come in any order.
class FileExtPolyfill {
 public:
  virtual ~FileExtPolyfill() = default;

  /// Fills all of `buf` from absolute `offset`. Fails with an UnexpectedEof error, "failed to fill
  /// whole buffer", when the file ends first; an interrupted read is repeated.
  [[nodiscard]] virtual std::expected<void, IoError> read_exact_at_compat(
      std::span<std::uint8_t> buf, std::uint64_t offset) const = 0;
};

/// An archive file opened read-only; closed when dropped.
class ReadOnlyFile final : public FileExtPolyfill {
 public:
  /// Opens `path` with O_RDONLY | O_CLOEXEC; the error is the operating system's.
  [[nodiscard]] static std::expected<ReadOnlyFile, IoError> open(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() override;

  [[nodiscard]] std::expected<void, IoError> read_exact_at_compat(
      std::span<std::uint8_t> buf, std::uint64_t offset) const override;

  /// Reads from `offset` until `buf` is full or the file ends; returns how many bytes arrived.
  /// Errors: the operating system's; an interrupted read is repeated.
  [[nodiscard]] std::expected<std::size_t, IoError> read_at_most(std::span<std::uint8_t> buf,
                                                                 std::uint64_t offset) const;

  /// Reads consecutive bytes from `offset` into `pieces`, filling each piece in turn, until all are
  /// full or the file ends; returns how many bytes arrived. One positioned read serves up to
  /// kMaxPieces pieces, so a run of blocks lands in its places at the cost of one read.
  /// Errors: the operating system's.
  [[nodiscard]] std::expected<std::size_t, IoError> read_scattered_at_most(
      std::span<const std::span<std::uint8_t>> pieces, std::uint64_t offset) const;

  /// The most pieces that one scattered read takes in one system call.
  static constexpr std::size_t kMaxPieces = 1024;

  /// Sets the file position to `offset`. Errors: the operating system's, e.g. where the file has
  /// no positions (a pipe).
  [[nodiscard]] std::expected<void, IoError> seek(std::uint64_t offset) const;

  /// The file's current length in bytes (for a block device, the device's size). Errors: the
  /// operating system's.
  [[nodiscard]] std::expected<std::uint64_t, IoError> length() const;

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace ferngate_dat
