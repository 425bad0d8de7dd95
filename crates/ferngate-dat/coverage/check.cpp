/*
 * Runs the coverage check. It finds the archive through the library's locator or else a fixed
 * path, and skips with a note on standard error when neither exists. Otherwise it opens the
 * archive, walks its texture records, prints the report and stops with a CheckFailure at the first
 * failed verdict.
 */
#include "check.hpp"

#include <fmt/format.h>

#include <ferngate/dat/archive.hpp>
#include <ferngate/dat/utils.hpp>
#include "report.hpp"
#include "walk.hpp"

namespace ferngate_coverage {

using ferngate_dat::DatDatabase;

void stop(std::string message) { throw CheckFailure(std::move(message)); }

std::optional<std::filesystem::path> retail_portal_dat_path() {
  if (auto located = ferngate_dat::get_portal_dat_path()) return located;
  std::filesystem::path fixed("/home/dunmore/base_dats/client_portal.dat");
  if (ferngate_dat::path_exists(fixed)) return fixed;
  return std::nullopt;
}

// __LINE__ + 1 is the next line, where the check function's name stands, so the runner's reports
// point there.
const SourcePlace kCheckFunctionPlace{__FILE__, __LINE__ + 1};
void texture_format_coverage_against_retail_portal_dat() {
  const auto dat_path = retail_portal_dat_path();
  if (!dat_path) {
    fmt::print(stderr,
               "SKIP texture_format_coverage_against_retail_portal_dat: client_portal.dat not "
               "found\n");
    return;
  }
  auto dat = DatDatabase::open(*dat_path);
  if (!dat) stop(fmt::format("open retail portal.dat: {:?}", dat.error()));

  const Tallies tallies = walk_textures(*dat);
  print_distribution(tallies, stderr);
  print_counters(tallies, stderr);
  check_verdicts(tallies, stderr);
}

}  // namespace ferngate_coverage
