#pragma once

// The workflow commands: one run of a saved Recipe on the current frame as a
// durable, idempotent operation, and the commands that settle, list and open
// the stored operations. Each body runs inside the command frame, which holds
// the operation lock for the whole request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "orvanel/app/commands/frame.hpp"
#include "orvanel/app/commands/reply.hpp"
#include "orvanel/app/tasks/task.hpp"
#include "orvanel/records/workflow.hpp"

namespace orvanel::commands::workflow {

tasks::Task<Reply> run_workflow(Call call, WorkflowRunRequest request);
tasks::Task<Reply> acknowledge_workflow_operation(Call call, WorkflowOperationAcknowledgementRequest request);
tasks::Task<Reply> reconcile_workflow_operation(Call call, WorkflowOperationReconciliationRequest request);
tasks::Task<Reply> list_workflow_run_history(Call call);
// Shows the folder of a listed run in the system's file browser.
tasks::Task<Reply> open_workflow_run_output(Call call, std::string run_id);

// The text the frame evidence of a run is taken with.
inline constexpr std::string_view kRunPurpose = "running the workflow";

// For test code only: nothing in the application installs these hooks, and
// no option, argument or environment variable reaches them.
namespace testing {

// The points of a run, each right after the named step has finished, where
// an installed hook is called on the task.
enum class RunPoint : std::uint8_t {
  Admitted,         // the binding was read and no stored result answers
  Reserved,         // the intent is reserved
  FrameTaken,       // the frame evidence is in
  ReferenceLoaded,  // before the start boundary
  Started,          // the intent is started
  Executed,         // before the frame source is compared again
  ResultTaken,      // before the commit-pending transition
  Journaled,        // the commit journal is written and the intent commit-pending
  Reported,         // before the persist
};

struct RunHooks {
  // Called at every point; may block the task until the test releases it.
  std::function<void(RunPoint)> at;
  // Replace the wall clock (Unix milliseconds) and the monotonic clock.
  std::function<std::uint64_t()> unix_time_ms;
  std::function<std::chrono::steady_clock::time_point()> steady_now;
};

// Installs `hooks` (nullptr removes them) and returns the previous ones. The
// hooks must outlive every run that can reach them.
RunHooks* install_run_hooks(RunHooks* hooks);

class ScopedRunHooks {
 public:
  explicit ScopedRunHooks(RunHooks& hooks) : previous_(install_run_hooks(&hooks)) {}
  ~ScopedRunHooks() { install_run_hooks(previous_); }
  ScopedRunHooks(const ScopedRunHooks&) = delete;
  ScopedRunHooks& operator=(const ScopedRunHooks&) = delete;

 private:
  RunHooks* previous_;
};

}  // namespace testing

}  // namespace orvanel::commands::workflow
