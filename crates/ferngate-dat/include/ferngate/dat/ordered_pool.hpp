// Many items worked on by several threads, their outcomes handed to one consumer in item order:
// what the consumer prints or counts comes out the same whatever the number of threads. The
// texture walk (texture_walk.hpp) runs on it; nothing here knows the archive format.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace ferngate_dat {

/// What the consumer of an ordered run says after each outcome.
enum class Delivery { Continue, Stop };

/// How many items each thread may have started beyond the oldest outcome not yet delivered. The
/// outcomes waiting for delivery are bounded by this times the number of threads, and a stop
/// leaves at most that many items started. Items can differ a hundredfold in cost (a 32 x 32
/// texture beside a 512 x 512 one): the window must hold enough of them that the other threads
/// keep working while one item takes long.
inline constexpr std::size_t kItemsAheadPerJob = 32;

/// Runs `work(i)` for every item i in [0, count) on `jobs` threads, the calling thread one of
/// them, and calls `deliver(i, outcome)` on the calling thread for i = 0, 1, 2, …, each once its
/// outcome is ready (between the calling thread's own items). Returns how many outcomes were
/// delivered: `count`, unless
/// - `deliver` returned Delivery::Stop: no item starts after that, and the outcomes of items
///   already started are dropped once their work is done;
/// - `stop_requested()` turned true (it is polled on the calling thread between items and
///   while waiting for an outcome): no item starts after that, and every item already started
///   is finished and delivered, so everything done is accounted for.
/// `work` must be safe to call from several threads at once. An exception thrown by `work`
/// stops the run as Delivery::Stop does and is rethrown here once every thread has finished.
/// `ahead_per_job` (at least 1) replaces kItemsAheadPerJob for a consumer whose outcomes are
/// large and whose items cost about the same.
template <typename Work, typename Deliver, typename StopRequested>
std::size_t run_in_order(std::size_t count, std::size_t jobs, Work work, Deliver deliver,
                         StopRequested stop_requested,
                         std::size_t ahead_per_job = kItemsAheadPerJob) {
  using Outcome = std::invoke_result_t<Work&, std::size_t>;
  std::size_t delivered = 0;
  if (jobs <= 1) {
    while (delivered < count && !stop_requested()) {
      Outcome outcome = work(delivered);
      const std::size_t index = delivered++;
      if (deliver(index, std::move(outcome)) == Delivery::Stop) break;
    }
    return delivered;
  }

  // An outcome waits in slot i % window until delivered; item i starts only once item
  // i - window has been delivered, so no slot is ever claimed twice.
  const std::size_t window = jobs * std::max<std::size_t>(ahead_per_job, 1);
  std::vector<std::optional<Outcome>> slots(window);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next_start = 0;
  bool stopping = false;
  std::exception_ptr failure;

  // Whether an item may start now; the mutex held.
  const auto may_start = [&] {
    return !stopping && next_start < count && next_start < delivered + window;
  };
  // Works on item `index` with the mutex released, then files its outcome; the mutex held.
  const auto work_on = [&](std::unique_lock<std::mutex>& lock, std::size_t index) {
    lock.unlock();
    std::optional<Outcome> outcome;
    std::exception_ptr thrown;
    try {
      outcome.emplace(work(index));
    } catch (...) {
      thrown = std::current_exception();
    }
    lock.lock();
    if (thrown) {
      if (!failure) failure = thrown;
      stopping = true;
    } else {
      slots[index % window] = std::move(outcome);
    }
  };

  const auto help = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || next_start >= count || may_start(); });
      if (!may_start()) return;
      work_on(lock, next_start++);
      // The calling thread may be waiting for this outcome, or for a free thread's item.
      changed.notify_all();
    }
  };

  {
    std::vector<std::jthread> helpers;
    // Declared after the helpers, so destroyed first: whatever way this block is left, the
    // helpers are told to stop before they are joined.
    struct StopOnExit {
      std::mutex& mutex;
      std::condition_variable& changed;
      bool& stopping;
      ~StopOnExit() {
        {
          const std::lock_guard lock(mutex);
          stopping = true;
        }
        changed.notify_all();
      }
    };
    helpers.reserve(jobs - 1);
    for (std::size_t i = 1; i < jobs; ++i) helpers.emplace_back(help);
    const StopOnExit stop_on_exit{mutex, changed, stopping};

    // How often a stop request is looked at while no outcome arrives.
    constexpr auto kStopPoll = std::chrono::milliseconds(50);
    std::unique_lock lock(mutex);
    for (;;) {
      if (!stopping && stop_requested()) {
        stopping = true;
        changed.notify_all();
      }
      // Once stopping, the items already started are the last ones.
      const std::size_t end = stopping ? next_start : count;
      if (failure || delivered >= end) break;
      std::optional<Outcome>& slot = slots[delivered % window];
      if (slot) {
        Outcome outcome = std::move(*slot);
        slot.reset();
        const std::size_t index = delivered++;
        lock.unlock();
        changed.notify_all();  // the window moved: a helper may start the next item
        const Delivery said = deliver(index, std::move(outcome));
        lock.lock();
        if (said == Delivery::Stop) break;
      } else if (may_start()) {
        work_on(lock, next_start++);
      } else {
        changed.wait_for(lock, kStopPoll);
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
  return delivered;
}

}  // namespace ferngate_dat
