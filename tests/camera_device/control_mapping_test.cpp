/*
 * Checks how driver controls become camera control descriptors, and how one change request is
 * checked, converted, written and read back. The descriptor tests feed hand-built controls
 * straight into the mapping and compare tables of results. The change and list tests run against
 * an in-memory device that records writes and can be told to fail at a chosen step. That device is
 * built afresh for each table case, so a write in one case cannot affect the next.
 */
#include "orvanel/camera_device/control_mapping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanel::camera_device {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// The default kind is brightness, so a case that gives only a value still gets a valid id. The
// kind, not the name, decides the id.
FacilityControl control(ControlValue value, ControlFlags flags = {}, std::string name = "Brightness",
                        ControlKind kind = {KnownControl::Brightness}) {
  return FacilityControl{kind, std::move(name), std::move(value), flags};
}

TEST(ControlDescriptor, EachValueKindMapsByTheTable) {
  struct Case {
    const char* what;
    FacilityControl control;
    CameraControlValueKind kind;
    double value, minimum, maximum, step, default_value;
    bool bounded;
    std::vector<double> allowed;
  };
  using K = CameraControlValueKind;
  // A single value has no range, so its bounds are the lower and higher of value and default:
  // value 5, default 9 and step -3 give 5 to 9 with step 3, unbounded. An integer step of 0
  // becomes 1; a float step of 0, NaN or 1e-20 becomes 0.01. A float without a value reports 0,
  // while both bounds come from its default of 2. A menu takes its bounds from its entries, 1 and
  // 8 for {1, 3, 8}; without entries they are 4, its value and default.
  const std::vector<Case> cases = {
      {"integer", control(IntegerValue{5, 9, -3}), K::Integer, 5, 5, 9, 3, 9, false, {}},
      {"integer, tiny step", control(IntegerValue{9, 5, 0}), K::Integer, 9, 5, 9, 1, 5, false, {}},
      {"integer range, step 0", control(IntegerRange{0, 255, 128, 0, 100}), K::Integer, 128, 0, 255, 1, 100, true, {}},
      {"float", control(FloatValue{0.5, 2.0, 0.25}), K::Float, 0.5, 0.5, 2.0, 0.25, 2.0, false, {}},
      {"float without a value", control(FloatValue{std::nullopt, 2.0, 1e-20}), K::Float, 0, 2.0, 2.0, 0.01, 2.0,
       false, {}},
      {"float range, step 0", control(FloatRange{-1, 1, 0, 0, 0}), K::Float, 0, -1, 1, 0.01, 0, true, {}},
      {"float range, step NaN", control(FloatRange{-1, 1, 0, std::nan(""), 0}), K::Float, 0, -1, 1, 0.01, 0, true, {}},
      {"boolean", control(BooleanValue{true, false}), K::Boolean, 1, 0, 1, 1, 0, true, {0, 1}},
      {"enumeration", control(EnumerationValue{3, {1, 3, 8}, 1}), K::Enumeration, 3, 1, 8, 1, 1, true, {1, 3, 8}},
      {"enumeration without values", control(EnumerationValue{4, {}, 4}), K::Enumeration, 4, 4, 4, 1, 4, true, {}},
  };
  for (const Case& c : cases) {
    const auto d = camera_control_descriptor(c.control);
    // Stops the test here, since the lines below dereference the optional.
    ASSERT_TRUE(d.has_value()) << c.what;
    EXPECT_EQ(d->value_kind, c.kind) << c.what;
    EXPECT_EQ(d->value, c.value) << c.what;
    EXPECT_EQ(d->minimum, c.minimum) << c.what;
    EXPECT_EQ(d->maximum, c.maximum) << c.what;
    EXPECT_EQ(d->step, c.step) << c.what;
    EXPECT_EQ(d->default_value, c.default_value) << c.what;
    EXPECT_EQ(d->bounded, c.bounded) << c.what;
    EXPECT_EQ(d->allowed_values, c.allowed) << c.what;
    EXPECT_EQ(d->scope, CameraControlScope::Hardware);
    EXPECT_EQ(d->id, "brightness");
  }
  // A value type the mapping does not know gives no descriptor at all, not a read-only one.
  EXPECT_FALSE(camera_control_descriptor(control(UnsupportedValue{})).has_value());
}

