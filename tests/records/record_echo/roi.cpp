/*
 * Registers the single frame size update request for echoing.
 */
#include "orvanel/records/roi.hpp"

#include "registry.hpp"

namespace orvanel {
ORV_ECHO(RoiFrameSizeUpdateRequest);
}  // namespace orvanel
