// `ferngate export` on several threads and with its filters: the same files whatever --jobs, an
// export resumed with --skip-existing ends as a whole one, and the filters choose the files they
// say.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "archive_writer.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"
#include "texture_records.hpp"

extern char** environ;

namespace {

using ferngate_testing::ProgramResult;
using ferngate_testing::StoredFile;
using Bytes = std::vector<std::uint8_t>;
namespace raw = ferngate_testing::raw_format;

// `count` textures of several formats and sizes with random pixels, every third stored
// compressed, and every 17th a record that cannot be converted.
std::vector<StoredFile> many_textures(std::uint32_t count, std::uint32_t seed) {
  struct Kind {
    std::uint32_t format;
    std::size_t bytes_per_16_pixels;
  };
  const Kind kinds[] = {
      {raw::kA8R8G8B8, 64}, {raw::kR8G8B8, 48}, {raw::kDxt1, 8}, {raw::kDxt5, 16}, {raw::kA8, 16}};
  std::mt19937 random(seed);
  std::vector<StoredFile> files;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t id = (i % 4 == 3 ? 0x07000000 : 0x06000000) + i;
    if (i % 17 == 16) {
      files.push_back({id, ferngate_testing::encode_texture(
                               {.width = 4, .height = 4, .format_raw = 999, .source_data = {1}})});
      continue;
    }
    const Kind& kind = kinds[i % std::size(kinds)];
    const std::int32_t side = 16 << (i % 3);
    Bytes pixels(static_cast<std::size_t>(side * side / 16) * kind.bytes_per_16_pixels);
    for (auto& byte : pixels) byte = static_cast<std::uint8_t>(random());
    files.push_back({id,
                     ferngate_testing::encode_texture({.width = side,
                                                       .height = side,
                                                       .format_raw = kind.format,
                                                       .source_data = std::move(pixels)}),
                     i % 3 == 0});
  }
  return files;
}

// Every regular file of `dir` by name, with its bytes.
std::map<std::string, Bytes> files_in(const std::filesystem::path& dir) {
  std::map<std::string, Bytes> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    files[it->path().filename().string()] = Bytes(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : files_in(dir)) names.insert(name);
  return names;
}

class ExportJobsTest : public testing::Test {
 protected:
  void write(const std::vector<StoredFile>& files) {
    ASSERT_FALSE(ferngate_testing::write_file(archive_, ferngate_testing::write_archive(files)));
  }
  static ProgramResult ferngate(const std::vector<std::string>& args) {
    return ferngate_testing::run_program(FERNGATE_PROGRAM, args, {});
  }

  // Leaves in `out` the temporary of texture `pending_id`, as an export stopped while writing it
  // leaves it, resumes the export with --skip-existing, and expects it to count the `before` files
  // already there and to end with the files of the whole export in `whole`.
  void expect_resume_matches_whole(const std::filesystem::path& out, std::size_t before,
                                   const std::string& pending_id,
                                   const std::filesystem::path& whole) {
    const std::string pending = fmt::format(".{}.png.99999-0.tmp", pending_id);
    ASSERT_FALSE(names_in(out).contains(pending_id + ".png"));
    ASSERT_FALSE(ferngate_testing::write_file(out / pending, Bytes{1, 2, 3}));

    const ProgramResult resumed =
        ferngate({"export", archive_.string(), out.string(), "--jobs", "2", "--skip-existing"});
    EXPECT_EQ(resumed.exit_code, 1) << resumed.err;
    EXPECT_NE(resumed.out.find(fmt::format("({} already there)", before)), std::string::npos)
        << resumed.out;
    std::map<std::string, Bytes> after = files_in(out);
    after.erase(pending);
    EXPECT_TRUE(after == files_in(whole)) << "the resumed export differs from the whole one";
  }

  ferngate_testing::TempDir dir_;
  std::filesystem::path archive_ = dir_ / "portal.dat";
};

