// `ferngate texture`: one texture decoded to an image file, or to standard output.
#include <fmt/format.h>

#include "commands/archive.hpp"
#include "commands/arguments.hpp"
#include "commands/commands.hpp"
#include "output/decode.hpp"
#include "output/image_output.hpp"
#include "output/safe_write.hpp"

namespace ferngate_cli {

// Checks run cheapest first: the ID's top byte, then the output location, then the archive, and
// nothing is decoded until the archive's directory holds the ID. Every failure returns an error
// before anything is written.
CommandResult run_texture(const ArchiveInput& archive, std::uint32_t id,
                          const TextureOptions& options) {
  if (!is_texture_id(id)) {
    return std::unexpected(CommandError::usage(fmt::format(
        "{} is not a texture: texture IDs have the top byte 06 or 07", format_file_id(id))));
  }
  // The default name is the formatted ID; options.format, when given, picks the image format in
  // place of the one the output implies.
  auto destination = image_output(options.output, format_file_id(id), options.format);
  if (!destination) return std::unexpected(CommandError::usage(std::move(destination.error())));
  // An empty path means standard output, which has no location to check.
  if (!destination->path.empty()) {
    if (auto usable = check_output_location(destination->path); !usable) {
      return std::unexpected(CommandError::failure(std::move(usable.error())));
    }
  }
  auto dat = open_archive(archive);
  if (!dat) return std::unexpected(std::move(dat.error()));
  if (!dat->files().contains(id)) {
    return std::unexpected(CommandError::failure(
        fmt::format("no file {} in {}", format_file_id(id), archive.path.string())));
  }
  auto texture = ferngate_dat::fetch_texture(*dat, id);
  // A fetch or parse error is moved into `decoded`, so the single check below reports both kinds
  // of failure with the ID. The alpha mode comes from the destination format together with the
  // keep-premultiplied option.
  auto decoded =
      texture ? decode_texture(*texture, destination->format.alpha_for(options.keep_premultiplied))
              : std::expected<ferngate_dat::Image, ferngate_dat::DecodeError>(
                    std::unexpected(std::move(texture.error())));
  if (!decoded) {
    return std::unexpected(
        CommandError::failure(fmt::format("{}: {}", format_file_id(id), decoded.error().human())));
  }
  // Reached only when both fetch and decode succeeded, so `*texture` holds a value here.
  auto encoded = destination->format.encode(*texture, *decoded, PngLevel::Default);
  if (!encoded) {
    return std::unexpected(CommandError::failure(fmt::format("{}: cannot encode {} x {} pixels: {}",
                                                             format_file_id(id), decoded->width,
                                                             decoded->height, encoded.error())));
  }
  if (auto written = write_image(*destination, *encoded); !written) {
    return std::unexpected(CommandError::failure(std::move(written.error())));
  }
  // The summary goes to standard output only when a file was written; with an empty path the image
  // bytes themselves are on standard output.
  if (!destination->path.empty()) {
    fmt::print("{}: {} {} x {} -> {}\n", format_file_id(id), decoded->format, decoded->width,
               decoded->height, destination->path.string());
  }
  return {};
}

}  // namespace ferngate_cli
