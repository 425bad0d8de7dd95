// End-to-end: the built ferngate where people and scripts press on its edges. Outputs that are
// not regular files, standard output that cannot be written, interrupts that were ignored, lists
// of IDs, filters that match nothing, and the one rule for image outputs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ferngate/dat/little_endian.hpp>

#include "archive_writer.hpp"
#include "commands/command_line.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"
#include "texture_records.hpp"
#include "tool_fixture.hpp"

extern char** environ;

namespace {

using ferngate_testing::ProgramResult;
using ferngate_testing::StoredFile;
using Bytes = std::vector<std::uint8_t>;
namespace fixture = ferngate_testing::tool_fixture;
namespace raw = ferngate_testing::raw_format;

constexpr std::uint32_t kRgb = 0x06000001;
constexpr std::uint32_t kDxt1 = 0x06000003;
constexpr std::uint32_t kUnreadable = 0x06000007;     // unpack fails
constexpr std::uint32_t kUnknownFormat = 0x07000001;  // to_rgba8 refuses it
constexpr std::uint32_t kOpaque = 0x01000085;

Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string read_text(const std::filesystem::path& path) {
  const Bytes bytes = read_bytes(path);
  return {bytes.begin(), bytes.end()};
}

bool is_png(std::span<const std::uint8_t> bytes) { return fixture::read_png(bytes).has_value(); }

// A child run of ferngate whose standard output goes to `out` (a path opened for writing) and
// whose standard error is collected; started with SIGINT ignored when asked, as a shell's `cmd &`
// starts it.
class Child {
 public:
  // Builds argv from FERNGATE_PROGRAM followed by `args`; argv holds pointers into the strings of
  // `all`, so `all` must stay alive until posix_spawn has returned.
  Child(const std::vector<std::string>& args, const std::filesystem::path& out,
        const std::filesystem::path& err, bool ignore_sigint = false)
      : err_(err) {
    std::vector<std::string> all = {FERNGATE_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so a child that reads a list from "-" or /dev/stdin
    // gets an empty input and never waits on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Standard output is opened without O_CREAT or O_TRUNC, so `out` must already exist; this
    // suits device paths such as /dev/full and /dev/null, which are written through as they are.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY, 0);
    // Standard error is created or truncated on each spawn, so err() shows only what this child
    // wrote.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // An ignored signal stays ignored across exec: ignore it here around the spawn.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    // The test process's own SIGINT disposition is saved here and put back right after the spawn,
    // so only the child starts with SIGINT ignored.
    if (ignore_sigint) sigaction(SIGINT, &ignore, &before);
    // spawned_ is true only when posix_spawn returned 0; pid_ is meaningful only then, and the
    // destructor relies on that before it sends a kill.
    spawned_ = posix_spawn(&pid_, FERNGATE_PROGRAM, &actions, nullptr, argv.data(), environ) == 0;
    if (ignore_sigint) sigaction(SIGINT, &before, nullptr);
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child that was never waited for is killed and reaped here, so a failed assertion leaves no
  // running or zombie process behind.
  ~Child() {
    if (spawned_ && !waited_) {
      kill(pid_, SIGKILL);
      static_cast<void>(wait());
    }
  }

  bool spawned() const { return spawned_; }
  pid_t pid() const { return pid_; }
  /// The exit status, or -1 when a signal ended the child.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    // WEXITSTATUS is read only for a normal exit; a child ended by a signal, such as the
    // destructor's SIGKILL, reports -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The file is read again on every call, so the text reflects whatever the child has written up
  // to that moment.
  std::string err() const { return read_text(err_); }

 private:
  std::filesystem::path err_;
  pid_t pid_ = 0;
  bool spawned_ = false;
  bool waited_ = false;
};

class CliEdgesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Five files: one non-texture, two decodable textures, one whose record cannot be unpacked and
    // one whose format the decoder refuses. The counts that later tests expect, such as "1 of 5
    // files" and "1 of 3 thumbnails", follow from this set.
    const std::vector<StoredFile> files = {
        {kOpaque, {1, 2, 3, 4}},
        fixture::texture_file(kRgb, fixture::rgb()),
        fixture::texture_file(kDxt1, fixture::dxt1(), true),
        {kUnreadable, fixture::cut_short()},
        fixture::texture_file(kUnknownFormat, fixture::unknown_format()),
    };
    // write_file's result is asserted false, so any true result stops the fixture before the test
    // body runs.
    ASSERT_FALSE(ferngate_testing::write_file(archive_, ferngate_testing::write_archive(files)));
  }

