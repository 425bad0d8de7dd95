// ferngate: look inside a portal archive. The commands, their options and their dispatch are the
// table in commands/command_line.cpp; `serve` starts the server program (ferngate-serve).
#include <cstdio>
#include <exception>

#include "commands/command_line.hpp"

int main(int argc, char** argv) {
  // Out of memory, say: one line and status 1, as for any other failure. Nothing is left to do
  // if even that line cannot be written.
  // NOLINTBEGIN(cert-err33-c)
  try {
    return ferngate_cli::run_command_line(argc, argv, ferngate_cli::launch_serve);
  } catch (const std::exception& error) {
    std::fputs("ferngate: ", stderr);
    std::fputs(error.what(), stderr);
    std::fputs("\n", stderr);
  } catch (...) {
    std::fputs("ferngate: unexpected failure\n", stderr);
  }
  // NOLINTEND(cert-err33-c)
  return 1;
}
