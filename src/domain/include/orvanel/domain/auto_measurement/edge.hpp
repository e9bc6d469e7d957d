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
