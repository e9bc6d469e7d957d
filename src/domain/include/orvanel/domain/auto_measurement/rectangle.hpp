#pragma once

// The width and height tool: the gradient magnitudes of the smoothed Search
// ROI crop are projected onto its columns and rows; the strongest column in
// each half gives the left and right boundary, the strongest row in each half
// the top and bottom one. The boundaries are then checked for strength,
// length along the side (support) and balance, and tested for a tilt.
//
// Positions inside the helpers are crop pixels; the tool reports frame
// pixels.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/recipe.hpp"

namespace orvanel::auto_measurement::rectangle {

// Each element becomes the mean of the up to five values index - 2 .. index + 2
// that exist.
std::vector<double> smooth_projection(std::span<const double> profile);

struct ProjectionPeak {
  std::size_t index = 0;
  double value = 0.0;
  bool operator==(const ProjectionPeak&) const = default;
};

// The largest value in start .. end (both clipped to the profile, end raised
// to start); the first index wins a tie. An empty profile gives (0, 0).
ProjectionPeak projection_peak(std::span<const double> profile, std::size_t start, std::size_t end);

// Fraction of the rows (columns) in which the largest |gradient| within two
// pixels of the boundary column (row) reaches the threshold.
double support_vertical(std::span<const std::uint8_t> crop, std::uint32_t width, std::uint32_t height,
                        std::uint32_t column, double threshold);
double support_horizontal(std::span<const std::uint8_t> crop, std::uint32_t width, std::uint32_t height,
                          std::uint32_t row, double threshold);

// Tilt in degrees (0 .. 90) of a boundary column (row), from the strongest
// gradient within four pixels of it on every second row (column); none with
// fewer than 8 samples or no spread along the boundary.
std::optional<double> estimate_vertical_rotation(std::span<const std::uint8_t> crop, std::uint32_t width,
                                                 std::uint32_t height, std::uint32_t column, double threshold);
std::optional<double> estimate_horizontal_rotation(std::span<const std::uint8_t> crop, std::uint32_t width,
                                                   std::uint32_t height, std::uint32_t row, double threshold);

// What the tool finds in its Search ROI before the values are judged: the
// message of the first failed check, or the boundaries (frame pixels), the
// two distances, the quality and whether the measurement is doubtful.
struct RectangleDetection {
  std::optional<std::string> failure;
  AutoMeasurementRectangleGeometry geometry;
  double width = 0.0;
  double height = 0.0;
  bool uncertain = false;
  AutoMeasurementQuality quality;
  bool operator==(const RectangleDetection&) const = default;
};

RectangleDetection detect_rectangle(std::span<const std::uint8_t> gray, std::uint32_t frame_width,
                                    std::uint32_t frame_height, const Roi& search_roi);

// Measures the rectangle inside `search_roi` (already validated for this gray
// frame). Never fails: a target that cannot be measured is a warning result.
AutoMeasurementToolResult measure_rectangle(std::span<const std::uint8_t> gray, std::uint32_t frame_width,
                                            std::uint32_t frame_height,
                                            const std::optional<CalibrationInfo>& calibration,
                                            const AutoMeasurementTool& tool, const Roi& search_roi);

}  // namespace orvanel::auto_measurement::rectangle
