// Where the archive is looked for when no path is given.
#pragma once

#include <filesystem>
#include <optional>

namespace ferngate_dat {

/// The archive named by FERNGATE_PORTAL_DAT when it exists, else `dats/portal.dat` at the root of
/// the source tree when it exists, else nothing.
[[nodiscard]] std::optional<std::filesystem::path> get_portal_dat_path();

/// The locator's rule over explicit inputs: `env_value` is the variable's raw value (null when
/// unset), `source_dir` the library package's directory.
[[nodiscard]] std::optional<std::filesystem::path> find_portal_dat_path(
    const char* env_value, const std::filesystem::path& source_dir);

/// True when the file system reports metadata for `path`, following links; any error is false.
[[nodiscard]] bool path_exists(const std::filesystem::path& path);

}  // namespace ferngate_dat
