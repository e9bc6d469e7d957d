#pragma once

// Tool results built by hand for the rating, confidence and repeatability
// tests: a quality level, a status and values with their label, unit,
// pixel and millimetre figures and the shape of their tolerance result.

#include <optional>
#include <string>
#include <vector>

#include "orvanel/records/auto_measurement.hpp"

namespace orvanel::test {

// The shape of a value's tolerance result.
enum class ToleranceShape {
  None,                 // not configured
  PixelsOk,             // configured in "px", inside
  MillimetresOk,        // configured in "mm", inside
  MillimetresUnjudged,  // configured in "mm" without a calibration: not evaluated
};

AutoMeasurementValue value_of(std::string label, double pixels, std::optional<double> millimeters,
                              ToleranceShape tolerance = ToleranceShape::None);

// Tool "tool-1" named "Tool 1": `values` with the given level and status,
// default diagnostics.
AutoMeasurementToolResult result_of(AutoMeasurementQualityLevel level, AutoMeasurementResultStatus status,
                                    std::vector<AutoMeasurementValue> values, std::string message = "Measured.");

}  // namespace orvanel::test
