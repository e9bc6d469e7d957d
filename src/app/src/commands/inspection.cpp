/*
 * Captures reference images, compares the current frame with a stored reference and evaluates
 * regions of interest. The three coroutines take the current frame evidence, note its source
 * generation and move the pixels or JPEG into a blocking task. The generation is compared again
 * before a result is stored or returned, because the active source can change while a task waits
 * or runs. An inspection that passes this check also leaves its images in the inspection_evidence
 * registry under a fresh id.
 */
#include "orvanel/app/commands/inspection.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvanel/app/runtime/frame_runtime.hpp"
#include "orvanel/app/runtime/mutex_lock.hpp"
#include "orvanel/app/state/app_state.hpp"
#include "orvanel/app/tasks/runtime.hpp"
#include "orvanel/application/document_id.hpp"
#include "orvanel/application/reference.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/reference_inspection.hpp"
#include "orvanel/domain/roi.hpp"
#include "orvanel/domain/single_roi_checks.hpp"
#include "orvanel/json/mapping.hpp"

namespace orvanel::commands::inspection {
namespace {

using tasks::TaskArea;

// Keeps the service's own code and message, so each reference failure reaches the caller as a
// recoverable error.
AppError reference_failure(ReferenceFailure failure) {
  return AppError::recoverable(std::move(failure.code), std::move(failure.message));
}

// What the comparison worker hands back.
struct Compared {
  ReferenceInspectionResult result;
  std::vector<std::uint8_t> reference_rgb;
  std::vector<std::uint8_t> frame_rgb;
};

}  // namespace

tasks::Task<Reply> capture_reference(Call call, ReferenceCaptureRequest request) {
  state::AppState& state = *call.state;
  auto evidence = runtime::current_frame_evidence(state.runtime_fields(), "capturing a reference");
  if (!evidence) co_return evidence.error();
  // Remembered before the evidence is handed on; the worker compares it with the source it finds
  // when it runs.
  const std::uint64_t generation = evidence->source_generation;
  ReferenceFrame frame;
  frame.camera_name = std::move(request.camera_name);
  frame.requested_resolution = std::move(request.requested_resolution);
  frame.rois = std::move(request.rois);
  frame.jpeg = std::move(evidence->jpeg);
  frame.size = evidence->size;

  auto stored = co_await tasks::run_blocking(
      TaskArea::Reference,
      [](std::shared_ptr<ReferenceService> service, std::shared_ptr<runtime::Mutex<runtime::ActiveSource>> source,
         std::uint64_t expected, ReferenceFrame input) -> Expected<ReferenceAsset> {
        // Held across the whole capture: a source change waits until the
        // reference is stored, and none is stored for a replaced source.
        const auto active = runtime::mutex_lock(*source);
        // If the source went from generation 7 to 8 while the task was queued, the capture ends
        // here and nothing is stored.
        if (active->generation != expected) {
          return fail(AppError::recoverable("frame_source_changed",
                                            "The frame source changed before the reference could be committed."));
        }
        auto asset = service->capture(input);
        if (!asset) return fail(reference_failure(std::move(asset.error())));
        return std::move(*asset);
      },
      state.reference_service, state.active_source, generation, std::move(frame));
  co_return answer(stored);
}

tasks::Task<Reply> inspect_reference(Call call, ReferenceInspectionRequest request) {
  state::AppState& state = *call.state;
  auto evidence = runtime::current_frame_evidence(state.runtime_fields(), "running reference inspection");
  if (!evidence) co_return evidence.error();
  const std::uint64_t generation = evidence->source_generation;
  const Size frame_size = evidence->size;
  const Size reference_size = request.reference.frame_size;
  // Refused before any work is queued, since the comparison gets a single width and height for
  // both images. A 1920 × 1080 reference against a 1280 × 720 frame stops here.
  if (reference_size.width != frame_size.width || reference_size.height != frame_size.height) {
    co_return AppError::recoverable("reference_frame_mismatch",
                                    fmt::format("Reference is {} × {}, but the current frame is {} × {}.",
                                                reference_size.width, reference_size.height, frame_size.width,
                                                frame_size.height));
  }
  // One id serves twice: the worker writes it into the result as evidence_context_id, and the
  // registry files the images under it. The worker therefore gets a copy and the original stays
  // here.
  std::string evidence_id = random_id_source()();
  // Copied now because the request is moved into the task, while the reference is needed again for
  // the registry.
  ReferenceAsset reference = request.reference;

  auto compared = co_await tasks::run_blocking(
      TaskArea::ReferenceInspection,
      [](std::shared_ptr<ReferenceService> service, ReferenceInspectionRequest input, std::vector<std::uint8_t> rgb,
         Size size, std::string id) -> Expected<Compared> {
        auto loaded = service->load(input.reference);
        if (!loaded) return fail(reference_failure(std::move(loaded.error())));
        auto result = reference_inspection::evaluate_reference_inspection(loaded->image.pixels, rgb, size.width, size.height, input.rois,
                                                    input.comparison, input.alignment);
        if (!result) return fail(std::move(result.error()));
        result->evidence_context_id = std::move(id);
        result->reference_id = input.reference.id;
        // The buffers are moved only after the evaluation has finished reading them.
        return Compared{std::move(*result), std::move(loaded->image.pixels), std::move(rgb)};
      },
      state.reference_service, std::move(request), std::move(evidence->rgb), frame_size, evidence_id);
  if (!compared) co_return compared.error();

  // Carries the outcome out of the locked block, so the reply is built after both locks are
  // released.
  bool registered = false;
  {
    // Unlike capture_reference, the lock is not held during the slow comparison. The source may
    // change meanwhile, and the check below then discards the result. Check and registration share
    // one lock, so no change can slip in between them.
    const auto active = runtime::mutex_lock(*state.active_source);
    if (active->generation == generation) {
      state::InspectionEvidence kept;
      // Copied rather than moved, because the reply is still written from compared->result
      // afterwards.
      kept.result = compared->result;
      kept.frame_rgb = std::move(compared->frame_rgb);
      kept.reference = std::move(reference);
      kept.reference_rgb = std::move(compared->reference_rgb);
      kept.frame_size = frame_size;
      const auto registry = runtime::mutex_lock(*state.inspection_evidence);
      registry->register_evidence(std::move(evidence_id), std::move(kept));
      registered = true;
    }
  }
  if (!registered) co_return runtime::frame_source_changed_error();
  co_return JsonReply{json::write_compact(compared->result)};
}

tasks::Task<Reply> evaluate_roi(Call call, Roi roi, BrightnessInspectionSettings settings) {
  state::AppState& state = *call.state;
  auto evidence = runtime::current_frame_evidence(state.runtime_fields(), "running an inspection");
  if (!evidence) co_return evidence.error();
  const std::uint64_t generation = evidence->source_generation;
  const bool native = evidence->native_camera;
  const Size size = evidence->size;

  auto result = co_await tasks::run_blocking(
      TaskArea::Inspection,
      [](bool camera_frame, std::vector<std::uint8_t> rgb, Size frame, Roi region,
         BrightnessInspectionSettings brightness) -> Expected<InspectionResult> {
        // Only native camera frames are judged by their pixels. For other sources the result comes
        // from the region alone, and the pixels and brightness settings go unused.
        if (camera_frame) return evaluate_brightness_roi(rgb, frame.width, frame.height, region, brightness);
        return evaluate_synthetic_roi(region);
      },
      native, std::move(evidence->rgb), size, std::move(roi), std::move(settings));
  if (!result) co_return result.error();
  // Nothing is stored here, so a check after the task is enough to withhold a result that belongs
  // to a replaced source.
  if (auto current = runtime::ensure_source_generation(state.runtime_fields(), generation); !current) {
    co_return current.error();
  }
  co_return JsonReply{json::write_compact(*result)};
}

// Works on the request alone and ignores the Call, which fits its kInjectNone row in the command
// table.
Reply update_rois_for_frame_size(const Call&, RoiFrameSizeUpdateRequest request) {
  return JsonReply{json::write_compact(roi::update_rois_for_frame_size(std::move(request)))};
}

}  // namespace orvanel::commands::inspection
