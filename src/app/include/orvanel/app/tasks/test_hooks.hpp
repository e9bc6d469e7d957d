#pragma once

// For test code only: nothing in the application includes this header, and no
// option, argument or environment variable reaches these hooks.
//
// Installed hooks see every blocking step before it runs (and may hold it or
// make it throw), every acquire and release of the operation lock with the
// command's name, and every fault of the runtime in place of the abort.

#include <string_view>

#include "orvanel/app/tasks/task_areas.hpp"

namespace orvanel::tasks::testing {

class Hooks {
 public:
  virtual ~Hooks() = default;
  // On the blocking worker, before the step of `area` runs. May block, or
  // throw to make the step die.
  virtual void before_step(TaskArea area) { (void)area; }
  // After the operation lock was taken for `command`, and before it is
  // released.
  virtual void operation_lock_acquired(std::string_view command) { (void)command; }
  virtual void operation_lock_released(std::string_view command) { (void)command; }
  // A misuse of the runtime, such as a mutex guard held at a suspension
  // point. The default ends the process.
  virtual void runtime_fault(std::string_view where, std::string_view what);
};

// Installs `hooks` (nullptr removes them) and returns the previous ones. The
// hooks must outlive every task that can reach them.
Hooks* install(Hooks* hooks);

class ScopedHooks {
 public:
  explicit ScopedHooks(Hooks& hooks) : previous_(install(&hooks)) {}
  ~ScopedHooks() { install(previous_); }
  ScopedHooks(const ScopedHooks&) = delete;
  ScopedHooks& operator=(const ScopedHooks&) = delete;

 private:
  Hooks* previous_;
};

}  // namespace orvanel::tasks::testing
