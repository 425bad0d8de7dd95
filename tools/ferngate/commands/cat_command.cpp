// `ferngate cat`: one stored file's bytes, decompressed, on standard output.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "commands/archive.hpp"
#include "commands/arguments.hpp"
#include "commands/commands.hpp"

namespace ferngate_cli {

CommandResult run_cat(const ArchiveInput& archive, std::uint32_t id) {
  auto dat = open_archive(archive);
  if (!dat) return std::unexpected(std::move(dat.error()));
  const auto found = dat->files().find(id);
  if (found == dat->files().end()) {
    return std::unexpected(CommandError::failure(
        fmt::format("no file {} in {}", format_file_id(id), archive.path.string())));
  }
  // The bytes and the size the file declares, from one read, to tell a compressed file whose
  // data ends early: what does decompress is written all the same.
  auto file = dat->get_file_and_stat(id);
  if (!file) {
    return std::unexpected(
        CommandError::failure(fmt::format("{}: {}", format_file_id(id), file.error().human())));
  }
  const std::vector<std::uint8_t>& bytes = file->bytes;
  const std::uint64_t declared = file->stat.size;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    return std::unexpected(CommandError::failure(fmt::format(
        "cannot write to standard output: {}", std::generic_category().message(errno))));
  }
  if (bytes.size() < declared) {
    return std::unexpected(CommandError::failure(
        fmt::format("{}: decompressed {} of {} bytes; the compressed data ends early",
                    format_file_id(id), bytes.size(), declared)));
  }
  return {};
}

}  // namespace ferngate_cli
