// `ferngate check`: the coverage check's walk, report and verdicts on an archive named on the
// command line. The walk, the report's text and the verdicts are the check's own code.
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

nlohmann::ordered_json id_list(const std::vector<std::uint32_t>& ids) {
  auto list = nlohmann::ordered_json::array();
  for (const std::uint32_t id : ids) list.push_back(format_file_id(id));
  return list;
}

nlohmann::ordered_json failure_list(const std::vector<std::pair<std::uint32_t, std::string>>& all) {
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
                            {"name", ferngate_coverage::distribution_name(raw)},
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

CommandResult run_check(const ArchiveInput& archive, bool json) {
  auto dat = open_archive(archive);
  if (!dat) return std::unexpected(std::move(dat.error()));
  const Tallies tallies = ferngate_coverage::walk_textures(*dat);

  std::optional<std::string> failed;
  if (json) {
    // The verdicts' detail lines are in the document already.
    const std::unique_ptr<std::FILE, FileCloser> discard(std::fopen("/dev/null", "w"));
    failed = ferngate_coverage::failed_verdict(tallies, discard ? discard.get() : stderr);
    fmt::print("{}\n", check_json(archive, tallies, failed).dump(2));
  } else {
    ferngate_coverage::print_distribution(tallies, stdout);
    ferngate_coverage::print_counters(tallies, stdout);
    failed = ferngate_coverage::failed_verdict(tallies, stdout);
  }
  if (failed)
    return std::unexpected(CommandError::failure(fmt::format("check failed: {}", *failed)));
  return {};
}

}  // namespace ferngate_cli
