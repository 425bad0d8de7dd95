#include "export/interrupt.hpp"

#include <atomic>
#include <csignal>

namespace ferngate_cli {

namespace {

// A lock-free atomic may be written from a signal handler and read from any thread.
std::atomic<int> caught_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void remember_signal(int signal) { caught_signal.store(signal); }

}  // namespace

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = remember_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND: the second Ctrl-C ends a process that does not stop soon enough.
  action.sa_flags = SA_RESETHAND;
  for (const int signal : {SIGINT, SIGTERM}) {
    // A signal the process was started ignoring (a shell's `cmd &` ignores SIGINT) stays ignored:
    // whoever started it asked for that.
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    static_cast<void>(sigaction(signal, &action, nullptr));
  }
}

int interrupting_signal() { return caught_signal.load(); }

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

}  // namespace ferngate_cli
