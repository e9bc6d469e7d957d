/*
 * Takes a calibration level's display text from its JSON enum table.
 */
#include "orvanel/records/measurement.hpp"

namespace orvanel {

std::string_view display_name(CalibrationQualityLevel level) { return json::variant_name(level); }

}  // namespace orvanel
