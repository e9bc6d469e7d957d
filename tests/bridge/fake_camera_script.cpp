/*
 * Turns a JSON camera script into a fake camera provider that behaves as the script says. Reading
 * parses the file and checks the control kinds; building then installs callbacks on the provider
 * for listing, formats, controls, opening and frame reads. The callbacks outlive the builder, so
 * they share their changing state through shared pointers, with a mutex in each shared object. A
 * successful open records which camera streams, and later frame reads look that up to notice an
 * unplugged one. Frames come from a drawn test pattern whose top band carries the frame number,
 * encoded once per size and then repeated in a cycle.
 */
#include "fake_camera_script.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "orvanel/application/camera/controller.hpp"
#include "orvanel/application/jpeg.hpp"

namespace orvanel::bridge {
namespace {

// The match is exact and case-sensitive. An empty result is what lets the script reader refuse an
// unknown kind.
std::optional<CameraControlValueKind> value_kind_of(const std::string& text) {
  if (text == "integer") return CameraControlValueKind::Integer;
  if (text == "float") return CameraControlValueKind::Float;
  if (text == "boolean") return CameraControlValueKind::Boolean;
  if (text == "enumeration") return CameraControlValueKind::Enumeration;
  return std::nullopt;
}

CameraControlDescriptor descriptor_of(const ScriptControl& control) {
  CameraControlDescriptor d;
  d.id = control.id;
  d.name = control.name;
  // The fallback only matters for a script that did not pass through read_fake_camera_script,
  // which refuses unknown kinds.
  d.value_kind = value_kind_of(control.value_kind).value_or(CameraControlValueKind::Integer);
  d.value = control.value;
  d.minimum = control.minimum;
  d.maximum = control.maximum;
  d.step = control.step;
  // Without an explicit setting, the range decides: 0 to 100 counts as bounded, while 0 to 0
  // counts as unbounded and skips the range check on changes.
  d.bounded = control.bounded.value_or(control.maximum > control.minimum);
  // The starting value doubles as the default. Later changes write only the current value, so this
  // one stays as scripted.
  d.default_value = control.value;
  d.read_only = control.read_only;
  d.read_only_reason = control.read_only_reason;
  d.automatic = control.automatic;
  d.allowed_values = control.allowed_values;
  return d;
}

// A bound in its shortest decimal form, as the native layer writes it ("-100", "0.25").
std::string shortest(double value) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value);
  // to_chars writes no terminating null, so the string is built from the written range. The
  // shortest form may be scientific: 100000 becomes "1e+05".
  return std::string(text, written.ptr);
}

camera::CameraResult<CameraControlDescriptor> refused(std::string code, std::string message) {
  return camera::CameraResult<CameraControlDescriptor>(std::unexpected(camera::CameraFailure{std::move(code), std::move(message)}));
}

// The scripted controls with their current values, shared by the list and the changes.
struct ScriptedControls {
  std::mutex mutex;
  std::vector<CameraControlDescriptor> controls;
};

// All four fields must be equal, with no tolerance for the frame rate.
bool same_mode(const CameraRequest& request, const ScriptFormat& format) {
  return request.width == format.width && request.height == format.height && request.fps == format.fps &&
         request.source_format == format.source_format;
}

test::AccessAnswer access_answer(ScriptPermission permission) {
  switch (permission) {
    case ScriptPermission::Granted: return test::AccessAnswer::GrantedAtOnce;
    case ScriptPermission::Denied: return test::AccessAnswer::Denied;
    case ScriptPermission::Never: return test::AccessAnswer::Never;
    case ScriptPermission::Dropped: return test::AccessAnswer::Dropped;
    case ScriptPermission::Fails: return test::AccessAnswer::Fails;
  }
  // Reached only by a value that has no case above; it counts as granted.
  return test::AccessAnswer::GrantedAtOnce;
}

// The cycle of JPEG frames per frame size, rendered and encoded once.
struct FrameCycles {
  std::mutex mutex;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<camera::EncodedFrame>> cycles;

