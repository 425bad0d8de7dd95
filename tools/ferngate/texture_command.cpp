// `ferngate texture`: one texture decoded to a PNG, or written as DDS when the output is *.dds.
#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "archive.hpp"
#include "commands.hpp"
#include "dds_writer.hpp"
#include "decode.hpp"
#include "png_writer.hpp"

namespace ferngate_cli {

namespace {

// The extension is compared in lower case, so "out.DDS" also selects DDS; a path with no extension
// gives "" and so a PNG.
bool names_dds(const std::filesystem::path& output) {
  std::string extension = output.extension().string();
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".dds";
}

}  // namespace

// Checks the cheapest things first: the ID's range, then the archive, its entry, fetching,
// decoding and writing. Each failure returns its own error and writes nothing.
CommandResult run_texture(const std::filesystem::path& archive, std::uint32_t id,
                          const std::filesystem::path& output) {
  // A bad ID is a usage error and is reported before the archive is opened.
  if (!is_texture_id(id)) {
    return std::unexpected(CommandError::usage(
        fmt::format("0x{:08X} is not a texture: texture IDs have the top byte 0x06 or 0x07", id)));
  }
  auto dat = open_archive(archive);
  if (!dat) return std::unexpected(std::move(dat.error()));
  // A missing entry gets its own message, apart from errors raised while fetching an entry that
  // does exist.
  if (!dat->files().contains(id)) {
    return std::unexpected(
        CommandError::failure(fmt::format("no file 0x{:08X} in {}", id, archive.string())));
  }
  auto texture = ferngate_dat::fetch_texture(*dat, id);
  if (!texture) {
    return std::unexpected(CommandError::failure(fmt::format("0x{:08X}: {}", id, texture.error())));
  }
  // Decoding happens for DDS output too: write_dds takes the decoded result, and the summary line
  // prints its format and size.
  auto decoded = decode_texture(*texture);
  if (!decoded) {
    return std::unexpected(CommandError::failure(fmt::format("0x{:08X}: {}", id, decoded.error())));
  }
  auto written = names_dds(output) ? write_dds(output, *texture, *decoded)
                                   : write_png(output, {.width = decoded->width,
                                                        .height = decoded->height,
                                                        .channels = PngPixels::Channels::Rgba,
                                                        .bytes = decoded->rgba});
  // Nothing is printed when writing fails; the writer's message becomes the error.
  if (!written) return std::unexpected(CommandError::failure(std::move(written.error())));
  fmt::print("0x{:08X}: {} {} x {} -> {}\n", id, decoded->format, decoded->width, decoded->height,
             output.string());
  // An empty result means success.
  return {};
}

}  // namespace ferngate_cli
