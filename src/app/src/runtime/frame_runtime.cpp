/*
 * Supplies frames from the camera or a synthetic source as evidence bound to the source they came
 * from. Choosing a source or changing a control raises a generation number and clears the stored
 * previews; readers note the generation, gather a frame, then compare again and fail if it moved.
 * A preview goes from current_preview_evidence to register_stored_preview_evidence, which stores
 * it under an id, and resolve_preview_evidence later turns that id back into pixels. Listing,
 * starting, stopping and control changes share one operation gate, which frame reads do not take.
 */
#include "orvanel/app/runtime/frame_runtime.hpp"

#include <algorithm>
#include <cstring>

#include "orvanel/app/tasks/runtime.hpp"
#include "orvanel/application/clock.hpp"
#include "orvanel/application/jpeg.hpp"
#include "orvanel/domain/format.hpp"

namespace orvanel::runtime {
namespace {

// Returned while controls_in_flight is not zero, both when a native frame is read and when a
// preview is registered.
AppError control_pending() {
  return AppError::recoverable("camera_control_pending",
                               "Wait for the camera control outcome and a strictly newer frame before using camera "
                               "evidence.");
}

AppError source_changed() {
  return AppError::recoverable("frame_source_changed",
                               "The camera source or its controls changed while this operation was running. Run it "
                               "again on the current frame source.");
}

struct NativeFrame {
  camera::CapturedFrame frame;
  std::string label;
};

// The newest native frame with the label of the camera it came from, or the
// error for a camera that has none to give. `purpose` completes the messages.
std::expected<NativeFrame, AppError> native_frame(const RuntimeFields& fields, std::string_view purpose) {
  // Tested before the camera is asked for anything, because a frame taken during a control change
  // may still show the old settings.
  if (fields.controls_in_flight.load(std::memory_order_acquire) != 0) return std::unexpected(control_pending());
  // Lifecycle, camera name and last error come from this one copy, so they agree with each other.
  // The frame is fetched separately afterwards.
  const CameraRuntimeStatus status = fields.camera_controller.status();
  switch (status.lifecycle) {
    case CameraLifecycle::Running: {
      // The camera can be running before its first frame has arrived, which gets its own error so
      // that the user is told to wait and not to start the camera.
      std::optional<camera::CapturedFrame> frame = fields.camera_controller.latest_frame();
      if (!frame) {
        return std::unexpected(AppError::recoverable(
            "camera_frame_pending", fmt::format("Wait for the first camera frame before {}.", purpose)));
      }
      std::string label =
          status.active_camera ? status.active_camera->name : std::string(native_source_fallback_label);
      return NativeFrame{std::move(*frame), std::move(label)};
    }
    case CameraLifecycle::Error:
      return std::unexpected(AppError::recoverable(
          "camera_stream_failed", status.last_error.value_or("The camera stream stopped unexpectedly.")));
    // These states share the error after the switch. Naming them in place of a default lets the
    // compiler warn when a new state is left out.
    case CameraLifecycle::Idle:
    case CameraLifecycle::Starting:
    case CameraLifecycle::Stopping:
      break;
  }
  return std::unexpected(AppError::recoverable("camera_not_running",
                                               fmt::format("The camera must be running before {}.", purpose)));
}

// Frame bytes are held through a pointer that may be null; a null one becomes an empty vector. The
// copy makes the evidence independent of the camera's buffer.
std::vector<std::uint8_t> copy_of(const camera::FrameBytes& bytes) {
  return bytes ? std::vector<std::uint8_t>(*bytes) : std::vector<std::uint8_t>{};
}

// Sequence numbers grow without limit while the pictures repeat: with 4 frames, sequence 6 would
// give index 2. The result refers into fields, so callers copy it.
const std::vector<std::uint8_t>& synthetic_jpeg(const RuntimeFields& fields, std::uint64_t sequence) {
  return fields.synthetic_frames.frames[sequence % preview::synthetic_frame_count];
}

// Only lower-case hexadecimal digits of the exact length pass; an upper-case "A" is refused.
bool is_preview_evidence_id(std::string_view id) {
  return id.size() == preview_evidence_id_length &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

AppError frame_source_changed_error() { return source_changed(); }

// Generation and kind are read under one lock so that they describe the same selection.
SourceSnapshot active_source_snapshot(const RuntimeFields& fields) {
  const auto guard = mutex_lock(fields.active_source);
  return SourceSnapshot{guard->generation, guard->kind == FrameSourceKind::NativeCamera};
}

std::expected<void, AppError> ensure_source_generation(const RuntimeFields& fields, std::uint64_t expected_generation) {
  if (active_source_snapshot(fields).generation != expected_generation) return std::unexpected(source_changed());
  return {};
}

// Makes kind the active source and returns the new generation. The generation is raised even when
// kind stays the same, which set_camera_control relies on to make earlier evidence stale.
std::uint64_t select_frame_source_shared(Mutex<ActiveSource>& active_source,
                                         Mutex<state::PreviewEvidenceRegistry>& preview_evidence,
                                         FrameSourceKind kind) {
  std::uint64_t generation = 0;
  {
    // The generation is raised before the registry is cleared. Registration holds the source lock
    // while it stores, so a preview either gets in before the raise and is cleared below, or sees
    // the new generation and is refused. Clearing first would let one slip in between and stay
    // stored.
    const auto guard = mutex_lock(active_source);
    guard->kind = kind;
    guard->generation = saturating_add_u64(guard->generation, 1);
    generation = guard->generation;
  }
  {
    const auto guard = mutex_lock(preview_evidence);
    guard->clear();
  }
  return generation;
}

camera::CameraResult<std::vector<CameraDescriptor>> list_cameras(const RuntimeFields& fields) {
  return with_camera_operation_gate(fields.camera_operation_gate,
                                    [&] { return fields.camera_controller.enumerate(); });
}

camera::CameraResult<std::vector<CameraFormatDescriptor>> list_camera_formats(const RuntimeFields& fields,
                                                                              const std::string& camera_id) {
  return with_camera_operation_gate(fields.camera_operation_gate,
                                    [&] { return fields.camera_controller.formats(camera_id); });
}

camera::CameraResult<CameraRuntimeStatus> start_camera(const RuntimeFields& fields, const CameraRequest& request) {
  return with_camera_operation_gate(fields.camera_operation_gate, [&] {
    // The source is selected after the attempt, since its outcome decides the kind: a failed start
    // selects the synthetic source, even if the camera was active before. Both outcomes raise the
    // generation.
    auto started = fields.camera_controller.start(request);
    select_frame_source_shared(fields.active_source, fields.preview_evidence,
                               started ? FrameSourceKind::NativeCamera : FrameSourceKind::Synthetic);
    return started;
  });
}

camera::CameraResult<CameraRuntimeStatus> stop_camera(const RuntimeFields& fields) {
  return with_camera_operation_gate(fields.camera_operation_gate, [&] {
    // Selected before the camera stops, so that new readers no longer turn to a camera that is
    // shutting down. The synthetic source stays selected even if stop fails.
    select_frame_source_shared(fields.active_source, fields.preview_evidence, FrameSourceKind::Synthetic);
    return fields.camera_controller.stop();
  });
}

camera::CameraResult<CameraControlDescriptor> set_camera_control(const RuntimeFields& fields,
                                                                 const CameraControlUpdate& update) {
  return with_camera_operation_gate(fields.camera_operation_gate, [&] {
    FrameSourceKind kind{};
    {
      const auto guard = mutex_lock(fields.active_source);
      kind = guard->kind;
    }
    // Selects the same kind again just to raise the generation and clear the previews. Doing so
    // before the control is applied makes frames gathered under the old setting stale, and this
    // holds even if the change then fails.
    select_frame_source_shared(fields.active_source, fields.preview_evidence, kind);
    return fields.camera_controller.set_control(update);
  });
}

// The caller must hold operation_lock; an unlocked one is reported as a runtime fault. fields is
// taken by value because the coroutine can outlive the caller's own object, and the blocking work
// is moved off to run_blocking.
tasks::Task<std::expected<CameraRuntimeStatus, AppError>> stop_camera_and_select_synthetic(
    RuntimeFields fields, const tasks::AsyncMutex& operation_lock) {
  if (!operation_lock.locked()) {
    tasks::detail::runtime_fault("stop_camera_and_select_synthetic", "the operation lock is not held");
  }
  co_return co_await tasks::run_blocking(
      tasks::TaskArea::Camera,
      [](const RuntimeFields& f) -> std::expected<CameraRuntimeStatus, AppError> {
        auto stopped = stop_camera(f);
        if (!stopped) return std::unexpected(camera_failure(std::move(stopped.error())));
        return std::move(*stopped);
      },
      fields);
}

// Gathers pixels, JPEG and metadata of the current frame without advancing the synthetic sequence.
// An error replaces the evidence if the source changes on the way.
std::expected<FrameEvidence, AppError> current_frame_evidence(const RuntimeFields& fields, std::string_view purpose) {
  const SourceSnapshot snapshot = active_source_snapshot(fields);
  FrameEvidence evidence;
  if (snapshot.native_camera) {
    auto native = native_frame(fields, purpose);
    if (!native) return std::unexpected(std::move(native.error()));
    evidence.rgb = copy_of(native->frame.rgb);
    evidence.jpeg = copy_of(native->frame.jpeg);
    evidence.source_label = std::move(native->label);
    evidence.size = Size{native->frame.width, native->frame.height};
    evidence.sequence = native->frame.sequence;
    evidence.captured_at_ms = native->frame.captured_at_ms;
    evidence.native_camera = true;
  } else {
    const std::uint64_t sequence = fields.synthetic_sequence.load(std::memory_order_acquire);
    evidence.jpeg = synthetic_jpeg(fields, sequence);
    // Synthetic pixels are decoded from the very JPEG placed in the evidence, so both forms show
    // the same picture.
    auto rgb = decode_rgb_frame(evidence.jpeg, synthetic_frame_size.width, synthetic_frame_size.height);
    if (!rgb) return std::unexpected(std::move(rgb.error()));
    evidence.rgb = std::move(*rgb);
    evidence.captured_at_ms = unix_time_ms();
    evidence.size = synthetic_frame_size;
    evidence.sequence = sequence;
    evidence.source_label = synthetic_source_label;
    evidence.native_camera = false;
  }
  // No lock is held while the frame is gathered, so the source may have changed meanwhile. Without
  // this second look, a frame from one source could carry the generation of another.
  if (active_source_snapshot(fields).generation != snapshot.generation) return std::unexpected(source_changed());
  evidence.source_generation = snapshot.generation;
  return evidence;
}

std::expected<RgbFrame, AppError> current_rgb_frame_with_sequence(const RuntimeFields& fields,
                                                                  std::string_view purpose) {
  auto evidence = current_frame_evidence(fields, purpose);
  if (!evidence) return std::unexpected(std::move(evidence.error()));
  return RgbFrame{std::move(evidence->rgb), evidence->size, evidence->sequence};
}

// Builds a preview without pixels; resolve_preview_evidence decodes the JPEG if the preview is
// used for a measurement.
std::expected<StoredPreviewEvidence, AppError> current_preview_evidence(const RuntimeFields& fields) {
  const SourceSnapshot snapshot = active_source_snapshot(fields);
  StoredPreviewEvidence evidence;
  if (snapshot.native_camera) {
    auto native = native_frame(fields, "requesting a preview frame");
    if (!native) return std::unexpected(std::move(native.error()));
    evidence.jpeg = copy_of(native->frame.jpeg);
    evidence.source_label = std::move(native->label);
    evidence.size = Size{native->frame.width, native->frame.height};
    evidence.sequence = native->frame.sequence;
    evidence.captured_at_ms = native->frame.captured_at_ms;
    evidence.native_camera = true;
  } else {
    // fetch_add returns the old value, so 1 is added to get this preview's own number. If the
    // counter was 4, the preview is 5, and current_frame_evidence then also reads 5 and picks the
    // same picture until the next preview.
    const std::uint64_t sequence = fields.synthetic_sequence.fetch_add(1, std::memory_order_seq_cst) + 1;
    evidence.jpeg = synthetic_jpeg(fields, sequence);
    evidence.source_label = synthetic_source_label;
    evidence.size = synthetic_frame_size;
    evidence.sequence = sequence;
    evidence.captured_at_ms = unix_time_ms();
    evidence.native_camera = false;
  }
  if (active_source_snapshot(fields).generation != snapshot.generation) return std::unexpected(source_changed());
  evidence.source_generation = snapshot.generation;
  return evidence;
}

std::expected<std::string, AppError> register_stored_preview_evidence(const RuntimeFields& fields,
                                                                      StoredPreviewEvidence evidence) {
  if (fields.controls_in_flight.load(std::memory_order_acquire) != 0) return std::unexpected(control_pending());
  // The source lock stays held until the preview is stored, so the generation cannot change
  // between the comparison and the insertion. The registry lock is taken inside it; taking the two
  // in the opposite order elsewhere could deadlock.
  const auto source = mutex_lock(fields.active_source);
  if (source->generation != evidence.source_generation) return std::unexpected(source_changed());
  const auto registry = mutex_lock(fields.preview_evidence);
  return registry->register_stored(std::move(evidence));
}

// Turns a preview id back into full evidence for the frame that was displayed, not the newest one.
// A malformed id, an id no longer stored and a changed source each give a different error.
std::expected<FrameEvidence, AppError> resolve_preview_evidence(const RuntimeFields& fields, std::string_view id) {
  if (!is_preview_evidence_id(id)) {
    return std::unexpected(
        AppError::recoverable("preview_evidence_invalid", "Wait for a displayed preview frame before measuring."));
  }
  std::optional<StoredPreviewEvidence> stored;
  {
    // The registry is locked just for the lookup, so the slower JPEG decoding does not hold up
    // other users of it.
    const auto guard = mutex_lock(fields.preview_evidence);
    stored = guard->resolve(std::string(id));
  }
  if (!stored) {
    return std::unexpected(AppError::recoverable(
        "preview_evidence_expired",
        "The displayed preview frame is no longer available. Try the measurement again on the live preview."));
  }
  if (active_source_snapshot(fields).generation != stored->source_generation) {
    return std::unexpected(source_changed());
  }
  // Decoding must come before the JPEG is moved into the evidence below, which leaves the stored
  // copy without its bytes.
  auto rgb = decode_rgb_frame(stored->jpeg, stored->size.width, stored->size.height);
  if (!rgb) return std::unexpected(std::move(rgb.error()));
  FrameEvidence evidence;
  evidence.rgb = std::move(*rgb);
  evidence.jpeg = std::move(stored->jpeg);
  evidence.source_label = std::move(stored->source_label);
  evidence.size = stored->size;
  evidence.sequence = stored->sequence;
  evidence.captured_at_ms = stored->captured_at_ms;
  evidence.source_generation = stored->source_generation;
  evidence.native_camera = stored->native_camera;
  return evidence;
}

// Lays out the magic bytes, the id and the JPEG with no lengths between them, so a reader has to
// know the id's length to find the picture. An id of 8 bytes puts the JPEG at the magic's size
// plus 8.
std::vector<std::uint8_t> encode_preview_frame(std::span<const std::uint8_t> id, std::span<const std::uint8_t> jpeg) {
  std::vector<std::uint8_t> payload(preview_payload_magic.size() + id.size() + jpeg.size());
  std::uint8_t* out = payload.data();
  std::memcpy(out, preview_payload_magic.data(), preview_payload_magic.size());
  out += preview_payload_magic.size();
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!id.empty()) std::memcpy(out, id.data(), id.size());
  out += id.size();
  if (!jpeg.empty()) std::memcpy(out, jpeg.data(), jpeg.size());
  return payload;
}

std::vector<std::uint8_t> encode_preview_frame(std::string_view id, std::span<const std::uint8_t> jpeg) {
  return encode_preview_frame(std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()), jpeg);
}

std::expected<std::vector<std::uint8_t>, AppError> decode_rgb_frame(std::span<const std::uint8_t> bytes,
                                                                    std::uint32_t width, std::uint32_t height) {
  auto decoded = jpeg::decode_rgb(bytes);
  if (!decoded) {
    return std::unexpected(
        AppError::fatal("preview_frame_invalid",
                        fmt::format("Unable to decode the current preview frame: {}", decoded.error().message)));
  }
  // The recorded size travels with the pixels, so a picture of another size is refused before a
  // caller can index the buffer with the wrong dimensions.
  if (decoded->width != width || decoded->height != height) {
    return std::unexpected(AppError::fatal("preview_frame_size_invalid",
                                           fmt::format("Decoded preview is {} × {}, expected {} × {}.", decoded->width,
                                                       decoded->height, width, height)));
  }
  return std::move(decoded->pixels);
}

// Always gives a size: a camera that has not negotiated one yet is answered with the synthetic
// size. Use available_frame_size where a guess will not do.
Size active_frame_size(const RuntimeFields& fields) {
  const auto guard = mutex_lock(fields.active_source);
  if (guard->kind != FrameSourceKind::NativeCamera) return synthetic_frame_size;
  return fields.camera_controller.status().negotiated_size.value_or(synthetic_frame_size);
}

// For a camera the size comes from an actual frame, and there is none until the first frame
// arrives. The source lock is held throughout so that the kind cannot change before the camera is
// asked.
std::optional<Size> available_frame_size(const RuntimeFields& fields) {
  const auto guard = mutex_lock(fields.active_source);
  if (guard->kind != FrameSourceKind::NativeCamera) return synthetic_frame_size;
  const auto frame = fields.camera_controller.latest_frame();
  if (!frame) return std::nullopt;
  return Size{frame->width, frame->height};
}

// Reads the number without advancing it. Camera and synthetic numbers are separate counts, so
// values from different sources must not be compared.
std::uint64_t current_sequence(const RuntimeFields& fields) {
  const auto guard = mutex_lock(fields.active_source);
  if (guard->kind != FrameSourceKind::NativeCamera) {
    return fields.synthetic_sequence.load(std::memory_order_acquire);
  }
  return fields.camera_controller.status().sequence;
}

// Ties a result to the frame it was measured on. The id and hash are taken as given, so the caller
// must pass those belonging to this evidence.
void stamp_manual_measurement_result(ManualMeasurementResult& result, std::string evidence_id,
                                     const FrameEvidence& evidence, std::string frame_hash) {
  result.evidence_id = std::move(evidence_id);
  result.frame_source = evidence.source_label;
  result.frame_sequence = evidence.sequence;
  result.captured_at_ms = evidence.captured_at_ms;
  result.frame_hash = std::move(frame_hash);
}

}  // namespace orvanel::runtime
