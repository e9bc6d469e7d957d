#pragma once

// The main thread of a test: a plain queue that the test thread runs.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "orvanel/app/tasks/main_thread.hpp"

namespace orvanel::testing {

class MainThreadQueue final : public tasks::MainThread {
 public:
  bool post(Job job) override;

  // Runs the queued jobs on the calling thread, waiting for more, until
  // `done()` holds or `timeout` passed; returns `done()`.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::steady_clock::duration timeout = std::chrono::seconds(30));
  // Runs what is queued now; returns how many jobs ran.
  std::size_t run_pending();
  // Later posts fail, as after the start of shutdown.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Job> jobs_;
  bool closed_ = false;
};

}  // namespace orvanel::testing
