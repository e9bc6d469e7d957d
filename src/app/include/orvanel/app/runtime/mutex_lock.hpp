#pragma once

// A blocking mutex that owns what it guards: the value is reachable only
// through the guard `runtime::mutex_lock` returns. A C++ mutex is not
// poisoned by an exception thrown while it is held, so a holder that failed
// leaves the value usable by the next one.
//
// In debug builds every guard is counted on the thread that took it. The task
// runtime asserts that the count is zero wherever a task may suspend: a guard
// held across a suspension would be released on whatever thread the task
// resumes on, and would block every other thread meanwhile.

#include <mutex>
#include <utility>

namespace orvanel::runtime {

// What a mutex guarding nothing (a gate or a lock order marker) holds.
struct Nothing {};

template <class T = Nothing>
class Mutex;

namespace debug {

#ifndef NDEBUG
inline int& held_guards_counter() {
  thread_local int count = 0;
  return count;
}
#endif

// The number of `mutex_lock` guards the calling thread holds (always 0 in
// release builds, which do not count).
inline int held_guards() {
#ifndef NDEBUG
  return held_guards_counter();
#else
  return 0;
#endif
}

}  // namespace debug

template <class T>
class [[nodiscard]] MutexGuard {
 public:
  MutexGuard(MutexGuard&& other) noexcept : lock_(std::move(other.lock_)), value_(std::exchange(other.value_, nullptr)) {}
  MutexGuard& operator=(MutexGuard&& other) noexcept {
    if (this != &other) {
      release();
      lock_ = std::move(other.lock_);
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  ~MutexGuard() { release(); }

  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  template <class U>
  friend MutexGuard<U> mutex_lock(Mutex<U>& mutex);

  MutexGuard(std::mutex& m, T& value) : lock_(m), value_(&value) {
#ifndef NDEBUG
    ++debug::held_guards_counter();
#endif
  }
  void release() {
    if (value_ == nullptr) return;
    value_ = nullptr;
    lock_.unlock();
#ifndef NDEBUG
    --debug::held_guards_counter();
#endif
  }

  std::unique_lock<std::mutex> lock_;
  T* value_;
};

template <class T>
class Mutex {
 public:
  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  template <class... Args>
  explicit Mutex(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

 private:
  template <class U>
  friend MutexGuard<U> mutex_lock(Mutex<U>& mutex);

  std::mutex mutex_;
  T value_{};
};

// Blocks until the mutex is free and returns its guard.
template <class T>
MutexGuard<T> mutex_lock(Mutex<T>& mutex) {
  return MutexGuard<T>(mutex.mutex_, mutex.value_);
}

}  // namespace orvanel::runtime
