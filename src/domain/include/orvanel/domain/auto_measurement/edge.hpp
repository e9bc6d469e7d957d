#pragma once

// The edge-pair tools (edge distance, width, height, gap): one edge point per
// scan line in each of the two edge bands of the Search ROI, one fitted line
// per band, and the distance between the aligned lines.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvanel/domain/auto_measurement/edge_candidate.hpp"
#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/recipe.hpp"

namespace orvanel::auto_measurement::edge {

struct EdgePairDetection {
  std::optional<edge_candidate::EdgeLineCandidate> first_edge;   // top or left band
  std::optional<edge_candidate::EdgeLineCandidate> second_edge;  // bottom or right band
  AutoMeasurementQuality quality;
  std::vector<AutoMeasurementEdgePoint> first_points;  // selected, sorted along the edge
  std::vector<AutoMeasurementEdgePoint> second_points;
  std::uint32_t minimum_points = 0;
  bool vertical = false;
};

// The edge settings as the edge-pair detection uses them (zero keys take
// their defaults, the others are clamped; the maximum is per band).
struct EdgePairSettings {
  double threshold = 30.0;
  bool smoothing = false;
  double band_ratio = 0.25;
  std::uint32_t minimum_points = 8;
  std::uint32_t maximum_points = 100;
};
EdgePairSettings effective_settings(const AutoMeasurementEdgeSettings& settings);

// The Search ROI's direction unless it is any or there is none, then the
// tool's; still any: horizontal for a width tool, vertical for a height tool,
// else any.
AutoMeasurementDirection resolved_direction(const AutoMeasurementTool& tool);

// The Search ROI's polarity (any included), or the tool's without one.
AutoMeasurementEdgePolarity effective_polarity(const AutoMeasurementTool& tool);

// Dark-to-light takes rising gradients (> 0), light-to-dark falling ones.
bool polarity_accepts(AutoMeasurementEdgePolarity polarity, double gradient);

// `search_roi` must already be valid for the frame.
EdgePairDetection detect_edge_pair(std::span<const std::uint8_t> gray, std::uint32_t width, std::uint32_t height,
                                   const AutoMeasurementTool& tool, const Roi& search_roi, bool vertical);

AutoMeasurementToolResult measure_edge_pair(std::span<const std::uint8_t> gray, std::uint32_t width,
                                            std::uint32_t height, const std::optional<CalibrationInfo>& calibration,
                                            const AutoMeasurementTool& tool, const Roi& search_roi);

// A warning that keeps what the detection found.
AutoMeasurementToolResult warning_with_detection(const AutoMeasurementTool& tool, std::string message,
                                                 const AutoMeasurementQuality& quality,
                                                 const EdgePairDetection& detection);

}  // namespace orvanel::auto_measurement::edge
