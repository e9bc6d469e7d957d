/*
 * Fills the shared echo map with the automatic measurement types during static initialisation, so
 * main finds them without calling anything here. Each macro line builds a Registrar that stores
 * echo<T> under the exact spelling given. That spelling is the command-line name, and emplace
 * keeps the first entry if a name comes twice.
 */
#include "orvanel/records/auto_measurement.hpp"

#include "registry.hpp"

namespace orvanel {
ORV_ECHO(AutoMeasurementResultStatus);
ORV_ECHO(AutoMeasurementQualityLevel);
ORV_ECHO(AutoMeasurementConfidenceLevel);
ORV_ECHO(AutoMeasurementDiagnosticStatus);
ORV_ECHO(AutoMeasurementExportFormat);
ORV_ECHO(AutoMeasurementToleranceResult);
ORV_ECHO(AutoMeasurementValue);
ORV_ECHO(AutoMeasurementEdgePairQuality);
ORV_ECHO(AutoMeasurementQuality);
ORV_ECHO(AutoMeasurementEdgePoint);
ORV_ECHO(AutoMeasurementCandidateLine);
ORV_ECHO(AutoMeasurementGeometry);
ORV_ECHO(AutoMeasurementRoiQuality);
ORV_ECHO(AutoMeasurementImageQuality);
ORV_ECHO(AutoMeasurementRoiGuidance);
ORV_ECHO(AutoMeasurementRepeatabilitySummary);
ORV_ECHO(AutoMeasurementConfidence);
ORV_ECHO(AutoMeasurementTrustworthiness);
ORV_ECHO(AutoMeasurementDiagnostics);
ORV_ECHO(AutoMeasurementRunRequest);
ORV_ECHO(AutoMeasurementToolResult);
ORV_ECHO(AutoMeasurementBatchResult);
ORV_ECHO(AutoMeasurementRepeatabilityRequest);
ORV_ECHO(AutoMeasurementEdgePreviewRequest);
ORV_ECHO(AutoMeasurementExportRequest);
}  // namespace orvanel
