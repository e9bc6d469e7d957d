#pragma once

// The entry point of the automatic measurement: every enabled tool of a run
// request on one frame, each gated, measured, its Search ROI and image rated
// and its confidence and trustworthiness attached.

#include <cstdint>
#include <optional>
#include <span>

#include "orvanel/domain/expected.hpp"
#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/recipe.hpp"

namespace orvanel::auto_measurement {

// The figures of one Search ROI's gray pixels. Gradients and Laplacian run
// over the interior pixels (one pixel in from every side).
struct SearchRoiStatistics {
  std::uint64_t pixel_count = 0;
  double mean = 0.0;
  double minimum = 0.0;
  double maximum = 0.0;
  double range = 0.0;
  std::uint64_t near_white_count = 0;  // above 244
  double near_white_ratio = 0.0;
  double standard_deviation = 0.0;  // population form
  double edge_strength = 0.0;       // mean Sobel magnitude
  double sharpness = 0.0;           // population variance of the Laplacian

  // `pixels` holds width x height values, row-major; both sides at least 3.
  static SearchRoiStatistics compute(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                     std::uint32_t height);
};

// The ROI and image ratings of a measured tool.
struct RoiQualityRatings {
  AutoMeasurementRoiQuality roi_quality;
  AutoMeasurementImageQuality image_quality;
};

// Steps of evaluate_tool: the ratings of a Search ROI with statistics, and the
// placement of its rectangle (inside the W x H frame) around the result.
RoiQualityRatings evaluate_roi_quality(const SearchRoiStatistics& statistics, const AutoMeasurementTool& tool,
                                       const AutoMeasurementToolResult& result);
AutoMeasurementRoiGuidance evaluate_roi_guidance(const Roi& rect, std::uint32_t frame_width,
                                                 std::uint32_t frame_height, const AutoMeasurementTool& tool,
                                                 const AutoMeasurementToolResult& result);

// One tool on the gray frame; never fails. `calibration` is the one in use
// (already accepted for this frame size).
AutoMeasurementToolResult evaluate_tool(std::span<const std::uint8_t> gray, std::uint32_t frame_width,
                                        std::uint32_t frame_height, const std::optional<CalibrationInfo>& calibration,
                                        const AutoMeasurementTool& tool);

// Every enabled tool in list order. Fails only on a byte count that is not
// width x height x 3.
Expected<AutoMeasurementBatchResult> evaluate_auto_measurements(std::span<const std::uint8_t> rgb,
                                                                std::uint32_t frame_width,
                                                                std::uint32_t frame_height,
                                                                AutoMeasurementRunRequest request);

}  // namespace orvanel::auto_measurement
