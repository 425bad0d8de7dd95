// `ferngate export`: the chosen textures of the archive as PNGs, written on several threads, then
// what failed.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "archive.hpp"
#include "commands.hpp"
#include "dds_writer.hpp"
#include "decode.hpp"
#include "failure_list.hpp"
#include "ordered_pool.hpp"
#include "png_writer.hpp"
#include "progress.hpp"

namespace ferngate_cli {

namespace {

std::filesystem::path output_path(const std::filesystem::path& directory, std::uint32_t id,
                                  const ExportOptions& options) {
  // "{:08X}" pads to eight upper-case hex digits, so ID 0x06000103 with PNG gives "06000103.png".
  const bool dds = options.format == ExportOptions::FileFormat::Dds;
  return directory / fmt::format("{:08X}.{}", id, dds ? "dds" : "png");
}

// Decodes texture `id` and writes it; why it could not be, or nothing.
std::optional<std::string> export_one(const ferngate_dat::DatDatabase& dat, std::uint32_t id,
                                      const std::filesystem::path& directory,
                                      const ExportOptions& options) {
  // Each step returns its error message at once, so no later step runs on a texture that failed
  // earlier.
  auto texture = ferngate_dat::fetch_texture(dat, id);
  if (!texture) return texture.error().message();
  auto decoded = decode_texture(*texture);
  if (!decoded) return decoded.error().message();
  const std::filesystem::path path = output_path(directory, id, options);
  if (options.format == ExportOptions::FileFormat::Dds) {
    // A DDS is built from the record as well as the decoded image, while the PNG below uses only
    // the decoded RGBA.
    auto written = write_dds(path, *texture, *decoded);
    if (!written) return fmt::format("dds: {}", written.error());
    return std::nullopt;
  }
  auto written = write_png(path,
                           {.width = decoded->width,
                            .height = decoded->height,
                            .channels = PngPixels::Channels::Rgba,
                            .bytes = decoded->rgba},
                           options.png_level);
  if (!written) return fmt::format("png: {}", written.error());
  return std::nullopt;
}

// What the filters left out, for the summary: " (12 already there, 3 of other formats)".
std::string left_out(const Selection& selection) {
  std::vector<std::string> parts;
  if (selection.already_exported > 0) {
    parts.push_back(fmt::format("{} already there", selection.already_exported));
  }
  if (selection.other_formats > 0) {
    parts.push_back(fmt::format("{} of other formats", selection.other_formats));
  }
  // With already_exported 12 and nothing else, this gives " (12 already there)". With nothing left
  // out it gives "", so the summary ends at the directory.
  return parts.empty() ? "" : fmt::format(" ({})", fmt::join(parts, ", "));
}

}  // namespace

CommandResult run_export(const std::filesystem::path& archive,
                         const std::filesystem::path& directory, const ExportOptions& options) {
  auto dat = open_archive(archive);
  if (!dat) return std::unexpected(std::move(dat.error()));
  std::error_code error;
  // The error_code overload reports failure without throwing, and a directory that already exists
  // is not an error.
  std::filesystem::create_directories(directory, error);
  if (error) {
    return std::unexpected(CommandError::failure(
        fmt::format("cannot create directory {}: {}", directory.string(), error.message())));
  }

  // A texture counts as already exported when its output path is a regular file. If that check
  // itself fails, is_regular_file gives false, so the texture is exported again.
  const Selection selection =
      select_textures(*dat, options.filters, options.jobs, [&](std::uint32_t id) {
        std::error_code ignored;
        return std::filesystem::is_regular_file(output_path(directory, id, options), ignored);
      });
  const std::vector<std::uint32_t>& ids = selection.ids;
  Failures failures;
  {
    // The bar lives in this block so that its destructor clears it before the summary line is
    // printed.
    ProgressBar progress("export", ids.size());
    static_cast<void>(run_in_order(
        ids.size(), options.jobs,
        [&](std::size_t i) { return export_one(*dat, ids[i], directory, options); },
        [&](std::size_t i, std::optional<std::string> failure) {
          if (failure) failures.emplace_back(ids[i], std::move(*failure));
          // i + 1 is passed as the number of textures done.
          progress.update(i + 1);
          return Delivery::Continue;
        },
        [] { return false; }));
  }

  // Exported means selected minus failed: 10 selected with 3 failures prints "exported 7 of 10
  // textures".
  fmt::print("exported {} of {} textures to {}{}\n", ids.size() - failures.size(), ids.size(),
             directory.string(), left_out(selection));
  if (failures.empty()) return {};
  print_failures(failures);
  // E.g. "3 of 10 textures could not be exported".
  return std::unexpected(CommandError::failure(fmt::format(
      "{} of {} could not be exported", failures.size(), count_of(ids.size(), "texture"))));
}

}  // namespace ferngate_cli
