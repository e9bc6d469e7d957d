/*
 * Speaks the V4L2 ioctl protocol for capture devices: finding and opening nodes, listing formats,
 * setting a mode, reading and writing controls, and streaming frames. System calls go through
 * V4l2Io, and errors come back as text. A V4l2Node owns an open descriptor; set_exact_mode
 * configures it, and V4l2Capture::start then takes it over, maps the driver's buffers and starts
 * the stream. Each buffer travels in a circle: queued to the driver, filled, dequeued, copied out
 * and queued again. The mode has to be set before start, which reads the format in force and keeps
 * it for unpacking the buffers.
 */
#include "orvanel/camera_device/v4l2_camera_bindings.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

#include "orvanel/camera_device/frame_layout.hpp"
#include "orvanel/json/text.hpp"

namespace orvanel::camera_device {
namespace {

// O_NONBLOCK makes VIDIOC_DQBUF return EAGAIN instead of sleeping when no buffer is ready, which
// next_frame needs to keep its deadline.
constexpr int node_open_flags = O_RDWR | O_NONBLOCK | O_CLOEXEC;
constexpr std::string_view video_node_prefix = "/dev/video";
// A menu larger than this is not a menu a camera offers.
constexpr std::int64_t max_menu_entries = 1024;

std::string errno_text(int error) { return std::system_category().message(error); }

// The N of "video<N>" (digits only), or none.
std::optional<std::uint32_t> video_node_number(std::string_view name) {
  constexpr std::string_view prefix = "video";
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;  // "video01" is not /dev/video1
  std::uint32_t n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

template <std::size_t N>
std::string text_of(const __u8 (&bytes)[N]) {
  // The array size comes from the type, so a field that fills all its bytes without a terminating
  // zero is not read past its end.
  return driver_text(std::span<const std::uint8_t>(bytes, N));
}

// The capabilities of this node (not of the whole device).
std::uint32_t node_caps(const v4l2_capability& cap) {
  // device_caps is valid only when the flag is set. A webcam's metadata node can show video
  // capture in capabilities, which covers the whole device, but not in device_caps.
  return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
}

bool is_streaming_capture(const v4l2_capability& cap) {
  const std::uint32_t caps = node_caps(cap);
  return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_STREAMING) != 0;
}

std::string description_of(const v4l2_capability& cap) {
  const std::string driver = text_of(cap.driver);
  const std::string bus = text_of(cap.bus_info);
  return bus.empty() ? driver : driver + ", " + bus;
}

// Clamped because RawFormat holds signed sizes: a plain cast could turn a huge size negative, and
// camera_format_list would make it 0.
std::int32_t saturate_i32(std::uint32_t v) {
  return v > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
             ? std::numeric_limits<std::int32_t>::max()
             : static_cast<std::int32_t>(v);
}

std::optional<double> rate_of(const v4l2_fract& interval) {
  // V4L2 gives the time per frame, so the rate is its inverse: 1/30 s gives 30.0 and 1001/30000 s
  // gives about 29.97. A zero numerator has no finite rate.
  if (interval.numerator == 0) return std::nullopt;
  return static_cast<double>(interval.denominator) / static_cast<double>(interval.numerator);
}

// The fourcc is kept beside the format because MJPG and JPEG share one FrameFormat, while the
// driver must be asked with the exact code it listed.
struct ListedFormat {
  std::uint32_t fourcc;
  FrameFormat format;
};

std::expected<std::vector<ListedFormat>, std::string> listed_formats(V4l2Node& node) {
  std::vector<ListedFormat> formats;
  for (std::uint32_t index = 0;; ++index) {
    v4l2_fmtdesc desc{};
    desc.index = index;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const auto got = node.io().ioctl(node.fd(), VIDIOC_ENUM_FMT, &desc);
    if (!got) {
      // EINVAL is how the driver says that the index is past the last entry; other errors fail the
      // listing.
      if (got.error() == EINVAL) break;
      return std::unexpected(errno_text(got.error()));
    }
    // Formats this system cannot decode (H.264, UYVY, ...) are skipped.
    if (const auto format = frame_format_of_fourcc(desc.pixelformat)) formats.push_back({desc.pixelformat, *format});
  }
  return formats;
}

std::expected<std::vector<double>, std::string> frame_rates(V4l2Node& node, std::uint32_t fourcc, std::uint32_t width,
                                                            std::uint32_t height) {
  std::vector<double> rates;
  for (std::uint32_t index = 0;; ++index) {
    v4l2_frmivalenum interval{};
    interval.index = index;
    interval.pixel_format = fourcc;
    interval.width = width;
    interval.height = height;
    const auto got = node.io().ioctl(node.fd(), VIDIOC_ENUM_FRAMEINTERVALS, &interval);
    if (!got) {
      if (got.error() == EINVAL) break;
      return std::unexpected(errno_text(got.error()));
    }
    if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      if (const auto rate = rate_of(interval.discrete)) rates.push_back(*rate);
      continue;
    }
    // Stepwise or continuous: the rates of both ends (the shortest interval
    // is the highest rate).
    if (const auto rate = rate_of(interval.stepwise.min)) rates.push_back(*rate);
    // An interval range from 1/60 s to 1/5 s yields 60.0 and 5.0; the rates between them are not
    // listed.
    if (const auto rate = rate_of(interval.stepwise.max)) rates.push_back(*rate);
    // A range is described completely by its first entry, so there is no next index to ask for.
    break;
  }
  return rates;
}

// Adds one RawFormat per size of this format. On failure out may already hold some of them;
// read_raw_formats then drops the whole list.
std::expected<void, std::string> append_sizes(V4l2Node& node, const ListedFormat& listed, std::vector<RawFormat>& out) {
  for (std::uint32_t index = 0;; ++index) {
    v4l2_frmsizeenum size{};
    size.index = index;
    size.pixel_format = listed.fourcc;
    const auto got = node.io().ioctl(node.fd(), VIDIOC_ENUM_FRAMESIZES, &size);
    if (!got) {
      if (got.error() == EINVAL) return {};
      return std::unexpected(errno_text(got.error()));
    }
    // A stepwise or continuous range stands for its largest size.
    const bool discrete = size.type == V4L2_FRMSIZE_TYPE_DISCRETE;
    const std::uint32_t width = discrete ? size.discrete.width : size.stepwise.max_width;
    const std::uint32_t height = discrete ? size.discrete.height : size.stepwise.max_height;
    auto rates = frame_rates(node, listed.fourcc, width, height);
    if (!rates) return std::unexpected(std::move(rates.error()));
    out.push_back(RawFormat{saturate_i32(width), saturate_i32(height), std::move(*rates), listed.format});
    if (!discrete) return {};
  }
}

ControlFlags flags_of(std::uint32_t v4l2_flags) {
  ControlFlags flags;
  flags.disabled = (v4l2_flags & V4L2_CTRL_FLAG_DISABLED) != 0;
  // A control grabbed by a running stream cannot be changed now.
  flags.read_only = (v4l2_flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_GRABBED)) != 0;
  flags.write_only = (v4l2_flags & V4L2_CTRL_FLAG_WRITE_ONLY) != 0;
  flags.volatile_value = (v4l2_flags & V4L2_CTRL_FLAG_VOLATILE) != 0;
  // Inactive: another control (its automatic mode) decides the value.
  flags.automatic = (v4l2_flags & V4L2_CTRL_FLAG_INACTIVE) != 0;
  return flags;
}