  static ProgramResult ferngate(const std::vector<std::string>& args) {
    return ferngate_testing::run_program(FERNGATE_PROGRAM, args, {});
  }

  // Runs ferngate with standard output going to `out`; the exit status and standard error.
  std::pair<int, std::string> ferngate_to(const std::filesystem::path& out,
                                          const std::vector<std::string>& args) {
    // Every call writes to the same stderr.txt, which Child truncates, so consecutive calls never
    // mix their messages.
    Child child(args, out, dir_ / "stderr.txt");
    EXPECT_TRUE(child.spawned());
    const int status = child.wait();
    return {status, child.err()};
  }

  ferngate_testing::TempDir dir_;
  // archive_ is declared after dir_ and a_ after archive_; members are initialised in declaration
  // order, so reordering these would build the paths from an uninitialised TempDir.
  std::filesystem::path archive_ = dir_ / "portal.dat";
  std::string a_ = archive_.string();
};

TEST_F(CliEdgesTest, OutputsThatAreNotRegularFilesAreWrittenThroughNeverReplaced) {
  // A character device (the null device, made here), a FIFO, and links: every command that
  // writes a file keeps the thing at the path and puts the bytes where it leads.
  const auto device = dir_ / "null.png";
  // Major 1, minor 3 makes a character device like /dev/null. Creating it needs privilege, so the
  // test is skipped rather than failed when mknod refuses.
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "mknod needs root";
  }
  // lstat does not follow links, so this checks the node at the path itself and would catch a
  // rename that replaced it with a regular file.
  const auto is_char_device = [](const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
  };
  const struct {
    std::vector<std::string> args;
  } to_device[] = {
      {{"texture", a_, "06000001", "-o", device.string()}},
      {{"sheet", a_, "-o", device.string()}},
      {{"sheet", a_, "-o", (dir_ / "s.png").string(), "--failures", device.string()}},
      {{"export", a_, (dir_ / "ex").string(), "--ids", "06000001", "--failures", device.string()}},
  };
  // Exit code 2 means the command refused its arguments; any other code passes, because the point
  // is that the device node survives every writing command.
  for (const auto& c : to_device) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const auto result = ferngate(c.args);
    EXPECT_NE(result.exit_code, 2) << result.err;
    EXPECT_TRUE(is_char_device(device)) << "the device node was replaced";
  }

  // /dev/full: the write fails and says why; the device stays.
  const auto full = ferngate({"texture", a_, "06000001", "-o", "/dev/full"});
  EXPECT_EQ(full.exit_code, 1);
  // The whole of standard error is compared: one line naming the path and the system's reason,
  // with nothing else around it.
  EXPECT_EQ(full.err, "ferngate: cannot write /dev/full: No space left on device\n");
  EXPECT_TRUE(is_char_device("/dev/full"));

  // A FIFO: its reader gets the PNG.
  const auto fifo = dir_ / "f.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // Opening the FIFO for both reading and writing returns at once and keeps it open, so ferngate's
  // own open for writing does not block and its bytes wait in the pipe for the later read.
  const int reader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // never waits for a writer
  ASSERT_GE(reader, 0);
  const auto to_fifo = ferngate({"texture", a_, "06000001", "-o", fifo.string()});
  EXPECT_EQ(to_fifo.exit_code, 0) << to_fifo.err;
  // A single read takes at most 65536 bytes, so this check only works while the PNG fits in what
  // one read returns.
  Bytes got(65536);
  const ssize_t n = ::read(reader, got.data(), got.size());
  ::close(reader);
  // A failed read (n < 0) or an empty one leaves the buffer empty, which is_png then rejects.
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_TRUE(is_png(got)) << "the FIFO's reader got " << got.size() << " bytes";
  EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(fifo)));

  // A link to a file: the target is written, the link stays. A link to standard output (a pipe
  // here): the bytes go down the pipe.
  const auto target = dir_ / "target.png";
  const auto link = dir_ / "link.png";
  // The relative target resolves against the link's own directory, so writing through the link
  // must produce dir_/target.png.
  std::filesystem::create_symlink("target.png", link);
  const auto linked = ferngate({"sheet", a_, "-o", link.string()});
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(is_png(read_bytes(target)));
  const auto to_stdout = dir_ / "o.png";
  // /proc/self/fd/1 resolves in whichever process opens it, so for ferngate it leads to that
  // process's own standard output, which is the pipe into cat.
  std::filesystem::create_symlink("/proc/self/fd/1", to_stdout);
  const auto piped =
      ferngate_testing::run_program("/bin/sh",
                                    {"-c", fmt::format("'{}' texture '{}' 06000003 -o '{}' | cat",
                                                       FERNGATE_PROGRAM, a_, to_stdout.string())},
                                    {});
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_TRUE(std::filesystem::is_symlink(to_stdout));
  const std::string& out = piped.out;
  // The PNG bytes come first on the pipe and the report line starting with the ID follows them;
  // everything before that line is checked as the PNG.
  const std::size_t line = out.find("06000003: ");
  ASSERT_NE(line, std::string::npos) << out;
  EXPECT_TRUE(is_png(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(line))));
}

