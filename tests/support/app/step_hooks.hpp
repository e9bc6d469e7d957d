#pragma once

// Test hooks over the blocking steps of one area: hold the next step on a
// latch (so a test can change the frame source while it waits), or make the
// next step die. The operation lock's events are recorded too.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "operation_lock_trace.hpp"
#include "orvanel/app/tasks/task_areas.hpp"
#include "orvanel/app/tasks/test_hooks.hpp"

namespace orvanel::testing {

class StepHooks : public OperationLockTrace {
 public:
  // The next step of `area` waits in `before_step` until `release`.
  void hold(tasks::TaskArea area) {
    std::lock_guard lock(mutex_);
    held_area_ = area;
    holding_ = false;
    released_ = false;
  }
  // True once a held step is waiting (within `timeout`).
  bool wait_held(std::chrono::steady_clock::duration timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return holding_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      held_area_.reset();
    }
    changed_.notify_all();
  }
  // The next step of `area` throws std::runtime_error(`what`).
  void kill_next(tasks::TaskArea area, std::string what) {
    std::lock_guard lock(mutex_);
    killed_area_ = area;
    kill_text_ = std::move(what);
  }

  void before_step(tasks::TaskArea area) override {
    std::unique_lock lock(mutex_);
    if (killed_area_ == area) {
      killed_area_.reset();
      throw std::runtime_error(kill_text_);
    }
    if (held_area_ != area || holding_) return;
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<tasks::TaskArea> held_area_;
  bool holding_ = false;
  bool released_ = false;
  std::optional<tasks::TaskArea> killed_area_;
  std::string kill_text_;
};

// Starts `command` on the harness with its blocking step of `area` held,
// runs `change` while the step waits, lets the step go and gives the reply
// (none when the step was never reached or no reply came).
template <class Harness, class Change>
auto reply_with_change_during_step(Harness& harness, std::string_view command, std::string_view body,
                                   tasks::TaskArea area, Change change) {
  StepHooks hooks;
  tasks::testing::ScopedHooks installed(hooks);
  hooks.hold(area);
  auto pending = harness.start(command, body);
  const bool held = hooks.wait_held();
  if (held) change();
  hooks.release();
  auto reply = pending.wait();
  return held ? reply : decltype(reply){};
}

// Invokes `command` on the harness with its next blocking step of `area`
// dying with `what`, and gives the reply.
template <class Harness>
auto reply_with_dead_step(Harness& harness, std::string_view command, std::string_view body, tasks::TaskArea area,
                          std::string what) {
  StepHooks hooks;
  tasks::testing::ScopedHooks installed(hooks);
  hooks.kill_next(area, std::move(what));
  return harness.invoke(command, body);
}

}  // namespace orvanel::testing
