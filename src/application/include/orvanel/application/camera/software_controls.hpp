#pragma once

// The five image adjustments the capture thread applies to every frame before
// publishing it: mirror, flip, brightness, contrast, saturation.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orvanel/application/camera/provider.hpp"

namespace orvanel::camera {

struct SoftwareControls {
  double brightness = 0.0;
  double contrast = 1.0;
  double saturation = 1.0;
  bool mirror = false;
  bool flip = false;

  bool at_identity() const {
    return saturation == 1.0 && contrast == 1.0 && brightness == 0.0 && !mirror && !flip;
  }
};

// The JPEG quality of a software-adjusted preview.
inline constexpr int software_preview_jpeg_quality = 85;

// std::round of a value in 0 .. 255, halves away from zero, without the
// library call in the pixel loop: the truncated whole part, plus one from a
// half upwards. Both steps are exact in this range (the subtraction of the
// whole part loses nothing), so every value gives std::round's byte.
inline std::uint8_t round_clamped_byte(double v) {
  const auto whole = static_cast<std::int32_t>(v);
  const bool up = v - static_cast<double>(whole) >= 0.5;  // a flag, not a branch: frames are noisy
  return static_cast<std::uint8_t>(whole + static_cast<std::int32_t>(up));
}

// The five descriptors in their fixed order, from the current state.
std::vector<CameraControlDescriptor> descriptors(const SoftwareControls& controls);

// True for an id the software controls answer: "software:" and at least one
// byte more, or exactly "software:".
bool is_software_control_id(const std::string& id);

// Sets one software control; the state changes only on success.
CameraResult<CameraControlDescriptor> set_software_control(SoftwareControls& controls,
                                                           const CameraControlUpdate& update);

// The orientation and pixel pass into a new packed RGB buffer (both frame
// checks included). Meant for a state away from identity.
CameraResult<std::vector<std::uint8_t>> adjusted_rgb(const SoftwareControls& controls, std::span<const std::uint8_t> rgb,
                                                     std::uint32_t width, std::uint32_t height);

// The frame to publish: the same frame at identity, else the adjusted pixels
// with their own q85 JPEG.
CameraResult<EncodedFrame> apply_software_controls(const SoftwareControls& controls, const EncodedFrame& frame);

namespace detail {
// For the tests: true keeps the pixel pass to the portable vectors (the one
// processors without AVX2 run), false restores the choice by processor.
void use_portable_pixel_pass(bool portable);
}  // namespace detail

// The shortest plain decimal of a bound: "-100", "0.25", "2.5".
std::string plain_decimal(double value);

}  // namespace orvanel::camera
