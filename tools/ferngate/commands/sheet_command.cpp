// `ferngate sheet`: a contact sheet, thumbnails of a sample of the textures of each format under
// the format's name, for a person to check the decoders by eye. The library's walk reads every
// record for its format, then converts the sample (which needs every format's count first).
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <ferngate/dat/texture_walk.hpp>

#include "commands/archive.hpp"
#include "commands/commands.hpp"
#include "export/failure_list.hpp"
#include "export/progress.hpp"
#include "output/decode.hpp"
#include "output/image_output.hpp"
#include "output/png_writer.hpp"
#include "output/safe_write.hpp"
#include "sheet/bitmap_font.hpp"
#include "sheet/canvas.hpp"
#include "sheet/sheet_layout.hpp"

namespace ferngate_cli {

using ferngate_dat::SurfacePixelFormat;

namespace {

constexpr Rgb kBackground{0x20, 0x22, 0x26};
constexpr Rgb kTitle{0xF0, 0xF0, 0xF0};
constexpr Rgb kNote{0xA8, 0xAC, 0xB4};
constexpr Rgb kLabel{0xFF, 0xD0, 0x60};
constexpr Rgb kCaption{0x90, 0x94, 0x9C};
constexpr Rgb kFailed{0x90, 0x18, 0x18};
constexpr Rgb kWarning{0xFF, 0x70, 0x70};

constexpr int kTitleScale = 2;
constexpr int kLineGap = 6;
// Captions are the eight hex digits of an ID.
constexpr int kCaptionWidth = text_width("06000000", 1);

struct FormatGroup {
  std::uint32_t format_raw = 0;
  /// Every texture of this format, ascending.
  std::vector<std::uint32_t> ids;
  /// The ones shown.
  std::vector<std::uint32_t> sample;

  SurfacePixelFormat format() const { return SurfacePixelFormat::from_u32(format_raw); }
};

// `count` IDs spread evenly over `ids`, the first and the last included (so both top bytes show
// when a format has textures under each).
std::vector<std::uint32_t> spread_sample(const std::vector<std::uint32_t>& ids, std::size_t count) {
  count = std::min(count, ids.size());
  if (count <= 1) return {ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(count)};
  std::vector<std::uint32_t> sample;
  sample.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    sample.push_back(ids[i * (ids.size() - 1) / (count - 1)]);
  }
  return sample;
}

// The textures by format, in ascending order of the raw format number. Every record is read
// once for its format, by the library's walk; the ones that cannot be read or parsed go to
// `failures`.
std::vector<FormatGroup> group_by_format(const ferngate_dat::DatDatabase& dat,
                                         const std::vector<std::uint32_t>& ids, Failures& failures,
                                         Progress shown) {
  std::map<std::uint32_t, FormatGroup> by_format;
  ProgressBar progress("reading", ids.size(), shown);
  std::size_t read = 0;
  ferngate_dat::walk_textures(dat, {.ids = ids}, [&](ferngate_dat::WalkedTexture& walked) {
    progress.update(read++);
    if (!walked.texture) {
      failures.push_back(TextureFailure::of(walked.id, "", walked.texture.error()));
      return ferngate_dat::WalkStep::Continue;
    }
    FormatGroup& group = by_format[walked.texture->format_raw];
    group.format_raw = walked.texture->format_raw;
    group.ids.push_back(walked.id);
    return ferngate_dat::WalkStep::Continue;
  });
  std::vector<FormatGroup> groups;
  groups.reserve(by_format.size());
  for (auto& [raw, group] : by_format) groups.push_back(std::move(group));
  return groups;
}

// Why a walked texture has no image: its fetch or parse error, else its conversion's; null when
// it has one.
const ferngate_dat::DecodeError* failure_of(const ferngate_dat::WalkedTexture& walked) {
  if (!walked.texture) return &walked.texture.error();
  if (walked.image && !*walked.image) return &walked.image->error();
  return nullptr;
}

}  // namespace