TEST_F(ExportJobsTest, ThreadsChangeNothingButTheTime) {
  write(many_textures(200, 5));
  const auto export_with = [&](const std::string& jobs) {
    const auto out = dir_ / ("jobs" + jobs);
    const ProgramResult result =
        ferngate({"export", archive_.string(), out.string(), "--jobs", jobs});
    EXPECT_EQ(result.exit_code, 1) << result.err;  // the unconvertible records
    return std::tuple{files_in(out), result.out, result.err};
  };
  const auto [files1, out1, err1] = export_with("1");
  const auto [files3, out3, err3] = export_with("3");
  EXPECT_EQ(files1.size(), 200U - 200U / 17);
  EXPECT_TRUE(files1 == files3) << "the files differ between --jobs 1 and --jobs 3";
  // The summary and the failures: the same, in ID order.
  const auto without_dir = [](std::string text, const std::string& name) {
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.erase(at, name.size());
    return text;
  };
  EXPECT_EQ(without_dir(out1, "jobs1"), without_dir(out3, "jobs3"));
  EXPECT_EQ(without_dir(err1, "jobs1"), without_dir(err3, "jobs3"));
  EXPECT_NE(err1.find("06000010"), std::string::npos) << err1;
  EXPECT_LT(err1.find("06000010"), err1.find("06000021")) << err1;
}

TEST_F(ExportJobsTest, AnExportResumedWithSkipExistingEndsAsAWholeOne) {
  write(many_textures(300, 9));
  const auto whole = dir_ / "whole";
  ASSERT_EQ(ferngate({"export", archive_.string(), whole.string(), "--jobs", "2"}).exit_code, 1);

  // A part done, as an export that stopped leaves it, and a temporary of a texture not yet
  // written, which is not a file done.
  const auto out = dir_ / "resumed";
  const ProgramResult part = ferngate(
      {"export", archive_.string(), out.string(), "--jobs", "2", "--ids", "0x06000000-0x06000063"});
  ASSERT_EQ(part.exit_code, 1) << part.err;
  expect_resume_matches_whole(out, names_in(out).size(), "07000087", whole);

  // A file already there is kept as it is, whatever it holds.
  ASSERT_FALSE(ferngate_testing::write_file(out / "06000000.png", Bytes{9}));
  ferngate({"export", archive_.string(), out.string(), "--skip-existing"});
  EXPECT_EQ(files_in(out).at("06000000.png"), Bytes{9});
}

