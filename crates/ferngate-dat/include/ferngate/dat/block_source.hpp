// Where an archive's bytes come from. The chain walk asks its source, block after block, for the
// block's link word and then for the payload bytes it takes from that block. How the source gets
// them (reads ahead in one file, or copies from memory) is its own affair; what it answers is
// what an exact read of each link word and each payload would answer, errors included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include <ferngate/dat/error.hpp>
#include <ferngate/dat/read_only_file.hpp>

namespace ferngate_dat {

/// The reads of one chain walk (the library's own; see DatDatabase::read_file_data).
class ChainReads;

/// An archive's bytes. Every call is const and keeps no state between calls, so one source
/// serves any number of walks at once, from any threads.
class BlockSource {
 public:
  virtual ~BlockSource() = default;

  /// Reads from `offset` until `buf` is full or the archive ends; how many bytes arrived. Fails
  /// with the operating system's error.
  [[nodiscard]] virtual std::expected<std::size_t, IoError> read_at_most(
      std::span<std::uint8_t> buf, std::uint64_t offset) const = 0;

  /// The archive's length in bytes, as it is now. Fails with the operating system's error.
  [[nodiscard]] virtual std::expected<std::uint64_t, IoError> length() const = 0;

 private:
  friend class DatDatabase;

  /// The reads of one chain walk into `out`, over blocks of `block_size` (> 4) bytes. By
  /// default two exact reads per block through read_at_most(); a source that can do better
  /// (read several blocks at once) gives its own.
  [[nodiscard]] virtual std::unique_ptr<ChainReads> start_chain(std::span<std::uint8_t> out,
                                                                std::uint32_t block_size) const;
};

/// An archive held in memory: each answer is a copy, and reading past the end fails as a short
/// read does.
class MemoryBlockSource final : public BlockSource {
 public:
  explicit MemoryBlockSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  [[nodiscard]] std::expected<std::size_t, IoError> read_at_most(
      std::span<std::uint8_t> buf, std::uint64_t offset) const override;
  [[nodiscard]] std::expected<std::uint64_t, IoError> length() const override;

 private:
  std::vector<std::uint8_t> bytes_;
};

/// An archive file, read with positioned reads. A chain's blocks are most often adjacent or
/// close together, so its reads fetch runs of blocks and regions around them at once, falling
/// back to two exact reads per block after an operating system error (file_block_source.cpp).
class FileBlockSource final : public BlockSource {
 public:
  explicit FileBlockSource(ReadOnlyFile file) : file_(std::move(file)) {}

  [[nodiscard]] std::expected<std::size_t, IoError> read_at_most(
      std::span<std::uint8_t> buf, std::uint64_t offset) const override;
  [[nodiscard]] std::expected<std::uint64_t, IoError> length() const override;

 private:
  [[nodiscard]] std::unique_ptr<ChainReads> start_chain(std::span<std::uint8_t> out,
                                                        std::uint32_t block_size) const override;

  ReadOnlyFile file_;
};

}  // namespace ferngate_dat
