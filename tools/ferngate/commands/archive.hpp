// Opening an archive for a subcommand, and the archive's file IDs in the order ferngate shows
// them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <vector>

#include <ferngate/dat/archive.hpp>
#include <ferngate/dat/decode.hpp>
#include <ferngate/dat/texture_walk.hpp>
#include "commands/commands.hpp"

namespace ferngate_cli {

using ferngate_dat::is_texture_id;

/// Opens `input.path` once its header fits the file (the library's plausibility check;
/// `input.force` skips it). The error is one line naming the archive, e.g. "cannot open x.dat: No
/// such file or directory", "x.dat: not an archive: the header says 2048 bytes, the file has only
/// 1000 (--force reads it anyway)", the hint only where --force would open it; an empty name, a
/// pipe or a terminal is refused first.
[[nodiscard]] std::expected<ferngate_dat::DatDatabase, CommandError> open_archive(
    const ArchiveInput& input);

/// The IDs of the files for which `keep` holds, ascending.
[[nodiscard]] std::vector<std::uint32_t> sorted_ids(const ferngate_dat::DatDatabase& dat,
                                                    const std::function<bool(std::uint32_t)>& keep);

/// The IDs of every texture record, ascending.
using ferngate_dat::texture_ids;

}  // namespace ferngate_cli
