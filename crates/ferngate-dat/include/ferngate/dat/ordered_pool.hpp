// Many items worked on by several threads, their outcomes handed to one consumer in item order:
// what the consumer prints or counts comes out the same whatever the number of threads. The
// texture walk (texture_walk.hpp) runs on it; nothing here knows the archive format.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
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

/// Items [0, count) worked on by threads of the run's own and, when its owner lends a hand
/// (work_one), by the owner's thread; their outcomes are taken by the owner one at a time, in
/// item order. Item i starts only once the outcome of item i - window has been taken, so at most
/// `window` outcomes wait at once. For an owner that pulls outcomes when it wants them (an
/// iterator, say); run_in_order below drives it for an owner that is handed each outcome.
/// Every member is called from the owner's thread.
template <typename Outcome>
class OrderedRun {
 public:
  /// What the outcomes waiting to be taken may weigh together (their bytes, say): an item starts
  /// only while they weigh less than `limit`, so they weigh at most `limit` plus the outcomes of
  /// the items in hand when it was reached. The item next in order is never kept waiting: the
  /// items before it were all taken, and every outcome waiting comes after it.
  struct Budget {
    std::function<std::size_t(const Outcome&)> weigh;
    std::size_t limit = 0;
  };

  /// Starts `threads` threads (none: the owner does all the work through work_one) that call
  /// `work(i)`, which must be safe to call from several threads at once. With `budget`, the
  /// outcomes waiting are bounded by their weight as well as by `window`.
  template <typename Work>
  OrderedRun(std::size_t count, std::size_t threads, Work work, std::size_t window,
             Budget budget = {})
      : work_(std::move(work)),
        count_(count),
        budget_(std::move(budget)),
        slots_(std::max<std::size_t>(window, 1)) {
    try {
      threads_.reserve(threads);
      for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
    } catch (...) {
      close();  // the threads that did start are joined before the run is unmade
      throw;
    }
  }
  OrderedRun(const OrderedRun&) = delete;
  OrderedRun& operator=(const OrderedRun&) = delete;
  ~OrderedRun() { close(); }

  /// The next outcome in item order with its index, when it is ready.
  std::optional<std::pair<std::size_t, Outcome>> take() {
    std::optional<std::pair<std::size_t, Outcome>> taken;
    {
      const std::lock_guard lock(mutex_);
      std::optional<Outcome>& slot = slots_[taken_ % slots_.size()];
      if (failure_ || !slot) return taken;
      if (budget_.weigh) waiting_weight_ -= budget_.weigh(*slot);
      taken.emplace(taken_++, std::move(*slot));
      slot.reset();
    }
    changed_.notify_all();  // the window moved: the next item may start
    return taken;
  }

  /// Whether no outcome will come any more: all `count` were taken, or every item started
  /// before stop_starting(), or an item's work threw (see failure()), or the run was closed.
  [[nodiscard]] bool finished() const {
    const std::lock_guard lock(mutex_);
    return finished_locked();
  }

  /// Works on the next item on the calling thread when one may start now; false when none may.
  bool work_one() {
    std::unique_lock lock(mutex_);
    if (!may_start()) return false;
    work_on(lock, next_start_++);
    lock.unlock();
    changed_.notify_all();
    return true;
  }

  /// Waits at most `patience` for the next outcome, or for the run to finish; false when
  /// neither came.
  bool wait(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [this] {
      return finished_locked() || slots_[taken_ % slots_.size()].has_value();
    });
  }

  /// No item starts after this; the items already started finish and can still be taken.
  void stop_starting() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }

  /// Stops starting items, waits for the ones in hand, and drops every outcome not taken.
  void close() {
    stop_starting();
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    const std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& slot : slots_) slot.reset();
    waiting_weight_ = 0;
  }

  /// What the first item whose work threw threw; no item starts after that.
  [[nodiscard]] std::exception_ptr failure() const {
    const std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  // The mutex held by the callers of the three below.
  bool may_start() const {
    return !stopping_ && !failure_ && next_start_ < count_ &&
           next_start_ < taken_ + slots_.size() &&
           (!budget_.weigh || next_start_ == taken_ || waiting_weight_ < budget_.limit);
  }
  bool finished_locked() const {
    return closed_ || failure_ || taken_ >= (stopping_ ? next_start_ : count_);
  }
  // Works on item `index` with the mutex released, then files its outcome.
  void work_on(std::unique_lock<std::mutex>& lock, std::size_t index) {
    lock.unlock();
    std::optional<Outcome> outcome;
    std::exception_ptr thrown;
    try {
      outcome.emplace(work_(index));
    } catch (...) {
      thrown = std::current_exception();
    }
    const std::size_t weight = outcome && budget_.weigh ? budget_.weigh(*outcome) : 0;
    lock.lock();
    if (thrown) {
      if (!failure_) failure_ = thrown;
    } else {
      waiting_weight_ += weight;
      slots_[index % slots_.size()] = std::move(outcome);
    }
  }

  // A thread of the run's own: starts items while any may start.
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(
          lock, [this] { return stopping_ || failure_ || next_start_ >= count_ || may_start(); });
      if (!may_start()) return;
      work_on(lock, next_start_++);
      // The owner may be waiting for this outcome.
      changed_.notify_all();
    }
  }

  std::function<Outcome(std::size_t)> work_;
  const std::size_t count_;
  const Budget budget_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // An outcome waits in slot i % size until taken.
  std::vector<std::optional<Outcome>> slots_;
  std::size_t next_start_ = 0;
  std::size_t taken_ = 0;
  std::size_t waiting_weight_ = 0;  // of the outcomes in the slots
  bool stopping_ = false;
  bool closed_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;  // last: the threads start once the rest is made
};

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

  // How often a stop request is looked at while no outcome arrives.
  constexpr auto kStopPoll = std::chrono::milliseconds(50);
  OrderedRun<Outcome> run(count, jobs - 1, std::ref(work),
                          jobs * std::max<std::size_t>(ahead_per_job, 1));
  bool stopping = false;
  for (;;) {
    if (!stopping && stop_requested()) {
      stopping = true;
      run.stop_starting();
    }
    if (auto next = run.take()) {
      ++delivered;
      if (deliver(next->first, std::move(next->second)) == Delivery::Stop) break;
    } else if (run.finished()) {
      break;
    } else if (!run.work_one()) {
      static_cast<void>(run.wait(kStopPoll));
    }
  }
  run.close();
  if (auto failure = run.failure()) std::rethrow_exception(failure);
  return delivered;
}

}  // namespace ferngate_dat
