#pragma once

// Hands a job to the application's main thread: the shell's main loop in the
// application, a plain queue in tests. Asynchronous commands answer through
// it, since the hosts answer requests on their main thread only.

#include <functional>

namespace orvanel::tasks {

class MainThread {
 public:
  using Job = std::move_only_function<void()>;

  virtual ~MainThread() = default;
  // Queues `job` to run on the main thread; callable from any thread. False
  // (and the job is dropped) once shutdown began.
  virtual bool post(Job job) = 0;
};

}  // namespace orvanel::tasks