TEST_F(CliEdgesTest, StandardOutputThatCannotBeWrittenFailsEveryCommand) {
  const struct {
    std::vector<std::string> args;
    int status;  // diff: 2, since 1 means "different"
  } cases[] = {
      {{"info", a_}, 1},
      {{"info", "--json", a_}, 1},
      {{"ls", "-l", a_}, 1},
      {{"check", a_}, 1},
      {{"check", "--json", a_}, 1},
      {{"diff", a_, a_}, 2},
      {{"diff", "--json", a_, a_}, 2},
      {{"cat", a_, "01000085"}, 1},
      {{"texture", a_, "06000001", "-o", "-"}, 1},
      {{"sheet", a_, "-o", "-"}, 1},
      {{"export", a_, (dir_ / "ex").string(), "--ids", "06000001"}, 1},
      {{"--help"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("ferngate {} > /dev/full", fmt::join(c.args, " ")));
    const auto [status, err] = ferngate_to("/dev/full", c.args);
    EXPECT_EQ(status, c.status) << err;
    // The message about standard output must come last, after anything else the command printed to
    // standard error.
    EXPECT_TRUE(
        err.ends_with("ferngate: cannot write to standard output: No space left on "
                      "device\n"))
        << err;
    // ends_with has already shown that the message is present; equal first and last positions then
    // mean it appears exactly once.
    EXPECT_EQ(err.find("cannot write to standard output"),
              err.rfind("cannot write to standard output"))
        << "said twice: " << err;
  }
}

TEST_F(CliEdgesTest, IdsAreIdsAndListsComeFromIdsFrom) {
  // A file named like an ID, holding another ID: --ids reads the ID, never the file.
  const auto cwd = dir_ / "cwd";
  std::filesystem::create_directory(cwd);
  // The decoy file holds a different ID, so an --ids value read as a file name would export
  // 06000003 instead of 06000001.
  const std::string decoy = "06000003\n";
  ASSERT_FALSE(ferngate_testing::write_file(cwd / "06000001", Bytes(decoy.begin(), decoy.end())));
  const auto names = [](const std::filesystem::path& dir) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  };
  const auto original = std::filesystem::current_path();
  // The working directory changes so that a relative "06000001" would resolve to the decoy. It is
  // restored right after the run, so the later steps use absolute paths as before.
  std::filesystem::current_path(cwd);
  const auto by_id = ferngate({"export", a_, (dir_ / "by-id").string(), "--ids", "06000001"});
  std::filesystem::current_path(original);
  EXPECT_EQ(by_id.exit_code, 0) << by_id.err;
  EXPECT_EQ(names(dir_ / "by-id"), std::set<std::string>{"06000001.png"});

  // A list from a file, a pipe (/dev/stdin here) or "-".
  const auto list = dir_ / "list.txt";
  // The list starts with a '#' line, so the run succeeds only if comment lines are skipped and
  // just 06000003 is exported.
  const std::string text = "# one\n06000003\n";
  ASSERT_FALSE(ferngate_testing::write_file(list, Bytes(text.begin(), text.end())));
  for (const std::string& from : {list.string(), std::string("-"), std::string("/dev/stdin")}) {
    SCOPED_TRACE(from);
    // The three sources have different string lengths, so each gets its own output directory and
    // the name check sees only that run's files.
    const auto out = dir_ / fmt::format("from{}", from.size());
    std::vector<std::string> args = {"export", a_, out.string(), "--ids-from", from};
    ProgramResult result;
    if (from == list.string()) {
      result = ferngate(args);
    } else {
      // Standard input is the list.
      args = {"-c", fmt::format("'{}' export '{}' '{}' --ids-from {} < '{}'", FERNGATE_PROGRAM, a_,
                                out.string(), from, list.string())};
      result = ferngate_testing::run_program("/bin/sh", args, {});
    }
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(names(out), std::set<std::string>{"06000003.png"});
  }

  // A binary file of an ID's name is never dumped, and a list that is not IDs names its line.
  const auto bad = ferngate({"export", a_, (dir_ / "bad").string(), "--ids", "not-an-id"});
  EXPECT_EQ(bad.exit_code, 2);
  // Only the start of the message is fixed, up to the first letters of the bad value; the rest may
  // vary.
  EXPECT_TRUE(bad.err.starts_with("ferngate: --ids: invalid file ID 'not")) << bad.err;
  const auto missing =
      ferngate({"export", a_, (dir_ / "bad").string(), "--ids-from", (dir_ / "none").string()});
  // A list file that cannot be read is an argument error, exit 2, not a failure of the export
  // itself.
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("cannot read ID list"), std::string::npos) << missing.err;
}

