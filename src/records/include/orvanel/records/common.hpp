/*
 * Defines plain value records for errors, sizes, rectangles, cameras, snapshots and inspection
 * results, and maps them to JSON. The structs hold data and compare by value, and the work of
 * filling them is left to callers. For each struct a Record specialization in the json namespace
 * pairs JSON keys with member pointers, and for each enum an Enum specialization pairs enumerators
 * with texts. Camera requests and control updates are mapped for reading, while descriptors,
 * statuses, receipts and results are mapped for writing. A mapping has to be declared before its
 * Codec is instantiated, so each specialization stands ahead of its extern template line.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvanel/json/mapping.hpp"

namespace orvanel {

// A list length or a count as u32; anything above 4294967295 is 4294967295.
constexpr std::uint32_t saturating_u32(std::size_t n) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // The comparison comes before the cast because the cast alone keeps the low 32 bits: a length of
  // 4294967296 would turn into 0. Where size_t has 32 bits the first branch is never taken.
  return n > kMax ? kMax : static_cast<std::uint32_t>(n);
}
// a + b, or 4294967295 when the sum does not fit.
constexpr std::uint32_t saturating_add_u32(std::uint32_t a, std::uint32_t b) {
  // Unsigned addition wraps modulo 2^32 instead of being undefined, and the test on the next line
  // relies on that.
  const std::uint32_t s = a + b;
  // A wrapped sum is smaller than either operand, so comparing with one of them is enough.
  // 4294967290 + 10 wraps to 4, which is below 4294967290, and gives the maximum; 4294967290 + 5
  // is exactly 4294967295, is not below a, and is returned as it is.
  return s < a ? std::numeric_limits<std::uint32_t>::max() : s;
}
// a + b, or 18446744073709551615 when the sum does not fit.
constexpr std::uint64_t saturating_add_u64(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  // Same wrap test in 64 bits: 18446744073709551615 + 1 wraps to 0, which is less than a, so the
  // maximum is returned.
  return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

// The error value of every command body and of the layers below it. The JSON
// key of `is_recoverable` is "recoverable" (the name of the constructor).
struct AppError {
  std::string code;
  std::string message;
  // Defaults to false, so an error built without one of the two factories counts as fatal.
  bool is_recoverable = false;

  // The user can remove the cause and run the operation again.
  static AppError recoverable(std::string code, std::string message) {
    // The initializers go by position, so they must follow the declaration order of the members.
    // Code and message are both strings, and swapping them would still compile.
    return AppError{std::move(code), std::move(message), true};
  }
  // A fault that no input can fix.
  static AppError fatal(std::string code, std::string message) {
    return AppError{std::move(code), std::move(message), false};
  }

  // Compares the message text too: two errors with the same code but different wording are
  // unequal.
  bool operator==(const AppError&) const = default;
};

// Frame size in pixels.
struct Size {
  // A default Size is 0 x 0. Nothing here rejects it, so code that divides by a dimension has to
  // check first.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// Axis-aligned rectangle of frame pixels: columns x .. x+width-1, rows
// y .. y+height-1, origin at the top-left pixel.
struct Roi {
  // Edges are unsigned, so arithmetic on them can wrap. With x = 10 and width = 5 the columns are
  // 10 to 14; with x = 0 and width = 0 the rectangle is empty, and x + width - 1 evaluates to
  // 4294967295. Widen to 64 bits before adding when the values are not yet checked against a
  // frame.
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Roi&) const = default;
};

// The rule of the single-ROI brightness check.
struct BrightnessInspectionSettings {
  // Eight bits limit both bounds to 0 to 255. The record does not enforce that the minimum is at
  // or below the maximum. Convert to a wider integer before streaming a bound as text, since
  // uint8_t normally prints as a character.
  std::uint8_t minimum_brightness = 0;
  std::uint8_t maximum_brightness = 0;
  double maximum_affected_percent = 0.0;
  // The percentage is compared as an exact double, so a NaN there makes the settings unequal even
  // to themselves.
  bool operator==(const BrightnessInspectionSettings&) const = default;
};

}  // namespace orvanel

namespace orvanel::json {

// Must be visible before anything instantiates the codec of AppError, because a specialization
// declared after such a use is ill-formed.
template <>
struct Record<AppError> {
  static constexpr std::string_view name = "AppError";
  // Keys are spelled out apart from the member names, so a member can be renamed without changing
  // the JSON. A new member needs its own entry here to take part in the mapping.
  static constexpr auto fields = std::tuple{
      field("code", &AppError::code),
      field("message", &AppError::message),
      field("recoverable", &AppError::is_recoverable),
  };
};
// Keeps including files from instantiating the codec themselves. One source file has to hold the
// matching explicit instantiation, otherwise uses of its non-inline functions fail to link.
extern template struct Codec<AppError>;

template <>
struct Record<Size> {
  static constexpr std::string_view name = "Size";
  static constexpr auto fields = std::tuple{
      field("width", &Size::width),
      field("height", &Size::height),
  };
};
extern template struct Codec<Size>;

template <>
struct Record<Roi> {
  static constexpr std::string_view name = "Roi";
  static constexpr auto fields = std::tuple{
      field("x", &Roi::x),
      field("y", &Roi::y),
      field("width", &Roi::width),
      field("height", &Roi::height),
  };
};
extern template struct Codec<Roi>;

// The keys are camelCase while the members are snake_case; the two are linked only by the pairs
// listed here.
template <>
struct Record<BrightnessInspectionSettings> {
  static constexpr std::string_view name = "BrightnessInspectionSettings";
  static constexpr auto fields = std::tuple{
      field("minimumBrightness", &BrightnessInspectionSettings::minimum_brightness),
      field("maximumBrightness", &BrightnessInspectionSettings::maximum_brightness),
      field("maximumAffectedPercent", &BrightnessInspectionSettings::maximum_affected_percent),
  };
};
extern template struct Codec<BrightnessInspectionSettings>;

}  // namespace orvanel::json

namespace orvanel {

// The application's version text: the system status reports it and a Recipe
// save writes it as the Recipe's software version.
inline constexpr std::string_view kAppVersion = "1.0.4";

// ---------------------------------------------------------------------------
// Camera, preview and status records

// The pixel format a camera request asks for when it names none: "MJPEG".
std::string default_camera_source_format();

// Idle comes first and has the value 0, so a value-initialized lifecycle is Idle. A new enumerator
// also needs an entry in the Enum specialization below, and the compiler does not report a missing
// one there.
enum class CameraLifecycle : std::uint8_t { Idle, Starting, Running, Stopping, Error };
enum class FrameSourceKind : std::uint8_t { Synthetic, NativeCamera };
enum class InspectionMode : std::uint8_t { SyntheticDifference, BrightnessRange };
enum class CameraControlScope : std::uint8_t { Hardware, Software };
enum class CameraControlValueKind : std::uint8_t { Integer, Float, Boolean, Enumeration };

// One camera that can be opened.
struct CameraDescriptor {
  std::string id;  // as the camera layer encodes it; handed back as `cameraId`
  std::string name;
  std::string description;
  std::string backend;
  bool operator==(const CameraDescriptor&) const = default;
};

// One capture mode of a camera.
struct CameraFormatDescriptor {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::string source_format;
  bool operator==(const CameraFormatDescriptor&) const = default;
};

// The capture mode to open. `camera_id` is opaque here.
struct CameraRequest {
  std::string camera_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  // The initializer runs only when the caller supplies no value: CameraRequest{"a", 640, 480, 30}
  // gets "MJPEG", while an explicitly passed empty string stays empty. The JSON mapping names the
  // same function as its default, so both ways of building a request agree.
  std::string source_format = default_camera_source_format();
  bool operator==(const CameraRequest&) const = default;
};

// One camera control with its range. Every value travels as an f64; a boolean
// control uses 0 and 1.
struct CameraControlDescriptor {
  std::string id;
  std::string name;
  CameraControlScope scope = CameraControlScope::Hardware;
  CameraControlValueKind value_kind = CameraControlValueKind::Integer;
  // A double holds whole numbers exactly up to 9007199254740992, so any 32-bit integer setting
  // survives the trip unchanged.
  double value = 0.0;
  double minimum = 0.0;
  double maximum = 0.0;
  double step = 0.0;
  bool bounded = false;
  double default_value = 0.0;
  bool read_only = false;
  // Independent of read_only: the type allows a read-only control without a reason, and a reason
  // on a writable one.
  std::optional<std::string> read_only_reason;
  bool automatic = false;
  // Equality takes order into account: {1, 2} and {2, 1} make two descriptors unequal.
  std::vector<double> allowed_values;
  bool operator==(const CameraControlDescriptor&) const = default;
};

// Sets one control.
struct CameraControlUpdate {
  std::string id;
  double value = 0.0;
  bool operator==(const CameraControlUpdate&) const = default;
};

// The state of the camera connection.
struct CameraRuntimeStatus {
  // A default status is Idle with every optional empty and sequence 0. The fields are not tied to
  // each other, so whoever changes the lifecycle must also update or reset the others.
  CameraLifecycle lifecycle = CameraLifecycle::Idle;
  std::optional<CameraDescriptor> active_camera;
  // Requested and negotiated values are stored apart so that a difference stays visible, for
  // example 1920 x 1080 requested and 1280 x 720 negotiated.
  std::optional<Size> requested_size;
  std::optional<std::uint32_t> requested_fps;
  std::optional<Size> negotiated_size;
  std::optional<std::uint32_t> negotiated_fps;
  std::optional<std::string> source_format;
  // Not optional, so 0 cannot be told apart from the initial state; last_frame_at_ms can, because
  // an empty value differs from a stored 0.
  std::uint64_t sequence = 0;
  std::optional<std::uint64_t> last_frame_at_ms;
  std::optional<double> measured_fps;
  std::optional<std::string> last_error;
  bool operator==(const CameraRuntimeStatus&) const = default;
};

// State of the preview: whether it runs, and the last sequence number. The number is separate from
// the flag, so clearing running does not reset it.
struct PreviewStatus {
  bool running = false;
  std::uint64_t last_sequence = 0;
  bool operator==(const PreviewStatus&) const = default;
};

// The JPEG file a snapshot wrote.
struct SnapshotReceipt {
  std::string path;
  std::string filename;
  // A nested record, mapped under the single key "size"; SystemStatus instead has separate
  // frameWidth and frameHeight keys.
  Size size;
  std::uint64_t sequence = 0;
  std::uint64_t captured_at_ms = 0;
  std::string source_format;
  bool operator==(const SnapshotReceipt&) const = default;
};

// Application and frame source facts for a status answer. A default one already carries the
// version, with zero dimensions and an empty transport.
struct SystemStatus {
  // Braces are required: the string constructor that takes a string_view is explicit, so
  // initializing with an equals sign would not compile.
  std::string app_version{kAppVersion};
  FrameSourceKind frame_source = FrameSourceKind::Synthetic;
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  std::uint32_t target_fps = 0;
  std::string transport;
  bool operator==(const SystemStatus&) const = default;
};

// The result of checking one ROI of the current frame.
struct InspectionResult {
  InspectionMode mode = InspectionMode::SyntheticDifference;
  std::string status;  // "ok" or "ng"
  double difference_percent = 0.0;
  double threshold_percent = 0.0;
  // Pixel counts need 64 bits: a 65536 x 65536 area has 4294967296 pixels, one more than a u32 can
  // hold, while the product of any two u32 sides fits in a u64.
  std::uint64_t affected_pixels = 0;
  std::uint64_t inspected_pixels = 0;
  std::optional<double> average_brightness;  // brightness-range checks only
  std::string message;
  Roi roi;
  bool operator==(const InspectionResult&) const = default;
};

}  // namespace orvanel

namespace orvanel::json {

// Each entry ties an enumerator to its lower-case JSON text and its variant name. The enumerator
// is written out in the entry, so the pairing does not depend on list position.
template <>
struct Enum<CameraLifecycle> {
  static constexpr std::string_view name = "CameraLifecycle";
  // The forms value is a set of bit flags, which other mappings combine with the | operator. This
  // one names the write forms alone.
  static constexpr unsigned forms = kWriteForms;
  // The array type and length are deduced from the entries, which works only if all of them have
  // the same type; that is why each spells out EnumValue<CameraLifecycle>.
  static constexpr std::array values = {
      EnumValue<CameraLifecycle>{CameraLifecycle::Idle, "idle", "Idle"},
      EnumValue<CameraLifecycle>{CameraLifecycle::Starting, "starting", "Starting"},
      EnumValue<CameraLifecycle>{CameraLifecycle::Running, "running", "Running"},
      EnumValue<CameraLifecycle>{CameraLifecycle::Stopping, "stopping", "Stopping"},
      EnumValue<CameraLifecycle>{CameraLifecycle::Error, "error", "Error"},
  };
};

// Texts of several words are hyphenated, as in "native-camera", so they cannot be derived by just
// lower-casing the variant name.
template <>
struct Enum<FrameSourceKind> {
  static constexpr std::string_view name = "FrameSourceKind";
  static constexpr unsigned forms = kWriteForms;
  static constexpr std::array values = {
      EnumValue<FrameSourceKind>{FrameSourceKind::Synthetic, "synthetic", "Synthetic"},
      EnumValue<FrameSourceKind>{FrameSourceKind::NativeCamera, "native-camera", "NativeCamera"},
  };
};

template <>
struct Enum<InspectionMode> {
  static constexpr std::string_view name = "InspectionMode";
  static constexpr unsigned forms = kWriteForms;
  static constexpr std::array values = {
      EnumValue<InspectionMode>{InspectionMode::SyntheticDifference, "synthetic-difference",
                                "SyntheticDifference"},
      EnumValue<InspectionMode>{InspectionMode::BrightnessRange, "brightness-range", "BrightnessRange"},
  };
};

template <>
struct Enum<CameraControlScope> {
  static constexpr std::string_view name = "CameraControlScope";
  static constexpr unsigned forms = kWriteForms;
  static constexpr std::array values = {
      EnumValue<CameraControlScope>{CameraControlScope::Hardware, "hardware", "Hardware"},
      EnumValue<CameraControlScope>{CameraControlScope::Software, "software", "Software"},
  };
};

template <>
struct Enum<CameraControlValueKind> {
  static constexpr std::string_view name = "CameraControlValueKind";
  static constexpr unsigned forms = kWriteForms;
  static constexpr std::array values = {
      EnumValue<CameraControlValueKind>{CameraControlValueKind::Integer, "integer", "Integer"},
      EnumValue<CameraControlValueKind>{CameraControlValueKind::Float, "float", "Float"},
      EnumValue<CameraControlValueKind>{CameraControlValueKind::Boolean, "boolean", "Boolean"},
      EnumValue<CameraControlValueKind>{CameraControlValueKind::Enumeration, "enumeration", "Enumeration"},
  };
};

template <>
struct Record<CameraDescriptor> {
  static constexpr std::string_view name = "CameraDescriptor";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("id", &CameraDescriptor::id),
      field("name", &CameraDescriptor::name),
      field("description", &CameraDescriptor::description),
      field("backend", &CameraDescriptor::backend),
  };
};
extern template struct Codec<CameraDescriptor>;

template <>
struct Record<CameraFormatDescriptor> {
  static constexpr std::string_view name = "CameraFormatDescriptor";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("width", &CameraFormatDescriptor::width),
      field("height", &CameraFormatDescriptor::height),
      field("fps", &CameraFormatDescriptor::fps),
      field("sourceFormat", &CameraFormatDescriptor::source_format),
  };
};
extern template struct Codec<CameraFormatDescriptor>;

// Mapped for reading only. The sourceFormat entry alone declares a default; the 0 initializers of
// width, height and fps are C++ defaults and are not declared as fallbacks for missing keys.
template <>
struct Record<CameraRequest> {
  static constexpr std::string_view name = "CameraRequest";
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("cameraId", &CameraRequest::camera_id),
      field("width", &CameraRequest::width),
      field("height", &CameraRequest::height),
      field("fps", &CameraRequest::fps),
      field("sourceFormat", &CameraRequest::source_format, defaults_to(&default_camera_source_format)),
  };
};
extern template struct Codec<CameraRequest>;

template <>
struct Record<CameraControlDescriptor> {
  static constexpr std::string_view name = "CameraControlDescriptor";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("id", &CameraControlDescriptor::id),
      field("name", &CameraControlDescriptor::name),
      field("scope", &CameraControlDescriptor::scope),
      field("valueKind", &CameraControlDescriptor::value_kind),
      field("value", &CameraControlDescriptor::value),
      field("minimum", &CameraControlDescriptor::minimum),
      field("maximum", &CameraControlDescriptor::maximum),
      field("step", &CameraControlDescriptor::step),
      field("bounded", &CameraControlDescriptor::bounded),
      field("defaultValue", &CameraControlDescriptor::default_value),
      field("readOnly", &CameraControlDescriptor::read_only),
      field("readOnlyReason", &CameraControlDescriptor::read_only_reason),
      field("automatic", &CameraControlDescriptor::automatic),
      field("allowedValues", &CameraControlDescriptor::allowed_values),
  };
};
extern template struct Codec<CameraControlDescriptor>;

template <>
struct Record<CameraControlUpdate> {
  static constexpr std::string_view name = "CameraControlUpdate";
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("id", &CameraControlUpdate::id),
      field("value", &CameraControlUpdate::value),
  };
};
extern template struct Codec<CameraControlUpdate>;

// Builds on the mappings of CameraLifecycle, CameraDescriptor and Size, all specialized further
// up; keep this one below them.
template <>
struct Record<CameraRuntimeStatus> {
  static constexpr std::string_view name = "CameraRuntimeStatus";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("lifecycle", &CameraRuntimeStatus::lifecycle),
      field("activeCamera", &CameraRuntimeStatus::active_camera),
      field("requestedSize", &CameraRuntimeStatus::requested_size),
      field("requestedFps", &CameraRuntimeStatus::requested_fps),
      field("negotiatedSize", &CameraRuntimeStatus::negotiated_size),
      field("negotiatedFps", &CameraRuntimeStatus::negotiated_fps),
      field("sourceFormat", &CameraRuntimeStatus::source_format),
      field("sequence", &CameraRuntimeStatus::sequence),
      field("lastFrameAtMs", &CameraRuntimeStatus::last_frame_at_ms),
      field("measuredFps", &CameraRuntimeStatus::measured_fps),
      field("lastError", &CameraRuntimeStatus::last_error),
  };
};
extern template struct Codec<CameraRuntimeStatus>;

template <>
struct Record<PreviewStatus> {
  static constexpr std::string_view name = "PreviewStatus";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("running", &PreviewStatus::running),
      field("lastSequence", &PreviewStatus::last_sequence),
  };
};
extern template struct Codec<PreviewStatus>;

template <>
struct Record<SnapshotReceipt> {
  static constexpr std::string_view name = "SnapshotReceipt";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("path", &SnapshotReceipt::path),
      field("filename", &SnapshotReceipt::filename),
      field("size", &SnapshotReceipt::size),
      field("sequence", &SnapshotReceipt::sequence),
      field("capturedAtMs", &SnapshotReceipt::captured_at_ms),
      field("sourceFormat", &SnapshotReceipt::source_format),
  };
};
extern template struct Codec<SnapshotReceipt>;

template <>
struct Record<SystemStatus> {
  static constexpr std::string_view name = "SystemStatus";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("appVersion", &SystemStatus::app_version),
      field("frameSource", &SystemStatus::frame_source),
      field("frameWidth", &SystemStatus::frame_width),
      field("frameHeight", &SystemStatus::frame_height),
      field("targetFps", &SystemStatus::target_fps),
      field("transport", &SystemStatus::transport),
  };
};
extern template struct Codec<SystemStatus>;

// The mode and roi entries rely on the InspectionMode and Roi mappings above. The status entry
// maps a plain string, so no enum table restricts its text.
template <>
struct Record<InspectionResult> {
  static constexpr std::string_view name = "InspectionResult";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("mode", &InspectionResult::mode),
      field("status", &InspectionResult::status),
      field("differencePercent", &InspectionResult::difference_percent),
      field("thresholdPercent", &InspectionResult::threshold_percent),
      field("affectedPixels", &InspectionResult::affected_pixels),
      field("inspectedPixels", &InspectionResult::inspected_pixels),
      field("averageBrightness", &InspectionResult::average_brightness),
      field("message", &InspectionResult::message),
      field("roi", &InspectionResult::roi),
  };
};
extern template struct Codec<InspectionResult>;

}  // namespace orvanel::json