TEST(ControlDescriptor, ReadOnlyReasonsInTheirOrder) {
  ControlFlags disabled;
  disabled.disabled = true;
  ControlFlags read_only;
  read_only.read_only = true;
  // Both flags at once show which reason wins.
  ControlFlags both = disabled;
  both.read_only = true;
  struct Case {
    const char* what;
    FacilityControl control;
    std::optional<std::string> reason;
  };
  // The disabled flag outranks both the read-only flag and an invalid range. A range with an
  // infinite or NaN bound still gets a descriptor, but a read-only one. Bounds that meet, as in 4
  // to 4 or a menu with one entry, mean there is nothing to choose. That rule needs a bounded
  // control: the plain integer with value and default 5 also has equal bounds, yet stays writable.
  const std::vector<Case> cases = {
      {"writable", control(IntegerRange{0, 10, 5, 1, 5}), std::nullopt},
      {"unbounded integer is never fixed", control(IntegerValue{5, 5, 1}), std::nullopt},
      {"disabled", control(IntegerRange{0, 10, 5, 1, 5}, disabled), "Disabled by the camera driver."},
      {"read-only", control(IntegerRange{0, 10, 5, 1, 5}, read_only),
       "Read-only in the camera's current operating mode."},
      {"disabled and read-only", control(IntegerRange{0, 10, 5, 1, 5}, both), "Disabled by the camera driver."},
      {"infinite maximum", control(FloatRange{0, inf, 1, 1, 1}),
       "The camera driver did not provide a valid control range."},
      {"infinite maximum, disabled", control(FloatRange{0, inf, 1, 1, 1}, disabled), "Disabled by the camera driver."},
      {"NaN minimum", control(FloatRange{std::nan(""), 1, 1, 1, 1}),
       "The camera driver did not provide a valid control range."},
      {"empty range", control(IntegerRange{4, 4, 4, 1, 4}), "Fixed by the camera driver; no alternative value is available."},
      {"one menu entry", control(EnumerationValue{2, {2}, 2}),
       "Fixed by the camera driver; no alternative value is available."},
  };
  for (const Case& c : cases) {
    const auto d = camera_control_descriptor(c.control);
    ASSERT_TRUE(d.has_value()) << c.what;
    EXPECT_EQ(d->read_only_reason, c.reason) << c.what;
    // The flag and the reason go together: a control is read-only exactly when a reason is given.
    EXPECT_EQ(d->read_only, c.reason.has_value()) << c.what;
  }
}

TEST(ControlDescriptor, IdsAndNames) {
  ControlFlags automatic;
  automatic.automatic = true;
  const auto named = camera_control_descriptor(
      control(IntegerRange{0, 1, 0, 1, 0}, automatic, "White Balance Temperature", {KnownControl::WhiteBalance}));
  EXPECT_EQ(named->id, "white-balance");
  EXPECT_EQ(named->name, "White Balance Temperature");
  EXPECT_TRUE(named->automatic);
  // A name made only of white space counts as missing, and that includes the ideographic space
  // U+3000, which an ASCII-only trim would keep. The kind's own short label takes its place, and
  // that label differs from the id.
  const auto blank = camera_control_descriptor(
      control(IntegerRange{0, 1, 0, 1, 0}, {}, " \t\u3000", {KnownControl::BacklightCompensation}));
  EXPECT_EQ(blank->id, "backlight-compensation");
  EXPECT_EQ(blank->name, "BacklightComp");
  // 2^100 + 7 does not fit in 64 bits, so a narrower type anywhere on the way would change the
  // digits expected below. Parsing the id has to give the same number back.
  const uint128 huge = (uint128{1} << 100) + 7;
  const auto other = camera_control_descriptor(control(IntegerRange{0, 1, 0, 1, 0}, {}, "", {KnownControl::Other, huge}));
  EXPECT_EQ(other->id, "other:1267650600228229401496703205383");
  EXPECT_EQ(other->name, "Other(1267650600228229401496703205383)");
  EXPECT_EQ(parse_control_id(other->id).value(), (ControlKind{KnownControl::Other, huge}));
}

// A camera's controls in memory.
class FakeControls : public ControlDevice {
 public:
  // Keyed by control id. The map keeps its keys sorted, so read_all answers in alphabetical order
  // whatever the order of insertion.
  std::map<std::string, FacilityControl> controls;
  // Successful writes in order. read() also uses it to tell the first read from the refresh: once
  // it is not empty, a read counts as the refresh.
  std::vector<std::pair<std::string, ControlSetting>> writes;
  // Each text, once set, makes its step fail with that text.
  std::optional<std::string> read_error, write_error, refresh_error, read_all_error;
  bool refresh_unsupported = false;

