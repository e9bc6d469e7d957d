/*
 * Supplies the camera source format used as a default, "MJPEG".
 */
#include "orvanel/records/common.hpp"

namespace orvanel {

std::string default_camera_source_format() { return "MJPEG"; }

}  // namespace orvanel
