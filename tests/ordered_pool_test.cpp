// run_in_order and the OrderedRun it drives: work spread over threads, outcomes delivered in
// item order, bounded, stoppable.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <ferngate/dat/ordered_pool.hpp>

namespace ferngate_dat {
namespace {

// Longer than the widest window the tests use (8 jobs), so that the window's bound shows.
constexpr std::size_t kCount = 8 * kItemsAheadPerJob + 100;

// Later items take less time, so with several threads they finish before earlier ones.
void pause_for(std::size_t index) {
  std::this_thread::sleep_for(std::chrono::microseconds(50 * ((kCount - index) % 7)));
}

// What the work saw while it ran: which items started, how many ran at once, and how far an
// item started ahead of the delivered ones.
struct Observed {
  std::mutex mutex;
  std::set<std::size_t> started;
  std::atomic<std::size_t> running{0};
  std::atomic<std::size_t> most_running{0};
  std::atomic<std::size_t> delivered{0};
  std::atomic<std::size_t> furthest_ahead{0};

  void start(std::size_t index) {
    {
      const std::lock_guard lock(mutex);
      started.insert(index);
    }
    const std::size_t now = ++running;
    std::size_t most = most_running.load();
    while (now > most && !most_running.compare_exchange_weak(most, now)) {
    }
    const std::size_t ahead = index - std::min(index, delivered.load());
    std::size_t furthest = furthest_ahead.load();
    while (ahead > furthest && !furthest_ahead.compare_exchange_weak(furthest, ahead)) {
    }
  }
  void finish() { --running; }
};

TEST(OrderedPool, DeliversEveryOutcomeInItemOrderWhateverTheThreadsAndWindow) {
  for (const auto& [jobs, ahead] : {std::pair<std::size_t, std::size_t>{1, kItemsAheadPerJob},
                                    {2, kItemsAheadPerJob},
                                    {3, kItemsAheadPerJob},
                                    {8, kItemsAheadPerJob},
                                    {2, 1},
                                    {3, 2}}) {
    SCOPED_TRACE(testing::Message() << jobs << " jobs, " << ahead << " ahead each");
    Observed seen;
    std::vector<std::size_t> order;
    std::vector<std::size_t> outcomes;
    const std::size_t delivered = run_in_order(
        kCount, jobs,
        [&](std::size_t index) {
          seen.start(index);
          pause_for(index);
          seen.finish();
          return index * index;
        },
        [&](std::size_t index, std::size_t outcome) {
          order.push_back(index);
          outcomes.push_back(outcome);
          seen.delivered = index + 1;
          return Delivery::Continue;
        },
        [] { return false; }, ahead);
    EXPECT_EQ(delivered, kCount);
    ASSERT_EQ(order.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
      EXPECT_EQ(order[i], i);
      EXPECT_EQ(outcomes[i], i * i);
    }
    EXPECT_LE(seen.most_running.load(), jobs);
    if (jobs > 1) {
      EXPECT_GT(seen.most_running.load(), 1U) << "the work never overlapped";
    }
    // An item starts only while its slot is free: less than a window ahead of delivery.
    EXPECT_LT(seen.furthest_ahead.load(), std::max<std::size_t>(1, jobs * ahead) + 1);
  }
}

TEST(OrderedPool, ASlowItemHoldsBackNoOtherThreadWithinTheWindow) {
  // Item 0 ends only once the last item of its window has started: every other item of the
  // window runs on the other thread meanwhile, whichever thread took item 0.
  constexpr std::size_t kJobs = 2;
  constexpr std::size_t kWindow = kJobs * kItemsAheadPerJob;
  std::atomic<std::size_t> started_meanwhile{0};
  std::atomic<bool> last_of_window_started{false};
  const std::size_t delivered = run_in_order(
      kCount, kJobs,
      [&](std::size_t index) {
        if (index == 0) {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (!last_of_window_started && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        } else if (!last_of_window_started) {
          ++started_meanwhile;
          if (index == kWindow - 1) last_of_window_started = true;
        }
        return index;
      },
      [](std::size_t, std::size_t) { return Delivery::Continue; }, [] { return false; });
  EXPECT_EQ(delivered, kCount);
  EXPECT_TRUE(last_of_window_started) << "the window held back the other thread";
  EXPECT_EQ(started_meanwhile.load(), kWindow - 1);
}

TEST(OrderedPool, ConsumerStopEndsTheRunAndStartsNothingMore) {
  constexpr std::size_t kStopAt = 10;
  for (const std::size_t jobs : {1, 3}) {
    SCOPED_TRACE(testing::Message() << jobs << " jobs");
    Observed seen;
    std::vector<std::size_t> order;
    const std::size_t delivered = run_in_order(
        kCount, jobs,
        [&](std::size_t index) {
          seen.start(index);
          pause_for(index);
          seen.finish();
          return index;
        },
        [&](std::size_t index, std::size_t) {
          order.push_back(index);
          return index == kStopAt ? Delivery::Stop : Delivery::Continue;
        },
        [] { return false; });
    EXPECT_EQ(delivered, kStopAt + 1);
    EXPECT_EQ(order.size(), kStopAt + 1);
    EXPECT_EQ(seen.running.load(), 0U) << "work still running after the run returned";
    EXPECT_LE(*seen.started.rbegin(), kStopAt + jobs * kItemsAheadPerJob);
  }
}

TEST(OrderedPool, StopRequestDeliversEverythingStartedAndStartsNothingMore) {
  constexpr std::size_t kRequestAt = 12;
  for (const std::size_t jobs : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << jobs << " jobs");
    Observed seen;
    std::atomic<bool> requested{false};
    std::vector<std::size_t> order;
    const std::size_t delivered = run_in_order(
        kCount, jobs,
        [&](std::size_t index) {
          seen.start(index);
          if (index == kRequestAt) requested = true;
          pause_for(index);
          seen.finish();
          return index;
        },
        [&](std::size_t index, std::size_t) {
          order.push_back(index);
          return Delivery::Continue;
        },
        [&] { return requested.load(); });
    EXPECT_LT(delivered, kCount);
    EXPECT_GT(delivered, kRequestAt);
    // Every item that started was delivered, in order, and nothing else.
    ASSERT_EQ(order.size(), delivered);
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(seen.started.size(), delivered);
  }
}

TEST(OrderedPool, AnExceptionFromTheWorkReachesTheCaller) {
  for (const std::size_t jobs : {1, 3}) {
    SCOPED_TRACE(testing::Message() << jobs << " jobs");
    std::size_t delivered = 0;
    EXPECT_THROW(run_in_order(
                     kCount, jobs,
                     [](std::size_t index) {
                       if (index == 5) throw std::runtime_error("item 5");
                       return index;
                     },
                     [&](std::size_t, std::size_t) {
                       ++delivered;
                       return Delivery::Continue;
                     },
                     [] { return false; }),
                 std::runtime_error);
    EXPECT_LE(delivered, 5U);
  }
}

// An owner that only takes (an iterator's, say) gets every outcome in order from the run's own
// threads, at most a window ahead; closing it part way starts nothing more.
TEST(OrderedPool, AnOwnerThatOnlyTakesGetsTheOutcomesInOrderUntilItCloses) {
  constexpr std::size_t kThreads = 2;
  constexpr std::size_t kWindow = 4;
  constexpr std::size_t kCloseAfter = 20;
  Observed seen;
  OrderedRun<std::size_t> run(
      kCount, kThreads,
      [&](std::size_t index) {
        seen.start(index);
        pause_for(index);
        seen.finish();
        return index * 3;
      },
      kWindow);
  std::size_t taken = 0;
  while (taken < kCloseAfter && !run.finished()) {
    if (auto next = run.take()) {
      EXPECT_EQ(next->first, taken);
      EXPECT_EQ(next->second, taken * 3);
      seen.delivered = ++taken;
    } else {
      static_cast<void>(run.wait(std::chrono::milliseconds(100)));
    }
  }
  run.close();
  EXPECT_EQ(taken, kCloseAfter);
  EXPECT_EQ(seen.running.load(), 0U) << "work still running after close";
  EXPECT_GT(seen.most_running.load(), 1U) << "the work never overlapped";
  EXPECT_LT(seen.furthest_ahead.load(), kWindow + 1);
  EXPECT_LE(*seen.started.rbegin(), kCloseAfter + kWindow);
  EXPECT_FALSE(run.take());
  EXPECT_TRUE(run.finished());
}

// With a budget, a lagging owner keeps the threads from running far ahead by the weight of the
// outcomes waiting, not only by their number; every outcome still comes, in order.
TEST(OrderedPool, ABudgetBoundsTheWeightWaitingAndHoldsNothingBack) {
  constexpr std::size_t kThreads = 2;
  constexpr std::size_t kWeight = 3;
  constexpr std::size_t kLimit = 10;  // four outcomes of 3 reach it
  std::atomic<std::size_t> started{0};
  OrderedRun<std::size_t> run(
      kCount, kThreads,
      [&](std::size_t index) {
        ++started;
        return index;
      },
      kCount, {.weigh = [](const std::size_t&) { return kWeight; }, .limit = kLimit});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Four waiting, and at most one more in each thread's hand when the limit was reached.
  EXPECT_LE(started.load(), (kLimit + kWeight - 1) / kWeight + kThreads);
  std::size_t taken = 0;
  while (!run.finished()) {
    if (auto next = run.take()) {
      EXPECT_EQ(next->first, taken);
      ++taken;
    } else {
      static_cast<void>(run.wait(std::chrono::milliseconds(100)));
    }
  }
  EXPECT_EQ(taken, kCount);
}

}  // namespace
}  // namespace ferngate_dat
