// ferngate-serve: the ferngate command line in the program that holds the texture browser's
// server, which `ferngate serve` becomes. Every command parses as in ferngate; `serve` runs here.
#include "commands/command_line.hpp"

int main(int argc, char** argv) {
  return ferngate_cli::run_program(argc, argv, ferngate_cli::run_serve);
}
