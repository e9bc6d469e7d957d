#pragma once

// The workflow executor: runs the workflow of one saved Recipe once, on one
// frame, and returns the run record with the pixels the workflow report
// needs. It is pure: it reads no file, takes no lock, touches no camera and
// keeps nothing between calls. The only thing it reads from outside is a
// monotonic clock, for step durations, given as a parameter so that a caller
// (or a test) decides where the time comes from.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvanel/domain/expected.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/recipe.hpp"
#include "orvanel/records/workflow.hpp"

namespace orvanel::workflow {

// The frame a run works on: tightly packed RGB8 pixels, row-major, and the
// frame's size.
struct WorkflowFrame {
  std::vector<std::uint8_t> rgb;  // width x height x 3 bytes
  Size size;
};

// Everything one run needs, owned by the run.
struct WorkflowExecutionInput {
  RecipeDocument recipe;
  std::string operation_id;  // canonical; copied to `operationId`
  std::string run_id;        // copied to `runId`; the auto-measurement run id is "<run_id>-auto"
  std::string frame_source;  // label of the source the frame came from
  std::string output_folder;
  std::string result_json_path;
  // The frame, or the failure that kept the caller from capturing one.
  Expected<WorkflowFrame> frame;
  // Decoded RGB8 pixels of the Recipe's saved reference image, when it has one.
  std::optional<std::vector<std::uint8_t>> reference_rgb;
  std::optional<std::string> active_batch_id;
  std::uint64_t started_at_ms = 0;   // Unix milliseconds
  std::uint64_t finished_at_ms = 0;  // Unix milliseconds read when the worker started
};

struct WorkflowExecutionOutput {
  WorkflowRunResult result;
  // The frame's pixels when the capture stage ran, else none.
  std::optional<std::vector<std::uint8_t>> frame_rgb;
  Size frame_size;  // 0 x 0 unless the capture stage ran
  std::optional<std::vector<std::uint8_t>> reference_rgb;  // the input's, handed on
  ReportDefinition report;                                 // the Recipe's report flags
  bool has_report_step = false;                            // `report` is among the workflow steps
};

// The monotonic clock the executor measures step durations with.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The steady clock.
std::chrono::steady_clock::time_point steady_now();

// Whole milliseconds from `start` to `end`: none for a clock that went back,
// and the largest value where the count does not fit.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end);

class WorkflowExecutor {
 public:
  // Runs the stages in their fixed order (validation, execution preview,
  // capture, inspection, measurement, report, save) whatever the order of
  // the Recipe's workflow steps. Fails, with no run record, on a structural
  // error of the Recipe, on a Recipe that cannot run ("workflow_setup_cannot_run"),
  // on a fingerprint error and on an error of the auto measurement; a missing
  // frame, a blocked preview and a failed inspection are kept in the record.
  // The frame's pixels move into `frame_rgb`, so the one copy of them is the
  // one the caller made for the input; the inspection and the measurement
  // read that buffer.
  static Expected<WorkflowExecutionOutput> execute(WorkflowExecutionInput input,
                                                   const MonotonicClock& clock = steady_now);
};

// Refuses an overview whose readiness is `cannot-run` or whose validation
// failed, with the recoverable "workflow_setup_cannot_run"
// "<summary> Next action: <next action>".
Checked ensure_workflow_runnable(const WorkflowOverview& overview);

// Appends a step: `stepIndex` its 1-based position, `startedAtMs` the given
// start, no finish time and a duration of 0.
void push_step(std::vector<WorkflowStepRunResult>& steps, std::string name, WorkflowStepRunStatus status,
               std::string message, std::vector<std::string> detail_lines, std::uint64_t started_at_ms);

// Appends one skipped step per entry, in the given order and with repeats,
// named from the skipped-step names of the step types, each with its own copy
// of `message` and no detail lines.
void push_skipped_recipe_steps(std::vector<WorkflowStepRunResult>& steps, const std::vector<WorkflowStepType>& types,
                               const std::string& message, std::uint64_t started_at_ms);

namespace detail {

// The stages of `execute` after its setup check, on an overview the caller
// built (at the input frame's size) and checked itself; `t0` is when the run
// began. The setup check refuses every run without a frame, every Recipe whose
// preview is blocked and every Recipe that schedules nothing automatic, so
// `execute` never takes the blocked and no-frame paths; this entry keeps them,
// and the stages' handling of such Recipes, reachable for the executor's own
// tests.
Expected<WorkflowExecutionOutput> execute_stages(WorkflowExecutionInput input, const WorkflowOverview& overview,
                                                 std::chrono::steady_clock::time_point t0,
                                                 const MonotonicClock& clock);

}  // namespace detail

}  // namespace orvanel::workflow