CommandResult run_sheet(const ArchiveInput& input, const SheetOptions& options) {
  const std::filesystem::path& archive = input.path;
  auto output = image_output(options.output, "sheet", std::nullopt);
  if (!output) return std::unexpected(CommandError::usage(std::move(output.error())));
  if (output->format.extension != default_image_format().extension) {
    return std::unexpected(CommandError::usage(
        fmt::format("cannot write {}: a sheet is written as {}", output_name(*output),
                    default_image_format().extension.substr(1))));
  }
  // Every output location is checked before any work.
  for (const std::filesystem::path& path : {output->path, options.failures_file}) {
    if (path.empty()) continue;
    if (auto usable = check_output_location(path); !usable) {
      return std::unexpected(CommandError::failure(std::move(usable.error())));
    }
  }
  auto dat = open_archive(input);
  if (!dat) return std::unexpected(std::move(dat.error()));
  const std::vector<std::uint32_t> ids = texture_ids(*dat);
  if (ids.empty()) {
    return std::unexpected(CommandError::failure(fmt::format(
        "{} holds no texture records (IDs with the top byte 06 or 07)", archive.string())));
  }

  Failures failures;
  std::vector<FormatGroup> groups = group_by_format(*dat, ids, failures, options.progress);
  std::size_t shown = 0;
  for (FormatGroup& group : groups) {
    group.sample = spread_sample(group.ids, static_cast<std::size_t>(options.per_format));
    shown += group.sample.size();
  }
  const bool captions = options.thumb >= kCaptionWidth;

  // The text first, since the sheet is at least as wide as its longest line.
  const std::string title = options.title.empty()
                                ? fmt::format("ferngate sheet: {}", archive.filename().string())
                                : options.title;
  std::vector<std::pair<std::string, Rgb>> notes = {
      // What was read: the unreadable records are counted apart below.
      {fmt::format("{} in {}; up to {} of each, spread over their IDs{}.",
                   count_of(ids.size() - failures.size(), "texture"),
                   count_of(groups.size(), "format"), options.per_format,
                   captions ? "; the ID under each" : ""),
       kNote},
      {"P8 and Index16 are drawn through a grey ramp; transparency shows a checkerboard.", kNote},
  };
  if (!failures.empty()) {
    notes.emplace_back(fmt::format("{} could not be read (listed on standard error).",
                                   count_of(failures.size(), "texture")),
                       kWarning);
  }
  std::vector<std::string> labels;
  for (const FormatGroup& group : groups) {
    const SurfacePixelFormat format = SurfacePixelFormat::from_u32(group.format_raw);
    labels.push_back(fmt::format("{}  {}{}", format, count_of(group.ids.size(), "texture"),
                                 format.needs_palette() ? "  (grey ramp)" : ""));
  }
  int text_wide = text_width(title, kTitleScale);
  for (const auto& [note, color] : notes) text_wide = std::max(text_wide, text_width(note, 1));
  for (const std::string& label : labels) {
    text_wide = std::max(text_wide, text_width(label, kTitleScale));
  }

  const int note_lines = static_cast<int>(notes.size());
  std::vector<std::size_t> sizes;
  sizes.reserve(groups.size());
  for (const FormatGroup& group : groups) sizes.push_back(group.sample.size());
  const SheetLayout layout = layout_sheet(
      sizes, {.thumb = options.thumb,
              .columns = options.columns,
              .caption = captions ? kLineGap / 2 + kGlyphHeight : 0,
              .header = kGlyphHeight * kTitleScale + note_lines * (kLineGap + kGlyphHeight),
              .label = kGlyphHeight * kTitleScale,
              .min_width = text_wide + 2 * kSheetMargin});

  Canvas canvas(layout.width, layout.height, kBackground);
  canvas.text(layout.header.x, layout.header.y, title, kTitleScale, kTitle);
  int note_y = layout.header.y + kGlyphHeight * kTitleScale;
  for (const auto& [note, color] : notes) {
    note_y += kLineGap;
    canvas.text(layout.header.x, note_y, note, 1, color);
    note_y += kGlyphHeight;
  }

  // Each sampled texture's group and place in it; the walk converts them in ID order.
  std::map<std::uint32_t, std::pair<std::size_t, std::size_t>> cell_of;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const GroupPlacement& place = layout.groups[g];
    canvas.text(place.label.x, place.label.y, labels[g], kTitleScale, kLabel);
    for (std::size_t i = 0; i < groups[g].sample.size(); ++i) cell_of[groups[g].sample[i]] = {g, i};
  }
  ferngate_dat::WalkOptions walk =
      decoding_walk_options(options.keep_premultiplied ? Alpha::AsStored : Alpha::Straight);
  walk.ids.emplace();
  for (const auto& [id, where] : cell_of) walk.ids->push_back(id);

  ProgressBar progress("drawing", shown, options.progress);
  std::size_t drawn = 0;
  std::size_t failed_thumbnails = 0;
  ferngate_dat::walk_textures(*dat, walk, [&](ferngate_dat::WalkedTexture& walked) {
    const std::uint32_t id = walked.id;
    const auto [g, i] = cell_of.at(id);
    const Point cell = layout.groups[g].cells[i];
    if (const ferngate_dat::DecodeError* error = failure_of(walked)) {
      canvas.fill(cell.x, cell.y, options.thumb, options.thumb, kFailed);
      const int fail_x = cell.x + (options.thumb - text_width("fail", 1)) / 2;
      // Centred on the letters, which start below the accent rows.
      const int fail_y = cell.y + (options.thumb - (kBaseline - kAccentRows)) / 2 - kAccentRows;
      canvas.text(fail_x, fail_y, "fail", 1, kTitle);
      failures.push_back(TextureFailure::of(id, fmt::format("{}", groups[g].format()), *error));
      ++failed_thumbnails;
    } else if (walked.image && *walked.image) {
      canvas.thumbnail(cell.x, cell.y, options.thumb, **walked.image);
    }
    if (captions) {
      const std::string caption = fmt::format("{:08X}", id);
      canvas.text(cell.x + (options.thumb - text_width(caption, 1)) / 2,
                  cell.y + options.thumb + kLineGap / 2, caption, 1, kCaption);
    }
    progress.update(++drawn);
    return ferngate_dat::WalkStep::Continue;
  });
  progress.clear();

  auto encoded = encode_png({.width = static_cast<std::uint32_t>(canvas.width()),
                             .height = static_cast<std::uint32_t>(canvas.height()),
                             .channels = PngPixels::Channels::Rgb,
                             .bytes = canvas.pixels()});
  if (!encoded) {
    return std::unexpected(CommandError::failure(
        fmt::format("cannot encode the sheet {}: {}", output_name(*output), encoded.error())));
  }
  auto written = write_image(*output, *encoded);
  if (!written) return std::unexpected(CommandError::failure(std::move(written.error())));
  // Standard output holds the image itself: the summary goes to standard error then.
  if (options.progress != Progress::Quiet) {
    fmt::print(output->path.empty() ? stderr : stdout,
               "wrote {}: {} thumbnails of {} formats, {} x {} pixels\n", output_name(*output),
               shown, groups.size(), canvas.width(), canvas.height());
  }
  std::sort(failures.begin(), failures.end(),
            [](const TextureFailure& a, const TextureFailure& b) { return a.id < b.id; });
  if (!options.failures_file.empty()) {
    if (auto listed = write_failure_list(options.failures_file, failures); !listed) {
      return std::unexpected(CommandError::failure(std::move(listed.error())));
    }
  }
  if (failures.empty()) return {};
  print_failures(failures, options.failures_file);
  const std::size_t unreadable = failures.size() - failed_thumbnails;
  std::vector<std::string> what;
  if (unreadable > 0) what.push_back(fmt::format("{} unreadable", count_of(unreadable, "texture")));
  if (failed_thumbnails > 0) {
    what.push_back(fmt::format("{} of {} thumbnails failed to decode", failed_thumbnails, shown));
  }
  return std::unexpected(CommandError::failure(
      fmt::format("{} written with failures: {}", output_name(*output), fmt::join(what, ", "))));
}

}  // namespace ferngate_cli
