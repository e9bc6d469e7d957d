/*
 * Registers the small shared types, such as sizes and errors, for echoing.
 */
#include "orvanel/records/common.hpp"

#include "registry.hpp"

namespace orvanel {
ORV_ECHO(AppError);
ORV_ECHO(Size);
ORV_ECHO(Roi);
ORV_ECHO(BrightnessInspectionSettings);
ORV_ECHO(CameraRequest);
ORV_ECHO(CameraControlUpdate);
}  // namespace orvanel
