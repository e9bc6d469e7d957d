// The capture thread over the native camera and the in-memory kernel: a
// device that vanishes mid-stream.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "fake_v4l2.hpp"
#include "orvanel/application/camera/controller.hpp"
#include "orvanel/camera_device/native_camera.hpp"

namespace orvanel::camera_device {
namespace {

using namespace std::chrono_literals;

// Streams one good frame from a fake camera and then unplugs it, while a controller reads through
// the native provider. The test polls the controller's status until the failure surfaces as Error,
// then stops it and checks through the shared fake that no descriptor or mapping is left.
TEST(NativeCaptureThread, AVanishedDeviceEndsTheConnectionAndIsReleased) {
  auto io = std::make_shared<test::FakeV4l2Io>();
  test::FakeCamera camera;
  camera.formats = {{test::fourcc('Y', 'U', 'Y', 'V'),
                     {test::FakeSize{V4L2_FRMSIZE_TYPE_DISCRETE, 2, 2, {test::FakeInterval{}}}}}};
  // YUYV takes two bytes a pixel, so 2 x 2 pixels need exactly these 8 bytes: one whole frame
  // precedes the unplug.
  camera.stream = {test::FakeBuffer{{16, 128, 235, 128, 81, 90, 81, 240}}, test::FakeUnplug{}};
  io->add_camera(0, camera);

  camera::CameraControllerOptions options;
  options.timings.read_retry_delay = 1ms;
  options.timings.join_poll = 1ms;
  camera::CameraController controller(
      std::make_shared<NativeCameraProvider>(io, NativeCameraOptions{std::chrono::milliseconds(20)}), options);
  const auto started = controller.start(CameraRequest{"index:0", 2, 2, 30, "YUYV"});
  ASSERT_TRUE(started.has_value()) << started.error().message;
  EXPECT_EQ(started->active_camera->backend, "v4l2");
  EXPECT_EQ(started->source_format, "YUYV");

  // The deadline turns a controller that never reaches Error into a failed assertion instead of a
  // hang.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (controller.status().lifecycle != CameraLifecycle::Error && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // One snapshot, so the lifecycle, message and camera checked below belong to the same moment.
  const CameraRuntimeStatus failed = controller.status();
  ASSERT_EQ(failed.lifecycle, CameraLifecycle::Error);
  EXPECT_EQ(failed.last_error,
            "Unable to capture a camera frame: the device reported an error while waiting for a frame");
  EXPECT_FALSE(failed.active_camera.has_value());

  // Stopping from Error must still succeed and return to Idle; the leak counts are read only
  // afterwards.
  ASSERT_TRUE(controller.stop().has_value());
  EXPECT_EQ(controller.status().lifecycle, CameraLifecycle::Idle);
  EXPECT_EQ(io->open_descriptors(), 0);
  EXPECT_EQ(io->mapped_buffers(), 0);
}

}  // namespace
}  // namespace orvanel::camera_device