  std::expected<std::vector<FacilityControl>, std::string> read_all() override {
    if (read_all_error) return std::unexpected(*read_all_error);
    std::vector<FacilityControl> all;
    for (const auto& [id, c] : controls) all.push_back(c);
    return all;
  }
  std::expected<FacilityControl, std::string> read(const ControlKind& kind) override {
    // Takes effect only after a write, so the read before the change still succeeds. read_error,
    // in contrast, fails every read.
    if (!writes.empty() && refresh_error) return std::unexpected(*refresh_error);
    if (read_error) return std::unexpected(*read_error);
    const auto it = controls.find(control_id(kind));
    if (it == controls.end()) return std::unexpected(std::string("no such control"));
    // Only the answer is replaced; the stored control keeps the value that was written.
    if (!writes.empty() && refresh_unsupported) return control(UnsupportedValue{});
    return it->second;
  }
  std::expected<void, std::string> write(const ControlKind& kind, const ControlSetting& setting) override {
    // A failed write is neither recorded nor applied.
    if (write_error) return std::unexpected(*write_error);
    writes.emplace_back(control_id(kind), setting);
    FacilityControl& c = controls.at(control_id(kind));
    // std::get throws when the setting holds another type than the control needs, so a wrong
    // conversion makes the test fail instead of passing unseen. Ranges and menus take a 64-bit
    // integer, booleans a bool, float ranges a double.
    if (auto* range = std::get_if<IntegerRange>(&c.value)) range->value = std::get<std::int64_t>(setting);
    if (auto* b = std::get_if<BooleanValue>(&c.value)) b->value = std::get<bool>(setting);
    if (auto* e = std::get_if<EnumerationValue>(&c.value)) e->value = std::get<std::int64_t>(setting);
    if (auto* f = std::get_if<FloatRange>(&c.value)) f->value = std::get<double>(setting);
    return {};
  }
};

// One control for each path through a change: integer, boolean, menu, read-only, float and an
// unsupported type. Each key has to equal the id of its control's kind, because read() looks
// controls up by that id.
FakeControls camera_with_controls() {
  FakeControls fake;
  ControlFlags ro;
  ro.read_only = true;
  fake.controls["brightness"] = control(IntegerRange{-64, 64, 0, 1, 0});
  fake.controls["backlight-compensation"] =
      control(BooleanValue{false, false}, {}, "Backlight", {KnownControl::BacklightCompensation});
  fake.controls["exposure"] = control(EnumerationValue{1, {1, 3, 8}, 1}, {}, "Exposure", {KnownControl::Exposure});
  fake.controls["gain"] = control(IntegerRange{0, 100, 5, 1, 5}, ro, "Gain", {KnownControl::Gain});
  fake.controls["zoom"] = control(FloatRange{0.0, 0.5, 0.25, 0.0, 0.0}, {}, "Zoom", {KnownControl::Zoom});
  fake.controls["other:9963800"] = control(UnsupportedValue{}, {}, "Text", {KnownControl::Other, 9963800});
  return fake;
}

TEST(DeviceControlChange, StepsAndMessagesInOrder) {
  struct Case {
    CameraControlUpdate update;
    std::optional<ControlSetting> written;  // none: refused
    std::string code, message;
  };
  // Integers round to nearest with halves away from zero: 12.5 is written as 13 and -12.5 as -13.
  // A boolean turns true from 0.5 on, and a float is written unrounded. Menu values are rounded
  // before the lookup, so 2.6 becomes the entry 3, while 2.4 becomes 2 and is refused. The longest
  // id is 2^128, one more than 128 bits can hold. "other:+9963800" finds the control stored
  // without the plus sign, but the message repeats the id as it was sent.
  const std::vector<Case> cases = {
      {{"brightness", 12.5}, std::int64_t{13}, "", ""},
      {{"brightness", -12.5}, std::int64_t{-13}, "", ""},
      {{"backlight-compensation", 0.49}, false, "", ""},
      {{"backlight-compensation", 0.5}, true, "", ""},
      {{"exposure", 2.6}, std::int64_t{3}, "", ""},
      {{"zoom", 0.125}, 0.125, "", ""},
      {{"brightness", std::nan("")}, std::nullopt, "invalid_camera_control_value",
       "Camera control values must be finite numbers."},
      {{"brightness", inf}, std::nullopt, "invalid_camera_control_value", "Camera control values must be finite numbers."},
      {{"other:", 1}, std::nullopt, "invalid_camera_control",
       "Invalid platform camera control 'other:': cannot parse integer from empty string"},
      {{"other:-5", 1}, std::nullopt, "invalid_camera_control",
       "Invalid platform camera control 'other:-5': invalid digit found in string"},
      {{"other:x", 1}, std::nullopt, "invalid_camera_control",
       "Invalid platform camera control 'other:x': invalid digit found in string"},
      {{"other:+", 1}, std::nullopt, "invalid_camera_control",
       "Invalid platform camera control 'other:+': invalid digit found in string"},
      {{"other:340282366920938463463374607431768211456", 1}, std::nullopt, "invalid_camera_control",
       "Invalid platform camera control 'other:340282366920938463463374607431768211456': number too large to fit in "
       "target type"},
      {{"Brightness", 1}, std::nullopt, "invalid_camera_control", "Unknown camera control 'Brightness'."},
      {{"focus", 1}, std::nullopt, "camera_control_unavailable",
       "Unable to read camera control 'focus': no such control"},
      {{"other:+9963800", 1}, std::nullopt, "camera_control_unsupported",
       "Camera control 'other:+9963800' uses a value type that this milestone does not support."},
      {{"gain", 10}, std::nullopt, "camera_control_read_only", "Camera control 'gain' is read-only."},
      {{"brightness", 64.5}, std::nullopt, "invalid_camera_control_value",
       "Camera control 'brightness' must stay between -64 and 64."},
      {{"zoom", 0.75}, std::nullopt, "invalid_camera_control_value",
       "Camera control 'zoom' must stay between 0 and 0.5."},
      {{"exposure", 2.4}, std::nullopt, "invalid_camera_control_value",
       "Value 2 is not supported by this camera control."},
  };
  for (const Case& c : cases) {
    FakeControls fake = camera_with_controls();
    const auto result = set_device_control(fake, c.update);
    if (c.written) {
      ASSERT_TRUE(result.has_value()) << c.update.id << ": " << result.error().message;
      ASSERT_EQ(fake.writes.size(), 1u) << c.update.id;
      // Comparing the variants checks the type as well as the value: a bool true does not equal an
      // integer 1.
      EXPECT_EQ(fake.writes[0].second, *c.written) << c.update.id << " " << c.update.value;
      EXPECT_EQ(result->id, c.update.id);
    } else {
      ASSERT_FALSE(result.has_value()) << c.update.id;
      // Code and text are both compared, so a change in the wording of a message fails here too.
      EXPECT_EQ(result.error(), (camera::CameraFailure{c.code, c.message})) << c.update.id;
      EXPECT_TRUE(fake.writes.empty()) << c.update.id;  // the device is untouched
    }
  }
  FakeControls fake = camera_with_controls();
  // The returned descriptor shows the new value, 20, where the control started at 0.
  EXPECT_EQ(set_device_control(fake, {"brightness", 20})->value, 20.0);
}

