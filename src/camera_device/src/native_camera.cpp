/*
 * Offers V4L2 cameras to the rest of the program: it lists devices, lists the modes of one device,
 * and opens a stream in exactly the requested mode. A camera ID is text made from a CameraIndex
 * and decoded again before a node is opened, so listing and opening agree on it. Opening validates
 * the request, sets the mode, starts the capture and only then compares what the driver chose with
 * what was asked. The resulting stream owns the capture, pulls frames through it and the decoder,
 * and reaches the camera controls through the same node. Failures carry a short code and a
 * readable message.
 */
#include "orvanel/camera_device/native_camera.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "orvanel/camera_device/frame_decoding.hpp"
#include "orvanel/camera_device/unsigned_text.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/numeric.hpp"

namespace orvanel::camera_device {
namespace {

camera::CameraFailure failure(const char* code, std::string message) { return {code, std::move(message)}; }

// The largest finite rate above 0, truncated and saturated to whole frames
// per second; 0 without one.
std::uint32_t listed_rate(const std::vector<double>& rates) {
  double best = 0.0;
  for (const double rate : rates) {
    if (std::isfinite(rate) && rate > best) best = rate;
  }
  if (best < 1.0) return 0;
  // The range check comes before the cast because converting a double that does not fit in 32 bits
  // is undefined behaviour.
  if (best >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(best);
}

CameraDescriptor descriptor_of(const V4l2DeviceInfo& info) {
  return CameraDescriptor{encode_camera_index(info.index), info.name, info.description,
                          std::string(native_camera_backend)};
}

}  // namespace

// The prefix keeps the two kinds apart: number 2 becomes "index:2", while a path becomes "string:"
// followed by that path unchanged.
std::string encode_camera_index(const CameraIndex& index) {
  if (const auto* number = std::get_if<std::uint32_t>(&index)) return "index:" + std::to_string(*number);
  return "string:" + std::get<std::string>(index);
}

camera::CameraResult<CameraIndex> decode_camera_index(const std::string& camera_id) {
  constexpr std::string_view index_prefix = "index:";
  constexpr std::string_view string_prefix = "string:";
  if (camera_id.starts_with(index_prefix)) {
    auto number = parse_unsigned_decimal<std::uint32_t>(std::string_view(camera_id).substr(index_prefix.size()));
    if (!number) {
      return std::unexpected(failure("invalid_camera_id",
                                     fmt::format("Invalid numeric camera ID '{}': {}", camera_id, number.error())));
    }
    return CameraIndex{*number};
  }
  // The rest is taken as it stands, even when empty; open_capture_node is the one that refuses an
  // empty path.
  if (camera_id.starts_with(string_prefix)) return CameraIndex{camera_id.substr(string_prefix.size())};
  return std::unexpected(failure("invalid_camera_id", fmt::format("Unsupported camera ID '{}'.", camera_id)));
}

camera::CameraResult<void> ensure_negotiated_format_matches_request(const CameraRequest& request,
                                                                    const NegotiatedMode& negotiated) {
  // The rates are whole numbers on both sides: 30000/1001 is listed as 29 and read back as 29, so
  // a request for 29 matches and one for 30 does not. A driver that reports no interval gives 0,
  // which open has already excluded from requests.
  if (negotiated.width == request.width && negotiated.height == request.height && negotiated.fps == request.fps &&
      negotiated.source_format == request.source_format) {
    return {};
  }
  return std::unexpected(failure(
      "camera_format_mismatch",
      fmt::format("The camera negotiated {}x{}@{}FPS, {} Format instead of the requested {}×{} @ {} FPS {}.",
                  negotiated.width, negotiated.height, negotiated.fps, negotiated.source_format, request.width,
                  request.height, request.fps, request.source_format)));
}

// Keeps one entry per size, and the last RawFormat of that size decides: 640x480 YUYV at 30
// followed by 640x480 MJPEG at 60 leaves only the MJPEG entry.
std::vector<CameraFormatDescriptor> camera_format_list(const std::vector<RawFormat>& raw) {
  std::vector<CameraFormatDescriptor> entries;
  for (const RawFormat& format : raw) {
    // Clamping to 0 first keeps a negative size from turning into a huge unsigned one.
    const auto width = static_cast<std::uint32_t>(std::max(format.width, 0));
    const auto height = static_cast<std::uint32_t>(std::max(format.height, 0));
    const std::uint32_t rate = listed_rate(format.rates);
    const auto same_size = std::find_if(entries.begin(), entries.end(), [&](const CameraFormatDescriptor& e) {
      return e.width == width && e.height == height;
    });
    if (rate == 0) {
      // A later format of this size without a usable rate also takes back the entry recorded
      // before it.
      if (same_size != entries.end()) entries.erase(same_size);
      continue;
    }
    CameraFormatDescriptor entry{width, height, rate, std::string(frame_format_name(format.format))};
    if (same_size != entries.end()) {
      *same_size = std::move(entry);
    } else {
      entries.push_back(std::move(entry));
    }
  }
  numeric::stable_sort(entries.begin(), entries.end(), [](const CameraFormatDescriptor& a, const CameraFormatDescriptor& b) {
    // Widened to 64 bits before multiplying, since 65536 * 65536 would wrap to 0 in 32 bits.
    const std::uint64_t pa = std::uint64_t{a.width} * a.height;
    const std::uint64_t pb = std::uint64_t{b.width} * b.height;
    // Largest area first, then highest rate, then format name, so the driver's own order matters
    // only where all three are equal.
    if (pa != pb) return pa > pb;
    if (a.fps != b.fps) return a.fps > b.fps;
    return a.source_format < b.source_format;
  });
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  return entries;
}

NativeCameraProvider::NativeCameraProvider(std::shared_ptr<V4l2Io> io, NativeCameraOptions options)
    : io_(std::move(io)), options_(options) {}

bool NativeCameraProvider::access_granted() { return true; }

camera::CameraResult<void> NativeCameraProvider::request_access(std::function<void(bool)> completion) {
  // Nothing is asked of the user, so the completion runs before this call returns, on the caller's
  // thread.
  if (completion) completion(true);
  return {};
}

camera::CameraResult<std::vector<CameraDescriptor>> NativeCameraProvider::enumerate() {
  auto devices = list_capture_devices(*io_);
  if (!devices) {
    return std::unexpected(failure("camera_enumeration_failed",
                                   fmt::format("Unable to enumerate V4L2 cameras: {}", devices.error())));
  }
  // Finding no cameras is a success with an empty list; only a failure to list the devices is an
  // error.
  std::vector<CameraDescriptor> cameras;
  for (const V4l2DeviceInfo& info : *devices) cameras.push_back(descriptor_of(info));
  return cameras;
}

camera::CameraResult<std::vector<CameraFormatDescriptor>> NativeCameraProvider::formats(const std::string& camera_id) {
  auto index = decode_camera_index(camera_id);
  if (!index) return std::unexpected(std::move(index.error()));
  auto node = open_capture_node(*io_, *index);
  if (!node) {
    return std::unexpected(failure("camera_format_enumeration_failed",
                                   fmt::format("Unable to access the camera for format enumeration: {}", node.error())));
  }
  auto raw = read_raw_formats(*node);
  if (!raw) {
    return std::unexpected(failure("camera_format_enumeration_failed",
                                   fmt::format("Unable to enumerate supported camera formats: {}", raw.error())));
  }
  return camera_format_list(*raw);
}

camera::CameraResult<std::unique_ptr<camera::CameraStream>> NativeCameraProvider::open(const CameraRequest& request) {
  // The rate must not be 0 because set_exact_mode passes it to the driver as the denominator of
  // the frame interval.
  if (request.width == 0 || request.height == 0 || request.fps == 0) {
    return std::unexpected(
        failure("invalid_camera_request", "Camera width, height, and FPS must be greater than zero."));
  }
  // The ID and the format name are checked before the device is touched, so a request that fails
  // here opens no node.
  auto index = decode_camera_index(request.camera_id);
  if (!index) return std::unexpected(std::move(index.error()));
  auto format = parse_frame_format(request.source_format);
  if (!format) {
    return std::unexpected(failure("invalid_camera_source_format",
                                   fmt::format("Unsupported camera source format '{}': {}", request.source_format,
                                               format.error())));
  }
  const auto exact_mode_failed = [&](const std::string& cause) {
    return std::unexpected(failure("camera_format_failed",
                                   fmt::format("Unable to open the selected exact camera mode {}×{} @ {} FPS {}: {}",
                                               request.width, request.height, request.fps, request.source_format,
                                               cause)));
  };
  auto node = open_capture_node(*io_, *index);
  if (!node) return exact_mode_failed(node.error());
  auto negotiated = set_exact_mode(*node, request.width, request.height, request.fps, *format);
  if (!negotiated) return exact_mode_failed(negotiated.error());
  // Built now, because the next line moves the node into the capture.
  const CameraDescriptor descriptor = descriptor_of(node->info());
  auto capture = V4l2Capture::start(std::move(*node));
  if (!capture) {
    return std::unexpected(
        failure("camera_open_failed", fmt::format("Unable to open camera stream: {}", capture.error())));
  }
  // On a mismatch the capture is released here: stream off, unmapped, closed.
  if (auto matches = ensure_negotiated_format_matches_request(request, *negotiated); !matches) {
    return std::unexpected(std::move(matches.error()));
  }
  CameraFormatDescriptor mode{negotiated->width, negotiated->height, negotiated->fps, negotiated->source_format};
  // The stream shares ownership of io_, as the capture goes on using it for its calls until it has
  // closed the node.
  return std::make_unique<NativeCameraStream>(descriptor, std::move(mode), std::move(*capture), io_, options_);
}

NativeCameraStream::NativeCameraStream(CameraDescriptor descriptor, CameraFormatDescriptor negotiated,
                                       std::unique_ptr<V4l2Capture> camera, std::shared_ptr<V4l2Io> io,
                                       NativeCameraOptions options)
    : io_(std::move(io)),
      descriptor_(std::move(descriptor)),
      negotiated_(std::move(negotiated)),
      camera_(std::move(camera)),
      options_(options) {}

camera::CameraResult<std::optional<camera::EncodedFrame>> NativeCameraStream::next_frame() {
  auto raw = camera_->next_frame(options_.frame_wait);
  if (!raw) {
    return std::unexpected(failure("camera_frame_failed", fmt::format("Unable to capture a camera frame: {}", raw.error())));
  }
  // An empty result is not an error: no frame came within frame_wait, and the caller may ask
  // again.
  if (!*raw) return std::optional<camera::EncodedFrame>{};
  auto decoded = decode_camera_frame(std::move(**raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return std::optional<camera::EncodedFrame>{std::move(*decoded)};
}

camera::CameraResult<std::vector<CameraControlDescriptor>> NativeCameraStream::controls() {
  return device_controls(*this);
}

camera::CameraResult<CameraControlDescriptor> NativeCameraStream::set_control(const CameraControlUpdate& update) {
  return set_device_control(*this, update);
}

camera::CameraResult<void> NativeCameraStream::stop() {
  stopped_ = true;
  return {};
}

std::expected<std::vector<FacilityControl>, std::string> NativeCameraStream::read_all() {
  // Controls go through the node of the running capture, so no second descriptor is opened.
  return read_controls(camera_->node());
}

std::expected<FacilityControl, std::string> NativeCameraStream::read(const ControlKind& kind) {
  const auto cid = cid_of_control_kind(kind);
  // A kind has no control number only when it is Other with a number above 32 bits; whether the
  // camera has the control is found out by the driver query in read_control.
  if (!cid) return std::unexpected(std::string("the camera has no such control"));
  return read_control(camera_->node(), *cid);
}

std::expected<void, std::string> NativeCameraStream::write(const ControlKind& kind, const ControlSetting& setting) {
  const auto cid = cid_of_control_kind(kind);
  if (!cid) return std::unexpected(std::string("the camera has no such control"));
  return write_control(camera_->node(), *cid, setting);
}

}  // namespace orvanel::camera_device