std::expected<FacilityControl, std::string> control_of(V4l2Node& node, const v4l2_queryctrl& query) {
  FacilityControl control;
  control.kind = control_kind_of_cid(query.id);
  control.name = text_of(query.name);
  control.flags = flags_of(query.flags);
  const bool readable_type = query.type == V4L2_CTRL_TYPE_INTEGER || query.type == V4L2_CTRL_TYPE_BOOLEAN ||
                             query.type == V4L2_CTRL_TYPE_MENU || query.type == V4L2_CTRL_TYPE_INTEGER_MENU;
  // Buttons, strings, 64-bit integers and other types stay in the list with their name and flags,
  // but without a value.
  if (!readable_type) {
    control.value = UnsupportedValue{};
    return control;
  }
  // A write-only control cannot be read, so its default stands in for the current value.
  std::int64_t value = query.default_value;
  if (!control.flags.write_only) {
    v4l2_control current{};
    current.id = query.id;
    const auto got = node.io().ioctl(node.fd(), VIDIOC_G_CTRL, &current);
    if (!got) return std::unexpected(errno_text(got.error()));
    value = current.value;
  }
  switch (query.type) {
    case V4L2_CTRL_TYPE_INTEGER:
      control.value = IntegerRange{query.minimum, query.maximum, value, query.step, query.default_value};
      break;
    case V4L2_CTRL_TYPE_BOOLEAN:
      control.value = BooleanValue{value != 0, query.default_value != 0};
      break;
    default: {
      EnumerationValue menu{value, {}, query.default_value};
      // Counted in 64 bits so that neither the sum nor the step past the last index can overflow
      // when the driver reports limits near the 32-bit maximum.
      const std::int64_t last = std::min<std::int64_t>(query.maximum, std::int64_t{query.minimum} + max_menu_entries);
      for (std::int64_t index = query.minimum; index <= last; ++index) {
        v4l2_querymenu item{};
        item.id = query.id;
        item.index = static_cast<std::uint32_t>(index);
        // Menus may have gaps, and a failed query marks one: with limits 0 to 3 and only 1 and 3
        // accepted, possible becomes {1, 3}.
        if (node.io().ioctl(node.fd(), VIDIOC_QUERYMENU, &item)) menu.possible.push_back(index);
      }
      control.value = std::move(menu);
      break;
    }
  }
  return control;
}

}  // namespace

