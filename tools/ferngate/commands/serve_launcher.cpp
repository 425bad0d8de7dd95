// `ferngate serve` in the ferngate program: the server is a program of its own, ferngate-serve
// (the same commands, built with the server and the browser's pages), which this one becomes
// with exec. The process keeps its ID, its standard streams and its terminal, so Ctrl-C and the
// exit status work as if the server ran here; ferngate-serve receives the command line exactly
// as it was typed.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "commands/commands.hpp"

namespace ferngate_cli {

namespace {

constexpr char kServerProgram[] = "ferngate-serve";

// Where ferngate-serve may be: beside this program (the build tree), then where it is installed
// relative to it.
std::vector<std::filesystem::path> server_candidates() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return {self.parent_path() / kServerProgram,
          (self.parent_path() / FERNGATE_SERVER_FROM_BIN / kServerProgram).lexically_normal()};
}

std::string error_message(int error) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace

CommandResult launch_serve(const ArchiveInput& /*input*/, const ServeOptions& options) {
  if (options.command_line.empty()) {
    return std::unexpected(CommandError::failure("serve was run without its command line"));
  }
  std::vector<std::string> arguments = options.command_line;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // What was printed before goes out before the program is replaced.
  (void)std::fflush(nullptr);
  std::string tried;
  for (const std::filesystem::path& program : server_candidates()) {
    execv(program.c_str(), argv.data());
    tried += fmt::format("{} ({}), ", program.string(), error_message(errno));
  }
  execvp(kServerProgram, argv.data());  // else as installed somewhere on PATH
  return std::unexpected(CommandError::failure(
      fmt::format("cannot start the server program: tried {}and {} on PATH ({})", tried,
                  kServerProgram, error_message(errno))));
}

}  // namespace ferngate_cli