TEST_F(ExportJobsTest, FiltersChooseTheFilesAndBadOnesAreRefused) {
  write(many_textures(40, 3));
  const auto ids_file = dir_ / "ids.txt";
  const std::string ids_text = "# two and a range\n0x06000004\n0x07000007\n0x06000008-0x0600000C\n";
  ASSERT_FALSE(ferngate_testing::write_file(ids_file, Bytes(ids_text.begin(), ids_text.end())));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::set<std::string> files;  // when the status is 0 or 1
    std::string message = "";     // a fragment of standard error
  };
  const auto png = [](std::uint32_t id) { return fmt::format("{:08X}.png", id); };
  const Case cases[] = {
      {{"--only-format", "dxt1", "--ids", "0x06000000-0x0600000F"},
       0,
       {png(0x06000002), png(0x0600000C)}},
      {{"--type", "0x07", "--only-format", "DXT5,a8"},
       0,
       {png(0x07000003), png(0x07000013), png(0x07000017), png(0x07000027)}},
      {{"--ids-from", ids_file.string()},
       0,
       {png(0x06000004), png(0x07000007), png(0x06000008), png(0x06000009), png(0x0600000A),
        png(0x0600000C)}},
      {{"--only-format", "Dxt1,Dxt9"}, 2, {}, "unknown format 'Dxt9': the formats are Unknown, "},
      {{"--ids", "0x06000009-0x06000001"}, 2, {}, "ends before it starts"},
      {{"--jobs", "0"}, 2, {}, "--jobs"},
      {{"--format", "jpg"}, 2, {}, "--format"},
      {{"--png-level", "max"}, 2, {}, "invalid --png-level 'max'"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto out = dir_ / fmt::format("out{}", run++);
    std::vector<std::string> args = {"export", archive_.string(), out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult result = ferngate(args);
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    if (c.status != 2) {
      EXPECT_EQ(names_in(out), c.files);
    }
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

TEST_F(ExportJobsTest, DdsFilesAreWhatTextureWritesAndPngLevelsApply) {
  write(many_textures(12, 2));
  const auto dds = dir_ / "dds";
  const ProgramResult exported = ferngate({"export", archive_.string(), dds.string(), "--format",
                                           "dds", "--ids", "0x06000000-0x06000005"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const auto files = files_in(dds);
  ASSERT_EQ(files.size(), 5U);
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(name.ends_with(".dds"));
    const auto single = dir_ / "single.dds";
    const ProgramResult texture =
        ferngate({"texture", archive_.string(), "0x" + name.substr(0, 8), "-o", single.string()});
    ASSERT_EQ(texture.exit_code, 0) << texture.err;
    std::ifstream in(single, std::ios::binary);
    EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(in), {}) == bytes);
  }
  // A DDS file already there does not count as the PNG exported; the PNG, once there, does.
  const auto png = dds / "06000000.png";
  for (const std::string level : {"fast", "best"}) {
    const ProgramResult result = ferngate({"export", archive_.string(), dds.string(), "--png-level",
                                           level, "--ids", "0x06000000", "--skip-existing"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(png)) << level;
    EXPECT_EQ(result.out.find("1 already there") != std::string::npos, level == "best")
        << result.out;
  }
}

TEST_F(ExportJobsTest, AnInterruptedExportResumedEndsAsAnUninterruptedOne) {
  // Enough textures that the export is still running when the first file appears.
  write(many_textures(3000, 9));
  const auto whole = dir_ / "whole";
  const ProgramResult uninterrupted =
      ferngate({"export", archive_.string(), whole.string(), "--jobs", "2"});
  ASSERT_EQ(uninterrupted.exit_code, 1) << uninterrupted.err;

  // Interrupted once its first file is there.
  const auto out = dir_ / "resumed";
  std::vector<std::string> args = {FERNGATE_PROGRAM, "export", archive_.string(),
                                   out.string(),     "--jobs", "2"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, FERNGATE_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (names_in(out).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(kill(child, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_EQ(WEXITSTATUS(status), 130);
  const std::size_t before = names_in(out).size();
  ASSERT_LT(before, files_in(whole).size()) << "the export ended before the interrupt";

  // A temporary of a texture not yet written, as a killed export leaves it: not a file done.
  expect_resume_matches_whole(out, before, "07000BB7", whole);
}

TEST_F(ExportJobsTest, AnOutputErrorStopsTheExportAlikeWhateverTheJobs) {
  constexpr std::uint32_t kCount = 600;
  write(many_textures(kCount, 4));
  // A directory under the name of an early texture's file: its file cannot take that name, even
  // for root.
  const auto export_with = [&](const std::string& jobs) {
    const auto out = dir_ / ("jobs" + jobs);
    std::filesystem::create_directories(out / "0600000A.png");
    const auto failures = dir_ / ("failures" + jobs + ".tsv");
    const ProgramResult result = ferngate({"export", archive_.string(), out.string(), "--jobs",
                                           jobs, "--failures", failures.string()});
    EXPECT_EQ(result.exit_code, 1);
    std::string listed;
    for (const auto& [name, bytes] : files_in(dir_.path())) {
      if (name == failures.filename()) listed.assign(bytes.begin(), bytes.end());
    }
    std::string err = result.err;
    for (std::size_t at; (at = err.find(out.string())) != std::string::npos;) {
      err.replace(at, out.string().size(), "OUT");
    }
    for (std::size_t at; (at = listed.find(out.string())) != std::string::npos;) {
      listed.replace(at, out.string().size(), "OUT");
    }
    return std::tuple{names_in(out), err, listed};
  };
  const auto [names1, err1, listed1] = export_with("1");
  const auto [names3, err3, listed3] = export_with("3");
  // The textures before the blocked one, but the one that cannot be converted (06000010 comes
  // after): the same files, the same summary, and the failed write counted and listed.
  EXPECT_EQ(names1.size(), 8U);
  EXPECT_EQ(names1, names3);
  for (const std::string& name : names3) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  EXPECT_EQ(err1, err3);
  EXPECT_TRUE(
      err1.starts_with("1 texture failed: 1 write failed\n"
                       "  0600000A: write failed: cannot write OUT/0600000A.png: "))
      << err1;
  EXPECT_TRUE(
      err1.ends_with("ferngate: export stopped at 0600000A: cannot write "
                     "OUT/0600000A.png: Is a directory\n"))
      << err1;
  EXPECT_EQ(listed1, listed3);
  EXPECT_TRUE(listed1.starts_with("0600000A\t")) << listed1;
}

}  // namespace
