#pragma once

// Test hooks that record every acquire and release of the operation lock
// with the command's name, in order.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvanel/app/tasks/test_hooks.hpp"

namespace orvanel::testing {

class OperationLockTrace : public tasks::testing::Hooks {
 public:
  void operation_lock_acquired(std::string_view command) override { add("acquire " + std::string(command)); }
  void operation_lock_released(std::string_view command) override { add("release " + std::string(command)); }

  // "acquire NAME" and "release NAME" so far; the trace starts again empty.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// The trace, with every runtime fault (a second reply to one request, a
// guard held across a suspension) kept for the test to fail on instead of
// the abort.
class FaultRecordingTrace : public OperationLockTrace {
 public:
  void runtime_fault(std::string_view where, std::string_view what) override {
    std::lock_guard lock(faults_mutex_);
    faults_.push_back(std::string(where) + ": " + std::string(what));
  }
  std::vector<std::string> faults() {
    std::lock_guard lock(faults_mutex_);
    return faults_;
  }

 private:
  std::mutex faults_mutex_;
  std::vector<std::string> faults_;
};

}  // namespace orvanel::testing