std::string_view frame_format_name(FrameFormat format) {
  switch (format) {
    case FrameFormat::Mjpeg:
      return "MJPEG";
    case FrameFormat::Yuyv:
      return "YUYV";
    case FrameFormat::Nv12:
      return "NV12";
    case FrameFormat::Gray:
      return "GRAY";
    case FrameFormat::RawRgb:
      return "RAWRGB";
    case FrameFormat::RawBgr:
      return "RAWBGR";
  }
  return "MJPEG";
}

std::expected<FrameFormat, std::string> parse_frame_format(std::string_view name) {
  // Compares with the names from frame_format_name, so the match is exact and case-sensitive; a
  // new format has to be added to this list to be accepted.
  for (const FrameFormat format : {FrameFormat::Mjpeg, FrameFormat::Yuyv, FrameFormat::Nv12, FrameFormat::Gray,
                                   FrameFormat::RawRgb, FrameFormat::RawBgr}) {
    if (frame_format_name(format) == name) return format;
  }
  return std::unexpected("expected one of MJPEG, YUYV, NV12, GRAY, RAWRGB, RAWBGR. No match for " + std::string(name));
}

// Two codes lead to Mjpeg, so a FrameFormat alone does not tell the code; set_exact_mode searches
// the device's own list for it.
std::optional<FrameFormat> frame_format_of_fourcc(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
      return FrameFormat::Mjpeg;
    case V4L2_PIX_FMT_YUYV:
      return FrameFormat::Yuyv;
    case V4L2_PIX_FMT_NV12:
      return FrameFormat::Nv12;
    case V4L2_PIX_FMT_GREY:
      return FrameFormat::Gray;
    case V4L2_PIX_FMT_RGB24:
      return FrameFormat::RawRgb;
    case V4L2_PIX_FMT_BGR24:
      return FrameFormat::RawBgr;
    default:
      return std::nullopt;
  }
}

std::string fourcc_text(std::uint32_t fourcc) {
  std::string text(4, '?');
  for (int i = 0; i < 4; ++i) {
    // A fourcc stores its first character in the lowest byte: 0x56595559 gives the bytes 59, 55,
    // 59, 56 in hex, which is "YUYV".
    const auto c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    if (c >= 0x20 && c < 0x7F) text[static_cast<std::size_t>(i)] = c;
  }
  return text;
}

