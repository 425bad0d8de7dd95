// Progress on standard error: a bar redrawn in place on a terminal, or, when asked for, a line
// every few seconds where standard error is a file or a pipe.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace ferngate_cli {

/// True when standard error is a terminal.
[[nodiscard]] bool stderr_is_terminal();

/// When progress is shown: `OnTerminal` (the default) draws the bar only on a terminal;
/// `Always` (--progress) also prints a line every few seconds elsewhere; `Quiet` (--quiet) shows
/// none.
enum class Progress { OnTerminal, Always, Quiet };

/// How often a line is printed where standard error is not a terminal: lines pile up in a log.
inline constexpr std::chrono::seconds kProgressLineInterval{5};

/// Draws "LABEL [#####.....] done/total  rate/s  m:ss left" on one line, redrawn in place at
/// most ten times a second, and cleared at the end so that the lines printed after it start on
/// a clean line.
class ProgressBar {
 public:
  using Clock = std::chrono::steady_clock;

  /// A bar over `total` steps, shown as `mode` says; off a terminal a line at most every
  /// `line_interval`.
  ProgressBar(std::string label, std::size_t total, Progress mode = Progress::OnTerminal,
              Clock::duration line_interval = kProgressLineInterval);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { clear(); }

  /// Records that `done` steps are finished; redraws when a tenth of a second has passed since
  /// the last drawing (a line: when a few seconds have).
  void update(std::size_t done);
  /// Removes the bar from the terminal; nothing more is drawn.
  void clear();

 private:
  void draw(std::size_t done, Clock::time_point now);

  std::string label_;
  std::size_t total_;
  bool enabled_;
  /// Lines instead of a bar redrawn in place.
  bool lines_;
  Clock::duration line_interval_;
  bool drawn_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_drawn_;
};

}  // namespace ferngate_cli
