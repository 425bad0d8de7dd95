/*
 * Resolves an -o value and an optional --format into a destination path and a format, then writes
 * encoded bytes there or to standard output. image_output tries its cases in a fixed order: empty,
 * "-", directory, known extension, named format, existing non-regular file, and finally failure.
 * write_image and output_name both read an empty path as standard output.
 */
#include "output/image_output.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "output/safe_write.hpp"

namespace ferngate_cli {

std::expected<ImageOutput, std::string> image_output(std::string_view option,
                                                     std::string_view default_stem,
                                                     const std::optional<ImageFormat>& named) {
  // The named format, or else the default, sets the extension of the default file name; for
  // example, stem "tex" with DDS gives "tex.dds".
  const ImageFormat& chosen = named ? *named : default_image_format();
  const std::string default_name = fmt::format("{}{}", default_stem, chosen.extension);
  if (option.empty()) return ImageOutput{default_name, chosen};
  if (option == "-") {
    if (::isatty(STDOUT_FILENO) == 1) {
      return std::unexpected("standard output is a terminal: redirect it, or name a file with -o");
    }
    return ImageOutput{{}, chosen};
  }
  const std::filesystem::path path(option);
  std::error_code ignored;
  // A trailing slash counts as a directory even when none exists. Errors from is_directory are
  // ignored, so a path that cannot be examined falls through as a file name.
  if (option.ends_with('/') || std::filesystem::is_directory(path, ignored)) {
    return ImageOutput{path / default_name, chosen};
  }
  const auto by_extension = image_format_for(path);
  // An extension conflicts only when --format was also given; a known extension on its own decides
  // the format.
  if (by_extension && named && by_extension->extension != named->extension) {
    return std::unexpected(fmt::format("cannot write {} as --format {}: its extension says {}",
                                       option, named->extension.substr(1),
                                       by_extension->extension.substr(1)));
  }
  if (by_extension) return ImageOutput{path, *by_extension};
  if (named) return ImageOutput{path, *named};
  // A device or a FIFO has no extension to go by: it gets the default format.
  if (std::filesystem::exists(path, ignored) && !std::filesystem::is_regular_file(path, ignored)) {
    return ImageOutput{path, chosen};
  }
  const std::string extension = path.extension().string();
  return std::unexpected(
      fmt::format("cannot write {}: {}; ferngate writes {} (or say which with --format)", option,
                  extension.empty() ? "no extension to choose the image format by"
                                    : fmt::format("unknown image format '{}'", extension),
                  known_image_extensions()));
}

std::expected<void, std::string> write_image(const ImageOutput& output,
                                             std::span<const std::uint8_t> bytes) {
  if (!output.path.empty()) return write_output_file(output.path, bytes);
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    return std::unexpected(
        fmt::format("cannot write to standard output: {}", std::generic_category().message(errno)));
  }
  return {};
}

std::string output_name(const ImageOutput& output) {
  return output.path.empty() ? std::string("standard output") : output.path.string();
}

}  // namespace ferngate_cli
