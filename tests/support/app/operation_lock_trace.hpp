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

}  // namespace orvanel::testing
