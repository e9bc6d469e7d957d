// The JSON forms of the automatic measurement results, requests and receipts, compiled once for every user.

#include "orvanel/records/auto_measurement.hpp"

namespace orvanel::json {

template struct Codec<AutoMeasurementToolResult>;
template struct Codec<AutoMeasurementBatchResult>;
template struct Codec<AutoMeasurementRepeatabilityRequest>;
template struct Codec<AutoMeasurementRepeatabilityRunResult>;
template struct Codec<AutoMeasurementEdgePreviewRequest>;
template struct Codec<AutoMeasurementEdgePreviewResult>;
template struct Codec<AutoMeasurementExportRequest>;
template struct Codec<AutoMeasurementExportReceipt>;

}  // namespace orvanel::json
