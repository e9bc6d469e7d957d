// Several threads drive one controller against a fast scripted stream that
// also turns silent, fails and throws; every answer must come in time and no
// frame may be handed out out of order or across a control change.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "fake_camera.hpp"
#include "orvanel/application/camera/controller.hpp"
#include "watchdog.hpp"

namespace orvanel::camera {
namespace {

using namespace std::chrono_literals;

struct StressPhase {
  const char* what;
  std::function<test::FrameStep(std::uint64_t)> script;
};

test::FrameStep mostly_frames(std::uint64_t call) {
  const std::uint64_t h = (call * 2654435761u) % 97;
  if (h < 3) return test::FailRead{{"camera_read_failed", "glitch"}};
  if (h < 6) return test::NoFrame{};
  if (h < 7) return test::ThrowOnRead{};
  return test::DeliverFrame{};
}

TEST(CameraControllerStress, ConcurrentCallersSeeConsistentFrames) {
  test::Watchdog watchdog("controller stress test", 120s);
  auto fake = std::make_shared<test::FakeCameraProvider>();
  fake->frame_delay = 1ms;
  CameraControllerOptions options;
  options.timings.start_wait = 300ms;
  options.timings.control_reply_wait = 150ms;
  options.timings.stop_wait = 300ms;
  options.timings.read_retry_delay = 2ms;
  options.timings.join_poll = 1ms;
  CameraController controller(fake, options);

  constexpr int kThreads = 4;

  const std::vector<StressPhase> phases{
      {"frames every millisecond", [](std::uint64_t) { return test::FrameStep{test::DeliverFrame{}}; }},
      {"frames with silence, failures and exceptions", mostly_frames},
      {"silent after the first frame",
       [](std::uint64_t call) {
         return call % 50 == 0 ? test::FrameStep{test::DeliverFrame{}} : test::FrameStep{test::NoFrame{}};
       }},
  };

  std::mutex seen_mutex;
  std::map<std::uint64_t, std::uint64_t> sequence_of_tag;

  for (const auto& phase : phases) {
    SCOPED_TRACE(phase.what);
    fake->frame_script = phase.script;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(static_cast<unsigned>(t * 7919 + 17));
        std::uint64_t newest_tag = 0;  // tags only grow on one thread
        std::uint64_t tag_floor = 0;   // frames must be newer than the last control change
        for (int round = 0; round < 40; ++round) {
          switch (random() % 7) {
            case 0: {
              CameraRequest request;
              request.camera_id = "fake:0";
              request.width = 4;
              request.height = 2;
              request.fps = 30 + static_cast<std::uint32_t>(random() % 3);
              auto started = controller.start(request);
              if (started) {
                EXPECT_EQ(started->sequence, 1u);
              }
              break;
            }
            case 1:
              (void)controller.stop();
              break;
            case 2: {
              const bool software = random() % 2 == 0;
              // Frames read from the stream before the change began must not
              // be served after it; the capture thread may read newer ones
              // while the change is applied, so the floor is taken first.
              const std::uint64_t before = fake->last_tag();
              // Frames carry their tag in their pixels, so a software control
              // is only ever set to its neutral value here (adjusted pixels
              // would no longer read as a tag).
              const double value = software ? 0.0 : double(random() % 20);
              (void)controller.set_control({software ? "software:brightness" : "gain", value});
              tag_floor = before;
              break;
            }
            case 3:
              (void)controller.controls();
              break;
            case 4:
              (void)controller.status();
              break;
            default: {
              auto frame = controller.latest_frame();
              if (!frame) break;
              const std::uint64_t tag = test::frame_tag(frame->rgb);
              EXPECT_GE(tag, newest_tag);
              EXPECT_GT(tag, tag_floor);
              newest_tag = tag;
              std::lock_guard lock(seen_mutex);
              auto [it, fresh] = sequence_of_tag.emplace(tag, frame->sequence);
              EXPECT_EQ(it->second, frame->sequence) << "frame " << tag << " under two sequences";
              (void)fresh;
              break;
            }
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(controller.stop().has_value());
    EXPECT_FALSE(controller.latest_frame().has_value());
    EXPECT_EQ(controller.status(), CameraRuntimeStatus{});
  }

  // A blocked stream: stop times out and keeps the worker; once released a
  // later stop succeeds.
  fake->frame_script = [](std::uint64_t) { return test::FrameStep{test::BlockUntilReleased{}}; };
  (void)controller.start(CameraRequest{"fake:0", 4, 2, 30, "MJPEG"});
  auto stopped = controller.stop();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().code, "camera_stop_timeout");
  fake->release_blocked();
  ASSERT_TRUE(controller.stop().has_value());

  // The slot is empty; every stream was stopped at most once and released once.
  EXPECT_TRUE(controller.formats("fake:0").has_value());
  EXPECT_LE(fake->stop_calls.load(), fake->opens.load());
  EXPECT_EQ(fake->released_streams.load(), fake->opens.load());
}

}  // namespace
}  // namespace orvanel::camera
