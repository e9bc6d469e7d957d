/*
 * A coroutine mutex whose single permit goes to waiters in arrival order. A contended awaiter
 * queues itself and suspends; unlock then posts it to the runtime it waited on, or resumes it
 * inline if it had none. The inner std::mutex covers just the flag and the queue.
 */
#include "orvanel/app/tasks/async_mutex.hpp"

#include "orvanel/app/tasks/runtime.hpp"

namespace orvanel::tasks {

bool AsyncMutex::LockAwaiter::await_ready() {
  detail::check_suspension("AsyncMutex::lock");
  if (Runtime::on_blocking_worker()) detail::runtime_fault("AsyncMutex::lock", "awaited on a blocking worker");
  return false;
}

bool AsyncMutex::LockAwaiter::await_suspend(std::coroutine_handle<> handle) {
  std::lock_guard lock(mutex_.state_);
  if (!mutex_.locked_) {
    mutex_.locked_ = true;
    return false;  // the permit is ours: go on without suspending
  }
  handle_ = handle;
  runtime_ = Runtime::current();
  mutex_.waiters_.push_back(this);
  return true;
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

bool AsyncMutex::locked() const {
  std::lock_guard lock(state_);
  return locked_;
}

void AsyncMutex::unlock() {
  LockAwaiter* next = nullptr;
  {
    std::lock_guard lock(state_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // The permit passes to the first waiter without being free in between.
    next = waiters_.front();
    waiters_.pop_front();
  }
  // The awaiter can be gone once its coroutine runs again, so its fields are read before the
  // handover.
  const std::coroutine_handle<> handle = next->handle_;
  if (Runtime* runtime = next->runtime_) {
    runtime->post(handle);
  } else {
    handle.resume();
  }
}

}  // namespace orvanel::tasks
