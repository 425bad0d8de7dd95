// Where a command that writes one image (texture, sheet) writes it: one rule for `-o` and
// `--format` in every such command.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "output/image_formats.hpp"

namespace ferngate_cli {

/// An image's destination and format.
struct ImageOutput {
  /// Empty for standard output.
  std::filesystem::path path;
  ImageFormat format;
};

/// `-o` read as the user meant it, with `default_stem` naming the file when none is given:
/// - nothing: <stem>.<ext> in the current directory;
/// - "-": standard output (refused when it is a terminal);
/// - a name ending in '/' or an existing directory: <that directory>/<stem>.<ext>;
/// - any other name: that file, its extension naming the format (a device or a FIFO without one
///   gets the default format).
/// `named` is the format of `--format` (any case), which decides wherever the name does not, and
/// must agree with a file's extension where it does. The error is a usage error, one line:
/// "cannot write s.jpg: unknown image format '.jpg'; ferngate writes .png, .dds".
[[nodiscard]] std::expected<ImageOutput, std::string> image_output(
    std::string_view option, std::string_view default_stem,
    const std::optional<ImageFormat>& named);

/// Writes `bytes` to the output: a file by write_output_file's rule, or standard output.
[[nodiscard]] std::expected<void, std::string> write_image(const ImageOutput& output,
                                                           std::span<const std::uint8_t> bytes);

/// What `output` is called in messages: its path, or "standard output".
[[nodiscard]] std::string output_name(const ImageOutput& output);

}  // namespace ferngate_cli