ControlKind control_kind_of_cid(std::uint32_t cid) {
  switch (cid) {
    case V4L2_CID_BRIGHTNESS:
      return {KnownControl::Brightness};
    case V4L2_CID_CONTRAST:
      return {KnownControl::Contrast};
    case V4L2_CID_HUE:
      return {KnownControl::Hue};
    case V4L2_CID_SATURATION:
      return {KnownControl::Saturation};
    case V4L2_CID_SHARPNESS:
      return {KnownControl::Sharpness};
    case V4L2_CID_GAMMA:
      return {KnownControl::Gamma};
    case V4L2_CID_WHITE_BALANCE_TEMPERATURE:
      return {KnownControl::WhiteBalance};
    case V4L2_CID_BACKLIGHT_COMPENSATION:
      return {KnownControl::BacklightCompensation};
    case V4L2_CID_GAIN:
      return {KnownControl::Gain};
    case V4L2_CID_PAN_ABSOLUTE:
      return {KnownControl::Pan};
    case V4L2_CID_TILT_ABSOLUTE:
      return {KnownControl::Tilt};
    case V4L2_CID_ZOOM_ABSOLUTE:
      return {KnownControl::Zoom};
    case V4L2_CID_EXPOSURE_ABSOLUTE:
      return {KnownControl::Exposure};
    case V4L2_CID_IRIS_ABSOLUTE:
      return {KnownControl::Iris};
    case V4L2_CID_FOCUS_ABSOLUTE:
      return {KnownControl::Focus};
    default:
      return {KnownControl::Other, cid};
  }
}

std::optional<std::uint32_t> cid_of_control_kind(const ControlKind& kind) {
  // Indexed by the value of KnownControl, so the order here must follow the order of its
  // enumerators; a mismatch would silently address another control.
  static constexpr std::uint32_t known[] = {
      V4L2_CID_BRIGHTNESS,    V4L2_CID_CONTRAST,      V4L2_CID_HUE,
      V4L2_CID_SATURATION,    V4L2_CID_SHARPNESS,     V4L2_CID_GAMMA,
      V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_BACKLIGHT_COMPENSATION, V4L2_CID_GAIN,
      V4L2_CID_PAN_ABSOLUTE,  V4L2_CID_TILT_ABSOLUTE, V4L2_CID_ZOOM_ABSOLUTE,
      V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_IRIS_ABSOLUTE, V4L2_CID_FOCUS_ABSOLUTE};
  if (kind.known != KnownControl::Other) return known[static_cast<std::size_t>(kind.known)];
  if (kind.number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(kind.number);
}

std::string driver_text(std::span<const std::uint8_t> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return json::lossy_utf8(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(end - bytes.begin())));
}

// A node that vanishes, refuses to open or is no capture device is skipped, so one bad node does
// not hide the others. Only a failure to read /dev is an error.
std::expected<std::vector<V4l2DeviceInfo>, std::string> list_capture_devices(V4l2Io& io) {
  auto names = io.list_dev();
  if (!names) return std::unexpected(errno_text(names.error()));
  std::vector<std::uint32_t> numbers;
  for (const std::string& name : *names) {
    if (const auto n = video_node_number(name)) numbers.push_back(*n);
  }
  // Directory order is arbitrary. Sorting numbers, not names, puts video2 before video10.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<V4l2DeviceInfo> devices;
  for (const std::uint32_t n : numbers) {
    const std::string path = std::string(video_node_prefix) + std::to_string(n);
    const auto node = io.lstat(path);
    if (!node || node->type != NodeType::CharacterDevice) continue;
    const auto fd = io.open(path, node_open_flags);
    if (!fd) continue;
    v4l2_capability cap{};
    // Only success or failure is kept, so that the descriptor can be closed in one place before
    // the result is judged.
    const bool queried = io.ioctl(*fd, VIDIOC_QUERYCAP, &cap).has_value();
    (void)io.close(*fd);
    if (!queried || !is_streaming_capture(cap)) continue;
    devices.push_back(V4l2DeviceInfo{n, text_of(cap.card), description_of(cap)});
  }
  return devices;
}

// The source gives up its descriptor and holds -1, so its destructor closes nothing and the
// descriptor is closed once.
V4l2Node::V4l2Node(V4l2Node&& other) noexcept
    : io_(other.io_), fd_(std::exchange(other.fd_, -1)), info_(std::move(other.info_)) {}

V4l2Node::~V4l2Node() {
  if (fd_ >= 0) (void)io_->close(fd_);
}

