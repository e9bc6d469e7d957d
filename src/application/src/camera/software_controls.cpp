#include "orvanel/application/camera/software_controls.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "orvanel/application/jpeg.hpp"
#include "orvanel/domain/format.hpp"

namespace orvanel::camera {
namespace {

CameraControlDescriptor software_descriptor(std::string id, std::string name, CameraControlValueKind kind, double value,
                                            double minimum, double maximum, double step, double default_value) {
  CameraControlDescriptor d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.scope = CameraControlScope::Software;
  d.value_kind = kind;
  d.value = value;
  d.minimum = minimum;
  d.maximum = maximum;
  d.step = step;
  d.bounded = true;
  d.default_value = default_value;
  d.read_only = false;
  d.read_only_reason = std::nullopt;
  d.automatic = false;
  return d;
}

CameraFailure invalid_frame(std::string message) { return CameraFailure{"invalid_camera_frame", std::move(message)}; }

// The settings as plain values, so that the pixel loop keeps them in
// registers (the output bytes may alias anything).
struct PixelPass {
  double brightness;
  double contrast;
  double saturation;

  std::uint8_t channel(double c, double luma) const {
    const double v = brightness + ((luma + (c - luma) * saturation - 128.0) * contrast + 128.0);
    // Clamping before rounding gives the same byte as rounding first: both
    // bounds are whole numbers and rounding is monotone.
    return round_clamped_byte(std::clamp(v, 0.0, 255.0));
  }
};

// One output row from one input row: pixels reversed when mirrored, each
// adjusted from the luma of its own values.
template <bool Mirror, bool Adjust>
void write_row(const std::uint8_t* in_row, std::uint8_t* out_row, std::size_t width, const PixelPass& pass) {
  for (std::size_t k = 0; k < width; ++k) {
    const std::uint8_t* in = in_row + (Mirror ? width - 1 - k : k) * 3;
    std::uint8_t* out = out_row + k * 3;
    if constexpr (Adjust) {
      const double red = in[0];
      const double green = in[1];
      const double blue = in[2];
      const double luma = red * 0.299 + green * 0.587 + blue * 0.114;
      out[0] = pass.channel(red, luma);
      out[1] = pass.channel(green, luma);
      out[2] = pass.channel(blue, luma);
    } else {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
    }
  }
}

}  // namespace

std::string plain_decimal(double value) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::vector<CameraControlDescriptor> descriptors(const SoftwareControls& s) {
  using Kind = CameraControlValueKind;
  std::vector<CameraControlDescriptor> list;
  list.reserve(5);
  list.push_back(software_descriptor("software:mirror", "Horizontal mirror (left/right)", Kind::Boolean,
                                     s.mirror ? 1.0 : 0.0, 0, 1, 1, 0));
  list.push_back(software_descriptor("software:flip", "Vertical flip (up/down)", Kind::Boolean, s.flip ? 1.0 : 0.0, 0,
                                     1, 1, 0));
  list.push_back(software_descriptor("software:brightness", "Software Brightness", Kind::Float, s.brightness, -100, 100,
                                     1, 0));
  list.push_back(
      software_descriptor("software:contrast", "Software Contrast", Kind::Float, s.contrast, 0.25, 2.5, 0.05, 1));
  list.push_back(
      software_descriptor("software:saturation", "Software Saturation", Kind::Float, s.saturation, 0, 2, 0.05, 1));
  return list;
}

bool is_software_control_id(const std::string& id) { return id.size() >= 9 && id.compare(0, 9, "software:") == 0; }

CameraResult<CameraControlDescriptor> set_software_control(SoftwareControls& s, const CameraControlUpdate& update) {
  const auto list = descriptors(s);
  const auto found = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.id == update.id; });
  if (found == list.end()) {
    return std::unexpected(
        CameraFailure{"invalid_camera_control", fmt::format("Unknown software camera control '{}'.", update.id)});
  }
  const double v = update.value;
  const bool boolean = found->value_kind == CameraControlValueKind::Boolean;
  if (!std::isfinite(v) || (boolean && v != 0.0 && v != 1.0) || v < found->minimum || v > found->maximum) {
    return std::unexpected(CameraFailure{
        "invalid_camera_control_value", fmt::format("Software control '{}' must stay between {} and {}.", update.id,
                                                    plain_decimal(found->minimum), plain_decimal(found->maximum))});
  }
  if (update.id == "software:mirror") {
    s.mirror = v == 1.0;
  } else if (update.id == "software:flip") {
    s.flip = v == 1.0;
  } else if (update.id == "software:brightness") {
    s.brightness = v;
  } else if (update.id == "software:contrast") {
    s.contrast = v;
  } else {
    s.saturation = v;
  }
  for (auto& d : descriptors(s)) {
    if (d.id == update.id) return d;
  }
  return std::unexpected(CameraFailure{"invalid_camera_control", "unreachable"});
}

CameraResult<std::vector<std::uint8_t>> adjusted_rgb(const SoftwareControls& s, std::span<const std::uint8_t> rgb,
                                                     std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * std::uint64_t{height};
  if (pixels > std::numeric_limits<std::uint64_t>::max() / 3 ||
      pixels * 3 > std::numeric_limits<std::size_t>::max()) {
    return std::unexpected(invalid_frame("The camera frame dimensions exceed the supported memory range."));
  }
  const std::uint64_t expected = pixels * 3;
  if (expected != rgb.size()) {
    return std::unexpected(invalid_frame(fmt::format("Expected {} RGB bytes for a {} × {} frame, received {}.",
                                                     expected, width, height, rgb.size())));
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(expected));
  const std::size_t row_bytes = std::size_t{width} * 3;
  const bool adjust = s.saturation != 1.0 || s.contrast != 1.0 || s.brightness != 0.0;
  const PixelPass pass{s.brightness, s.contrast, s.saturation};
  const auto row_writer = s.mirror ? (adjust ? write_row<true, true> : write_row<true, false>)
                                   : (adjust ? write_row<false, true> : write_row<false, false>);
  for (std::size_t j = 0; j < height; ++j) {
    const std::size_t r = s.flip ? height - 1 - j : j;
    row_writer(rgb.data() + r * row_bytes, out.data() + j * row_bytes, width, pass);
  }
  return out;
}

CameraResult<EncodedFrame> apply_software_controls(const SoftwareControls& s, const EncodedFrame& frame) {
  if (s.at_identity()) return frame;
  static const std::vector<std::uint8_t> no_bytes;
  const std::vector<std::uint8_t>& rgb = frame.rgb ? *frame.rgb : no_bytes;
  auto pixels = adjusted_rgb(s, rgb, frame.width, frame.height);
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  RgbImage image{frame.width, frame.height, std::move(*pixels)};
  auto encoded = jpeg::encode(image, software_preview_jpeg_quality);
  if (!encoded) {
    return std::unexpected(CameraFailure{
        "camera_software_encode_failed",
        fmt::format("Unable to encode the software-adjusted preview: {}", encoded.error().message)});
  }
  return EncodedFrame{share_bytes(std::move(*encoded)), share_bytes(std::move(image.pixels)), frame.width, frame.height};
}

}  // namespace orvanel::camera
