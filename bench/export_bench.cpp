// `ferngate export` of a fixed subset of the sample archive (--sample_archive=PATH), run as a
// child process with one thread and with two:
//   export/jobs1/sample   export/jobs2/sample
// Each is the child's wall time (manual time, from start to exit), into a new directory that is
// removed afterwards, outside the timing. The subset is the textures with IDs in kSubset: about
// a thousand, of every format, as the sample archive deals them out.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_data.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace ferngate_bench {

namespace {

constexpr const char* kSubset = "0x06000100-0x06000AFF";

// Runs `args` (the program first) with its output discarded; its wait status, or -1 when it
// could not start.
int run_quietly(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

void export_jobs(benchmark::State& state, int jobs) {
  const std::filesystem::path& archive = settings().sample_archive;
  if (archive.empty()) {
    state.SkipWithError("no archive: pass --sample_archive=PATH");
    return;
  }
  const ferngate_testing::TempDir dir;
  std::size_t files = 0;
  for (auto _ : state) {
    const std::filesystem::path out = dir / "out";
    const auto start = std::chrono::steady_clock::now();
    const int status =
        run_quietly({settings().ferngate_program.string(), "export", archive.string(), out.string(),
                     "--ids", kSubset, "--jobs", std::to_string(jobs)});
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // Exit status 1 is an export with textures that could not be written as images: still
    // timed, since every run of the subset meets the same ones.
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
      state.SkipWithError("ferngate export did not run or failed");
      break;
    }
    state.SetIterationTime(elapsed.count());
    std::error_code error;
    files = static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(out, error),
                                                   std::filesystem::directory_iterator()));
    std::filesystem::remove_all(out, error);
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["jobs"] = jobs;
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const int jobs : {1, 2}) {
    benchmark::RegisterBenchmark(fmt::format("export/jobs{}/sample", jobs).c_str(), export_jobs,
                                 jobs)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

}  // namespace ferngate_bench
