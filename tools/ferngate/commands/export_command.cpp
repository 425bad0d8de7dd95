// `ferngate export`: the chosen textures of the archive as image files, written on several
// threads, then what failed.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/archive.hpp"
#include "commands/arguments.hpp"
#include "commands/commands.hpp"
#include "export/export_texture.hpp"
#include "export/failure_list.hpp"
#include "export/interrupt.hpp"
#include "export/ordered_pool.hpp"
#include "export/progress.hpp"
#include "output/memory_reuse.hpp"
#include "output/safe_write.hpp"

namespace ferngate_cli {

namespace {

// What the filters left out, for the summary: " (12 already there, 3 of other formats)".
std::string left_out(const Selection& selection) {
  std::vector<std::string> parts;
  if (selection.already_exported > 0) {
    parts.push_back(fmt::format("{} already there", selection.already_exported));
  }
  if (selection.other_formats > 0) {
    parts.push_back(fmt::format("{} of other formats", selection.other_formats));
  }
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
  const Selection selection =
      select_textures(*dat, options.filters, options.jobs, [&](std::uint32_t id) {
        std::error_code ignored;
        return std::filesystem::is_regular_file(export_path(target, id), ignored);
      });
  const std::vector<std::uint32_t>& ids = selection.ids;
  if (ids.empty() && selection.already_exported == 0 && selection.other_formats == 0) {
    fmt::print(stderr, "ferngate: {}\n",
               options.filters.top_bytes.empty() && options.filters.ids.empty()
                   ? fmt::format("{} holds no textures", archive.path.string())
                   : fmt::format("no texture of {} matches the filters", archive.path.string()));
  }
  Failures failures;
  // Which files this run made, by item: after an output error, the ones made beyond the failing
  // texture by other threads are removed, so that the files do not depend on --jobs. Each item
  // is written by one thread only.
  std::vector<std::uint8_t> made(ids.size(), 0);
  std::optional<std::size_t> output_failed;
  std::string output_error;
  catch_interrupts();
  std::size_t done = 0;
  {
    ProgressBar progress("export", ids.size(), options.progress);
    done = run_in_order(
        ids.size(), options.jobs,
        [&](std::size_t i) {
          std::error_code ignored;
          const bool existed = std::filesystem::exists(export_path(target, ids[i]), ignored);
          ExportOutcome outcome = export_texture(*dat, ids[i], target);
          made[i] = outcome.kind == ExportOutcome::Kind::Written && !existed ? 1 : 0;
          return outcome;
        },
        [&](std::size_t i, ExportOutcome outcome) {
          if (outcome.kind == ExportOutcome::Kind::OutputFailed) {
            output_failed = i;
            output_error = outcome.output_error;
            failures.push_back({.id = ids[i],
                                .format = std::move(outcome.failure.format),
                                .stage = "write failed",
                                .message = outcome.output_error});
            return Delivery::Stop;
          }
          if (outcome.kind == ExportOutcome::Kind::TextureFailed) {
            failures.push_back(std::move(outcome.failure));
          }
          progress.update(i + 1);
          return Delivery::Continue;
        },
        [] { return interrupting_signal() != 0; });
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

  if (options.progress != Progress::Quiet || !failures.empty()) {
    fmt::print("exported {} of {} to {}{}\n", done - failures.size(),
               count_of(ids.size(), "texture"), directory.string(), left_out(selection));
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
                    count_of(ids.size(), "texture"))));
  }
  if (failures.empty()) return {};
  return std::unexpected(CommandError::failure(fmt::format(
      "{} of {} could not be exported", failures.size(), count_of(ids.size(), "texture"))));
}

}  // namespace ferngate_cli
