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

}  // namespace orvanel::state
