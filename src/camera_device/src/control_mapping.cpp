/*
 * Turns the camera's own controls into descriptors and carries out a change to one of them.
 * Listing reads every control from the `ControlDevice` and keeps those whose value kind can be
 * described. A change parses the id, reads the control, describes it, checks the wanted value
 * against that description, writes it, and then reads the control again to answer with what the
 * device now holds. Both paths share one descriptor function, so the limits a client sees are the
 * limits a change is held to. No state is kept here between calls.
 */
#include "orvanel/camera_device/control_mapping.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "orvanel/application/camera/software_controls.hpp"
#include "orvanel/camera_device/unsigned_text.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/text.hpp"

namespace orvanel::camera_device {
namespace {

// A step no larger than this counts as zero, and the step functions below replace it.
constexpr double epsilon = std::numeric_limits<double>::epsilon();

struct KnownName {
  KnownControl kind;
  const char* id;
  const char* name;
};
// The entries stand in the order of `KnownControl`, because `control_id` and `fallback_name` use
// the enumerator's value as the index. `Other` has no entry and its value lies one past the end,
// so both functions must deal with it before they index.
constexpr std::array<KnownName, 15> known_names = {{
    {KnownControl::Brightness, "brightness", "Brightness"},
    {KnownControl::Contrast, "contrast", "Contrast"},
    {KnownControl::Hue, "hue", "Hue"},
    {KnownControl::Saturation, "saturation", "Saturation"},
    {KnownControl::Sharpness, "sharpness", "Sharpness"},
    {KnownControl::Gamma, "gamma", "Gamma"},
    {KnownControl::WhiteBalance, "white-balance", "WhiteBalance"},
    {KnownControl::BacklightCompensation, "backlight-compensation", "BacklightComp"},
    {KnownControl::Gain, "gain", "Gain"},
    {KnownControl::Pan, "pan", "Pan"},
    {KnownControl::Tilt, "tilt", "Tilt"},
    {KnownControl::Zoom, "zoom", "Zoom"},
    {KnownControl::Exposure, "exposure", "Exposure"},
    {KnownControl::Iris, "iris", "Iris"},
    {KnownControl::Focus, "focus", "Focus"},
}};

// Takes the digits from the lowest up and reverses them at the end: 120 is collected as "021" and
// returned as "120". Zero needs its own answer, since the loop would leave the text empty.
std::string decimal(uint128 n) {
  if (n == 0) return "0";
  std::string digits;
  while (n != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  }
  return {digits.rbegin(), digits.rend()};
}

std::string fallback_name(const ControlKind& kind) {
  if (kind.known == KnownControl::Other) return "Other(" + decimal(kind.number) + ")";
  return known_names[static_cast<std::size_t>(kind.known)].name;
}

// Gives a positive step whatever the driver reports: -5 becomes 5 and 0 becomes 1. Converting to
// double before taking the magnitude keeps the lowest 64-bit value from overflowing.
double integer_step(std::int64_t step) {
  const double magnitude = std::fabs(static_cast<double>(step));
  return magnitude > epsilon ? magnitude : 1.0;
}

// A zero, infinite or NaN step becomes 0.01, and a negative one loses its sign.
double float_step(double step) {
  const double magnitude = std::fabs(step);
  return std::isfinite(magnitude) && magnitude > epsilon ? magnitude : 0.01;
}

// Round half away from zero, saturating at the ends of the 64-bit range.
std::int64_t rounded_i64(double v) {
  const double r = std::round(v);
  // The literal is 2^63, one more than the largest 64-bit integer, which a double cannot hold
  // exactly. Casting such a value would be undefined, hence `>=` here. The lower end, -2^63, is
  // exact and may be cast, so the next test is a strict `<`.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

camera::CameraFailure failure(const char* code, std::string message) { return {code, std::move(message)}; }

}  // namespace

std::string control_id(const ControlKind& kind) {
  if (kind.known == KnownControl::Other) return "other:" + decimal(kind.number);
  return known_names[static_cast<std::size_t>(kind.known)].id;
}

// Known names are matched whole and case-sensitively before the "other:" form is tried. "other:12"
// gives number 12, while "other:" and "other:x" fail with the number parser's cause in the
// message. A leading plus is accepted, so "other:+7" names the same control as "other:7".
camera::CameraResult<ControlKind> parse_control_id(const std::string& id) {
  for (const KnownName& known : known_names) {
    if (id == known.id) return ControlKind{known.kind};
  }
  constexpr std::string_view other = "other:";
  if (id.starts_with(other)) {
    auto number = parse_unsigned_decimal<uint128>(std::string_view(id).substr(other.size()));
    if (!number) {
      return std::unexpected(
          failure("invalid_camera_control", fmt::format("Invalid platform camera control '{}': {}", id, number.error())));
    }
    return ControlKind{KnownControl::Other, *number};
  }
  return std::unexpected(failure("invalid_camera_control", fmt::format("Unknown camera control '{}'.", id)));
}

std::optional<CameraControlDescriptor> camera_control_descriptor(const FacilityControl& control) {
  CameraControlDescriptor d;
  // Stays true only for kinds whose minimum and maximum are real limits. The two plain value kinds
  // clear it, so that the fixed and invalid range tests below do not apply to them.
  bool ranged = true;  // a range, boolean or enumeration
  bool few_choices = false;
  if (const auto* v = std::get_if<IntegerValue>(&control.value)) {
    d.value_kind = CameraControlValueKind::Integer;
    d.value = static_cast<double>(v->value);
    // There is no range to report, so the limits just span the current and default values: value 7
    // with default 3 gives 3 to 7. When both are equal the span is a single point, which must not
    // make the control read-only.
    d.minimum = static_cast<double>(std::min(v->value, v->default_value));
    d.maximum = static_cast<double>(std::max(v->value, v->default_value));
    d.step = integer_step(v->step);
    d.default_value = static_cast<double>(v->default_value);
    ranged = false;
  } else if (const auto* v = std::get_if<IntegerRange>(&control.value)) {
    d.value_kind = CameraControlValueKind::Integer;
    d.value = static_cast<double>(v->value);
    d.minimum = static_cast<double>(v->minimum);
    d.maximum = static_cast<double>(v->maximum);
    d.step = integer_step(v->step);
    d.default_value = static_cast<double>(v->default_value);
    d.bounded = true;
  } else if (const auto* v = std::get_if<FloatValue>(&control.value)) {
    d.value_kind = CameraControlValueKind::Float;
    // Either number may be absent. The limits come from those present, and the empty case is
    // tested first because `std::min_element` would return the end iterator, which must not be
    // dereferenced.
    std::vector<double> present;
    if (v->value) present.push_back(*v->value);
    if (v->default_value) present.push_back(*v->default_value);
    d.value = v->value.value_or(0.0);
    d.minimum = present.empty() ? 0.0 : *std::min_element(present.begin(), present.end());
    d.maximum = present.empty() ? 0.0 : *std::max_element(present.begin(), present.end());
    d.step = float_step(v->step);
    d.default_value = v->default_value.value_or(0.0);
    ranged = false;
  } else if (const auto* v = std::get_if<FloatRange>(&control.value)) {
    d.value_kind = CameraControlValueKind::Float;
    d.value = v->value;
    d.minimum = v->minimum;
    d.maximum = v->maximum;
    d.step = float_step(v->step);
    d.default_value = v->default_value;
    d.bounded = true;
  } else if (const auto* v = std::get_if<BooleanValue>(&control.value)) {
    d.value_kind = CameraControlValueKind::Boolean;
    d.value = v->value ? 1.0 : 0.0;
    d.minimum = 0.0;
    d.maximum = 1.0;
    d.step = 1.0;
    d.default_value = v->default_value ? 1.0 : 0.0;
    d.bounded = true;
    d.allowed_values = {0.0, 1.0};
  } else if (const auto* v = std::get_if<EnumerationValue>(&control.value)) {
    d.value_kind = CameraControlValueKind::Enumeration;
    d.value = static_cast<double>(v->value);
    // Without choices, both limits collapse onto the current value, and the control is then
    // reported as fixed.
    if (v->possible.empty()) {
      d.minimum = d.maximum = d.value;
    } else {
      d.minimum = static_cast<double>(*std::min_element(v->possible.begin(), v->possible.end()));
      d.maximum = static_cast<double>(*std::max_element(v->possible.begin(), v->possible.end()));
    }
    d.step = 1.0;
    d.default_value = static_cast<double>(v->default_value);
    d.bounded = true;
    for (const std::int64_t p : v->possible) d.allowed_values.push_back(static_cast<double>(p));
    few_choices = v->possible.size() < 2;
  } else {
    return std::nullopt;
  }
  d.id = control_id(control.kind);
  // A driver may leave the name blank; the table's name or "Other(n)" then stands in, so the
  // descriptor still has a label.
  d.name = text::is_blank(control.name) ? fallback_name(control.kind) : control.name;
  d.scope = CameraControlScope::Hardware;
  d.automatic = control.flags.automatic;

  // Only a floating-point range can fail this, since the integer, boolean and menu limits are
  // converted from finite values.
  const bool invalid_range = ranged && (!std::isfinite(d.minimum) || !std::isfinite(d.maximum));
  // Written as a negated `<` so that equal and reversed limits both count as fixed: 5 to 5 leaves
  // nothing to choose.
  const bool fixed = ranged && (!(d.minimum < d.maximum) || few_choices);
  d.read_only = invalid_range || fixed || control.flags.read_only || control.flags.disabled;
  // Several causes can hold at once, and the first match is reported. The driver's own flags come
  // before what is inferred from the range, so a disabled control with equal limits is called
  // disabled, not fixed.
  if (control.flags.disabled) {
    d.read_only_reason = "Disabled by the camera driver.";
  } else if (control.flags.read_only) {
    d.read_only_reason = "Read-only in the camera's current operating mode.";
  } else if (invalid_range) {
    d.read_only_reason = "The camera driver did not provide a valid control range.";
  } else if (fixed) {
    d.read_only_reason = "Fixed by the camera driver; no alternative value is available.";
  }
  return d;
}

camera::CameraResult<std::vector<CameraControlDescriptor>> device_controls(ControlDevice& device) {
  auto controls = device.read_all();
  if (!controls) {
    return std::unexpected(
        failure("camera_controls_failed", fmt::format("Unable to read camera controls: {}", controls.error())));
  }
  std::vector<CameraControlDescriptor> descriptors;
  for (const FacilityControl& control : *controls) {
    // A control of an unsupported kind is dropped and the rest are still listed; only a failed
    // read fails the whole call.
    if (auto d = camera_control_descriptor(control)) descriptors.push_back(std::move(*d));
  }
  return descriptors;
}

camera::CameraResult<CameraControlDescriptor> set_device_control(ControlDevice& device,
                                                                 const CameraControlUpdate& update) {
  const std::string& id = update.id;
  // This must come before the range test: NaN compares false with both limits and would pass it,
  // then reach the integer cast in `rounded_i64`.
  if (!std::isfinite(update.value)) {
    return std::unexpected(failure("invalid_camera_control_value", "Camera control values must be finite numbers."));
  }
  auto kind = parse_control_id(id);
  if (!kind) return std::unexpected(std::move(kind.error()));
  // The control is read afresh for each change, because its flags, limits and value kind decide
  // whether the value is allowed and how it is written.
  auto current = device.read(*kind);
  if (!current) {
    return std::unexpected(failure("camera_control_unavailable",
                                   fmt::format("Unable to read camera control '{}': {}", id, current.error())));
  }
  const auto descriptor = camera_control_descriptor(*current);
  if (!descriptor) {
    return std::unexpected(failure(
        "camera_control_unsupported",
        fmt::format("Camera control '{}' uses a value type that this milestone does not support.", id)));
  }
  if (descriptor->read_only) {
    return std::unexpected(failure("camera_control_read_only", fmt::format("Camera control '{}' is read-only.", id)));
  }
  // The value is compared before rounding, so 10.4 is refused for a maximum of 10 although it
  // would round to 10.
  if (descriptor->bounded && (update.value < descriptor->minimum || update.value > descriptor->maximum)) {
    return std::unexpected(failure("invalid_camera_control_value",
                                   fmt::format("Camera control '{}' must stay between {} and {}.", id,
                                               camera::plain_decimal(descriptor->minimum),
                                               camera::plain_decimal(descriptor->maximum))));
  }
  ControlSetting setting;
  // The type of the setting follows the kind the device just reported, since the update carries
  // only a double.
  if (std::holds_alternative<FloatValue>(current->value) || std::holds_alternative<FloatRange>(current->value)) {
    setting = update.value;
  } else if (std::holds_alternative<BooleanValue>(current->value)) {
    // Values from 0.5 up switch the control on; 0.4 writes false.
    setting = update.value >= 0.5;
  } else if (const auto* menu = std::get_if<EnumerationValue>(&current->value)) {
    const std::int64_t rounded = rounded_i64(update.value);
    // Lying between the limits is not enough for a menu, which may have gaps. With choices 0, 1
    // and 3, a value of 2 is refused here, while 2.5 rounds to 3 and is written.
    if (std::find(menu->possible.begin(), menu->possible.end(), rounded) == menu->possible.end()) {
      return std::unexpected(failure("invalid_camera_control_value",
                                     fmt::format("Value {} is not supported by this camera control.", rounded)));
    }
    setting = rounded;
  } else {
    setting = rounded_i64(update.value);
  }
  if (auto written = device.write(*kind, setting); !written) {
    return std::unexpected(failure("camera_control_update_failed",
                                   fmt::format("Unable to update camera control '{}': {}", id, written.error())));
  }
  // The answer is built from a second read, not from the requested value, so it shows what the
  // device reports after the write. From here on a failure does not undo the write, which is why
  // the message says the control was accepted.
  auto refreshed = device.read(*kind);
  if (!refreshed) {
    return std::unexpected(
        failure("camera_control_refresh_failed",
                fmt::format("The camera accepted control '{}', but its new value could not be read: {}", id,
                            refreshed.error())));
  }
  auto result = camera_control_descriptor(*refreshed);
  if (!result) {
    return std::unexpected(
        failure("camera_control_unsupported", fmt::format("Camera control '{}' returned an unsupported value.", id)));
  }
  return std::move(*result);
}

}  // namespace orvanel::camera_device