TEST_F(CliEdgesTest, FiltersThatCannotMatchAreRefusedAndEmptyOnesSaySo) {
  const struct {
    std::vector<std::string> filter;
    int status;
    std::string err;  // the whole of standard error
  } cases[] = {
      {{"--ids", "01000085"},
       2,
       "ferngate: 01000085 is not a texture: texture IDs have the top byte 06 or 07\n"},
      {{"-t", "01"},
       2,
       "ferngate: --type 01: export writes textures, whose IDs have the top byte 06 or 07\n"},
      {{"--ids", "0x06100000-0x061FFFFF"},
       0,
       fmt::format("ferngate: no texture of {} matches the filters\n", a_)},
      {{"-t", "TEXTURE", "--format", "PNG", "--png-level", "BEST", "--only-format", "DXT1"}, 0, ""},
  };
  // A counter numbers each case's output directory, so files from one export never show up in the
  // results of the next.
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.filter, " ")));
    std::vector<std::string> args = {"export", a_, (dir_ / fmt::format("out{}", run++)).string()};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    const auto result = ferngate(args);
    EXPECT_EQ(result.exit_code, c.status);
    // The whole of standard error is compared, so an empty expected string requires a completely
    // silent run.
    EXPECT_EQ(result.err, c.err);
  }
  // Names in any case everywhere.
  const auto upper = ferngate({"texture", a_, "06000001", "--format", "DDS", "-o", "-"});
  EXPECT_EQ(upper.exit_code, 0) << upper.err;
  // A DDS file begins with the four bytes "DDS ", so this shows that the upper-case format name
  // was accepted.
  EXPECT_TRUE(upper.out.starts_with("DDS ")) << upper.out.substr(0, 4);
  EXPECT_EQ(ferngate({"ls", a_, "-t", "TEXTURE"}).exit_code, 0);
}

TEST_F(CliEdgesTest, EveryCommandWritingOneImageReadsOutputAlike) {
  // -o -: standard output; an unknown extension: refused before any work; a directory: its
  // default name inside.
  const auto sheet_out = ferngate({"sheet", a_, "-o", "-"});
  EXPECT_TRUE(is_png(Bytes(sheet_out.out.begin(), sheet_out.out.end())));
  // "-" means standard output, so no file of that name may appear in the working directory.
  EXPECT_FALSE(std::filesystem::exists("-"));
  const auto outputs = dir_ / "outputs";
  std::filesystem::create_directory(outputs);
  for (const std::string command : {"texture", "sheet"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, a_};
    // texture takes an ID after the archive and sheet takes none, so the two commands share the
    // remaining arguments.
    if (command == "texture") args.emplace_back("06000001");
    auto jpg = args;
    jpg.insert(jpg.end(), {"-o", (outputs / "s.jpg").string()});
    const auto refused = ferngate(jpg);
    EXPECT_EQ(refused.exit_code, 2);
    // Exit 2 with this message shows that the unknown extension is refused before anything is read
    // or written; the file's absence is checked after the loop.
    EXPECT_TRUE(refused.err.starts_with(fmt::format(
        "ferngate: cannot write {}: unknown image format '.jpg'", (outputs / "s.jpg").string())))
        << refused.err;
    auto into = args;
    // A trailing slash names a directory, into which each command writes its default name:
    // 06000001.png for texture, sheet.png for sheet.
    into.insert(into.end(), {"-o", outputs.string() + "/"});
    ferngate(into);
  }
  EXPECT_FALSE(std::filesystem::exists(outputs / "s.jpg"));
  EXPECT_TRUE(is_png(read_bytes(outputs / "06000001.png")));
  EXPECT_TRUE(is_png(read_bytes(outputs / "sheet.png")));

  // sheet's --failures: what its hint names exists and lists every failure, in ID order.
  const auto failures = dir_ / "sheet-failures.tsv";
  const auto sheet =
      ferngate({"sheet", a_, "-o", (dir_ / "s.png").string(), "--failures", failures.string()});
  // The fixture holds an unreadable texture and an undecodable one, so the sheet is written but
  // the run exits 1.
  EXPECT_EQ(sheet.exit_code, 1);
  std::istringstream rows(read_text(failures));
  std::vector<std::string> ids;
  // Each row's first 8 characters are taken as the ID; the two failures must appear in ascending
  // order.
  for (std::string row; std::getline(rows, row);) ids.push_back(row.substr(0, 8));
  EXPECT_EQ(ids, (std::vector<std::string>{"06000007", "07000001"}));
}

