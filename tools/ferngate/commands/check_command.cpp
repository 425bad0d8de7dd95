// `ferngate check`: the coverage check's walk, report and verdicts on an archive named on the
// command line. The walk, the report's text and the verdicts are the check's own code.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/archive.hpp"
#include "commands/arguments.hpp"
#include "commands/commands.hpp"
#include "report.hpp"
#include "walk.hpp"

namespace ferngate_cli {

namespace {

using ferngate_coverage::Tallies;

// Lists in ID order, as every command's.
nlohmann::ordered_json id_list(std::vector<std::uint32_t> ids) {
  std::ranges::sort(ids);
  auto list = nlohmann::ordered_json::array();
  for (const std::uint32_t id : ids) list.push_back(format_file_id(id));
  return list;
}

nlohmann::ordered_json failure_list(std::vector<std::pair<std::uint32_t, std::string>> all) {
  std::ranges::sort(all);
  auto list = nlohmann::ordered_json::array();
  for (const auto& [id, message] : all) {
    list.push_back({{"id", format_file_id(id)}, {"message", message}});
  }
  return list;
}

nlohmann::ordered_json check_json(const ArchiveInput& archive, const Tallies& tallies,
                                  const std::optional<std::string>& failed) {
  nlohmann::ordered_json json;
  json["archive"] = archive.path.string();
  json["passed"] = !failed.has_value();
  json["failed_verdict"] = failed ? nlohmann::ordered_json(*failed) : nullptr;
  json["counters"] = {
      {"decoded_ok", tallies.decoded_ok},
      {"palette_ok", tallies.palette_ok},
      {"parse_failures", tallies.parse_failures.size()},
      {"decode_failures", tallies.decode_failures.size()},
      {"palette_missing", tallies.palette_missing.size()},
  };
  auto& distribution = json["distribution"] = nlohmann::ordered_json::array();
  for (const auto& [raw, count] : tallies.format_counts) {
    distribution.push_back({{"format_raw", raw},
                            {"format", ferngate_coverage::distribution_name(raw)},
                            {"records", count}});
  }
  json["parse_failures"] = failure_list(tallies.parse_failures);
  json["decode_failures"] = failure_list(tallies.decode_failures);
  auto& by_format = json["decode_failures_by_format"] = nlohmann::ordered_json::array();
  for (const auto& [raw, ids] : tallies.unsupported_format_ids) {
    by_format.push_back({{"format_raw", raw}, {"ids", id_list(ids)}});
  }
  json["palette_missing"] = id_list(tallies.palette_missing);
  return json;
}

struct FileCloser {
  void operator()(std::FILE* file) const { static_cast<void>(std::fclose(file)); }
};

}  // namespace

CommandResult run_check(const ArchiveInput& archive, const CheckOptions& options) {
  auto dat = open_archive(archive);
  if (!dat) return std::unexpected(std::move(dat.error()));
  const Tallies tallies = ferngate_coverage::walk_textures(*dat);

  // --min-textures takes the place of the check's last verdict, the count made for a full
  // archive: the check judges a count past its own bar, and the count is held to the one given.
  constexpr std::uint64_t kOwnBar = ferngate_coverage::kPlausibleTextureCount;
  const std::uint64_t good = tallies.decoded_ok + tallies.palette_ok;
  const bool own_bar = !options.min_textures || *options.min_textures == kOwnBar + 1;
  Tallies judged = tallies;
  if (!own_bar && good <= kOwnBar) judged.decoded_ok += kOwnBar + 1 - good;
  const auto below_minimum = [&]() -> std::optional<std::string> {
    if (own_bar || good >= *options.min_textures) return std::nullopt;
    return fmt::format("{} good textures, fewer than --min-textures {}", good,
                       *options.min_textures);
  };

  std::optional<std::string> failed;
  if (options.json) {
    // The verdicts' detail lines are in the document already.
    const std::unique_ptr<std::FILE, FileCloser> discard(std::fopen("/dev/null", "w"));
    failed = ferngate_coverage::failed_verdict(judged, discard ? discard.get() : stderr);
    if (!failed) failed = below_minimum();
    fmt::print("{}\n", check_json(archive, tallies, failed).dump(2));
  } else {
    ferngate_coverage::print_distribution(tallies, stdout);
    ferngate_coverage::print_counters(tallies, stdout);
    failed = ferngate_coverage::failed_verdict(judged, stdout);
    if (!failed) failed = below_minimum();
  }
  if (failed)
    return std::unexpected(CommandError::failure(fmt::format("check failed: {}", *failed)));
  return {};
}

}  // namespace ferngate_cli
