#pragma once

// Results shared by every measurement tool: the result that carries no
// measurement, and the guard that keeps every figure of a result finite.

#include <cmath>
#include <optional>
#include <string>

#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/recipe.hpp"

namespace orvanel::auto_measurement::support {

inline constexpr const char* kNonFiniteMessage =
    "Measurement could not produce a finite result. Check the Search ROI and calibration.";

// A result without values or geometry: quality poor with score 0 and no
// edge-pair part, the default diagnostics.
AutoMeasurementToolResult failure(const AutoMeasurementTool& tool, AutoMeasurementResultStatus status,
                                  std::string message);

// Drops the optional figures of `result` that are not finite; when a required
// figure is not finite, the answer is a warning failure with
// kNonFiniteMessage instead.
AutoMeasurementToolResult finite_or_failure(const AutoMeasurementTool& tool, AutoMeasurementToolResult result);

// An optional figure kept only while it is finite.
inline std::optional<double> finite_or_absent(std::optional<double> v) {
  return v.has_value() && std::isfinite(*v) ? v : std::nullopt;
}
inline std::optional<AutoMeasurementCandidateLine> finite_or_absent(std::optional<AutoMeasurementCandidateLine> line) {
  if (!line) return line;
  const auto& l = *line;
  const bool finite = std::isfinite(l.x1) && std::isfinite(l.y1) && std::isfinite(l.x2) && std::isfinite(l.y2) &&
                      std::isfinite(l.angle_degrees) && std::isfinite(l.score);
  return finite ? line : std::nullopt;
}

}  // namespace orvanel::auto_measurement::support
