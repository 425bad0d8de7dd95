// texture_format_coverage: hands its one check to GoogleTest, which parses its own flags, runs
// the check and reports it. The process ends with 0 when the check passed or skipped, else 101.
#include <gtest/gtest.h>

#include "check.hpp"

namespace {

class CoverageCheck : public testing::Test {
 public:
  void TestBody() override {
    try {
      ferngate_coverage::texture_format_coverage_against_retail_portal_dat();
    } catch (const ferngate_coverage::CheckFailure& failure) {
      const auto& place = ferngate_coverage::kCheckFunctionPlace;
      GTEST_MESSAGE_AT_(place.file, place.line, failure.what(),
                        testing::TestPartResult::kFatalFailure);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Registered under the check function's own place, which GoogleTest shows in its reports.
  const auto& place = ferngate_coverage::kCheckFunctionPlace;
  testing::RegisterTest(
      "texture_format_coverage", "texture_format_coverage_against_retail_portal_dat", nullptr,
      nullptr, place.file, place.line, []() -> testing::Test* { return new CoverageCheck; });
  return RUN_ALL_TESTS() == 0 ? 0 : 101;
}
