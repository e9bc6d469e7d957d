/*
 * Jobs posted from any thread wait in a deque under `mutex_` and run, outside the lock, on the
 * thread that calls `run_until` or `run_pending`.
 */
#include "main_thread_queue.hpp"

namespace orvanel::testing {

bool MainThreadQueue::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
  }
  posted_.notify_all();
  return true;
}

bool MainThreadQueue::run_until(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_until(lock, deadline, [&] { return !jobs_.empty(); })) return done();
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
  return true;
}

std::size_t MainThreadQueue::run_pending() {
  // Swapping the queue out lets a job post again without deadlock; the new job waits for the next
  // call.
  std::deque<Job> now;
  {
    std::lock_guard lock(mutex_);
    now.swap(jobs_);
  }
  for (Job& job : now) job();
  return now.size();
}

void MainThreadQueue::close() {
  std::lock_guard lock(mutex_);
  // Jobs already queued can still be run.
  closed_ = true;
}

}  // namespace orvanel::testing
