// `ferngate cat`: one stored file's bytes, decompressed, on standard output.
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include <ferngate/dat/utils.hpp>
#include "commands/archive.hpp"
#include "commands/arguments.hpp"
#include "commands/commands.hpp"
#include "commands/error_text.hpp"

namespace ferngate_cli {

namespace {

// The size a compressed file declares: the little-endian u32 its stored bytes start with.
std::uint32_t declared_size(const std::vector<std::uint8_t>& stored) {
  return stored[0] | std::uint32_t{stored[1]} << 8 | std::uint32_t{stored[2]} << 16 |
         std::uint32_t{stored[3]} << 24;
}

}  // namespace

CommandResult run_cat(const ArchiveInput& archive, std::uint32_t id) {
  auto dat = open_archive(archive);
  if (!dat) return std::unexpected(std::move(dat.error()));
  const auto found = dat->files().find(id);
  if (found == dat->files().end()) {
    return std::unexpected(CommandError::failure(
        fmt::format("no file {} in {}", format_file_id(id), archive.path.string())));
  }
  const ferngate_dat::DatFileEntry& entry = found->second;
  auto bytes = dat->read_file_data(entry.offset, entry.size);
  if (!bytes) {
    return std::unexpected(CommandError::failure(
        fmt::format("{}: {}", format_file_id(id), error_text(bytes.error()))));
  }
  // What get_file does, with the declared size kept to compare.
  std::uint64_t declared = 0;
  if (entry.is_compressed() && bytes->size() >= 4) {
    declared = declared_size(*bytes);
    *bytes = ferngate_dat::decompress_lrs(*bytes);
  }
  if (std::fwrite(bytes->data(), 1, bytes->size(), stdout) != bytes->size() ||
      std::fflush(stdout) != 0) {
    return std::unexpected(CommandError::failure(fmt::format(
        "cannot write to standard output: {}", std::generic_category().message(errno))));
  }
  if (bytes->size() < declared) {
    return std::unexpected(CommandError::failure(
        fmt::format("{}: decompressed {} of {} bytes; the compressed data ends early",
                    format_file_id(id), bytes->size(), declared)));
  }
  return {};
}

}  // namespace ferngate_cli
