#include "fake_camera_script.hpp"

#include <cstdio>
#include <thread>
#include <utility>

#include "orvanel/application/camera/controller.hpp"

namespace orvanel::bridge {
namespace {

CameraControlDescriptor descriptor_of(const ScriptControl& control) {
  CameraControlDescriptor d;
  d.id = control.id;
  d.name = control.name;
  d.value = control.value;
  d.minimum = control.minimum;
  d.maximum = control.maximum;
  d.step = control.step;
  d.bounded = control.maximum > control.minimum;
  d.default_value = control.value;
  return d;
}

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
  return test::AccessAnswer::GrantedAtOnce;
}

}  // namespace

std::expected<FakeCameraScript, std::string> read_fake_camera_script(const std::filesystem::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return std::unexpected("cannot read the camera script " + file.string());
  auto script = json::read_stream<FakeCameraScript>(f);
  std::fclose(f);
  if (!script) return std::unexpected("the camera script " + file.string() + " is invalid: " + script.error().message);
  return std::move(*script);
}

std::shared_ptr<test::FakeCameraProvider> scripted_camera(const FakeCameraScript& script) {
  auto camera = std::make_shared<test::FakeCameraProvider>();
  std::vector<CameraDescriptor> cameras;
  for (const ScriptCamera& c : script.cameras) cameras.push_back({c.id, c.name, c.description, c.backend});
  if (!cameras.empty()) camera->descriptor = cameras.front();
  camera->enumerate_answer = cameras;
  std::vector<CameraFormatDescriptor> formats;
  for (const ScriptFormat& f : script.formats) formats.push_back({f.width, f.height, f.fps, f.source_format});
  camera->formats_answer = formats;
  camera->frame_width = script.frame_size.width;
  camera->frame_height = script.frame_size.height;
  camera->frame_delay = std::chrono::milliseconds(script.frame_interval_ms);
  camera->access_answer = access_answer(script.permission);

  std::vector<CameraControlDescriptor> controls;
  for (const ScriptControl& c : script.controls) controls.push_back(descriptor_of(c));
  camera->controls_script = [controls] { return camera::CameraResult<std::vector<CameraControlDescriptor>>(controls); };
  const std::optional<std::string> timeout_id = script.control_timeout;
  camera->set_control_script = [controls, timeout_id](const CameraControlUpdate& update) {
    if (timeout_id && update.id == *timeout_id) {
      std::this_thread::sleep_for(camera::CameraTimings{}.control_reply_wait + kControlOverrun);
    }
    for (CameraControlDescriptor d : controls) {
      if (d.id != update.id) continue;
      d.value = update.value;
      return camera::CameraResult<CameraControlDescriptor>(d);
    }
    return camera::CameraResult<CameraControlDescriptor>(std::unexpected(
        camera::CameraFailure{"invalid_camera_control", "Unknown camera control '" + update.id + "'."}));
  };
  if (script.failing_format) {
    camera->open_request_script = [failing = *script.failing_format](const CameraRequest& request) {
      if (same_mode(request, failing)) {
        return test::OpenStep{test::FailOpen{{"camera_format_unsupported", "The camera cannot open this format."}}};
      }
      return test::OpenStep{test::OpenStream{}};
    };
  }
  if (script.stall_after_frames) {
    const auto interval = camera->frame_delay;
    camera->frame_script = [limit = *script.stall_after_frames, interval](std::uint64_t call) {
      if (call < limit) return test::FrameStep{test::DeliverFrame{}};
      std::this_thread::sleep_for(interval);  // a stalled stream, without spinning
      return test::FrameStep{test::NoFrame{}};
    };
  }
  return camera;
}

}  // namespace orvanel::bridge

namespace orvanel::json {

template struct Codec<bridge::ScriptCamera>;
template struct Codec<bridge::ScriptFormat>;
template struct Codec<bridge::ScriptControl>;
template struct Codec<bridge::FakeCameraScript>;

}  // namespace orvanel::json