TEST_F(CliEdgesTest, OutputLocationsAreCheckedBeforeAnyWork) {
  // A damaged archive shows whether the archive was read first.
  const auto damaged = dir_ / "damaged.dat";
  // A hundred zero bytes are not a readable archive, so an error about the output path, rather
  // than about the archive, shows that the output location is checked first.
  ASSERT_FALSE(ferngate_testing::write_file(damaged, Bytes(100, 0)));
  const std::string nowhere = (dir_ / "no-such-dir" / "f").string();
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"export", damaged.string(), (dir_ / "ex").string(), "--failures", nowhere + ".tsv"}},
      {{"texture", damaged.string(), "06000001", "-o", nowhere + ".png"}},
      {{"sheet", damaged.string(), "-o", nowhere + ".png"}},
      {{"sheet", damaged.string(), "-o", (dir_ / "s.png").string(), "--failures",
        nowhere + ".tsv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const auto result = ferngate(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.starts_with(fmt::format("ferngate: cannot write {}", nowhere)))
        << result.err;
    EXPECT_TRUE(result.err.ends_with(": No such file or directory\n")) << result.err;
  }
  // The export's output directory must not exist either: the run stopped before creating anything.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ex"));
}

TEST_F(CliEdgesTest, ArchivesThatAreNoFileAndUnreadableListingsSaySo) {
  // An empty archive name is an argument error, exit 2, with its own message.
  const auto empty = ferngate({"info", ""});
  EXPECT_EQ(empty.exit_code, 2);
  EXPECT_EQ(empty.err, "ferngate: the archive's name is empty: name a file\n");
  const auto piped = ferngate_testing::run_program(
      "/bin/sh", {"-c", fmt::format("'{}' info /dev/stdin < '{}'", FERNGATE_PROGRAM, a_)}, {});
  // A shell redirect makes /dev/stdin a regular file, so it is accepted as an archive.
  EXPECT_EQ(piped.exit_code, 0) << "a redirected file is a file: " << piped.err;
  const auto pipe = ferngate_testing::run_program(
      "/bin/sh", {"-c", fmt::format("cat '{}' | '{}' info /dev/stdin", a_, FERNGATE_PROGRAM)}, {});
  // Piped through cat, /dev/stdin is a pipe and not a file, so reading it fails with exit 1.
  EXPECT_EQ(pipe.exit_code, 1);
  EXPECT_TRUE(pipe.err.starts_with("ferngate: cannot read /dev/stdin: the archive must be a file"))
      << pipe.err;

  // A damaged directory is named: its root node (in blocks of 1024 bytes, its count of entries
  // is in the first block) says it holds more entries than a node has room for.
  auto bytes = read_bytes(archive_);
  const std::uint32_t root = ferngate_dat::load_u32_le(bytes.data() + 352);
  ferngate_testing::put_u32(bytes, root + 4 + 248, 62);
  const auto damaged_path = dir_ / "damaged.dat";
  ASSERT_FALSE(ferngate_testing::write_file(damaged_path, bytes));
  const auto damaged = ferngate({"info", damaged_path.string()});
  EXPECT_EQ(damaged.exit_code, 1);
  // The message names the damaged node's offset as eight upper-case hex digits, the same root
  // value read from the header above.
  EXPECT_EQ(damaged.err,
            fmt::format("ferngate: cannot read archive {}: the directory node at 0x{:08X} is "
                        "damaged: record ends early while parsing field 'bit_flags' in "
                        "DatFileEntry\n",
                        damaged_path.string(), root));

  // ls -l lists an unreadable record and fails; the plain listing reads no record.
  const auto listed = ferngate({"ls", "-l", a_});
  EXPECT_EQ(listed.exit_code, 1);
  EXPECT_NE(listed.out.find("06000007"), std::string::npos);
  // Of the five files only the one at 06000007 cannot be read; ls -l still lists it, then reports
  // the count and exits 1.
  EXPECT_EQ(listed.err, "ferngate: 1 of 5 files could not be read (listed as unreadable)\n");
  EXPECT_EQ(ferngate({"ls", a_}).exit_code, 0);
}

