// `ferngate export`: the chosen textures of the archive as image files, made and written on the
// library's walk over several threads, then what failed.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ferngate/dat/texture_walk.hpp>

#include "commands/archive.hpp"
#include "commands/arguments.hpp"
#include "commands/commands.hpp"
#include "export/export_texture.hpp"
#include "export/failure_list.hpp"
#include "export/interrupt.hpp"
#include "export/progress.hpp"
#include "output/memory_reuse.hpp"
#include "output/safe_write.hpp"

namespace ferngate_cli {

namespace {

// What the filters left out, for the summary: " (12 already there, 3 of other formats)".
std::string left_out(std::size_t already_exported, std::size_t other_formats) {
  std::vector<std::string> parts;
  if (already_exported > 0) parts.push_back(fmt::format("{} already there", already_exported));
  if (other_formats > 0) parts.push_back(fmt::format("{} of other formats", other_formats));
  return parts.empty() ? "" : fmt::format(" ({})", fmt::join(parts, ", "));
}

}  // namespace

CommandResult run_export(const ArchiveInput& archive, const ExportOptions& options) {
  keep_freed_memory_for_reuse();
  // Every output location is checked before any work, so that a bad one fails at once.
  if (!options.failures_file.empty()) {
    if (auto usable = check_output_location(options.failures_file); !usable) {
      return std::unexpected(CommandError::failure(std::move(usable.error())));
    }
  }
  auto dat = open_archive(archive);
  if (!dat) return std::unexpected(std::move(dat.error()));
  const std::filesystem::path& directory = options.directory;
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    return std::unexpected(CommandError::failure(
        fmt::format("cannot create directory {}: {}", directory.string(), error.message())));
  }
  remove_stale_temporaries(directory);

  const ExportTarget target{.directory = directory,
                            .format = options.format,
                            .keep_premultiplied = options.keep_premultiplied,
                            .png_level = options.png_level};
  const Selection selection = select_textures(*dat, options.filters, [&](std::uint32_t id) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(export_path(target, id), ignored);
  });
  // The walk's IDs: ascending and each once, so an item's place is found by its ID.
  const std::vector<std::uint32_t>& ids = selection.ids;
  if (ids.empty() && selection.already_exported == 0) {
    fmt::print(stderr, "ferngate: {}\n",
               options.filters.top_bytes.empty() && options.filters.ids.empty()
                   ? fmt::format("{} holds no textures", archive.path.string())
                   : fmt::format("no texture of {} matches the filters", archive.path.string()));
  }
  ferngate_dat::WalkOptions walk = export_walk_options(target);
  walk.ids = ids;
  walk.filter = format_filter(options.filters);
  walk.threads = options.jobs;
  walk.stop_requested = [] { return interrupting_signal() != 0; };

  const auto place_of = [&ids](std::uint32_t id) {
    return static_cast<std::size_t>(std::ranges::lower_bound(ids, id) - ids.begin());
  };
  Failures failures;
  // Which files this run made, by item: after an output error, the ones made beyond the failing
  // texture by other threads are removed, so that the files do not depend on --jobs. Each item
  // is written by one thread only.
  std::vector<std::uint8_t> made(ids.size(), 0);
  std::optional<std::size_t> output_failed;
  std::string output_error;
  std::size_t other_formats = 0;
  std::size_t delivered = 0;
  catch_interrupts();
  {
    ProgressBar progress("export", ids.size(), options.progress);
    ferngate_dat::walk_textures(
        *dat, walk,
        [&](ferngate_dat::WalkedTexture&& walked) -> std::optional<ExportOutcome> {
          // A texture of another format is no failure, and nothing to write.
          if (left_out_by_format(options.filters, walked)) return std::nullopt;
          const std::filesystem::path path = export_path(target, walked.id);
          const std::size_t place = place_of(walked.id);
          std::error_code ignored;
          const bool existed = std::filesystem::exists(path, ignored);
          ExportOutcome outcome = export_texture(std::move(walked), target);
          made[place] = outcome.kind == ExportOutcome::Kind::Written && !existed ? 1 : 0;
          return outcome;
        },
        [&](std::optional<ExportOutcome> outcome) {
          const std::size_t i = delivered++;
          if (!outcome) {
            ++other_formats;
          } else if (outcome->kind == ExportOutcome::Kind::OutputFailed) {
            output_failed = i;
            output_error = outcome->output_error;
            failures.push_back({.id = ids[i],
                                .format = std::move(outcome->failure.format),
                                .stage = "write failed",
                                .message = outcome->output_error});
            return ferngate_dat::WalkStep::Stop;
          } else if (outcome->kind == ExportOutcome::Kind::TextureFailed) {
            failures.push_back(std::move(outcome->failure));
          }
          progress.update(i + 1);
          return ferngate_dat::WalkStep::Continue;
        });
  }
  if (output_failed) {
    for (std::size_t i = *output_failed + 1; i < ids.size(); ++i) {
      if (made[i] != 0) {
        std::error_code ignored;
        std::filesystem::remove(export_path(target, ids[i]), ignored);
      }
    }
  }
  const int signal = interrupting_signal();
  // The textures exported or failed, and of how many: those of other formats are not counted
  // (the ones the walk did not reach count as chosen).
  const std::size_t done = delivered - other_formats;
  const std::size_t chosen = ids.size() - other_formats;

  if (options.progress != Progress::Quiet || !failures.empty()) {
    fmt::print("exported {} of {} to {}{}\n", done - failures.size(), count_of(chosen, "texture"),
               directory.string(), left_out(selection.already_exported, other_formats));
  }
  if (!failures.empty()) print_failures(failures, options.failures_file);
  if (!options.failures_file.empty()) {
    if (auto listed = write_failure_list(options.failures_file, failures); !listed) {
      if (output_error.empty()) output_error = std::move(listed.error());
    }
  }
  if (output_failed) {
    return std::unexpected(CommandError::failure(fmt::format(
        "export stopped at {}: {}", format_file_id(ids[*output_failed]), output_error)));
  }
  if (!output_error.empty()) return std::unexpected(CommandError::failure(output_error));
  if (signal != 0) {
    return std::unexpected(CommandError::interrupted(
        fmt::format("export interrupted by {} after {} of {}", signal_name(signal), done,
                    count_of(chosen, "texture"))));
  }
  if (failures.empty()) return {};
  return std::unexpected(CommandError::failure(
      fmt::format("{} of {} could not be exported", failures.size(), count_of(chosen, "texture"))));
}

}  // namespace ferngate_cli
