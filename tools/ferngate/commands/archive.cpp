#include "commands/archive.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace ferngate_cli {

std::expected<ferngate_dat::DatDatabase, CommandError> open_archive(const ArchiveInput& input) {
  const std::filesystem::path& path = input.path;
  if (path.empty()) {
    return std::unexpected(CommandError::usage("the archive's name is empty: name a file"));
  }
  // The archive is read at offsets all over it, which a pipe or a terminal cannot give.
  std::error_code status_error;
  const auto status = std::filesystem::status(path, status_error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
      !std::filesystem::is_directory(status) && !std::filesystem::is_block_file(status)) {
    return std::unexpected(CommandError::failure(fmt::format(
        "cannot read {}: the archive must be a file, not a pipe or a terminal (save it to a "
        "file first)",
        path.string())));
  }
  auto dat = ferngate_dat::DatDatabase::open(path, {.check_plausible = !input.force});
  if (dat) return std::move(*dat);
  const ferngate_dat::DatError& error = dat.error();
  // A failure to open the file already carries the path ("cannot open x.dat: …"); say it once.
  if (error.kind() == ferngate_dat::DatError::Kind::PathError) {
    return std::unexpected(CommandError::failure(error.human()));
  }
  if (error.kind() == ferngate_dat::DatError::Kind::InvalidMagic) {
    // --force is worth naming only when it would get the archive open.
    const bool forcible = !input.force && ferngate_dat::DatDatabase::open(path).has_value();
    return std::unexpected(CommandError::failure(fmt::format(
        "{}: {}{}", path.string(), error.human(), forcible ? " (--force reads it anyway)" : "")));
  }
  return std::unexpected(CommandError::failure(
      fmt::format("cannot read archive {}: {}", path.string(), error.human())));
}

std::vector<std::uint32_t> sorted_ids(const ferngate_dat::DatDatabase& dat,
                                      const std::function<bool(std::uint32_t)>& keep) {
  std::vector<std::uint32_t> ids = dat.sorted_ids();
  std::erase_if(ids, [&keep](std::uint32_t id) { return !keep(id); });
  return ids;
}

}  // namespace ferngate_cli
