#pragma once

// A raw camera frame in the two forms the system uses: packed RGB and a JPEG.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "orvanel/application/camera/provider.hpp"
#include "orvanel/camera_device/v4l2_camera_bindings.hpp"

namespace orvanel::camera_device {

// The JPEG quality of a preview made from uncompressed camera pixels.
inline constexpr int camera_preview_jpeg_quality = 85;

// A conversion's failure: the target it was converting to and why.
struct ConversionFailure {
  std::string target;
  std::string text;
  bool operator==(const ConversionFailure&) const = default;
};

// The frame's bytes as 8-bit RGB by its source format (BT.601 studio range
// for YUYV and NV12); not yet checked against W × H × 3.
std::expected<std::vector<std::uint8_t>, ConversionFailure> convert_to_rgb(FrameFormat format,
                                                                           std::span<const std::uint8_t> bytes,
                                                                           std::uint32_t width, std::uint32_t height);

// The converted, checked frame with its preview JPEG (a motion-JPEG frame
// keeps its own bytes).
camera::CameraResult<camera::EncodedFrame> decode_camera_frame(RawFrame frame);

}  // namespace orvanel::camera_device
