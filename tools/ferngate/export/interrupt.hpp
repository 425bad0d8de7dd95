// Ctrl-C and `kill` during long commands: SIGINT and SIGTERM only set a flag, which the command
// polls between items, so that the item in hand is finished or dropped cleanly.
#pragma once

namespace ferngate_cli {

/// From now on SIGINT and SIGTERM set the flag instead of ending the process; a second one ends
/// it as usual. A signal that was ignored stays ignored.
void catch_interrupts();

/// The signal that asked the command to stop (SIGINT or SIGTERM), or 0. Safe from any thread.
[[nodiscard]] int interrupting_signal();

/// "SIGINT", "SIGTERM".
[[nodiscard]] const char* signal_name(int signal);

}  // namespace ferngate_cli
