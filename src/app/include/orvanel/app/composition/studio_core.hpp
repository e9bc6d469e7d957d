#pragma once

// The running core as both hosts (the window and the test bridge) keep it:
// the started state with its instance lock, the task runtime and the
// dispatcher, and the toolkit-free part of the shutdown.

#include <atomic>
#include <memory>
#include <string_view>

#include "orvanel/app/commands/handler.hpp"
#include "orvanel/app/commands/reply.hpp"
#include "orvanel/app/composition/setup.hpp"
#include "orvanel/app/shell_services.hpp"
#include "orvanel/app/tasks/runtime.hpp"

namespace orvanel::composition {

class StudioCore {
 public:
  // `app` answers the folders and the open program and carries the
  // asynchronous answers to the main thread; it outlives the core.
  StudioCore(StartedCore started, ShellServices& app, tasks::Runtime::Options options = {});
  // Drops the state, which stops the camera. A runtime that a bounded stop
  // left running is never destroyed.
  ~StudioCore();
  StudioCore(const StudioCore&) = delete;
  StudioCore& operator=(const StudioCore&) = delete;

  // Every request, on the main thread: exactly one reply through `sink`.
  // Once shutdown began each request is answered "ORVANEL Studio is shutting
  // down." and false is returned.
  bool dispatch(std::string_view name, std::string_view body, commands::ReplySink sink);

  // When the main loop ended: new requests are refused, the camera is
  // stopped, and the task and blocking pools are joined within
  // tasks::Runtime::kShutdownWait. False when workers were still busy: the
  // process is then to end at once with status 0 (std::_Exit), without the
  // state's destructors. Called again, it does nothing more.
  bool shut_down();
  bool shutting_down() const { return shutting_down_.load(std::memory_order_acquire); }

  state::AppState& state() { return *started_.state; }
  const std::shared_ptr<state::AppState>& shared_state() const { return started_.state; }
  tasks::Runtime& runtime() { return *runtime_; }

 private:
  StartedCore started_;
  std::unique_ptr<tasks::Runtime> runtime_;
  commands::Dispatcher dispatcher_;
  std::atomic<bool> shutting_down_{false};
  bool stopped_in_time_ = true;
};

// The dispatcher's environment over the state: its operation lock, the
// runtime, and the shell as the main thread and the application handle.
commands::DispatchEnvironment dispatch_environment(tasks::Runtime& runtime, ShellServices& app,
                                                   std::shared_ptr<state::AppState> state);

}  // namespace orvanel::composition
