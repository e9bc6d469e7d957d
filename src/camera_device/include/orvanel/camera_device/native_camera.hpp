#pragma once

// The native camera behind the camera provider interface, on V4L2.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "orvanel/application/camera/provider.hpp"
#include "orvanel/camera_device/control_mapping.hpp"
#include "orvanel/camera_device/v4l2_camera_bindings.hpp"
#include "orvanel/camera_device/v4l2_io.hpp"

namespace orvanel::camera_device {

inline constexpr std::string_view native_camera_backend = "v4l2";

// "index:{n}" or "string:{s}".
std::string encode_camera_index(const CameraIndex& index);
camera::CameraResult<CameraIndex> decode_camera_index(const std::string& camera_id);

// The driver's mode must be the request's, source format byte for byte.
camera::CameraResult<void> ensure_negotiated_format_matches_request(const CameraRequest& request,
                                                                    const NegotiatedMode& negotiated);

// One entry per resolution (the last raw format of a size decides it), the
// largest first.
std::vector<CameraFormatDescriptor> camera_format_list(const std::vector<RawFormat>& raw);

struct NativeCameraOptions {
  // How long one frame read waits before it answers "no frame".
  std::chrono::milliseconds frame_wait{250};
};

class NativeCameraProvider final : public camera::CameraProvider {
 public:
  explicit NativeCameraProvider(std::shared_ptr<V4l2Io> io = std::make_shared<SystemV4l2Io>(),
                                NativeCameraOptions options = {});

  // Linux has no camera permission: always granted.
  bool access_granted() override;
  camera::CameraResult<void> request_access(std::function<void(bool)> completion) override;
  camera::CameraResult<std::vector<CameraDescriptor>> enumerate() override;
  camera::CameraResult<std::vector<CameraFormatDescriptor>> formats(const std::string& camera_id) override;
  camera::CameraResult<std::unique_ptr<camera::CameraStream>> open(const CameraRequest& request) override;

 private:
  std::shared_ptr<V4l2Io> io_;
  NativeCameraOptions options_;
};

class NativeCameraStream final : public camera::CameraStream, private ControlDevice {
 public:
  NativeCameraStream(CameraDescriptor descriptor, CameraFormatDescriptor negotiated,
                     std::unique_ptr<V4l2Capture> camera, std::shared_ptr<V4l2Io> io, NativeCameraOptions options);

  const CameraDescriptor& descriptor() const override { return descriptor_; }
  const CameraFormatDescriptor& negotiated_format() const override { return negotiated_; }
  camera::CameraResult<std::optional<camera::EncodedFrame>> next_frame() override;
  camera::CameraResult<std::vector<CameraControlDescriptor>> controls() override;
  camera::CameraResult<CameraControlDescriptor> set_control(const CameraControlUpdate& update) override;
  // Records that the owner is done; the camera closes when the stream goes.
  camera::CameraResult<void> stop() override;
  bool stopped() const { return stopped_; }

 private:
  std::expected<std::vector<FacilityControl>, std::string> read_all() override;
  std::expected<FacilityControl, std::string> read(const ControlKind& kind) override;
  std::expected<void, std::string> write(const ControlKind& kind, const ControlSetting& setting) override;

  std::shared_ptr<V4l2Io> io_;  // first, so that it outlives the camera
  CameraDescriptor descriptor_;
  CameraFormatDescriptor negotiated_;
  std::unique_ptr<V4l2Capture> camera_;
  bool stopped_ = false;
  NativeCameraOptions options_;
};

}  // namespace orvanel::camera_device
