#include "commands/archive.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace ferngate_cli {

std::expected<ferngate_dat::DatDatabase, CommandError> open_archive(const ArchiveInput& input) {
  const std::filesystem::path& path = input.path;
  auto dat = ferngate_dat::DatDatabase::open(path, {.check_plausible = !input.force});
  if (dat) return std::move(*dat);
  const ferngate_dat::DatError& error = dat.error();
  // A failure to open the file already carries the path ("cannot open x.dat: …"); say it once.
  if (error.kind() == ferngate_dat::DatError::Kind::PathError) {
    return std::unexpected(CommandError::failure(error.human()));
  }
  if (error.kind() == ferngate_dat::DatError::Kind::InvalidMagic) {
    return std::unexpected(CommandError::failure(
        fmt::format("{}: {} (--force reads it anyway)", path.string(), error.human())));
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
