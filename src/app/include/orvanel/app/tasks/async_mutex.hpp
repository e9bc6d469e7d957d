#pragma once

// A mutex for tasks with one permit, handed out in the order the tasks asked
// for it. A task that waits for it is suspended and holds no thread; the
// release hands the permit straight to the first waiter and resumes it on its
// runtime's task threads. Awaiting it on a blocking worker is a fault.

#include <coroutine>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace orvanel::tasks {

class Runtime;

class AsyncMutex {
 public:
  // Holds the permit; releases it when destroyed (on every exit of the
  // holder, exceptions included).
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release() {
      if (AsyncMutex* m = std::exchange(mutex_, nullptr)) m->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  class [[nodiscard]] LockAwaiter {
   public:
    explicit LockAwaiter(AsyncMutex& mutex) : mutex_(mutex) {}
    bool await_ready();
    bool await_suspend(std::coroutine_handle<> handle);
    Guard await_resume() { return Guard(&mutex_); }

   private:
    friend class AsyncMutex;
    AsyncMutex& mutex_;
    std::coroutine_handle<> handle_;
    Runtime* runtime_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // `auto guard = co_await mutex.lock();`
  LockAwaiter lock() { return LockAwaiter(*this); }
  // The permit if it is free now.
  std::optional<Guard> try_lock();
  bool locked() const;

 private:
  void unlock();

  mutable std::mutex state_;
  bool locked_ = false;
  std::deque<LockAwaiter*> waiters_;
};

}  // namespace orvanel::tasks