TEST_F(CliEdgesTest, QuietPrintsOnlyErrorsAndProgressOffATerminalPrintsNoBar) {
  const auto good = dir_ / "good.dat";
  const std::vector<StoredFile> good_files = {fixture::texture_file(kRgb, fixture::rgb()),
                                              fixture::texture_file(kDxt1, fixture::dxt1())};
  ASSERT_FALSE(ferngate_testing::write_file(good, ferngate_testing::write_archive(good_files)));
  const std::string sheet = (dir_ / "sheet.png").string();
  const auto out = [this](const char* name) { return (dir_ / name).string(); };
  // With --quiet, only failures speak. In the fixture archive 06000007's record cannot be read, so
  // one texture is unreadable; the other three textures get thumbnails, and the unknown format
  // fails to decode, giving "1 of 3".
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;       // the start of standard output; "" for none
    std::string err_ends;  // all of standard error when the run went well
  } cases[] = {
      {"export --quiet", {"export", good.string(), out("a"), "--quiet"}, 0, "", ""},
      {"sheet --quiet", {"sheet", good.string(), "-o", sheet, "--quiet"}, 0, "", ""},
      // Failures are errors: the summary and the list come all the same.
      {"export --quiet, a texture fails",
       {"export", a_, out("b"), "--ids", "06000001,06000007", "--quiet"},
       1,
       fmt::format("exported 1 of 2 textures to {}\n", out("b")),
       "ferngate: 1 of 2 textures could not be exported\n"},
      {"sheet --quiet, a texture fails",
       {"sheet", a_, "-o", sheet, "--quiet"},
       1,
       "",
       fmt::format("ferngate: {} written with failures: 1 texture unreadable, 1 of 3 thumbnails "
                   "failed to decode\n",
                   sheet)},
      // A run quicker than the line interval prints no line, and never a bar into a log.
      {"export --progress",
       {"export", good.string(), out("c"), "--progress"},
       0,
       fmt::format("exported 2 of 2 textures to {}\n", out("c")),
       ""},
      {"sheet --progress",
       {"sheet", good.string(), "-o", sheet, "--progress"},
       0,
       fmt::format("wrote {}: 2 thumbnails of 2 formats, ", sheet),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = ferngate(c.args);
    EXPECT_EQ(run.exit_code, c.status) << run.err;
    // An empty expected prefix means standard output must be empty, not merely start with nothing.
    if (c.out.empty()) {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_TRUE(run.out.starts_with(c.out)) << run.out;
    }
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
    } else {
      // After a failure only the end of standard error is fixed, so lines printed before the
      // summary may vary.
      EXPECT_TRUE(run.err.ends_with(c.err_ends)) << run.err;
    }
  }
}