// Opens a node and checks step by step that it is a streaming capture device. A number is turned
// into a path directly; a name is resolved through its links first and must end at a /dev/video
// node.
std::expected<V4l2Node, std::string> open_capture_node(V4l2Io& io, const CameraIndex& index) {
  std::string path;
  if (const auto* number = std::get_if<std::uint32_t>(&index)) {
    path = std::string(video_node_prefix) + std::to_string(*number);
  } else {
    const std::string& named = std::get<std::string>(index);
    if (named.empty()) return std::unexpected(std::string("an empty path names no camera"));
    auto resolved = io.resolve(named);
    if (!resolved) return std::unexpected(named + ": " + errno_text(resolved.error()));
    path = std::move(*resolved);
    // Drops the five characters of "/dev/"; min keeps substr from throwing on a shorter path.
    // "/dev/video2" leaves "video2", while "/dev/snd/video0" leaves "snd/video0" and is refused.
    const std::string_view rest = std::string_view(path).substr(std::min(path.size(), std::size_t{5}));
    if (!path.starts_with("/dev/") || !video_node_number(rest)) {
      return std::unexpected(named + " is not a /dev/video device node");
    }
  }
  const auto before = io.lstat(path);
  if (!before) return std::unexpected(path + ": " + errno_text(before.error()));
  if (before->type != NodeType::CharacterDevice) return std::unexpected(path + " is not a character device");
  auto fd = io.open(path, node_open_flags);
  if (!fd) {
    if (fd.error() == EBUSY) return std::unexpected(std::string("Already in use"));
    return std::unexpected(path + ": " + errno_text(fd.error()));
  }
  // From here on node owns the descriptor, so each failing return below closes it.
  V4l2Node node(io, *fd, V4l2DeviceInfo{index, {}, {}});
  const auto after = io.fstat(*fd);
  // The path may lead to something else by the time it is opened. The device number of the open
  // descriptor must equal the one lstat saw; otherwise a different device was opened.
  if (!after || after->type != NodeType::CharacterDevice || after->device_number != before->device_number) {
    return std::unexpected(path + " changed while it was opened");
  }
  v4l2_capability cap{};
  if (const auto queried = io.ioctl(*fd, VIDIOC_QUERYCAP, &cap); !queried) {
    return std::unexpected(path + " is not a V4L2 device: " + errno_text(queried.error()));
  }
  if (!is_streaming_capture(cap)) return std::unexpected(path + " is not a video capture device with streaming");
  node.describe(V4l2DeviceInfo{index, text_of(cap.card), description_of(cap)});
  return node;
}

std::expected<std::vector<RawFormat>, std::string> read_raw_formats(V4l2Node& node) {
  auto formats = listed_formats(node);
  if (!formats) return std::unexpected(std::move(formats.error()));
  std::vector<RawFormat> raw;
  for (const ListedFormat& listed : *formats) {
    if (auto appended = append_sizes(node, listed, raw); !appended) return std::unexpected(std::move(appended.error()));
  }
  return raw;
}