  // The lock is held while a missing size is rendered, so concurrent callers never fill the same
  // cycle twice, though callers for other sizes wait too. The returned reference outlives the
  // lock: map nodes do not move when sizes are added, and a filled cycle is not changed again.
  const std::vector<camera::EncodedFrame>& cycle(std::uint32_t width, std::uint32_t height) {
    std::lock_guard lock(mutex);
    auto& frames = cycles[{width, height}];
    if (!frames.empty()) return frames;
    for (std::uint32_t number = 0; number < kPatternCycle; ++number) {
      auto jpeg = jpeg::encode(scripted_pattern(width, height, number), 90);
      // The pixels kept beside the JPEG are decoded from it rather than taken from the drawing, so
      // both carry the same compression loss.
      auto decoded = jpeg ? jpeg::decode_rgb(*jpeg) : std::unexpected(jpeg.error());
      if (!jpeg || !decoded) {
        std::fprintf(stderr, "orvanel_test_bridge: cannot encode a %ux%u frame: %s\n", width, height,
                     (jpeg ? decoded.error() : jpeg.error()).message.c_str());
        std::abort();
      }
      frames.push_back(camera::EncodedFrame{camera::share_bytes(std::move(*jpeg)),
                                            camera::share_bytes(std::move(decoded->pixels)), width, height});
    }
    return frames;
  }
};

// Which listed cameras are unplugged, and which one streams.
struct Plugs {
  std::mutex mutex;
  std::set<std::string> unplugged;
  // Set by each successful open and not cleared when a stream ends. It is empty before the first
  // open, or when the script lists no cameras.
  std::string streaming;

  bool is_unplugged(const std::string& id) {
    std::lock_guard lock(mutex);
    return unplugged.contains(id);
  }
};

// Shared by the format, open and frame failures, so an unplugged camera gives the same reason at
// each stage.
constexpr std::string_view kNoSuchDevice = "No such device";

}  // namespace

// Draws a grey picture with two parts: a top band that depends on the number, and a fixed scene
// below it. Between them lies a gap of kBandClearance rows in plain grey 64, so the changing part
// never touches the fixed one.
RgbImage scripted_pattern(std::uint32_t width, std::uint32_t height, std::uint32_t number) {
  RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3, 0)};
  // Rounded up, so even a frame of fewer than 8 rows has a band: 480 rows give 60, and 4 rows give
  // 1.
  const std::uint32_t band = (height + 7) / 8;
  // At least 1, because x is divided by it and a width below 8 would otherwise give zero.
  const std::uint32_t eighth = std::max<std::uint32_t>(1, width / 8);
  const std::uint32_t static_top = band + kBandClearance;
  // Inside [from, to) of the frame, in fractions.
  const auto within = [](std::uint32_t v, std::uint32_t size, double from, double to) {
    // Both edges are truncated to whole pixels: at width 640, 0.10 to 0.90 covers columns 64 to
    // 575.
    return v >= static_cast<std::uint32_t>(from * size) && v < static_cast<std::uint32_t>(to * size);
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t grey = 64;
      if (y < band) {
        const std::uint32_t cell = x / eighth;
        const bool upper = y < (band + 1) / 2;
        // The upper half lights one cell by position; the lower half writes the low three bits in
        // cells 0 to 2, highest bit first. Number 5 is binary 101, so it lights cells 0 and 2
        // below and leaves cell 1 dark.
        const bool lit = upper ? cell == number % kPatternCycle
                               : cell < 3 && ((number >> (2 - cell)) & 1u) != 0;
        grey = lit ? 255 : 0;
      } else if (y >= static_top) {
        // The first match wins, so the three blocks cover the 16-pixel grid, which shows only
        // around them.
        if (within(x, width, 0.10, 0.90) && within(y, height, 0.80, 0.90)) grey = 235;
        else if (within(x, width, 0.10, 0.40) && within(y, height, 0.50, 0.75)) grey = 128;
        else if (within(x, width, 0.55, 0.85) && within(y, height, 0.50, 0.75)) grey = 24;
        else if (x % 16 == 0 || y % 16 == 0) grey = 96;
      }
      // The row offset is computed in size_t, so it cannot overflow 32 bits on a large frame.
      std::uint8_t* pixel = image.pixels.data() + (std::size_t{y} * width + x) * 3;
      pixel[0] = pixel[1] = pixel[2] = grey;
    }
  }
  return image;
}

std::expected<FakeCameraScript, std::string> read_fake_camera_script(const std::filesystem::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return std::unexpected("cannot read the camera script " + file.string());
  auto script = json::read_stream<FakeCameraScript>(f);
  std::fclose(f);
  // The file is closed before the result is looked at, so a parse failure does not leak the
  // handle.
  if (!script) return std::unexpected("the camera script " + file.string() + " is invalid: " + script.error().message);
  for (const ScriptControl& control : script->controls) {
    if (!value_kind_of(control.value_kind)) {
      return std::unexpected("the camera script " + file.string() + " gives control '" + control.id +
                             "' the unknown valueKind '" + control.value_kind + "'");
    }
  }
  // The parse result carries a different error type, so the script is moved out of it instead of
  // the result being returned whole.
  return std::move(*script);
}

