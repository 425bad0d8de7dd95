// ferngate-serve: the ferngate command line in the program that holds the texture browser's
// server, which `ferngate serve` becomes. Every command parses as in ferngate; `serve` runs here.
#include <cstdio>
#include <exception>

#include "commands/command_line.hpp"

int main(int argc, char** argv) {
  // Out of memory, say: one line and status 1, as for any other failure. Nothing is left to do
  // if even that line cannot be written.
  // NOLINTBEGIN(cert-err33-c)
  try {
    return ferngate_cli::run_command_line(argc, argv, ferngate_cli::run_serve);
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
