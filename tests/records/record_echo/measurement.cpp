/*
 * Puts the calibration and manual measurement types into the echo map before main.
 */
#include "orvanel/records/measurement.hpp"

#include "registry.hpp"

namespace orvanel {
ORV_ECHO(CalibrationRequest);
ORV_ECHO(ManualMeasurementEvaluationRequest);
ORV_ECHO(ManualMeasurementMetrics);
ORV_ECHO(ManualMeasurementResult);
}  // namespace orvanel
