#include "export/progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <unistd.h>

namespace ferngate_cli {

namespace {

constexpr std::size_t kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The rate is shown once it rests on enough time to mean something.
constexpr auto kRateSettles = std::chrono::milliseconds(500);

std::string minutes_seconds(double seconds) {
  const long whole = std::lround(seconds);
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

}  // namespace

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

ProgressBar::ProgressBar(std::string label, std::size_t total, Progress mode,
                         Clock::duration line_interval)
    : label_(std::move(label)),
      total_(total),
      enabled_(total > 0 && mode != Progress::Quiet &&
               (mode == Progress::Always || stderr_is_terminal())),
      lines_(enabled_ && !stderr_is_terminal()),
      line_interval_(line_interval),
      last_drawn_(start_) {}

void ProgressBar::update(std::size_t done) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  done = std::min(done, total_);
  if (lines_) {
    if (now - last_drawn_ < line_interval_) return;
    fmt::print(stderr, "{}: {} of {} ({}%)\n", label_, done, total_, done * 100 / total_);
    last_drawn_ = now;
    return;
  }
  if (drawn_ && now - last_drawn_ < kRedrawInterval) return;
  draw(done, now);
}

void ProgressBar::draw(std::size_t done, Clock::time_point now) {
  const std::size_t filled = done * kBarWidth / total_;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  std::string pace;
  if (now - start_ >= kRateSettles && done > 0) {
    const double rate = static_cast<double>(done) / elapsed;
    pace = fmt::format("  {:.0f}/s  {} left", rate,
                       minutes_seconds(static_cast<double>(total_ - done) / rate));
  }
  // "\x1b[K" erases what a longer earlier line left to the right.
  fmt::print(stderr, "\r{} [{:#<{}}{:.<{}}] {}/{}{}\x1b[K", label_, "", filled, "",
             kBarWidth - filled, done, total_, pace);
  static_cast<void>(std::fflush(stderr));  // a bar that cannot be shown costs nothing
  drawn_ = true;
  last_drawn_ = now;
}

void ProgressBar::clear() {
  if (drawn_) {
    // Carriage return, then erase the line (ANSI "erase in line", understood by terminals).
    fmt::print(stderr, "\r\x1b[2K");
    static_cast<void>(std::fflush(stderr));
  }
  drawn_ = false;
  enabled_ = false;
}

}  // namespace ferngate_cli