TEST_F(CliEdgesTest, CheckTakesAMinimumForSmallArchives) {
  std::vector<StoredFile> files;
  for (std::uint32_t i = 0; i < 300; ++i) {
    files.push_back({0x06000000 + i,
                     ferngate_testing::encode_texture(
                         {.width = 1, .height = 1, .format_raw = raw::kA8, .source_data = {7}})});
  }
  const auto small = dir_ / "small.dat";
  ASSERT_FALSE(ferngate_testing::write_file(small, ferngate_testing::write_archive(files)));
  // 300 one-pixel textures: the default minimum rejects them, while --min-textures 300 passes, so
  // the minimum is inclusive and 301 fails.
  const struct {
    std::vector<std::string> options;
    int status;
    std::string err;
  } cases[] = {
      {{},
       1,
       "ferngate: check failed: implausibly low retail Texture count (300 decoded + 0 "
       "palette-skipped) — DAT file may be truncated\n"},
      {{"--min-textures", "300"}, 0, ""},
      {{"--min-textures", "301"},
       1,
       "ferngate: check failed: 300 good textures, fewer than --min-textures 301\n"},
      {{"--json", "--min-textures", "1"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.options, " ")));
    std::vector<std::string> args = {"check", small.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = ferngate(args);
    EXPECT_EQ(result.exit_code, c.status);
    EXPECT_EQ(result.err, c.err);
  }
  // The check command's help text must mention the option.
  EXPECT_NE(ferngate({"check", "--help"}).out.find("--min-textures"), std::string::npos);
}

