#pragma once

// Which frame every operation works on: the active frame source with its
// generation, the camera operation gate, operation and preview evidence, and
// the preview payload. The functions keep no state of their own; they work on
// the application state's fields, passed in as references.

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvanel/app/preview/synthetic_frames.hpp"
#include "orvanel/app/runtime/frame_evidence.hpp"
#include "orvanel/app/runtime/mutex_lock.hpp"
#include "orvanel/app/state/evidence_registries.hpp"
#include "orvanel/app/tasks/async_mutex.hpp"
#include "orvanel/app/tasks/task.hpp"
#include "orvanel/application/camera/controller.hpp"
#include "orvanel/domain/sha256.hpp"
#include "orvanel/records/measurement.hpp"

namespace orvanel::runtime {

// Locks a plain std::mutex and answers the guard. A std::mutex cannot be
// poisoned: whatever a previous holder left is what the next one works on.
// The application state's mutexes are `runtime::Mutex<T>` (the gates
// `Mutex<Nothing>`), locked by the counting `mutex_lock` beside it.
[[nodiscard]] inline std::unique_lock<std::mutex> mutex_lock(std::mutex& mutex) {
  return std::unique_lock<std::mutex>(mutex);
}

// The application-state fields the runtime reads and changes.
struct RuntimeFields {
  const preview::SyntheticFrameSource& synthetic_frames;
  camera::CameraController& camera_controller;
  Mutex<Nothing>& camera_operation_gate;
  Mutex<ActiveSource>& active_source;
  Mutex<state::PreviewEvidenceRegistry>& preview_evidence;
  std::atomic<std::uint64_t>& synthetic_sequence;
  std::atomic<std::uint32_t>& controls_in_flight;
};

inline constexpr Size synthetic_frame_size{preview::synthetic_frame_width, preview::synthetic_frame_height};
inline constexpr std::string_view preview_payload_magic = "ORVXPF01";
inline constexpr std::size_t preview_evidence_id_length = 32;
inline constexpr std::string_view synthetic_source_label = "Synthetic camera";
inline constexpr std::string_view native_source_fallback_label = "Native camera";

struct SourceSnapshot {
  std::uint64_t generation = 0;
  bool native_camera = false;
  bool operator==(const SourceSnapshot&) const = default;
};

// The packed RGB of an operation frame, its size and sequence.
struct RgbFrame {
  std::vector<std::uint8_t> rgb;
  Size size;
  std::uint64_t sequence = 0;
};

SourceSnapshot active_source_snapshot(const RuntimeFields& fields);
// `frame_source_changed`, for checks made with the active source held.
AppError frame_source_changed_error();
std::expected<void, AppError> ensure_source_generation(const RuntimeFields& fields, std::uint64_t expected_generation);

// Sets the kind and raises the generation (saturating), then empties the
// preview registry; the two locks one after the other. Answers the new
// generation.
std::uint64_t select_frame_source_shared(Mutex<ActiveSource>& active_source,
                                         Mutex<state::PreviewEvidenceRegistry>& preview_evidence,
                                         FrameSourceKind kind);

// Runs one camera operation with the gate held.
template <class Operation>
auto with_camera_operation_gate(Mutex<Nothing>& gate, Operation&& operation) {
  const auto guard = mutex_lock(gate);
  return std::forward<Operation>(operation)();
}

// The camera operations, each entirely under the gate, with the source
// selection that belongs to it.
camera::CameraResult<std::vector<CameraDescriptor>> list_cameras(const RuntimeFields& fields);
camera::CameraResult<std::vector<CameraFormatDescriptor>> list_camera_formats(const RuntimeFields& fields,
                                                                              const std::string& camera_id);
camera::CameraResult<CameraRuntimeStatus> start_camera(const RuntimeFields& fields, const CameraRequest& request);
camera::CameraResult<CameraRuntimeStatus> stop_camera(const RuntimeFields& fields);
camera::CameraResult<CameraControlDescriptor> set_camera_control(const RuntimeFields& fields,
                                                                 const CameraControlUpdate& update);

// The shared body of stopping the camera and choosing the synthetic source:
// the stop on a blocking worker, answered as the stop's status, its failure
// (recoverable), or the camera area's error when the worker dies. It runs
// with the application state's operation lock held from before the stop
// until the answer is in: the command frame holds it for the commands that
// run this; running it without the lock held is a fault.
tasks::Task<std::expected<CameraRuntimeStatus, AppError>> stop_camera_and_select_synthetic(
    RuntimeFields fields, const tasks::AsyncMutex& operation_lock);

// The frame an operation works on, bound to the generation read first.
// `purpose` completes the messages ("running an inspection").
std::expected<FrameEvidence, AppError> current_frame_evidence(const RuntimeFields& fields, std::string_view purpose);
std::expected<RgbFrame, AppError> current_rgb_frame_with_sequence(const RuntimeFields& fields,
                                                                  std::string_view purpose);

// The next preview frame (advancing the synthetic sequence), never decoded.
std::expected<StoredPreviewEvidence, AppError> current_preview_evidence(const RuntimeFields& fields);
std::expected<std::string, AppError> register_stored_preview_evidence(const RuntimeFields& fields,
                                                                      StoredPreviewEvidence evidence);
std::expected<FrameEvidence, AppError> resolve_preview_evidence(const RuntimeFields& fields, std::string_view id);

// "ORVXPF01", the id, the JPEG.
std::vector<std::uint8_t> encode_preview_frame(std::span<const std::uint8_t> id, std::span<const std::uint8_t> jpeg);
std::vector<std::uint8_t> encode_preview_frame(std::string_view id, std::span<const std::uint8_t> jpeg);

// Decodes an image to packed RGB of exactly width × height.
std::expected<std::vector<std::uint8_t>, AppError> decode_rgb_frame(std::span<const std::uint8_t> bytes,
                                                                    std::uint32_t width, std::uint32_t height);

Size active_frame_size(const RuntimeFields& fields);
std::optional<Size> available_frame_size(const RuntimeFields& fields);
std::uint64_t current_sequence(const RuntimeFields& fields);

inline AppError camera_failure(camera::CameraFailure failure) {
  return AppError::recoverable(std::move(failure.code), std::move(failure.message));
}

// Records the frame a manual measurement was made on.
void stamp_manual_measurement_result(ManualMeasurementResult& result, std::string evidence_id,
                                     const FrameEvidence& evidence, std::string frame_hash);

// The one SHA-256 of the product, as 64 lower-case hex digits.
using digest::sha256_hex;

}  // namespace orvanel::runtime
