#pragma once

// The V4L2 capture layer: lists the video capture devices, opens one in an
// exact mode, streams its frames through memory-mapped buffers and reads and
// writes its controls. It reaches the kernel only through `V4l2Io`; its
// records are plain values, so the mappers above it stay pure.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvanel/camera_device/v4l2_io.hpp"
#include "orvanel/records/common.hpp"

namespace orvanel::camera_device {

__extension__ typedef unsigned __int128 uint128;

// The source formats, in their fixed order.
enum class FrameFormat : std::uint8_t { Mjpeg, Yuyv, Nv12, Gray, RawRgb, RawBgr };

// "MJPEG", "YUYV", "NV12", "GRAY", "RAWRGB", "RAWBGR".
std::string_view frame_format_name(FrameFormat format);
// The exact, case-sensitive name; the error ends with "No match for {}".
std::expected<FrameFormat, std::string> parse_frame_format(std::string_view name);
// MJPG and JPEG, YUYV, NV12, GREY, RGB3, BGR3; none for any other FourCC.
std::optional<FrameFormat> frame_format_of_fourcc(std::uint32_t fourcc);
// The four characters of a FourCC, unprintable bytes as '?'.
std::string fourcc_text(std::uint32_t fourcc);

// A camera index: /dev/video<N> by number, or a path naming such a node.
using CameraIndex = std::variant<std::uint32_t, std::string>;

struct V4l2DeviceInfo {
  CameraIndex index;
  std::string name;         // the driver's card name
  std::string description;  // driver and bus
  bool operator==(const V4l2DeviceInfo&) const = default;
};

// One size of one pixel format with its frame rates, in the device's order.
struct RawFormat {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<double> rates;
  FrameFormat format = FrameFormat::Mjpeg;
  bool operator==(const RawFormat&) const = default;
};

// The mode a driver settled on; `source_format` names an unlisted FourCC by
// its four characters.
struct NegotiatedMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::string source_format;
  bool operator==(const NegotiatedMode&) const = default;
};

struct RawFrame {
  std::vector<std::uint8_t> bytes;  // packed rows (or the JPEG as sent)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  FrameFormat format = FrameFormat::Mjpeg;
};

// --- Controls -------------------------------------------------------------

enum class KnownControl : std::uint8_t {
  Brightness,
  Contrast,
  Hue,
  Saturation,
  Sharpness,
  Gamma,
  WhiteBalance,
  BacklightCompensation,
  Gain,
  Pan,
  Tilt,
  Zoom,
  Exposure,
  Iris,
  Focus,
  Other,
};

struct ControlKind {
  KnownControl known = KnownControl::Other;
  uint128 number = 0;  // the control number of Other
  bool operator==(const ControlKind&) const = default;
};

struct ControlFlags {
  bool automatic = false;
  bool manual = false;
  bool continuous = false;
  bool read_only = false;
  bool write_only = false;
  bool volatile_value = false;
  bool disabled = false;
  bool operator==(const ControlFlags&) const = default;
};

struct IntegerValue {
  std::int64_t value = 0, default_value = 0, step = 0;
};
struct IntegerRange {
  std::int64_t minimum = 0, maximum = 0, value = 0, step = 0, default_value = 0;
};
struct FloatValue {
  std::optional<double> value, default_value;
  double step = 0;
};
struct FloatRange {
  double minimum = 0, maximum = 0, value = 0, step = 0, default_value = 0;
};
struct BooleanValue {
  bool value = false, default_value = false;
};
struct EnumerationValue {
  std::int64_t value = 0;
  std::vector<std::int64_t> possible;
  std::int64_t default_value = 0;
};
struct UnsupportedValue {};
using ControlValue =
    std::variant<IntegerValue, IntegerRange, FloatValue, FloatRange, BooleanValue, EnumerationValue, UnsupportedValue>;

struct FacilityControl {
  ControlKind kind;
  std::string name;
  ControlValue value;
  ControlFlags flags;
};

// A value to write: integers and enumerations as whole numbers.
using ControlSetting = std::variant<std::int64_t, double, bool>;

