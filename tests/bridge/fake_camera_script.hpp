#pragma once

// The bridge's `--fake-camera SCRIPT`: a small JSON document that sets up the
// scripted camera the core runs on instead of the system's cameras.
//
//   {
//     "cameras": [{"id": "/dev/video0", "name": "Bench camera", "description": "USB", "backend": "v4l2"}],
//     "formats": [{"width": 640, "height": 480, "fps": 30, "sourceFormat": "MJPEG"}],
//     "controls": [{"id": "exposure", "name": "Exposure", "value": 100, "minimum": 1, "maximum": 1000, "step": 1},
//                  {"id": "white-balance", "name": "White balance", "valueKind": "enumeration", "value": 1,
//                   "allowedValues": [0, 1, 2], "automatic": true},
//                  {"id": "zoom", "name": "Zoom", "value": 1, "readOnly": true, "readOnlyReason": "Locked by the lens."}],
//     "frameSize": {"width": 64, "height": 48},
//     "frameIntervalMs": 33,
//     "controlTimeout": "exposure",
//     "failingControl": {"id": "gain", "code": "camera_control_update_failed", "message": "Gain is stuck."},
//     "failingFormat": {"width": 1920, "height": 1080, "fps": 30, "sourceFormat": "MJPEG"},
//     "frameSizeFollowsRequest": false,
//     "stallAfterFrames": 50,
//     "permission": "granted"
//   }
//
// Every key is optional. A control's `valueKind` ("integer" by default,
// "float", "boolean" or "enumeration"), `readOnly`, `readOnlyReason`,
// `automatic`, `allowedValues` and `bounded` (by default: maximum > minimum)
// are spelled as in `CameraControlDescriptor`. A successful change keeps its
// value, so the next control list answers it; a read-only control, or a value
// outside a bounded range, is refused with the native layer's codes and texts.
// `controlTimeout` names a control whose change outlasts the controller's wait
// (it takes effect when it ends); every change of `failingControl` fails with
// its code and message. A start opens the listed camera its request names (the
// first listed camera when it names none of them); with
// `frameSizeFollowsRequest` it delivers frames at the request's width × height,
// and a start whose mode is not among `formats` fails with
// `camera_format_unsupported`. A start asking for `failingFormat` fails
// to open; after `stallAfterFrames` frames the stream delivers no more;
// `permission` is "granted", "denied", "never" (the request is never
// answered), "dropped" (the request goes unanswered) or "fails".
//
// The frames are baseline JPEGs (the RGB buffer of each is the decoded pixels
// of its own JPEG), a cycle of 8 rendered once per frame size. The picture:
//   - the moving band, rows 0 .. ceil(height / 8) - 1 on black: a white marker
//     one eighth of the width wide in the band's upper half, stepping one
//     eighth of the width per frame, and the frame's number in the cycle
//     (0-7) as 3 white bit cells (most significant first, each one eighth of
//     the width, from the left) in the band's lower half;
//   - the static part, from 16 rows below the band down: a grid (grey 96
//     lines every 16 pixels on grey 64), a mid-grey patch (128) at
//     x 0.10-0.40, y 0.50-0.75 of the frame, a dark patch (24) at x 0.55-0.85,
//     y 0.50-0.75, and a bright bar (235) with straight edges at
//     x 0.10-0.90, y 0.80-0.90;
//   - the 16 rows between the band and the static part are plain grey 64.
// A reference ROI below the band's clearance inspects "ok" on every frame.
//
// `unplug` takes a listed camera away: it is no longer listed, its formats
// and a start fail as the native layer's do with "No such device", and while
// it streams every read fails with `camera_frame_failed`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_camera.hpp"
#include "orvanel/application/rgb_image.hpp"
#include "orvanel/json/mapping.hpp"
#include "orvanel/records/common.hpp"

namespace orvanel::bridge {

struct ScriptCamera {
  std::string id;
  std::string name;
  std::string description;
  std::string backend;
};

struct ScriptFormat {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::string source_format;
};

struct ScriptControl {
  std::string id;
  std::string name;
  double value = 0.0;
  double minimum = 0.0;
  double maximum = 0.0;
  double step = 0.0;
  std::string value_kind = "integer";
  bool read_only = false;
  std::optional<std::string> read_only_reason;
  bool automatic = false;
  std::vector<double> allowed_values;
  std::optional<bool> bounded;
};

struct ScriptFailingControl {
  std::string id;
  std::string code;
  std::string message;
};

enum class ScriptPermission : std::uint8_t { Granted, Denied, Never, Dropped, Fails };

struct FakeCameraScript {
  std::vector<ScriptCamera> cameras;
  std::vector<ScriptFormat> formats;
  std::vector<ScriptControl> controls;
  Size frame_size{64, 48};
  std::uint32_t frame_interval_ms = 33;
  std::optional<std::string> control_timeout;
  std::optional<ScriptFailingControl> failing_control;
  std::optional<ScriptFormat> failing_format;
  bool frame_size_follows_request = false;
  std::optional<std::uint64_t> stall_after_frames;
  ScriptPermission permission = ScriptPermission::Granted;
};

// The script in `file`, or the reader's text.
std::expected<FakeCameraScript, std::string> read_fake_camera_script(const std::filesystem::path& file);

struct ScriptedCamera {
  std::shared_ptr<test::FakeCameraProvider> provider;
  // Unplugs the listed camera `id`; false when no listed camera has it.
  std::function<bool(const std::string& id)> unplug;
};

// A scripted camera that behaves as `script` says. A start opens the listed
// camera its request names, else the first listed camera (or the fake's own
// when none is listed).
ScriptedCamera scripted_camera(const FakeCameraScript& script);

// The scripted picture's frame `number` (0-7) at width × height, as RGB.
RgbImage scripted_pattern(std::uint32_t width, std::uint32_t height, std::uint32_t number);
inline constexpr std::uint32_t kPatternCycle = 8;
inline constexpr std::uint32_t kBandClearance = 16;

// How far past the controller's reply wait a timed-out control change runs.
inline constexpr std::chrono::milliseconds kControlOverrun{500};

}  // namespace orvanel::bridge

