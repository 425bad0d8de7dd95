// ferngate: look inside a portal archive. The commands, their options and their dispatch are the
// table in commands/command_line.cpp; `serve` starts the server program (ferngate-serve).
#include "commands/command_line.hpp"

int main(int argc, char** argv) {
  return ferngate_cli::run_program(argc, argv, ferngate_cli::launch_serve);
}