ControlKind control_kind_of_cid(std::uint32_t cid);
// None for Other numbers beyond any V4L2 control id.
std::optional<std::uint32_t> cid_of_control_kind(const ControlKind& kind);

// A driver's fixed-size text: up to the first NUL or the array's end, made
// valid UTF-8.
std::string driver_text(std::span<const std::uint8_t> bytes);

// --- Devices ---------------------------------------------------------------

// The /dev/video<N> capture devices with streaming, in ascending N. Nodes that
// cannot be opened or queried are left out.
std::expected<std::vector<V4l2DeviceInfo>, std::string> list_capture_devices(V4l2Io& io);

// An open video node, closed when released.
class V4l2Node {
 public:
  V4l2Node(V4l2Io& io, int fd, V4l2DeviceInfo info) : io_(&io), fd_(fd), info_(std::move(info)) {}
  V4l2Node(V4l2Node&& other) noexcept;
  V4l2Node& operator=(V4l2Node&&) = delete;
  ~V4l2Node();

  V4l2Io& io() const { return *io_; }
  int fd() const { return fd_; }
  const V4l2DeviceInfo& info() const { return info_; }
  void describe(V4l2DeviceInfo info) { info_ = std::move(info); }

 private:
  V4l2Io* io_;
  int fd_;
  V4l2DeviceInfo info_;
};

// Opens a node only when it is a /dev/video<N> character device (symbolic
// links of a text index followed), checked before and after the open, and a
// video capture device with streaming. The error is the cause.
std::expected<V4l2Node, std::string> open_capture_node(V4l2Io& io, const CameraIndex& index);

// Every size of every known pixel format, in the device's order.
std::expected<std::vector<RawFormat>, std::string> read_raw_formats(V4l2Node& node);

// Asks for exactly this mode and answers the one the driver took. A device
// held by another program answers "Already in use".
std::expected<NegotiatedMode, std::string> set_exact_mode(V4l2Node& node, std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t fps, FrameFormat format);

// Every control, control classes left out.
std::expected<std::vector<FacilityControl>, std::string> read_controls(V4l2Node& node);
std::expected<FacilityControl, std::string> read_control(V4l2Node& node, std::uint32_t cid);
std::expected<void, std::string> write_control(V4l2Node& node, std::uint32_t cid, const ControlSetting& setting);

// A frame's bytes from one dequeued buffer: the JPEG as sent, or packed rows
// (NV12: the Y plane, then the UV plane). None when the rows do not fit.
std::optional<std::vector<std::uint8_t>> frame_bytes_from_buffer(FrameFormat format,
                                                                std::span<const std::uint8_t> used,
                                                                std::uint32_t width, std::uint32_t height,
                                                                std::uint32_t bytes_per_line);

// The memory-mapped stream of one node in its negotiated mode. Released:
// stream off, buffers unmapped, node closed, whatever fails on the way.
class V4l2Capture {
 public:
  // Maps a few buffers, queues them and starts the stream.
  static std::expected<std::unique_ptr<V4l2Capture>, std::string> start(V4l2Node node);
  ~V4l2Capture();
  V4l2Capture(const V4l2Capture&) = delete;
  V4l2Capture& operator=(const V4l2Capture&) = delete;

  // The next complete frame within `wait`, none when no frame came, or the
  // failure of a read.
  std::expected<std::optional<RawFrame>, std::string> next_frame(std::chrono::milliseconds wait);

  V4l2Node& node() { return node_; }

 private:
  struct Buffer {
    void* address = nullptr;
    std::size_t length = 0;
  };
  explicit V4l2Capture(V4l2Node node) : node_(std::move(node)) {}
  std::expected<void, std::string> requeue(std::uint32_t index);

  V4l2Node node_;
  std::vector<Buffer> buffers_;
  bool streaming_ = false;
  std::optional<FrameFormat> format_;
  std::uint32_t pixel_format_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t bytes_per_line_ = 0;
};

// The number of mmap buffers asked for.
inline constexpr std::uint32_t capture_buffer_count = 3;

}  // namespace orvanel::camera_device
