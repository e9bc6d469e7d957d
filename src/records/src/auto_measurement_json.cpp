// The JSON forms of the automatic measurement values, quality and geometry, compiled once for every user.

#include "orvanel/records/auto_measurement.hpp"

namespace orvanel::json {

template struct Codec<AutoMeasurementToleranceResult>;
template struct Codec<AutoMeasurementValue>;
template struct Codec<AutoMeasurementEdgePairQuality>;
template struct Codec<AutoMeasurementQuality>;
template struct Codec<AutoMeasurementEdgePoint>;
template struct Codec<AutoMeasurementCandidateLine>;
template struct Codec<AutoMeasurementGeometry>;
template struct Codec<AutoMeasurementRoiQuality>;

}  // namespace orvanel::json
