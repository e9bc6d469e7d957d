// The JSON forms of the records in measurement.hpp, compiled once for every user.

#include "orvanel/records/measurement.hpp"

namespace orvanel::json {

template struct Codec<CalibrationRequest>;
template struct Codec<CalibrationQualityInfo>;
template struct Codec<ManualMeasurementEvaluationRequest>;
template struct Codec<ManualMeasurementMetrics>;
template struct Codec<ManualMeasurementResult>;

}  // namespace orvanel::json
