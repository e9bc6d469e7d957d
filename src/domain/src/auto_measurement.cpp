/*
 * Turns one RGB frame and a list of tools into a batch of measurement results with counts. The
 * frame is checked and converted to grey once, and each enabled tool then passes through gates
 * that either stop it with a status and message or hand it to the circle, rectangle or edge-pair
 * measurement. Diagnostics are computed afterwards, because the ratings read the measured result,
 * confidence reads the ratings and trustworthiness reads the confidence level. A tool that cannot
 * run still yields a result, so one bad tool does not stop the batch; an invalid image does.
 */
#include "orvanel/domain/auto_measurement.hpp"

#include <cmath>

#include "orvanel/domain/auto_measurement/circle.hpp"
#include "orvanel/domain/auto_measurement/edge.hpp"
#include "orvanel/domain/auto_measurement/image.hpp"
#include "orvanel/domain/auto_measurement/rectangle.hpp"
#include "orvanel/domain/auto_measurement/support.hpp"
#include "orvanel/domain/auto_measurement_quality.hpp"
#include "orvanel/domain/roi.hpp"

namespace orvanel::auto_measurement {
namespace {

using Status = AutoMeasurementResultStatus;
using Type = AutoMeasurementToolType;
using RoiType = AutoMeasurementSearchRoiType;

// Shared by the ROI quality, image quality and guidance messages, so that all three say the same
// when no statistics can be taken.
constexpr const char* kNoValidRoi = "Create or fix a valid Search ROI before evaluating measurement quality.";

// The four tools that measure between two edges share the EdgeDistance ROI. They are listed
// instead of covered by a default, so a compiler warning can point out a tool type added later.
RoiType required_roi_type(Type type) {
  switch (type) {
    case Type::CircleDiameter:
      return RoiType::Circle;
    case Type::RectangleWidthHeight:
      return RoiType::RectangleWidthHeight;
    case Type::EdgeAngle:
      return RoiType::EdgeAngle;
    case Type::EdgeDistance:
    case Type::Width:
    case Type::Height:
    case Type::Gap:
      break;
  }
  return RoiType::EdgeDistance;
}

// Gating and dispatch: the measurement, or the failure that stops it.
AutoMeasurementToolResult measure(std::span<const std::uint8_t> gray, std::uint32_t frame_width,
                                  std::uint32_t frame_height, const std::optional<CalibrationInfo>& calibration,
                                  const AutoMeasurementTool& tool) {
  // The order of the gates decides which status is reported. This one comes first, so an Edge
  // Angle tool without a Search ROI is NotSupported, not a Warning about drawing one.
  if (tool.tool_type == Type::EdgeAngle) {
    return support::failure(tool, Status::NotSupported,
                            "Automatic Edge Angle is preserved for recipe compatibility but is not runnable.");
  }
  if (!tool.search_roi || !tool.search_roi->enabled) {
    return support::failure(tool, Status::Warning, "Draw and enable a Search ROI before running this tool.");
  }
  const AutoMeasurementSearchRoi& search = *tool.search_roi;
  if (search.search_area_mode == AutoMeasurementSearchAreaMode::FullFrame) {
    return support::failure(tool, Status::NotSupported,
                            "Full Frame search is preserved for recipe compatibility but is not runnable.");
  }
  // Must pass before the dispatch below, since the measurements crop the frame with this
  // rectangle. The validation text is handed on as the tool's message.
  if (auto valid = roi::validate_roi(search.rect, frame_width, frame_height); !valid) {
    return support::failure(tool, Status::Warning, valid.error().message);
  }
  if (search.roi_type != required_roi_type(tool.tool_type)) {
    return support::failure(tool, Status::NotSupported,
                            "Search ROI type does not match the Auto Measurement tool. Redraw the Search ROI after "
                            "selecting the tool type.");
  }
  AutoMeasurementToolResult result;
  // The default branch receives EdgeDistance, Width, Height and Gap; EdgeAngle has already
  // returned above.
  switch (tool.tool_type) {
    case Type::CircleDiameter:
      result = circle::measure_circle(gray, frame_width, frame_height, calibration, tool, search.rect);
      break;
    case Type::RectangleWidthHeight:
      result = rectangle::measure_rectangle(gray, frame_width, frame_height, calibration, tool, search.rect);
      break;
    default:
      result = edge::measure_edge_pair(gray, frame_width, frame_height, calibration, tool, search.rect);
      break;
  }
  // The ratings below read the figures: none of them may be non-finite.
  return support::finite_or_failure(tool, std::move(result));
}

// The Search ROI when statistics can be taken over it.
const Roi* statistics_roi(const AutoMeasurementTool& tool, std::uint32_t frame_width, std::uint32_t frame_height) {
  // Looser than the gates in measure: search area mode and ROI type are not looked at, so a tool
  // refused for either can still get image and ROI ratings. Null means that the diagnostics fall
  // back to the fixed messages.
  if (!tool.search_roi || !tool.search_roi->enabled) return nullptr;
  const Roi& r = tool.search_roi->rect;
  if (r.width < 8 || r.height < 8) return nullptr;
  // The sums are 64-bit because they could wrap in 32 bits: x = 4294967290 with width 10 would
  // become 4 and appear to lie inside the frame.
  const std::uint64_t right = std::uint64_t{r.x} + r.width;
  const std::uint64_t bottom = std::uint64_t{r.y} + r.height;
  if (right > UINT32_MAX || bottom > UINT32_MAX || right > frame_width || bottom > frame_height) return nullptr;
  return &r;
}

// A calibration that can scale every figure of this frame.
bool usable_calibration(const CalibrationInfo& c, std::uint32_t width, std::uint32_t height) {
  // A scale belongs to the frame size it was taken at, so a calibration from another size is
  // refused, not rescaled.
  if (c.frame_size.width != width || c.frame_size.height != height) return false;
  const double scale = c.millimeters_per_pixel;
  // Zero, negative, infinite and NaN scales stop here. The diagonal test below catches finite ones
  // that are too large: at 1920 x 1080 the diagonal is about 2203 pixels, so a scale of 1e306
  // overflows to infinity.
  if (!std::isfinite(scale) || !(scale > 0.0)) return false;
  // The longest distance in the frame must still scale to a finite figure.
  return std::isfinite(scale * std::hypot(static_cast<double>(width), static_cast<double>(height)));
}

// Ok and Ng also count as measured, so the counters overlap and must not be summed. One Ok, one
// Ng, one Measured and one Warning give ok 1, ng 1, measured 3 and warning 1. NotSupported counts
// as an error, while NotRun and NotEvaluated change no counter.
void count(AutoMeasurementBatchResult& batch, Status status) {
  switch (status) {
    case Status::Ok:
      batch.ok_count = saturating_add_u32(batch.ok_count, 1);
      batch.measured_count = saturating_add_u32(batch.measured_count, 1);
      break;
    case Status::Ng:
      batch.ng_count = saturating_add_u32(batch.ng_count, 1);
      batch.measured_count = saturating_add_u32(batch.measured_count, 1);
      break;
    case Status::Measured:
      batch.measured_count = saturating_add_u32(batch.measured_count, 1);
      break;
    case Status::Warning:
      batch.warning_count = saturating_add_u32(batch.warning_count, 1);
      break;
    case Status::Error:
    case Status::NotSupported:
      batch.error_count = saturating_add_u32(batch.error_count, 1);
      break;
    case Status::NotRun:
    case Status::NotEvaluated:
      break;
  }
}

}  // namespace

// Expects a grey image that matches the frame size and a calibration already filtered for it.
// Measurement failures come back as a status inside the result, with diagnostics attached like
// those of a success.
AutoMeasurementToolResult evaluate_tool(std::span<const std::uint8_t> gray, std::uint32_t frame_width,
                                        std::uint32_t frame_height, const std::optional<CalibrationInfo>& calibration,
                                        const AutoMeasurementTool& tool) {
  AutoMeasurementToolResult result = measure(gray, frame_width, frame_height, calibration, tool);
  AutoMeasurementDiagnostics d = AutoMeasurementDiagnostics::make_default();
  if (const Roi* rect = statistics_roi(tool, frame_width, frame_height)) {
    const std::vector<std::uint8_t> pixels = image::processed_crop(gray, frame_width, frame_height, *rect, false);
    const auto statistics = SearchRoiStatistics::compute(pixels, rect->width, rect->height);
    // Takes the measured result as well as the statistics, so measure has to run before this
    // block.
    auto ratings = evaluate_roi_quality(statistics, tool, result);
    d.roi_quality = std::move(ratings.roi_quality);
    d.image_quality = std::move(ratings.image_quality);
    d.roi_guidance = evaluate_roi_guidance(*rect, frame_width, frame_height, tool, result);
  } else {
    d.roi_quality.message = kNoValidRoi;
    d.roi_quality.reason = "No valid Search ROI.";
    d.image_quality.message = kNoValidRoi;
    d.roi_guidance.message = kNoValidRoi;
  }
  const bool tolerance_check = tool.evaluation_mode == AutoMeasurementEvaluationMode::ToleranceCheck;
  // Runs for failed tools too, then with whatever statuses the branches above left in the
  // diagnostics.
  d.confidence = auto_measurement_quality::evaluate_confidence(calibration, frame_width, frame_height,
                                                               tolerance_check, result, d.roi_quality.status,
                                                               d.image_quality.status, d.roi_guidance.status);
  // Needs the confidence level set just above, so these two calls cannot be swapped.
  d.trustworthiness = auto_measurement_quality::evaluate_trustworthiness(
      tool, result, d.roi_quality, d.image_quality, d.roi_guidance, d.confidence.level);
  d.repeatability.reset();
  // Replaces any diagnostics the measurement set itself, such as the defaults from the circle
  // measurement.
  result.diagnostics = std::move(d);
  return result;
}

Expected<AutoMeasurementBatchResult> evaluate_auto_measurements(std::span<const std::uint8_t> rgb,
                                                                std::uint32_t frame_width,
                                                                std::uint32_t frame_height,
                                                                AutoMeasurementRunRequest request) {
  // The only error this function returns. It must precede the grey conversion, which receives no
  // frame size to check against.
  if (auto valid = image::validate_rgb(rgb, frame_width, frame_height); !valid) return fail(valid.error());
  const std::vector<std::uint8_t> gray = image::rgb_to_gray(rgb);
  std::optional<CalibrationInfo> calibration;
  // An unusable calibration is dropped without an error, and the tools then run as if none had
  // been given.
  if (request.calibration && usable_calibration(*request.calibration, frame_width, frame_height)) {
    calibration = std::move(request.calibration);
  }
  AutoMeasurementBatchResult batch;
  batch.run_id = std::move(request.run_id);
  batch.created_at_ms = request.created_at_ms;
  batch.frame_size = Size{frame_width, frame_height};
  for (const AutoMeasurementTool& tool : request.tools) {
    // A disabled tool leaves no result and is in no count, so results can be shorter than the
    // requested tool list and positions need not match.
    if (!tool.enabled) continue;
    batch.results.push_back(evaluate_tool(gray, frame_width, frame_height, calibration, tool));
    count(batch, batch.results.back().status);
  }
  // Counts the tools that were evaluated, including those whose status changes no other counter.
  batch.tool_count = saturating_u32(batch.results.size());
  return batch;
}

}  // namespace orvanel::auto_measurement
