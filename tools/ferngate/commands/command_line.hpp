// The ferngate command line: one table of commands (name, summary, options, handler) that drives
// the parsing, the dispatch and --help, shared by the ferngate program and the server program.
#pragma once

#include <string_view>
#include <vector>

#include "commands/commands.hpp"

namespace ferngate_cli {

/// What `serve` does in the program at hand: ferngate's launch_serve, ferngate-serve's run_serve.
using ServeHandler = CommandResult (*)(const ArchiveInput&, const ServeOptions&);

/// The commands, in the order --help lists them.
[[nodiscard]] std::vector<std::string_view> command_names();

/// Parses the command line, runs the command it names and returns the exit status, after saying
/// on standard error why it failed. Standard output is flushed and checked before that: output
/// that could not be written is a failure.
[[nodiscard]] int run_command_line(int argc, char** argv, ServeHandler serve);

/// run_command_line for a program's main(): an exception that escapes it (out of memory, say)
/// becomes one line on standard error and status 1, as any other failure does.
[[nodiscard]] int run_program(int argc, char** argv, ServeHandler serve) noexcept;

}  // namespace ferngate_cli
