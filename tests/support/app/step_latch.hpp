#pragma once

// Test hooks over the blocking steps of one area: the next step of that area
// dies (throws), or waits on a latch until the test releases it, so that a
// test can change things while the step is held.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

#include "orvanel/app/tasks/test_hooks.hpp"

namespace orvanel::testing {

class StepLatch : public tasks::testing::Hooks {
 public:
  explicit StepLatch(tasks::TaskArea area) : area_(area) {}

  // The next step of the area throws `what`.
  void fail_next(std::string what) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(what);
  }
  // The next step of the area waits in `wait_held` until `release`.
  void hold_next() {
    std::lock_guard lock(mutex_);
    hold_ = true;
    held_ = false;
    released_ = false;
  }
  // True once a held step is waiting (false after `timeout`).
  bool wait_held(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  void before_step(tasks::TaskArea area) override {
    if (area != area_) return;
    std::unique_lock lock(mutex_);
    if (!failure_.empty()) {
      const std::string what = std::exchange(failure_, {});
      throw std::runtime_error(what);
    }
    if (!hold_) return;
    hold_ = false;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }

 private:
  tasks::TaskArea area_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string failure_;
  bool hold_ = false;
  bool held_ = false;
  bool released_ = false;
};

}  // namespace orvanel::testing
