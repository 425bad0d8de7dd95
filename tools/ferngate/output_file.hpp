// Writing a finished file's bytes under its name.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace ferngate_cli {

/// Writes `bytes` as the whole of `path`, replacing the file; a file whose writing failed is
/// removed. The error is one line, e.g. "cannot write out.png: No such file or directory".
[[nodiscard]] std::expected<void, std::string> write_output_file(
    const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace ferngate_cli
