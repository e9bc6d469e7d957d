// The JSON forms of the automatic measurement guidance, confidence and diagnostics, compiled once for every user.

#include "orvanel/records/auto_measurement.hpp"

namespace orvanel::json {

template struct Codec<AutoMeasurementImageQuality>;
template struct Codec<AutoMeasurementRoiGuidance>;
template struct Codec<AutoMeasurementRepeatabilitySummary>;
template struct Codec<AutoMeasurementConfidence>;
template struct Codec<AutoMeasurementTrustworthiness>;
template struct Codec<AutoMeasurementDiagnostics>;
template struct Codec<AutoMeasurementRunRequest>;

}  // namespace orvanel::json