ScriptedCamera scripted_camera(const FakeCameraScript& script) {
  auto camera = std::make_shared<test::FakeCameraProvider>();
  auto plugs = std::make_shared<Plugs>();
  auto frames = std::make_shared<FrameCycles>();
  camera->frame_maker = [frames](std::uint64_t tag, std::uint32_t width, std::uint32_t height) {
    // Tags count from 1: tag 1 gives frame 0, and tag kPatternCycle + 1 gives frame 0 again.
    return frames->cycle(width, height)[(tag - 1) % kPatternCycle];
  };
  std::vector<CameraDescriptor> cameras;
  for (const ScriptCamera& c : script.cameras) cameras.push_back({c.id, c.name, c.description, c.backend});
  // With no cameras in the script, the provider keeps the descriptor it was built with.
  if (!cameras.empty()) camera->descriptor = cameras.front();
  camera->enumerate_answer = cameras;
  std::vector<CameraFormatDescriptor> formats;
  for (const ScriptFormat& f : script.formats) formats.push_back({f.width, f.height, f.fps, f.source_format});
  camera->formats_answer = formats;
  // The unplugged set is consulted on each call, so a camera drops out of the next listing after
  // it is unplugged.
  camera->enumerate_script = [plugs, cameras] {
    std::vector<CameraDescriptor> listed;
    for (const CameraDescriptor& c : cameras) {
      if (!plugs->is_unplugged(c.id)) listed.push_back(c);
    }
    return camera::CameraResult<std::vector<CameraDescriptor>>(std::move(listed));
  };
  // Every camera offers the same formats. The id only serves to detect an unplugged one, so an
  // unknown id gets the list as well.
  camera->formats_script = [plugs, formats](const std::string& id) {
    if (plugs->is_unplugged(id)) {
      return camera::CameraResult<std::vector<CameraFormatDescriptor>>(std::unexpected(camera::CameraFailure{
          "camera_format_enumeration_failed",
          "Unable to access the camera for format enumeration: " + std::string(kNoSuchDevice)}));
    }
    return camera::CameraResult<std::vector<CameraFormatDescriptor>>(formats);
  };
  camera->frame_width = script.frame_size.width;
  camera->frame_height = script.frame_size.height;
  camera->frame_delay = std::chrono::milliseconds(script.frame_interval_ms);
  camera->access_answer = access_answer(script.permission);

  auto controls = std::make_shared<ScriptedControls>();
  for (const ScriptControl& c : script.controls) controls->controls.push_back(descriptor_of(c));
  camera->controls_script = [controls] {
    std::lock_guard lock(controls->mutex);
    return camera::CameraResult<std::vector<CameraControlDescriptor>>(controls->controls);
  };
  const std::optional<std::string> timeout_id = script.control_timeout;
  const std::optional<ScriptFailingControl> failing = script.failing_control;
  camera->set_control_script = [controls, timeout_id, failing](const CameraControlUpdate& update) {
    std::optional<CameraControlDescriptor> found;
    {
      // The control is copied out under the lock, so the checks and the long sleep below run
      // without it and the list can still be read meanwhile.
      std::lock_guard lock(controls->mutex);
      for (const CameraControlDescriptor& d : controls->controls) {
        if (d.id == update.id) found = d;
      }
    }
    if (!found) return refused("invalid_camera_control", "Unknown camera control '" + update.id + "'.");
    // Tested before the read-only and range checks, so the scripted failure wins whatever value is
    // sent.
    if (failing && failing->id == update.id) return refused(failing->code, failing->message);
    if (found->read_only) return refused("camera_control_read_only", "Camera control '" + update.id + "' is read-only.");
    // Must come before the range check: NaN compares false with both bounds and would pass as in
    // range.
    if (!std::isfinite(update.value)) {
      return refused("invalid_camera_control_value", "Camera control values must be finite numbers.");
    }
    // Both bounds are allowed values: with -100 to 100, 100 is accepted and 100.5 is refused.
    if (found->bounded && (update.value < found->minimum || update.value > found->maximum)) {
      return refused("invalid_camera_control_value", "Camera control '" + update.id + "' must stay between " +
                                                         shortest(found->minimum) + " and " + shortest(found->maximum) + ".");
    }
    if (timeout_id && update.id == *timeout_id) {
      // The change outlasts the controller's wait, and takes effect when it ends.
      std::this_thread::sleep_for(camera::CameraTimings{}.control_reply_wait + kControlOverrun);
    }
    // The lock is taken again and the control looked up afresh, because the copy made earlier
    // would not change the shared list.
    std::lock_guard lock(controls->mutex);
    for (CameraControlDescriptor& d : controls->controls) {
      if (d.id != update.id) continue;
      d.value = update.value;
      return camera::CameraResult<CameraControlDescriptor>(d);
    }
    return refused("invalid_camera_control", "Unknown camera control '" + update.id + "'.");
  };
  // Every start goes through the request: it picks the named camera and, by the
  // script, the frame size, and refuses the failing or unlisted modes. The
  // provider is held weakly (it owns this script); `open` reads the descriptor
  // and the frame size on the capture thread right after the script answers.
  std::weak_ptr<test::FakeCameraProvider> weak = camera;
  // Checks run from the mode to the camera, so a refused mode is reported even if the camera is
  // unplugged. A refusal returns before the provider or the streaming id is touched, leaving both
  // as the last successful open set them.
  camera->open_request_script = [weak, plugs, cameras, formats = script.formats, failing = script.failing_format,
                                 follows = script.frame_size_follows_request](const CameraRequest& request) {
    if (failing && same_mode(request, *failing)) {
      return test::OpenStep{test::FailOpen{{"camera_format_unsupported", "The camera cannot open this format."}}};
    }
    // Only a script whose frame size follows the request insists on a listed mode. Otherwise any
    // mode but the failing one opens, at the scripted size.
    if (follows && std::none_of(formats.begin(), formats.end(),
                                [&](const ScriptFormat& format) { return same_mode(request, format); })) {
      return test::OpenStep{test::FailOpen{{"camera_format_unsupported", "The camera cannot open this format."}}};
    }
    auto opened = std::find_if(cameras.begin(), cameras.end(),
                               [&](const CameraDescriptor& c) { return c.id == request.camera_id; });
    // An unknown id falls back to the first camera still plugged in. If none is, the first listed
    // camera is chosen so that the next check refuses the open. A known but unplugged camera is
    // refused, not replaced.
    if (opened == cameras.end()) {
      opened = std::find_if(cameras.begin(), cameras.end(),
                            [&](const CameraDescriptor& c) { return !plugs->is_unplugged(c.id); });
      if (opened == cameras.end() && !cameras.empty()) opened = cameras.begin();
    }
    if (opened != cameras.end() && plugs->is_unplugged(opened->id)) {
      return test::OpenStep{test::FailOpen{
          {"camera_open_failed", "Unable to open camera stream: " + std::string(kNoSuchDevice)}}};
    }
    if (const auto provider = weak.lock()) {
      if (opened != cameras.end()) provider->descriptor = *opened;
      {
        // Locked only for this assignment. The mutex is not recursive, so is_unplugged must not be
        // called while it is held.
        std::lock_guard lock(plugs->mutex);
        plugs->streaming = opened != cameras.end() ? opened->id : std::string();
      }
      if (follows) {
        provider->frame_width = request.width;
        provider->frame_height = request.height;
      }
    }
    return test::OpenStep{test::OpenStream{}};
  };
  const auto interval = camera->frame_delay;
  // Unplugging is checked before the stall, so a stream that has already stalled still fails once
  // its camera is gone. With a limit of 5, call 4 delivers a frame and call 5 yields none.
  camera->frame_script = [plugs, limit = script.stall_after_frames, interval](std::uint64_t call) {
    bool gone = false;
    {
      std::lock_guard lock(plugs->mutex);
      gone = plugs->unplugged.contains(plugs->streaming);
    }
    if (gone) {
      return test::FrameStep{test::FailRead{
          {"camera_frame_failed", "Unable to capture a camera frame: " + std::string(kNoSuchDevice)}}};
    }
    if (!limit || call < *limit) return test::FrameStep{test::DeliverFrame{}};
    std::this_thread::sleep_for(interval);  // a stalled stream, without spinning
    return test::FrameStep{test::NoFrame{}};
  };
  // Returns true only when this call unplugged the camera; an unlisted or already unplugged id
  // gives false. One lock spans the test and the insertion, so of two simultaneous calls for the
  // same id just one succeeds. Nothing here plugs a camera back in.
  auto unplug = [plugs, cameras](const std::string& id) {
    std::lock_guard lock(plugs->mutex);
    const bool listed = std::any_of(cameras.begin(), cameras.end(), [&](const CameraDescriptor& c) { return c.id == id; });
    if (!listed || plugs->unplugged.contains(id)) return false;
    plugs->unplugged.insert(id);
    return true;
  };
  return ScriptedCamera{camera, std::move(unplug)};
}

}  // namespace orvanel::bridge

namespace orvanel::json {

// These explicit instantiations emit the codecs' members in this translation unit, so others can
// link to them.
template struct Codec<bridge::ScriptCamera>;
template struct Codec<bridge::ScriptFormat>;
template struct Codec<bridge::ScriptControl>;
template struct Codec<bridge::FakeCameraScript>;

}  // namespace orvanel::json
