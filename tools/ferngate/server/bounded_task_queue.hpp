// The server's threads: a fixed number of workers and a bounded queue of accepted connections.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace ferngate_cli {

/// A task queue for cpp-httplib: `threads` workers serve one connection each at a time. When
/// `max_waiting` connections already wait for a worker, enqueue blocks the accepting thread, so
/// new connections wait in the kernel's listen backlog and, once that is full, are refused: the
/// open connections are bounded by threads + max_waiting + the backlog.
class BoundedTaskQueue : public httplib::TaskQueue {
 public:
  BoundedTaskQueue(std::size_t threads, std::size_t max_waiting);
  BoundedTaskQueue(const BoundedTaskQueue&) = delete;
  BoundedTaskQueue& operator=(const BoundedTaskQueue&) = delete;
  ~BoundedTaskQueue() override;

  void enqueue(std::function<void()> task) override;
  /// Lets the workers finish the queued connections, then joins them.
  void shutdown() override;

 private:
  void work();
  void finish();

  std::size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable has_task_;
  std::condition_variable has_room_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace ferngate_cli