namespace orvanel::json {

template <>
struct Record<bridge::ScriptCamera> {
  static constexpr std::string_view name = "ScriptCamera";
  static constexpr unsigned forms = kReadForms;
  static constexpr auto fields = std::tuple{
      field("id", &bridge::ScriptCamera::id),
      field("name", &bridge::ScriptCamera::name),
      field("description", &bridge::ScriptCamera::description, defaults_to()),
      field("backend", &bridge::ScriptCamera::backend, defaults_to("v4l2")),
  };
};
extern template struct Codec<bridge::ScriptCamera>;

template <>
struct Record<bridge::ScriptFormat> {
  static constexpr std::string_view name = "ScriptFormat";
  static constexpr unsigned forms = kReadForms;
  static constexpr auto fields = std::tuple{
      field("width", &bridge::ScriptFormat::width),
      field("height", &bridge::ScriptFormat::height),
      field("fps", &bridge::ScriptFormat::fps),
      field("sourceFormat", &bridge::ScriptFormat::source_format, defaults_to("MJPEG")),
  };
};
extern template struct Codec<bridge::ScriptFormat>;

template <>
struct Record<bridge::ScriptControl> {
  static constexpr std::string_view name = "ScriptControl";
  static constexpr unsigned forms = kReadForms;
  static constexpr auto fields = std::tuple{
      field("id", &bridge::ScriptControl::id),
      field("name", &bridge::ScriptControl::name, defaults_to()),
      field("value", &bridge::ScriptControl::value, defaults_to()),
      field("minimum", &bridge::ScriptControl::minimum, defaults_to()),
      field("maximum", &bridge::ScriptControl::maximum, defaults_to()),
      field("step", &bridge::ScriptControl::step, defaults_to()),
      field("valueKind", &bridge::ScriptControl::value_kind, defaults_to("integer")),
      field("readOnly", &bridge::ScriptControl::read_only, defaults_to(false)),
      field("readOnlyReason", &bridge::ScriptControl::read_only_reason),
      field("automatic", &bridge::ScriptControl::automatic, defaults_to(false)),
      field("allowedValues", &bridge::ScriptControl::allowed_values, defaults_to()),
      field("bounded", &bridge::ScriptControl::bounded),
  };
};

template <>
struct Record<bridge::ScriptFailingControl> {
  static constexpr std::string_view name = "ScriptFailingControl";
  static constexpr unsigned forms = kReadForms;
  static constexpr auto fields = std::tuple{
      field("id", &bridge::ScriptFailingControl::id),
      field("code", &bridge::ScriptFailingControl::code),
      field("message", &bridge::ScriptFailingControl::message),
  };
};
extern template struct Codec<bridge::ScriptControl>;

template <>
struct Enum<bridge::ScriptPermission> {
  static constexpr std::string_view name = "ScriptPermission";
  static constexpr unsigned forms = kReadForms;
  static constexpr std::array values = {
      EnumValue<bridge::ScriptPermission>{bridge::ScriptPermission::Granted, "granted", "Granted"},
      EnumValue<bridge::ScriptPermission>{bridge::ScriptPermission::Denied, "denied", "Denied"},
      EnumValue<bridge::ScriptPermission>{bridge::ScriptPermission::Never, "never", "Never"},
      EnumValue<bridge::ScriptPermission>{bridge::ScriptPermission::Dropped, "dropped", "Dropped"},
      EnumValue<bridge::ScriptPermission>{bridge::ScriptPermission::Fails, "fails", "Fails"},
  };
};

template <>
struct Record<bridge::FakeCameraScript> {
  static constexpr std::string_view name = "FakeCameraScript";
  static constexpr unsigned forms = kReadForms;
  static constexpr auto fields = std::tuple{
      field("cameras", &bridge::FakeCameraScript::cameras, defaults_to()),
      field("formats", &bridge::FakeCameraScript::formats, defaults_to()),
      field("controls", &bridge::FakeCameraScript::controls, defaults_to()),
      field("frameSize", &bridge::FakeCameraScript::frame_size, defaults_to(Size{64, 48})),
      field("frameIntervalMs", &bridge::FakeCameraScript::frame_interval_ms, defaults_to(std::uint32_t{33})),
      field("controlTimeout", &bridge::FakeCameraScript::control_timeout),
      field("failingControl", &bridge::FakeCameraScript::failing_control),
      field("failingFormat", &bridge::FakeCameraScript::failing_format),
      field("frameSizeFollowsRequest", &bridge::FakeCameraScript::frame_size_follows_request, defaults_to(false)),
      field("stallAfterFrames", &bridge::FakeCameraScript::stall_after_frames),
      field("permission", &bridge::FakeCameraScript::permission, defaults_to(bridge::ScriptPermission::Granted)),
  };
};
extern template struct Codec<bridge::FakeCameraScript>;

}  // namespace orvanel::json
