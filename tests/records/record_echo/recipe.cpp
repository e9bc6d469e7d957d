#include "orvanel/records/recipe.hpp"

#include "registry.hpp"

namespace orvanel {
ORV_ECHO(AutoMeasurementSearchRoi);
ORV_ECHO(AutoMeasurementEdgeSettings);
ORV_ECHO(AutoMeasurementTolerance);
ORV_ECHO(AutoMeasurementTool);
ORV_ECHO(AutoMeasurementConfiguration);
}  // namespace orvanel
