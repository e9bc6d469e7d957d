#include "orvanel/app/state/app_state.hpp"

namespace orvanel::state {

AppState::~AppState() {
  // The capture thread must end while everything it reaches still exists;
  // a failed stop changes nothing at this point.
  if (camera_controller) (void)camera_controller->stop();
}

runtime::RuntimeFields AppState::runtime_fields() {
  return runtime::RuntimeFields{synthetic_frames,     *camera_controller, *camera_operation_gate, *active_source,
                                *preview_evidence,     synthetic_sequence, controls_in_flight};
}

workflow_operation::WorkflowRecoveryState AppState::workflow_recovery_state() {
  return workflow_operation::WorkflowRecoveryState{workflow_root, *workflow_commit_lock, *batch_repository,
                                                   startup_recovery_error};
}

Checked ensure_workflow_recovered(AppState& state) {
  return workflow_operation::ensure_workflow_recovered(*state.file_system, state.workflow_recovery_state());
}

}  // namespace orvanel::state
