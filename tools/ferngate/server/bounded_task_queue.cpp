/*
 * Runs tasks from one queue on a fixed pool of threads. enqueue blocks while max_waiting tasks
 * already wait. finish, which the destructor also runs, wakes every worker and joins them once the
 * queue has drained.
 */
#include "bounded_task_queue.hpp"

namespace ferngate_cli {

BoundedTaskQueue::BoundedTaskQueue(std::size_t threads, std::size_t max_waiting)
    : max_waiting_(max_waiting) {
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

BoundedTaskQueue::~BoundedTaskQueue() { finish(); }

void BoundedTaskQueue::enqueue(std::function<void()> task) {
  {
    std::unique_lock lock(mutex_);
    has_room_.wait(lock, [this] { return tasks_.size() < max_waiting_; });
    tasks_.push_back(std::move(task));
  }
  has_task_.notify_one();
}

void BoundedTaskQueue::shutdown() { finish(); }

void BoundedTaskQueue::finish() {
  {
    const std::scoped_lock lock(mutex_);
    // A second call, after the workers have been joined, returns at once.
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
  }
  has_task_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void BoundedTaskQueue::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      has_task_.wait(lock, [this] { return !tasks_.empty() || stopping_; });
      // While stopping, tasks still waiting are run first; a worker exits only when the queue is
      // empty.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    has_room_.notify_one();
    task();
  }
}

}  // namespace ferngate_cli
