/*
 * Brings a harness's fake camera to the point where a first frame is available. The script and
 * frame size are set on the provider before the camera starts, and the controller is then polled
 * until it holds a frame.
 */
#include "scripted_camera.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "orvanel/app/runtime/frame_runtime.hpp"

namespace orvanel::testing {

void start_scripted_camera(CommandHarness& harness, ScriptedCamera camera) {
  // Needs the harness's default camera, as the pointer is null when the options supplied a
  // provider.
  test::FakeCameraProvider& fake = *harness.fake_camera();
  fake.frame_width = camera.width;
  fake.frame_height = camera.height;
  fake.short_rgb = camera.short_rgb;
  fake.frame_delay = std::chrono::milliseconds(2);
  fake.frame_script = std::move(camera.frames);
  CameraRequest request;
  request.camera_id = "fake:0";
  request.width = camera.width;
  request.height = camera.height;
  request.fps = 30;
  const auto started = runtime::start_camera(harness.state().runtime_fields(), request);
  ASSERT_TRUE(started.has_value()) << started.error().message;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Sleeps without running the main-thread queue, and gives up after 5 seconds so the assertion
  // below can report it.
  while (!harness.state().camera_controller->latest_frame() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(harness.state().camera_controller->latest_frame().has_value());
}

void start_camera_without_fresh_frame(CommandHarness& harness) {
  ScriptedCamera camera;
  // One frame satisfies the start-up wait; none follows, so the latest frame predates the control
  // change.
  camera.frames = [](std::uint64_t call) {
    return call == 0 ? test::FrameStep{test::DeliverFrame{}} : test::FrameStep{test::NoFrame{}};
  };
  start_scripted_camera(harness, camera);
  const auto changed = runtime::set_camera_control(harness.state().runtime_fields(), {"software:flip", 1});
  ASSERT_TRUE(changed.has_value()) << changed.error().message;
}

}  // namespace orvanel::testing
