#pragma once

// The last step of every measurement tool: a measured distance becomes a
// value with its pixel and millimetre figures and its tolerance judgement; the
// judgements give the tool's status, and one message says what it means.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/recipe.hpp"

namespace orvanel::auto_measurement::tolerance {

// Exactly "px" in any letter case; every other unit, the empty one included,
// is judged in millimetres.
bool is_pixel_unit(std::string_view unit);

// A calibration whose scaled figure is not finite counts as no calibration;
// non-finite limits are stored absent.
AutoMeasurementValue build_value(std::string_view label, const std::optional<CalibrationInfo>& calibration,
                                 bool tolerance_check, const std::optional<AutoMeasurementTolerance>& tolerance,
                                 double pixels);

// Over the configured values: any error, then any NG, then any not evaluated
// (measured), then all OK; none configured is measured, another mixture a
// warning.
AutoMeasurementResultStatus result_status(const std::vector<AutoMeasurementValue>& values);

// The message of a single-value tool.
std::string result_message(AutoMeasurementResultStatus status, const AutoMeasurementToleranceResult& tolerance,
                           AutoMeasurementQualityLevel quality);

// The message of the width-and-height tool (values width first, then height).
std::string composite_result_message(AutoMeasurementResultStatus status, const std::vector<AutoMeasurementValue>& values,
                                     bool quality_warning);

}  // namespace orvanel::auto_measurement::tolerance
