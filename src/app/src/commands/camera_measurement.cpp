/*
 * Calibrates and evaluates manual measurements against a frozen frame that the request names by
 * evidence id. Both commands fetch the frame through resolve_manual_measurement_frame, compare its
 * size with the request, hash its pixels and file it in the shared manual_measurement_evidence
 * registry. An entry there is matched by evidence id, source generation and calibration
 * fingerprint, so an evaluation joins the entry of an earlier calibration when all three agree.
 * The source generation shows whether the active source has changed since the frame was taken.
 */
#include "orvanel/app/commands/camera_measurement.hpp"

#include <cstdint>
#include <span>
#include <utility>

#include "orvanel/app/runtime/frame_runtime.hpp"
#include "orvanel/app/runtime/mutex_lock.hpp"
#include "orvanel/app/state/app_state.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/measurement.hpp"
#include "orvanel/json/mapping.hpp"

namespace orvanel::commands::camera {
namespace {

AppError frame_mismatch(std::string_view what) {
  return AppError::recoverable("measurement_frame_mismatch",
                               fmt::format("The {} frame size does not match the frozen preview evidence.", what));
}

// The hash of the frame's packed RGB bytes. Only the crypto library can make
// it fail, which the command reports as its own fault.
Expected<std::string> frame_hash(const Call& call, const runtime::FrameEvidence& frame) {
  auto hash = runtime::sha256_hex(std::span<const std::uint8_t>(frame.rgb));
  if (!hash) return fail(command_failed_error(call.name, hash.error().cause));
  return std::move(*hash);
}

bool same_size(const Size& a, const Size& b) { return a.width == b.width && a.height == b.height; }

}  // namespace

// Searches the preview evidence first and the measurement registry second, so a registered frame
// can still be measured after the preview lookup stops finding it. An id found in neither place
// gets the preview lookup's own error.
Expected<runtime::FrameEvidence> resolve_manual_measurement_frame(state::AppState& state,
                                                                  std::string_view evidence_id) {
  const runtime::RuntimeFields fields = state.runtime_fields();
  auto preview = runtime::resolve_preview_evidence(fields, evidence_id);
  if (preview) return preview;

  std::optional<runtime::FrameEvidence> kept;
  {
    const auto registry = runtime::mutex_lock(*state.manual_measurement_evidence);
    if (const state::ManualMeasurementEvidence* entry = registry->resolve(std::string(evidence_id))) {
      // Copied, because the entry belongs to the registry and is only protected while the lock is
      // held.
      kept = entry->frame;
    }
  }
  if (!kept) return preview;
  // A registered frame is refused once the source has moved on: one kept at generation 4 fails
  // when the active source is at 5.
  if (runtime::active_source_snapshot(fields).generation != kept->source_generation) {
    return fail(runtime::frame_source_changed_error());
  }
  return std::move(*kept);
}

// The digest covers the compact JSON, so a change in a written field leads to a separate registry
// entry. A missing calibration hashes the text null, which gives all uncalibrated measurements the
// same fingerprint.
Expected<std::string> manual_measurement_calibration_fingerprint(const std::optional<CalibrationInfo>& calibration) {
  const std::string text = calibration ? json::write_compact(*calibration) : std::string("null");
  auto digest = runtime::sha256_hex(std::string_view(text));
  if (!digest) {
    return fail(AppError::fatal("measurement_calibration_fingerprint_failed",
                                fmt::format("Unable to fingerprint manual measurement calibration: {}",
                                            digest.error().cause)));
  }
  return std::move(*digest);
}

Reply get_calibration_quality(const Call&, std::optional<CalibrationInfo> calibration,
                              std::optional<Size> current_frame_size) {
  return JsonReply{json::write_compact(measurement::evaluate_calibration_quality(calibration, current_frame_size))};
}

Reply calibrate_measurement(const Call& call, CalibrationRequest request) {
  state::AppState& state = *call.state;
  auto frame = resolve_manual_measurement_frame(state, request.evidence_id);
  if (!frame) return frame.error();
  if (!same_size(frame->size, request.frame_size)) return frame_mismatch("calibration");
  auto calibration = measurement::calibrate_measurement(request);
  if (!calibration) return calibration.error();
  // The source may have changed during the calculation. An error here leaves the registry
  // untouched.
  if (auto current = runtime::ensure_source_generation(state.runtime_fields(), frame->source_generation); !current) {
    return current.error();
  }
  auto hash = frame_hash(call, *frame);
  if (!hash) return hash.error();
  auto fingerprint = manual_measurement_calibration_fingerprint(*calibration);
  if (!fingerprint) return fingerprint.error();

  {
    const auto registry = runtime::mutex_lock(*state.manual_measurement_evidence);
    // A matching entry is left as it is, so results already filed in it survive a repeated
    // calibration.
    if (registry->matching_mut(request.evidence_id, frame->source_generation, *fingerprint) == nullptr) {
      state::ManualMeasurementEvidence entry;
      entry.frame = std::move(*frame);
      entry.evidence_id = request.evidence_id;
      entry.frame_key = std::move(*hash);
      entry.calibration_fingerprint = std::move(*fingerprint);
      registry->register_evidence(std::move(entry));
    }
  }
  return JsonReply{json::write_compact(*calibration)};
}

Reply evaluate_manual_measurement(const Call& call, ManualMeasurementEvaluationRequest request) {
  state::AppState& state = *call.state;
  auto fingerprint = manual_measurement_calibration_fingerprint(request.calibration);
  if (!fingerprint) return fingerprint.error();
  auto result = measurement::evaluate_manual_measurement(request);
  if (!result) return result.error();
  auto frame = resolve_manual_measurement_frame(state, request.evidence_id);
  if (!frame) return frame.error();
  if (!same_size(frame->size, request.frame_size)) return frame_mismatch("manual measurement");
  auto hash = frame_hash(call, *frame);
  if (!hash) return hash.error();

  {
    // The source lock is held until the result is filed, so the generation cannot change between
    // the check and the registration. It is taken before the registry lock, the same order
    // inspect_reference uses with its own registry. Hashing comes earlier to keep that work
    // outside both locks.
    const auto source = runtime::mutex_lock(*state.active_source);
    if (source->generation != frame->source_generation) return runtime::frame_source_changed_error();
    const auto registry = runtime::mutex_lock(*state.manual_measurement_evidence);
    if (state::ManualMeasurementEvidence* entry =
            registry->matching_mut(request.evidence_id, frame->source_generation, *fingerprint)) {
      runtime::stamp_manual_measurement_result(*result, entry->evidence_id, entry->frame, entry->frame_key);
      // A later result with the same measurement_id replaces the earlier one.
      entry->results.insert_or_assign(result->measurement_id, *result);
    } else {
      // Stamping reads the frame and the hash, so it has to come before both are moved into the
      // new entry.
      runtime::stamp_manual_measurement_result(*result, request.evidence_id, *frame, *hash);
      state::ManualMeasurementEvidence added;
      added.frame = std::move(*frame);
      added.evidence_id = request.evidence_id;
      added.frame_key = std::move(*hash);
      added.calibration_fingerprint = std::move(*fingerprint);
      added.results.emplace(result->measurement_id, *result);
      registry->register_evidence(std::move(added));
    }
  }
  return JsonReply{json::write_compact(*result)};
}

}  // namespace orvanel::commands::camera
