#pragma once

// The Edge Preview: which edge points a tool with an edge-distance Search ROI
// sees on the current frame and which line or pair of lines they form, so
// that its settings can be tuned before the tool is used. Pair mode runs the
// edge-pair detection; single-line mode shows the strongest gradient points
// of the Search ROI and one line through them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvanel/domain/expected.hpp"
#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/recipe.hpp"

namespace orvanel::auto_measurement::preview {

// Fails only when the RGB byte count does not match the frame size; every
// other problem is a result whose status and message say what is wrong.
Expected<AutoMeasurementEdgePreviewResult> preview_auto_measurement_edges(std::span<const std::uint8_t> rgb,
                                                                          std::uint32_t width, std::uint32_t height,
                                                                          AutoMeasurementTool tool);

// The inner pixels of the cropped ROI whose gradient along `direction` (the
// gradient magnitude for any) reaches `threshold` with an accepted polarity,
// row-major, in frame pixels.
std::vector<AutoMeasurementEdgePoint> collect_preview_points(std::span<const std::uint8_t> crop, const Roi& roi,
                                                             AutoMeasurementDirection direction,
                                                             AutoMeasurementEdgePolarity polarity, double threshold);

// A line through the points along `direction` (a least-squares line for
// any) scored by their mean strength; none for fewer than two points.
std::optional<AutoMeasurementCandidateLine> preview_candidate_line(const std::vector<AutoMeasurementEdgePoint>& points,
                                                                   AutoMeasurementDirection direction);

// By y, then x (total order), stable.
void sort_points_for_display(std::vector<AutoMeasurementEdgePoint>& points);

// The result of a preview that could not run: no points and no lines.
AutoMeasurementEdgePreviewResult edge_preview_failure(const AutoMeasurementTool& tool,
                                                      AutoMeasurementResultStatus status, std::string message);

}  // namespace orvanel::auto_measurement::preview