// Asks for a mode and returns what the driver actually took, which may differ;
// ensure_negotiated_format_matches_request is the judge of that. The rate must not be 0.
std::expected<NegotiatedMode, std::string> set_exact_mode(V4l2Node& node, std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t fps, FrameFormat format) {
  auto formats = listed_formats(node);
  if (!formats) return std::unexpected(std::move(formats.error()));
  std::optional<std::uint32_t> fourcc;
  for (const ListedFormat& listed : *formats) {
    if (listed.format != format) continue;
    // Motion JPEG: MJPG before JPEG.
    if (!fourcc || listed.fourcc == V4L2_PIX_FMT_MJPEG) fourcc = listed.fourcc;
  }
  if (!fourcc) return std::unexpected("the camera offers no " + std::string(frame_format_name(format)) + " format");
  const auto failed = [](int error) {
    return std::unexpected(error == EBUSY ? std::string("Already in use") : errno_text(error));
  };

  v4l2_format wanted{};
  wanted.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  wanted.fmt.pix.width = width;
  wanted.fmt.pix.height = height;
  wanted.fmt.pix.pixelformat = *fourcc;
  wanted.fmt.pix.field = V4L2_FIELD_ANY;
  // VIDIOC_S_FMT may succeed with a changed size or format instead of failing, so its success does
  // not prove the mode; the format is read back below.
  if (const auto set = node.io().ioctl(node.fd(), VIDIOC_S_FMT, &wanted); !set) return failed(set.error());

  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  const bool has_parm = node.io().ioctl(node.fd(), VIDIOC_G_PARM, &parm).has_value();
  // Setting the rate is optional: a driver without VIDIOC_G_PARM or without V4L2_CAP_TIMEPERFRAME
  // keeps its own rate.
  if (has_parm && (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) != 0) {
    v4l2_streamparm rate{};
    rate.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    rate.parm.capture.timeperframe = v4l2_fract{1, fps};
    if (const auto set = node.io().ioctl(node.fd(), VIDIOC_S_PARM, &rate); !set) return failed(set.error());
  }

  // Read only after the rate is set, so the result describes the device as start will find it.
  v4l2_format got{};
  got.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (const auto read = node.io().ioctl(node.fd(), VIDIOC_G_FMT, &got); !read) return failed(read.error());
  NegotiatedMode mode;
  mode.width = got.fmt.pix.width;
  mode.height = got.fmt.pix.height;
  const auto negotiated_format = frame_format_of_fourcc(got.fmt.pix.pixelformat);
  mode.source_format =
      negotiated_format ? std::string(frame_format_name(*negotiated_format)) : fourcc_text(got.fmt.pix.pixelformat);
  v4l2_streamparm now{};
  now.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // A driver that reports no interval negotiates 0 fps; whole frames per
  // second, truncated (29.97 is 29).
  if (node.io().ioctl(node.fd(), VIDIOC_G_PARM, &now) && now.parm.capture.timeperframe.numerator != 0) {
    mode.fps = now.parm.capture.timeperframe.denominator / now.parm.capture.timeperframe.numerator;
  }
  return mode;
}

// Walks the controls with V4L2_CTRL_FLAG_NEXT_CTRL: the driver answers with the next control above
// the given ID, so gaps between IDs cost nothing, and EINVAL ends the walk.
std::expected<std::vector<FacilityControl>, std::string> read_controls(V4l2Node& node) {
  std::vector<FacilityControl> controls;
  std::uint32_t next = V4L2_CTRL_FLAG_NEXT_CTRL;
  std::optional<std::uint32_t> previous;
  for (;;) {
    v4l2_queryctrl query{};
    query.id = next;
    const auto got = node.io().ioctl(node.fd(), VIDIOC_QUERYCTRL, &query);
    if (!got) {
      if (got.error() == EINVAL) break;
      return std::unexpected(errno_text(got.error()));
    }
    const std::uint32_t id = query.id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
    if (previous && id <= *previous) break;  // a driver that does not move on
    previous = id;
    next = id | V4L2_CTRL_FLAG_NEXT_CTRL;
    // A class entry is a heading, not a control. It is skipped only after next has moved past it,
    // so the walk goes on behind it.
    if (query.type == V4L2_CTRL_TYPE_CTRL_CLASS) continue;
    auto control = control_of(node, query);
    if (!control) return std::unexpected(std::move(control.error()));
    controls.push_back(std::move(*control));
  }
  return controls;
}

std::expected<FacilityControl, std::string> read_control(V4l2Node& node, std::uint32_t cid) {
  v4l2_queryctrl query{};
  query.id = cid;
  if (const auto got = node.io().ioctl(node.fd(), VIDIOC_QUERYCTRL, &query); !got) {
    return std::unexpected(got.error() == EINVAL ? std::string("the camera has no such control")
                                                 : errno_text(got.error()));
  }
  return control_of(node, query);
}

std::expected<void, std::string> write_control(V4l2Node& node, std::uint32_t cid, const ControlSetting& setting) {
  v4l2_control control{};
  control.id = cid;
  if (const auto* whole = std::get_if<std::int64_t>(&setting)) {
    // The value field of v4l2_control is 32 bits wide; a number outside that range is refused
    // because a cast would write another value.
    if (*whole < std::numeric_limits<std::int32_t>::min() || *whole > std::numeric_limits<std::int32_t>::max()) {
      return std::unexpected(std::string("the value does not fit a V4L2 control"));
    }
    control.value = static_cast<std::int32_t>(*whole);
  } else if (const auto* flag = std::get_if<bool>(&setting)) {
    control.value = *flag ? 1 : 0;
  } else {
    return std::unexpected(std::string("V4L2 controls take whole numbers"));
  }
  if (const auto set = node.io().ioctl(node.fd(), VIDIOC_S_CTRL, &control); !set) {
    return std::unexpected(errno_text(set.error()));
  }
  return {};
}

