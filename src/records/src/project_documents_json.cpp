// The JSON forms of the measurement definitions and documents of a Project, compiled once for every user.

#include "orvanel/records/project.hpp"

namespace orvanel::json {

template struct Codec<ManualMeasurementGeometry>;
template struct Codec<ManualMeasurementDefinition>;
template struct Codec<ProjectDraft>;
template struct Codec<ProjectDocument>;
template struct Codec<ProjectSaveRequest>;
template struct Codec<ProjectSummary>;

}  // namespace orvanel::json
