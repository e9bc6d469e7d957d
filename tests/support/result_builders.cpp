/*
 * Builds measurement results by hand, with no image or measuring step behind them. One function
 * makes a single value whose headline number, unit and tolerance result agree with each other, and
 * the other wraps a list of such values into a tool result. Tests build the values first and pass
 * them in; neither function keeps state.
 */
#include "result_builders.hpp"

#include <utility>

namespace orvanel::test {

// Millimetres win over pixels for the headline number: 40 px with 2.0 mm gives value 2.0 in "mm",
// and without millimetres it gives 40 in "px".
AutoMeasurementValue value_of(std::string label, double pixels, std::optional<double> millimeters,
                              ToleranceShape tolerance) {
  AutoMeasurementValue v;
  v.label = std::move(label);
  v.pixels = pixels;
  v.millimeters = millimeters;
  v.value = millimeters.value_or(pixels);
  v.unit = millimeters ? "mm" : "px";
  v.tolerance.mode = AutoMeasurementToleranceMode::TargetPlusMinus;
  switch (tolerance) {
    case ToleranceShape::None:
      v.tolerance.configured = false;
      v.tolerance.status = AutoMeasurementResultStatus::NotEvaluated;
      // Clears the mode set before the switch, so an unconfigured tolerance carries none.
      v.tolerance.mode.reset();
      v.tolerance.message = "Tolerance is not configured.";
      break;
    case ToleranceShape::PixelsOk:
    case ToleranceShape::MillimetresOk:
      v.tolerance.configured = true;
      v.tolerance.status = AutoMeasurementResultStatus::Ok;
      v.tolerance.unit = tolerance == ToleranceShape::PixelsOk ? "px" : "mm";
      // The limits are centred on the value itself, so it always lies inside: 2.0 gets 1.0 to 3.0.
      v.tolerance.lower_limit = v.value - 1.0;
      v.tolerance.upper_limit = v.value + 1.0;
      v.tolerance.message = "Measured value is inside tolerance.";
      break;
    case ToleranceShape::MillimetresUnjudged:
      v.tolerance.configured = true;
      v.tolerance.status = AutoMeasurementResultStatus::NotEvaluated;
      v.tolerance.unit = "mm";
      v.tolerance.message = "Calibration is required for millimeter tolerance.";
      break;
  }
  return v;
}

AutoMeasurementToolResult result_of(AutoMeasurementQualityLevel level, AutoMeasurementResultStatus status,
                                    std::vector<AutoMeasurementValue> values, std::string message) {
  AutoMeasurementToolResult r;
  r.tool_id = "tool-1";
  r.tool_name = "Tool 1";
  r.status = status;
  r.quality.level = level;
  // Copied here because the next use moves the string away; swapping the two would leave the
  // quality message unspecified.
  r.quality.message = message;
  r.message = std::move(message);
  r.values = std::move(values);
  r.geometry = AutoMeasurementNoGeometry{};
  r.diagnostics = AutoMeasurementDiagnostics::make_default();
  return r;
}

}  // namespace orvanel::test