// Returns the picture without row padding, or nothing when the buffer is too short for an
// uncompressed format. The result is a copy, so the buffer may go back to the driver afterwards.
std::optional<std::vector<std::uint8_t>> frame_bytes_from_buffer(FrameFormat format,
                                                                std::span<const std::uint8_t> used,
                                                                std::uint32_t width, std::uint32_t height,
                                                                std::uint32_t bytes_per_line) {
  std::size_t pixel_bytes = 0;
  switch (format) {
    case FrameFormat::Mjpeg:
      return std::vector<std::uint8_t>(used.begin(), used.end());
    case FrameFormat::Nv12:
    case FrameFormat::Gray:
      pixel_bytes = 1;
      break;
    case FrameFormat::Yuyv:
      pixel_bytes = 2;
      break;
    case FrameFormat::RawRgb:
    case FrameFormat::RawBgr:
      pixel_bytes = 3;
      break;
  }
  const std::size_t row_length = std::size_t{width} * pixel_bytes;
  // A driver that reports 0 bytes per line is taken to have no padding.
  const std::size_t stride = bytes_per_line == 0 ? row_length : bytes_per_line;
  auto rows = frame_layout::packed_rows(used, row_length, stride, height);
  if (!rows || format != FrameFormat::Nv12) return rows;
  // NV12: the interleaved UV plane starts after the H rows of the Y plane.
  const std::size_t uv_offset = stride * height;
  if (uv_offset > used.size()) return std::nullopt;
  // Each UV row is as long as a Y row, with half as many rows. 640x480 at stride 704 puts UV at
  // 704 * 480 = 337920, and the result holds 640 * 480 + 640 * 240 = 460800 bytes.
  auto uv = frame_layout::packed_rows(used.subspan(uv_offset), row_length, stride, height / 2);
  if (!uv) return std::nullopt;
  rows->insert(rows->end(), uv->begin(), uv->end());
  return rows;
}

