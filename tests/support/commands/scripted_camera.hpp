#pragma once

// Starts the harness's scripted camera as the active frame source and waits
// for its first frame: frames of width × height, delivered by `frames`.

#include <cstdint>
#include <functional>

#include "command_harness.hpp"
#include "fake_camera.hpp"

namespace orvanel::testing {

struct ScriptedCamera {
  std::uint32_t width = 40;
  std::uint32_t height = 20;
  // Every frame one byte short of width × height × 3.
  bool short_rgb = false;
  std::function<test::FrameStep(std::uint64_t)> frames = [](std::uint64_t) {
    return test::FrameStep{test::DeliverFrame{}};
  };
};

// A test failure when the camera does not start or sends no first frame.
void start_scripted_camera(CommandHarness& harness, ScriptedCamera camera = {});

// The camera started with one frame and then a control change: no frame is
// new enough for any evidence from here on (`camera_frame_pending`).
void start_camera_without_fresh_frame(CommandHarness& harness);

}  // namespace orvanel::testing
