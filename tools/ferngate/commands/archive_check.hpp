// Whether a file looks like a portal archive at all, judged from its header against the file
// itself before anything is walked: the library opens whatever header and directory it can read,
// so random bytes would otherwise pass as an empty archive.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <ferngate/dat/archive.hpp>

namespace ferngate_cli {

/// The smallest block that holds a link word and some payload and that ferngate accepts.
inline constexpr std::uint32_t kMinPlausibleBlockSize = 8;

/// Why `header` does not fit a file of `length` bytes, one phrase with the numbers: "not a portal
/// archive: block size 2308447851 is larger than the file (104 bytes)", "truncated: the header
/// says 178127872 bytes, the file has 100000000". Checked: a block size of at least 8 and no
/// larger than the file, a directory root inside the file, and a file at least as long as the
/// header says.
[[nodiscard]] std::expected<void, std::string> check_header_fits(
    const ferngate_dat::DatHeader& header, std::uint64_t length);

/// Reads the header of the file at `path` and applies check_header_fits; also fails for a file
/// too short to hold the header. Errors that stop the file being read at all are left to the
/// library's open, which names them.
[[nodiscard]] std::expected<void, std::string> check_plausible_archive(
    const std::filesystem::path& path);

}  // namespace ferngate_cli
