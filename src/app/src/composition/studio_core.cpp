/*
 * Ties the started state, a task runtime and a command dispatcher into one object with a
 * controlled end. Commands go to the dispatcher until shut_down raises a flag; later ones are
 * answered with a fixed text. Shutting down stops the camera first, then waits a limited time for
 * the runtime, and the destructor relies on that result.
 */
#include "orvanel/app/composition/studio_core.hpp"

#include <utility>

#include "orvanel/app/ipc.hpp"

namespace orvanel::composition {

commands::DispatchEnvironment dispatch_environment(tasks::Runtime& runtime, ShellServices& app,
                                                   std::shared_ptr<state::AppState> state) {
  commands::DispatchEnvironment env;
  env.runtime = &runtime;
  env.main_thread = &app;
  // Copied before `state` is moved from on the next line.
  env.operation_lock = state->operation_lock;
  env.state = std::move(state);
  env.app = &app;
  return env;
}

StudioCore::StudioCore(StartedCore started, ShellServices& app, tasks::Runtime::Options options)
    : started_(std::move(started)),
      runtime_(std::make_unique<tasks::Runtime>(options)),
      dispatcher_(dispatch_environment(*runtime_, app, started_.state)) {}

StudioCore::~StudioCore() {
  if (!stopped_in_time_) {
    // Its threads may still run and reach it.
    (void)runtime_.release();
  }
}

bool StudioCore::dispatch(std::string_view name, std::string_view body, commands::ReplySink sink) {
  if (shutting_down()) {
    sink.send(commands::ShellText{std::string(ipc::kShuttingDown)});
    return false;
  }
  return dispatcher_.dispatch(name, body, std::move(sink));
}

bool StudioCore::shut_down() {
  // The exchange returns the old flag, so a repeated call skips the stop and returns the stored
  // result.
  if (shutting_down_.exchange(true, std::memory_order_acq_rel)) return stopped_in_time_;
  if (started_.state && started_.state->camera_controller) (void)started_.state->camera_controller->stop();
  stopped_in_time_ = runtime_->stop_within(tasks::Runtime::kShutdownWait);
  return stopped_in_time_;
}

}  // namespace orvanel::composition