TEST(DeviceControlChange, FailuresAroundTheWrite) {
  FakeControls fake = camera_with_controls();
  // Fails the first read, so the change ends before anything is written.
  fake.read_error = "Input/output error";
  EXPECT_EQ(set_device_control(fake, {"brightness", 1}).error(),
            (camera::CameraFailure{"camera_control_unavailable",
                                   "Unable to read camera control 'brightness': Input/output error"}));

  fake = camera_with_controls();
  // The reads still work here, so the failure can only come from the write itself.
  fake.write_error = "Device or resource busy";
  EXPECT_EQ(set_device_control(fake, {"brightness", 1}).error(),
            (camera::CameraFailure{"camera_control_update_failed",
                                   "Unable to update camera control 'brightness': Device or resource busy"}));

  // After a failed refresh the device keeps the new value.
  fake = camera_with_controls();
  fake.refresh_error = "No such device";
  EXPECT_EQ(set_device_control(fake, {"brightness", 7}).error(),
            (camera::CameraFailure{"camera_control_refresh_failed",
                                   "The camera accepted control 'brightness', but its new value could not be read: No "
                                   "such device"}));
  // A failed refresh is reported as an error but does not undo the write: the device went from 0
  // to 7 and stays there.
  EXPECT_EQ(std::get<IntegerRange>(fake.controls["brightness"].value).value, 7);

  fake = camera_with_controls();
  // The refresh succeeds but brings a value type that has no descriptor. The code is the one used
  // for an unsupported control before a write, with a different text.
  fake.refresh_unsupported = true;
  EXPECT_EQ(set_device_control(fake, {"brightness", 7}).error(),
            (camera::CameraFailure{"camera_control_unsupported", "Camera control 'brightness' returned an unsupported value."}));
  // The value went out once; it was neither written again nor set back.
  EXPECT_EQ(fake.writes.size(), 1u);
}

TEST(DeviceControls, ListsSupportedKindsInTheDeviceOrder) {
  FakeControls fake = camera_with_controls();
  const auto listed = device_controls(fake);
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> ids;
  for (const auto& d : *listed) ids.push_back(d.id);
  // The unsupported "other:9963800" is left out without failing the list, while the read-only gain
  // stays in. The order is the one read_all gave, here that of the map's keys.
  EXPECT_EQ(ids, (std::vector<std::string>{"backlight-compensation", "brightness", "exposure", "gain", "zoom"}));
  // When the device cannot be read, the result is an error and not an empty list.
  fake.read_all_error = "No such device";
  EXPECT_EQ(device_controls(fake).error(),
            (camera::CameraFailure{"camera_controls_failed", "Unable to read camera controls: No such device"}));
}

}  // namespace
}  // namespace orvanel::camera_device