std::expected<std::unique_ptr<V4l2Capture>, std::string> V4l2Capture::start(V4l2Node node) {
  // Created first so that a failing return below runs the destructor, which unmaps the buffers
  // mapped so far and lets the node close.
  std::unique_ptr<V4l2Capture> capture(new V4l2Capture(std::move(node)));
  V4l2Node& n = capture->node_;
  V4l2Io& io = n.io();
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (const auto got = io.ioctl(n.fd(), VIDIOC_G_FMT, &format); !got) return std::unexpected(errno_text(got.error()));
  // A format this system cannot decode still streams, so that the caller
  // can report the mode the driver chose; its frames are refused.
  capture->format_ = frame_format_of_fourcc(format.fmt.pix.pixelformat);
  capture->pixel_format_ = format.fmt.pix.pixelformat;
  capture->width_ = format.fmt.pix.width;
  capture->height_ = format.fmt.pix.height;
  capture->bytes_per_line_ = format.fmt.pix.bytesperline;

  v4l2_requestbuffers request{};
  request.count = capture_buffer_count;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (const auto got = io.ioctl(n.fd(), VIDIOC_REQBUFS, &request); !got) {
    return std::unexpected(errno_text(got.error()));
  }
  // The driver may change the count it was asked for. With at least two, one can fill while
  // another is being copied; the loop uses the granted count.
  if (request.count < 2) return std::unexpected("the driver gave " + std::to_string(request.count) + " buffers");
  for (std::uint32_t index = 0; index < request.count; ++index) {
    v4l2_buffer buffer{};
    buffer.index = index;
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (const auto got = io.ioctl(n.fd(), VIDIOC_QUERYBUF, &buffer); !got) {
      return std::unexpected(errno_text(got.error()));
    }
    auto mapped = io.mmap(buffer.length, n.fd(), buffer.m.offset);
    if (!mapped) return std::unexpected(errno_text(mapped.error()));
    // Recorded before it is queued, so the destructor unmaps it even if queueing fails. Its
    // position equals the driver's index, which next_frame relies on.
    capture->buffers_.push_back(Buffer{*mapped, buffer.length});
    if (auto queued = capture->requeue(index); !queued) return std::unexpected(std::move(queued.error()));
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (const auto got = io.ioctl(n.fd(), VIDIOC_STREAMON, &type); !got) return std::unexpected(errno_text(got.error()));
  // Set only after VIDIOC_STREAMON succeeded, so the destructor stops only a stream that was
  // started.
  capture->streaming_ = true;
  return capture;
}

V4l2Capture::~V4l2Capture() {
  V4l2Io& io = node_.io();
  // The order matters: the driver may write into queued buffers until the stream is off, so
  // unmapping comes after it, and the descriptor closes last when node_ is destroyed.
  if (streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    (void)io.ioctl(node_.fd(), VIDIOC_STREAMOFF, &type);
  }
  for (const Buffer& buffer : buffers_) (void)io.munmap(buffer.address, buffer.length);
  // The node closes itself.
}

// Hands a buffer to the driver, both for the first filling in start and after a dequeue in
// next_frame; its memory must not be read until it is dequeued again.
std::expected<void, std::string> V4l2Capture::requeue(std::uint32_t index) {
  v4l2_buffer buffer{};
  buffer.index = index;
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  if (const auto got = node_.io().ioctl(node_.fd(), VIDIOC_QBUF, &buffer); !got) {
    return std::unexpected(errno_text(got.error()));
  }
  return {};
}

// Waits for the next usable frame within one deadline for all attempts, so interruptions and
// damaged buffers do not restart the wait. An empty result means that the time ran out, and a wait
// of 0 or less gives it at once.
std::expected<std::optional<RawFrame>, std::string> V4l2Capture::next_frame(std::chrono::milliseconds wait) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + wait;
  V4l2Io& io = node_.io();
  for (;;) {
    // Rounded up, so 0.4 ms left polls for 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return std::optional<RawFrame>{};
    const auto events = io.poll(node_.fd(), POLLIN, static_cast<int>(left.count()));
    if (!events) {
      if (events.error() == EINTR) continue;
      return std::unexpected(errno_text(events.error()));
    }
    if (*events == 0) return std::optional<RawFrame>{};
    if ((*events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      return std::unexpected(std::string("the device reported an error while waiting for a frame"));
    }
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    IoResult<void> dequeued = io.ioctl(node_.fd(), VIDIOC_DQBUF, &buffer);
    while (!dequeued && dequeued.error() == EINTR) dequeued = io.ioctl(node_.fd(), VIDIOC_DQBUF, &buffer);
    if (!dequeued) {
      // poll reported an event but no buffer is ready; the loop waits again for the time left.
      if (dequeued.error() == EAGAIN) continue;
      return std::unexpected(errno_text(dequeued.error()));
    }
    if (buffer.index >= buffers_.size()) return std::unexpected(std::string("the driver returned an unknown buffer"));
    // The buffer goes back even though the frame is refused, so the driver does not run out of
    // buffers.
    if (!format_) {
      (void)requeue(buffer.index);
      return std::unexpected("unsupported pixel format " + fourcc_text(pixel_format_));
    }
    std::optional<std::vector<std::uint8_t>> bytes;
    if ((buffer.flags & V4L2_BUF_FLAG_ERROR) == 0 && buffer.bytesused != 0) {
      const Buffer& mapped = buffers_[buffer.index];
      // The driver's byte count is capped at the mapped length, so the copy stays inside the
      // mapping.
      const std::size_t used = std::min<std::size_t>(buffer.bytesused, mapped.length);
      bytes = frame_bytes_from_buffer(*format_, std::span(static_cast<const std::uint8_t*>(mapped.address), used),
                                      width_, height_, bytes_per_line_);
    }
    // Queued only now, after the bytes were copied: from here on the driver may overwrite the
    // buffer.
    if (auto queued = requeue(buffer.index); !queued) return std::unexpected(std::move(queued.error()));
    // A damaged, empty or short buffer is dropped; the next one may be whole.
    if (bytes) return std::optional<RawFrame>{RawFrame{std::move(*bytes), width_, height_, *format_}};
  }
}

}  // namespace orvanel::camera_device
