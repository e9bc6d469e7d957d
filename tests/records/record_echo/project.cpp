/*
 * Registers project types at static initialisation, nested parts as well as whole documents, so a
 * part such as NamedRoi can be echoed alone.
 */
#include "orvanel/records/project.hpp"

#include "registry.hpp"

namespace orvanel {
ORV_ECHO(ImagePoint);
ORV_ECHO(NamedRoi);
ORV_ECHO(CalibrationInfo);
ORV_ECHO(ReferenceAsset);
ORV_ECHO(ReferenceCaptureRequest);
ORV_ECHO(ReferenceComparisonSettings);
ORV_ECHO(AlignmentSettings);
ORV_ECHO(ManualMeasurementGeometry);
ORV_ECHO(ManualMeasurementDefinition);
ORV_ECHO(ProjectDraft);
ORV_ECHO(ProjectDocument);
ORV_ECHO(ProjectSaveRequest);
}  // namespace orvanel
