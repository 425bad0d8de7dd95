// `ferngate texture`: one texture decoded to an image file, or to standard output.
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "commands/archive.hpp"
#include "commands/arguments.hpp"
#include "commands/commands.hpp"
#include "output/decode.hpp"
#include "output/image_formats.hpp"
#include "output/safe_write.hpp"

namespace ferngate_cli {

namespace {

struct Destination {
  /// Empty for standard output.
  std::filesystem::path path;
  ImageFormat format;
};

// `-o` read as the user meant it: nothing is <ID>.png here, "-" is standard output, a directory
// (named with a trailing '/' or existing) gets <ID>.png, any other name says its format by its
// extension.
std::expected<Destination, CommandError> destination_for(const std::string& output,
                                                         std::uint32_t id) {
  const std::string default_name =
      fmt::format("{}{}", format_file_id(id), default_image_format().extension);
  if (output.empty()) return Destination{default_name, default_image_format()};
  if (output == "-") return Destination{{}, default_image_format()};
  std::error_code ignored;
  if (output.ends_with('/') || std::filesystem::is_directory(output, ignored)) {
    return Destination{std::filesystem::path(output) / default_name, default_image_format()};
  }
  auto format = image_format_for(output);
  if (!format) {
    const std::string extension = std::filesystem::path(output).extension().string();
    return std::unexpected(CommandError::usage(
        fmt::format("cannot write {}: {}; ferngate writes {}", output,
                    extension.empty() ? "no extension to choose the image format by"
                                      : fmt::format("unknown image format '{}'", extension),
                    known_image_extensions())));
  }
  return Destination{output, *format};
}

CommandResult write_to_stdout(std::span<const std::uint8_t> bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    return std::unexpected(CommandError::failure(fmt::format(
        "cannot write to standard output: {}", std::generic_category().message(errno))));
  }
  return {};
}

}  // namespace

CommandResult run_texture(const ArchiveInput& archive, std::uint32_t id,
                          const TextureOptions& options) {
  if (!is_texture_id(id)) {
    return std::unexpected(CommandError::usage(fmt::format(
        "{} is not a texture: texture IDs have the top byte 06 or 07", format_file_id(id))));
  }
  auto destination = destination_for(options.output, id);
  if (!destination) return std::unexpected(std::move(destination.error()));
  if (destination->path.empty() && ::isatty(STDOUT_FILENO) == 1) {
    return std::unexpected(CommandError::usage(
        "standard output is a terminal: redirect it, or name a file with -o FILE"));
  }
  auto dat = open_archive(archive);
  if (!dat) return std::unexpected(std::move(dat.error()));
  if (!dat->files().contains(id)) {
    return std::unexpected(CommandError::failure(
        fmt::format("no file {} in {}", format_file_id(id), archive.path.string())));
  }
  auto texture = ferngate_dat::fetch_texture(*dat, id);
  auto decoded =
      texture ? decode_texture(*texture, destination->format.alpha_for(options.keep_premultiplied))
              : std::expected<ferngate_dat::Image, ferngate_dat::DecodeError>(
                    std::unexpected(std::move(texture.error())));
  if (!decoded) {
    return std::unexpected(
        CommandError::failure(fmt::format("{}: {}", format_file_id(id), decoded.error().human())));
  }
  auto encoded = destination->format.encode(*texture, *decoded, PngLevel::Default);
  if (!encoded) {
    return std::unexpected(CommandError::failure(fmt::format("{}: cannot encode {} x {} pixels: {}",
                                                             format_file_id(id), decoded->width,
                                                             decoded->height, encoded.error())));
  }
  if (destination->path.empty()) return write_to_stdout(*encoded);
  if (auto written = write_file_atomically(destination->path, *encoded); !written) {
    return std::unexpected(CommandError::failure(std::move(written.error())));
  }
  fmt::print("{}: {} {} x {} -> {}\n", format_file_id(id), decoded->format, decoded->width,
             decoded->height, destination->path.string());
  return {};
}

}  // namespace ferngate_cli