TEST_F(CliEdgesTest, AnExportStartedIgnoringSigintKeepsIgnoringIt) {
  std::vector<StoredFile> files;
  // 3000 textures of 48 x 48 make an export long enough for the signal to arrive while work is
  // still in progress.
  for (std::uint32_t i = 0; i < 3000; ++i) {
    Bytes pixels(48 * 48 * 4, static_cast<std::uint8_t>(i));
    files.push_back(
        {0x06000000 + i, ferngate_testing::encode_texture({.width = 48,
                                                           .height = 48,
                                                           .format_raw = raw::kA8R8G8B8,
                                                           .source_data = std::move(pixels)})});
  }
  const auto many = dir_ / "many.dat";
  ASSERT_FALSE(ferngate_testing::write_file(many, ferngate_testing::write_archive(files)));
  const auto out = dir_ / "out";
  // Standard output goes to /dev/null, which already exists, as Child requires for the output
  // path.
  Child child({"export", many.string(), out.string(), "--jobs", "2"}, "/dev/null", dir_ / "err.txt",
              /*ignore_sigint=*/true);
  ASSERT_TRUE(child.spawned());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls until the first output file appears, so SIGINT lands after the export has started; the
  // 60 second deadline bounds the wait, and the signal is sent either way.
  while ((!std::filesystem::exists(out) || std::filesystem::is_empty(out)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(kill(child.pid(), SIGINT), 0);
  // With SIGINT ignored from the start, the signal must not stop the export: exit 0 and every
  // texture written.
  EXPECT_EQ(child.wait(), 0) << child.err();
  std::size_t written = 0;
  // Counting every entry also catches leftover temporaries, since any extra file would push the
  // count past 3000.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(out)) ++written;
  EXPECT_EQ(written, files.size());
}

TEST_F(CliEdgesTest, AnExportRemovesTheStaleTemporariesOfProcessesThatAreGone) {
  // A process that has ended: its ID is free.
  pid_t gone = 0;
  char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
  // /bin/true is started and reaped, so its process ID belongs to no running process when the
  // export looks at it.
  ASSERT_EQ(posix_spawn(&gone, "/bin/true", nullptr, nullptr, argv, environ), 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const auto out = dir_ / "out";
  std::filesystem::create_directory(out);
  // Temporaries are named after a process ID and a counter. This one belongs to the reaped
  // process, so the export must remove it.
  const std::string stale = fmt::format(".06000001.png.{}-3.tmp", gone);
  const std::string alive = fmt::format(".06000003.png.{}-0.tmp", ::getpid());  // this test
  const std::string other = ".notes.tmp";                                       // not ours
  // Of the three files, only the stale one may be removed: the live process's temporary and the
  // name of another pattern must stay.
  for (const auto& name : {stale, alive, other}) {
    ASSERT_FALSE(ferngate_testing::write_file(out / name, Bytes{1}));
  }
  const auto result = ferngate({"export", a_, out.string(), "--ids", "06000001"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(std::filesystem::exists(out / stale));
  EXPECT_TRUE(std::filesystem::exists(out / alive));
  EXPECT_TRUE(std::filesystem::exists(out / other));
}

// Every key of `json` and what lies under it, but the top bytes that key a map.
void collect_keys(const nlohmann::json& json, std::set<std::string>& keys, bool top_byte_map) {
  // Array elements are never top-byte maps, so their keys are always collected.
  if (json.is_array()) {
    for (const auto& item : json) collect_keys(item, keys, false);
    return;
  }
  if (!json.is_object()) return;
  for (const auto& [key, value] : json.items()) {
    // Under the top-byte maps, keys are data rather than vocabulary: each must be two hex digits,
    // and none is collected.
    if (top_byte_map) {
      EXPECT_TRUE(key.size() == 2 && std::isxdigit(key[0]) && std::isxdigit(key[1])) << key;
    } else {
      keys.insert(key);
    }
    // Any "id" key, at any depth, must hold an 8-character string.
    if (key == "id") {
      EXPECT_TRUE(value.is_string() && value.get<std::string>().size() == 8) << value.dump();
    }
    // The flag holds only for the direct children of these two keys; their values' own keys are
    // collected again.
    collect_keys(value, keys, key == "files_by_top_byte" || key == "by_top_byte");
  }
}

TEST_F(CliEdgesTest, EveryJsonKeyIsInTheDocumentedVocabulary) {
  // The keys of docs/json.md: the backquoted words in the first column of its table.
  std::ifstream doc(FERNGATE_JSON_DOC);
  ASSERT_TRUE(doc) << FERNGATE_JSON_DOC;
  std::set<std::string> documented;
  for (std::string line; std::getline(doc, line);) {
    // Only table rows that begin with a backquoted word are read.
    if (!line.starts_with("| `")) continue;
    // The first column is the text between the row's first two '|' characters.
    const std::string first = line.substr(1, line.find('|', 1) - 1);
    // Each pair of backquotes in that column yields one documented key, so a cell may name several
    // keys.
    for (std::size_t at = first.find('`'); at != std::string::npos;) {
      const std::size_t end = first.find('`', at + 1);
      documented.insert(first.substr(at + 1, end - at - 1));
      at = first.find('`', end + 1);
    }
  }
  // More than 20 keys shows the table was found; otherwise the test stops with one message instead
  // of one failure per key.
  ASSERT_GT(documented.size(), 20U);

  // A second archive that differs in every way diff reports.
  const auto changed = dir_ / "changed.dat";
  // Compared with the fixture archive: 0E000001 is added, 01000085 is missing, 06000001 changes
  // size and format, 06000003 is replaced, 06000007 holds different bytes and 07000001 is
  // unchanged.
  const std::vector<StoredFile> files = {
      {0x0E000001, {9}},
      fixture::texture_file(
          kRgb, {.width = 1, .height = 1, .format_raw = raw::kR8G8B8, .source_data = {1, 2, 3}}),
      fixture::texture_file(kDxt1, fixture::argb()),
      {kUnreadable, {1, 2}},
      fixture::texture_file(kUnknownFormat, fixture::unknown_format()),
  };
  ASSERT_FALSE(ferngate_testing::write_file(changed, ferngate_testing::write_archive(files)));
  const std::vector<std::string> commands[] = {
      {"info", "--json", a_},
      {"ls", "-l", "--json", a_},
      {"check", "--json", a_},
      {"diff", "--json", a_, changed.string()},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const auto result = ferngate(args);
    std::set<std::string> keys;
    // parse throws if the output is not JSON, which fails the test for that command.
    collect_keys(nlohmann::json::parse(result.out), keys, false);
    for (const std::string& key : keys) {
      EXPECT_TRUE(documented.contains(key)) << "not in docs/json.md: " << key;
    }
  }
}

TEST(CommandTableTest, TheReadmeListsEveryCommand) {
  // The tool's block: the lines "ferngate COMMAND ..." between the tool's heading and the next.
  std::ifstream readme(FERNGATE_README);
  ASSERT_TRUE(readme) << FERNGATE_README;
  std::set<std::string> listed;
  bool in_tool = false;
  for (std::string line; std::getline(readme, line);) {
    // Every "## " heading resets the flag, which is true only under this exact heading, so command
    // lines in later sections are ignored.
    if (line.starts_with("## ")) in_tool = line == "## The `ferngate` tool";
    if (!in_tool || !line.starts_with("ferngate ")) continue;
    std::istringstream words(line);
    std::string program;
    std::string command;
    // The second word of each line is the command name.
    words >> program >> command;
    listed.insert(command);
  }
  std::set<std::string> commands;
  for (const std::string_view name : ferngate_cli::command_names()) commands.emplace(name);
  // Set equality fails for a command missing from the README and also for a name the tool does not
  // have.
  EXPECT_EQ(listed, commands);
}

}  // namespace
