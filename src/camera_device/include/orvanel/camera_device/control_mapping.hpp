#pragma once

// The device's own controls as descriptors, and the change of one of them.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orvanel/application/camera/provider.hpp"
#include "orvanel/camera_device/v4l2_camera_bindings.hpp"

namespace orvanel::camera_device {

// The controls of one open camera.
class ControlDevice {
 public:
  virtual ~ControlDevice() = default;
  virtual std::expected<std::vector<FacilityControl>, std::string> read_all() = 0;
  virtual std::expected<FacilityControl, std::string> read(const ControlKind& kind) = 0;
  virtual std::expected<void, std::string> write(const ControlKind& kind, const ControlSetting& setting) = 0;
};

// "brightness" ... "focus", "other:{n}".
std::string control_id(const ControlKind& kind);
// The id read back; the failure is the refusal of the update.
camera::CameraResult<ControlKind> parse_control_id(const std::string& id);

// None for a value kind the system does not offer.
std::optional<CameraControlDescriptor> camera_control_descriptor(const FacilityControl& control);

camera::CameraResult<std::vector<CameraControlDescriptor>> device_controls(ControlDevice& device);
camera::CameraResult<CameraControlDescriptor> set_device_control(ControlDevice& device,
                                                                 const CameraControlUpdate& update);

}  // namespace orvanel::camera_device
