// End-to-end: the built texture_format_coverage program on archives made here.
#include <fstream>

#include <gtest/gtest.h>

#include <ferngate/dat/utils.hpp>
#include "archive_writer.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"
#include "texture_records.hpp"

namespace {

using ferngate_testing::ProgramResult;
using Bytes = std::vector<std::uint8_t>;

// The check's exact name: the listing test looks for it on a line of its own, and the skip test
// expects it inside the one stderr line.
constexpr char kCheckName[] = "texture_format_coverage_against_retail_portal_dat";

// Every test gets a fresh temporary directory in dir_, so an archive written by one test never
// reaches another.
class ProgramTest : public testing::Test {
 protected:
  // Runs the built program with FERNGATE_PORTAL_DAT set to the given path, so the program opens
  // that archive; args are passed on as they are, such as --gtest_list_tests. The result carries
  // stdout, stderr, exit code and signal.
  ProgramResult run_on(const std::filesystem::path& archive, std::vector<std::string> args = {}) {
    return ferngate_testing::run_program(FERNGATE_COVERAGE_PROGRAM, args,
                                         {{"FERNGATE_PORTAL_DAT", archive.string()}});
  }
  // Writes the image to portal.dat in the test's directory, then runs on it; a second call in one
  // test overwrites the same file.
  ProgramResult run_on_image(const Bytes& image) {
    const auto path = dir_ / "portal.dat";
    ferngate_testing::write_file(path, image);
    return run_on(path);
  }
  // A failed check: status 101, and the runner shows the stop message after "Failure".
  // `message` is the whole message, or its start where a source line number follows.
  static void expect_stop(const ProgramResult& result, std::string_view message) {
    // A nonzero signal would mean a crash rather than a failed check, so the signal is checked
    // before the exit code.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 101) << result.out << result.err;
    // Searching for "Failure", a newline, then the message requires the message to begin the line
    // right after the marker.
    EXPECT_NE(result.out.find(fmt::format("Failure\n{}", message)), std::string::npos)
        << result.out;
  }

  ferngate_testing::TempDir dir_;
};

TEST_F(ProgramTest, ListsItsOneCheck) {
  // The path does not exist, yet listing the tests must still exit with status 0.
  const auto result = run_on(dir_ / "missing.dat", {"--gtest_list_tests"});
  EXPECT_EQ(result.exit_code, 0);
  // The listing indents each test name by two spaces; newlines on both sides keep a longer name
  // that merely contains this one from matching.
  EXPECT_NE(result.out.find(std::string("\n  ") + kCheckName + "\n"), std::string::npos)
      << result.out;
}

TEST_F(ProgramTest, SkipsAndPassesWhenNoArchiveIsFound) {
  const auto missing = dir_ / "missing.dat";
  // The program also looks in fixed places besides the variable's path; if an archive exists in
  // one of them, the missing path would not lead to a skip, so the test skips itself instead.
  if (ferngate_dat::find_portal_dat_path(missing.c_str(), FERNGATE_DAT_SOURCE_DIR) ||
      ferngate_dat::path_exists("/home/dunmore/base_dats/client_portal.dat")) {
    GTEST_SKIP() << "an archive exists at one of the fixed locations on this machine";
  }
  const auto result = run_on(missing);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  // The whole of stderr must be this one line, so any other output also fails.
  EXPECT_EQ(result.err, fmt::format("SKIP {}: client_portal.dat not found\n", kCheckName));
}

TEST_F(ProgramTest, StopsWhenTheArchiveCannotBeOpened) {
  const std::string header_context =
      "While parsing field 'magic' in DatHeader at crates/ferngate-dat/src/archive.cpp:";
  {
    SCOPED_TRACE("a directory");
    // A directory as the archive makes reading the header fail with an OS error; the expected text
    // stops where a source line number follows.
    expect_stop(run_on(dir_.path()),
                "open retail portal.dat: BinRead(Backtrace { error: Io(Os { code: 21, message: "
                "\"Is a directory\" }), frames: [\"" +
                    header_context);
  }
  {
    SCOPED_TRACE("not an archive");
    // 100 bytes of 'x' end before the header is filled, giving an end-of-file error in the same
    // 'magic' field.
    expect_stop(run_on_image(Bytes(100, 'x')),
                "open retail portal.dat: BinRead(Backtrace { error: Io(UnexpectedEof(\"failed to "
                "fill whole buffer\")), frames: [\"" +
                    header_context);
  }
}

TEST_F(ProgramTest, LeavesTheArchiveUntouched) {
  // One 1 x 1 A8 texture is enough for a valid archive that the program opens and scans.
  const std::vector<ferngate_testing::StoredFile> files = {
      {0x06000001,
       ferngate_testing::encode_texture({.width = 1,
                                         .height = 1,
                                         .format_raw = ferngate_testing::raw_format::kA8,
                                         .source_data = {7}})}};
  const Bytes image = ferngate_testing::write_archive(files);
  const auto path = dir_ / "portal.dat";
  ferngate_testing::write_file(path, image);
  // Read-only for everyone, so opening the file for writing would fail; the checks below also
  // catch any change that got through.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  // Taken before the run, so even rewriting the same bytes shows up as a new write time.
  const auto modified = std::filesystem::last_write_time(path);

  const auto result = run_on(path);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 101);  // one texture is implausibly few, and that is all
  EXPECT_EQ(std::filesystem::last_write_time(path), modified);
  // Reads the whole file back to compare it byte for byte with what was written.
  std::ifstream in(path, std::ios::binary);
  const Bytes after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, image);
}

}  // namespace
