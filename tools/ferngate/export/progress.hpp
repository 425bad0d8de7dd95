// A progress bar on standard error, drawn only when standard error is a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace ferngate_cli {

/// True when standard error is a terminal.
[[nodiscard]] bool stderr_is_terminal();

/// Draws "LABEL [#####.....] done/total  rate/s  m:ss left" on one line, redrawn in place at
/// most ten times a second, and cleared at the end so that the lines printed after it start on
/// a clean line.
class ProgressBar {
 public:
  using Clock = std::chrono::steady_clock;

  /// A bar over `total` steps; draws nothing at all when `enabled` is false.
  ProgressBar(std::string label, std::size_t total, bool enabled = stderr_is_terminal());
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { clear(); }

  /// Records that `done` steps are finished; redraws when a tenth of a second has passed since
  /// the last drawing.
  void update(std::size_t done);
  /// Removes the bar from the terminal; nothing more is drawn.
  void clear();

 private:
  void draw(std::size_t done, Clock::time_point now);

  std::string label_;
  std::size_t total_;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_drawn_;
};

}  // namespace ferngate_cli
