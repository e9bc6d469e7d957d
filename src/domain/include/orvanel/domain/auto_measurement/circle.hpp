#pragma once

// The circle-diameter tool: the best circle among the Search ROI's edge
// contours, its quality and its Diameter.

#include <cstdint>
#include <optional>
#include <span>

#include "orvanel/domain/auto_measurement/circle_candidate.hpp"
#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/recipe.hpp"

namespace orvanel::auto_measurement::circle {

// Never fails: a circle not found is a warning result. The Search ROI must
// have passed validate_roi for this frame.
AutoMeasurementToolResult measure_circle(std::span<const std::uint8_t> gray, std::uint32_t frame_width,
                                         std::uint32_t frame_height, const std::optional<CalibrationInfo>& calibration,
                                         const AutoMeasurementTool& tool, const Roi& search_roi);

// The circle geometry of the winner in frame pixels with at most 240 edge points.
AutoMeasurementGeometry circle_geometry(const circle_candidate::CircleCandidate& winner, const Roi& roi);

}  // namespace orvanel::auto_measurement::circle
