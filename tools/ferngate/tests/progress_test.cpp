// What progress prints where standard error is not a terminal (a log, a pipe, as under ctest):
// lines with --progress, nothing by default or with --quiet.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "export/progress.hpp"

namespace {

using ferngate_cli::Progress;
using ferngate_cli::ProgressBar;

TEST(ProgressTest, OffATerminalOnlyProgressPrintsAndOnlyLines) {
  if (ferngate_cli::stderr_is_terminal()) GTEST_SKIP() << "standard error is a terminal";
  const struct {
    const char* name;
    Progress mode;
    ProgressBar::Clock::duration interval;
    std::string printed;
  } cases[] = {
      // Every update is past the interval: a line each, the count capped at the total.
      {"--progress", Progress::Always, std::chrono::seconds(0),
       "export: 1 of 3 (33%)\nexport: 3 of 3 (100%)\n"},
      // Updates quicker than the interval: no line yet.
      {"--progress, a quick run", Progress::Always, ferngate_cli::kProgressLineInterval, ""},
      {"default", Progress::OnTerminal, std::chrono::seconds(0), ""},
      {"--quiet", Progress::Quiet, std::chrono::seconds(0), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    {
      ProgressBar bar("export", 3, c.mode, c.interval);
      bar.update(1);
      bar.update(4);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
  }
}

}  // namespace
