// The check's report on standard error and its five verdicts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "tallies.hpp"

namespace ferngate_coverage {

/// The last verdict fails an archive with this many good textures (decoded or palette-skipped)
/// or fewer: a full archive has far more, so fewer means a truncated file.
inline constexpr std::uint64_t kPlausibleTextureCount = 1000;

/// The name of a raw format value in the distribution: its format's debug name, or
/// "Other(0x000003E7 = 999)" for a value outside the known set.
std::string distribution_name(std::uint32_t raw);

/// The header, one line per raw format value in ascending order, and the TOTAL line.
void print_distribution(const Tallies& tallies, std::FILE* out);

/// The five counters, their "=" signs in one column.
void print_counters(const Tallies& tallies, std::FILE* out);

/// Tests the verdicts in order; the first that fails prints its detail lines to `out` and its
/// stop message is returned. Nothing when every verdict holds.
std::optional<std::string> failed_verdict(const Tallies& tallies, std::FILE* out);

/// failed_verdict, stopping the check with the message of the verdict that fails.
void check_verdicts(const Tallies& tallies, std::FILE* out);

}  // namespace ferngate_coverage
