/*
 * Drives a CameraController against a scripted FakeCameraProvider and checks the status, frames
 * and errors it shows from start to stop. A test sets scripts and options, calls make() and then
 * start(); from there a capture thread runs the scripts while the test thread polls with
 * eventually(). A frame script gets a call number counting from 0, so a test can choose which read
 * delivers, fails, stays silent, throws or blocks. Short waits and replaceable clocks keep
 * time-outs quick and times exact. TearDown releases a blocked read before it stops the
 * controller, so a test body may end with its capture thread still running.
 */
#include "orvanel/application/camera/controller.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "fake_camera.hpp"

namespace orvanel::camera {
namespace {

using namespace std::chrono_literals;
using test::FakeCameraProvider;
using test::FrameStep;

// Cuts the waits so that the time-out tests finish quickly. The error texts do not follow these
// values: the tests below still expect "15 seconds" and "2 seconds" although both waits are 300 ms
// here.
CameraTimings short_timings() {
  CameraTimings t;
  t.start_wait = 300ms;
  t.control_reply_wait = 200ms;
  t.stop_wait = 300ms;
  t.read_retry_delay = 1ms;
  t.join_poll = 1ms;
  return t;
}

CameraRequest request(std::uint32_t width = 4, std::uint32_t height = 2) {
  CameraRequest r;
  r.camera_id = "fake:0";
  r.width = width;
  r.height = height;
  r.fps = 30;
  r.source_format = "MJPEG";
  return r;
}

// Waits for a condition that the capture thread brings about soon; the limit
// only ends a test that would otherwise wait for ever.
template <class Predicate>
bool eventually(Predicate predicate) {
  // The limit is far above the waits in short_timings(), so a slow machine does not fail a test
  // that would pass. The steady clock keeps the limit independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Holds the fake, the options and the controller built from them. The controller is declared last
// and so destroyed first, while the other two still exist.
class ControllerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeCameraProvider> fake = std::make_shared<FakeCameraProvider>();
  CameraControllerOptions options = [] {
    CameraControllerOptions o;
    o.timings = short_timings();
    return o;
  }();
  std::unique_ptr<CameraController> controller;

  // Builds the controller from fake and options as they are at the time of the call. Replace fake
  // or change options before calling this; scripts inside the same fake can still be set
  // afterwards.
  CameraController& make() {
    controller = std::make_unique<CameraController>(fake, options);
    return *controller;
  }
  void TearDown() override {
    // A read blocked by BlockUntilReleased would keep the capture thread from ending, and the stop
    // below would run into its time-out. Releasing it first lets the stop join the thread.
    fake->release_blocked();
    if (controller) (void)controller->stop();
  }
};

TEST(CameraTimingsTest, DefaultsAreTheProductWaits) {
  const CameraTimings t;
  EXPECT_EQ(t.start_wait, 15000ms);
  EXPECT_EQ(t.control_reply_wait, 2000ms);
  EXPECT_EQ(t.stop_wait, 2000ms);
  EXPECT_EQ(t.read_retry_delay, 80ms);
  EXPECT_EQ(t.join_poll, 10ms);
}

TEST(CaptureTime, MillisecondsSinceTheEpoch) {
  using std::chrono::system_clock;
  // 1234 s + 567891 µs is 1234567.891 ms, and the fraction is cut off, not rounded. The result is
  // unsigned, so times before the epoch must give 0 instead of wrapping to a huge number.
  EXPECT_EQ(capture_time_ms(system_clock::time_point(1234s + 567891us)), 1234567u);
  EXPECT_EQ(capture_time_ms(system_clock::time_point(-1500ms)), 0u);
  EXPECT_EQ(capture_time_ms(system_clock::time_point(-1ns)), 0u);
  EXPECT_EQ(capture_time_ms(system_clock::time_point(0ns)), 0u);
}

TEST_F(ControllerTest, StartPublishesTheFirstFrameAndStopReturnsToIdle) {
  // The negotiated format deliberately differs from the 4 × 2 frames the fake delivers. This shows
  // which field comes from where: frame rate and source format follow the negotiated format, while
  // the size follows the frame.
  fake->negotiated = CameraFormatDescriptor{640, 480, 25, "YUYV"};
  // A fixed wall clock makes the frame time exact: 1000 s + 5 ms gives last_frame_at_ms 1000005.
  options.wall_clock = [] { return std::chrono::system_clock::time_point(1000s + 5ms); };
  auto& c = make();
  EXPECT_EQ(c.status(), CameraRuntimeStatus{});
  auto started = c.start(request());
  ASSERT_TRUE(started.has_value()) << started.error().message;
  EXPECT_EQ(started->lifecycle, CameraLifecycle::Running);
  EXPECT_EQ(started->sequence, 1u);
  EXPECT_EQ(started->active_camera, fake->descriptor);
  EXPECT_EQ(started->requested_size, (Size{4, 2}));
  EXPECT_EQ(started->requested_fps, 30u);
  EXPECT_EQ(started->negotiated_size, (Size{4, 2}));  // the frame's own size
  EXPECT_EQ(started->negotiated_fps, 25u);
  EXPECT_EQ(started->source_format, "YUYV");
  EXPECT_EQ(started->last_frame_at_ms, 1000005u);
  EXPECT_EQ(started->last_error, std::nullopt);
  ASSERT_TRUE(eventually([&] { return c.latest_frame().has_value(); }));
  const auto frame = c.latest_frame();
  EXPECT_EQ(frame->width, 4u);
  // 4 × 2 pixels with 3 bytes each are 24 bytes.
  EXPECT_EQ(frame->rgb->size(), 24u);
  // Copies share the buffers.
  const auto again = c.latest_frame();
  // The capture thread keeps delivering, so a newer frame may be published between the two calls.
  // The buffers are compared only if both calls returned the same frame.
  if (again && again->sequence == frame->sequence) {
    EXPECT_EQ(again->rgb.get(), frame->rgb.get());
  }

  auto stopped = c.stop();
  ASSERT_TRUE(stopped.has_value());
  // A default CameraRuntimeStatus is the idle state, so this one comparison also shows that
  // sequence, camera, sizes and last error were cleared.
  EXPECT_EQ(*stopped, CameraRuntimeStatus{});
  EXPECT_EQ(c.status(), CameraRuntimeStatus{});
  EXPECT_FALSE(c.latest_frame().has_value());
  EXPECT_EQ(fake->stop_calls, 1u);
  EXPECT_EQ(fake->released_streams, 1u);
  ASSERT_TRUE(c.stop().has_value());  // with no connection: idle, success
  EXPECT_EQ(fake->stop_calls, 1u);
}

// A second start needs no stop from the caller: the controller ends the old connection itself and
// counts frames from 1 again.
TEST_F(ControllerTest, StartWhileRunningStopsTheOldConnectionFirst) {
  auto& c = make();
  ASSERT_TRUE(c.start(request()).has_value());
  // Moves mirror away from its default of 0, so that the check after the second start can tell a
  // reset from a value that was never changed.
  ASSERT_TRUE(c.set_control({"software:mirror", 1}).has_value());
  auto second = c.start(request());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->sequence, 1u);
  EXPECT_EQ(fake->opens, 2u);
  // Two opens and one release: the old stream is gone and the second one is still in use.
  EXPECT_EQ(fake->released_streams, 1u);
  // A new connection starts with the software defaults.
  auto controls = c.controls();
  ASSERT_TRUE(controls.has_value());
  EXPECT_EQ((*controls)[0].id, "software:mirror");
  EXPECT_EQ((*controls)[0].value, 0.0);
}

// Each case fails at a different point of the start, yet must leave the same state: Error, no
// active camera, no frame, and the message that start returned kept as last_error.
TEST_F(ControllerTest, StartFailures) {
  struct Case {
    const char* what;
    test::OpenStep open;
    FrameStep frame;
    const char* code;
    const char* message;
  };
  const std::vector<Case> cases{
      {"open fails", test::FailOpen{{"camera_open_failed", "No such camera."}}, test::DeliverFrame{},
       "camera_open_failed", "No such camera."},
      {"open throws", test::ThrowOnOpen{}, test::DeliverFrame{}, "camera_backend_panicked",
       "The native camera backend panicked while opening the device."},
      {"read throws", test::OpenStream{}, test::ThrowOnRead{}, "camera_backend_panicked",
       "The native camera backend panicked while reading a frame."},
      {"five read failures", test::OpenStream{}, test::FailRead{{"camera_read_failed", "Lost the camera."}},
       "camera_read_failed", "Lost the camera."},
      {"silent stream", test::OpenStream{}, test::NoFrame{}, "camera_start_timeout",
       "Camera did not start within 15 seconds: timed out waiting on channel"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fake = std::make_shared<FakeCameraProvider>();
    fake->open_script = [&](std::uint64_t) { return k.open; };
    // The same step answers each read, so a failing stream goes on failing until the controller
    // gives up, and a silent one stays silent until start_wait runs out.
    fake->frame_script = [&](std::uint64_t) { return k.frame; };
    auto& c = make();
    auto started = c.start(request());
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), (CameraFailure{k.code, k.message}));
    const auto status = c.status();
    EXPECT_EQ(status.lifecycle, CameraLifecycle::Error);
    EXPECT_EQ(status.active_camera, std::nullopt);
    EXPECT_EQ(status.last_error, k.message);
    EXPECT_FALSE(c.latest_frame().has_value());
    // A failed start has joined its thread.
    EXPECT_TRUE(c.formats("fake:0").has_value());
    ASSERT_TRUE(c.stop().has_value());
    // An open that failed or threw made no stream, so there is nothing to release: 1 open - 1 = 0
    // releases. If the open worked, the failed start must still release its stream: 1 open, 1
    // release.
    EXPECT_EQ(fake->released_streams, fake->opens - (std::holds_alternative<test::OpenStream>(k.open) ? 0 : 1));
    // Destroys this case's controller before the next round replaces the fake and its scripts.
    controller.reset();
  }
}

// Five failed reads in a row end a connection, and a delivered frame sets the count back. Calls 1
// to 4 fail, call 5 brings nothing and call 6 delivers frame 2; then calls 7 to 11 fail and the
// fifth of them is fatal. Without the reset, call 7 would already end it with "read 7".
TEST_F(ControllerTest, FourReadFailuresThenAFrameKeepRunning) {
  fake->frame_script = [](std::uint64_t call) -> FrameStep {
    if (call == 0) return test::DeliverFrame{};
    if (call <= 4) return test::FailRead{{"camera_read_failed", "read " + std::to_string(call)}};
    // A read without a frame does not count as a failure. If it did, this call would be the fifth
    // in a row and the connection would end at sequence 1.
    if (call == 5) return test::NoFrame{};
    if (call == 6) return test::DeliverFrame{};
    if (call <= 11) return test::FailRead{{"camera_read_failed", "read " + std::to_string(call)}};
    return test::NoFrame{};
  };
  auto& c = make();
  ASSERT_TRUE(c.start(request()).has_value());
  ASSERT_TRUE(eventually([&] { return c.status().lifecycle == CameraLifecycle::Error; }));
  const auto status = c.status();
  EXPECT_EQ(status.sequence, 2u);  // four failures did not end it; the next five did
  EXPECT_EQ(status.last_error, "read 11");
  EXPECT_EQ(status.active_camera, std::nullopt);
  // The capture thread stops the stream on its own when the reads become fatal; no stop() was
  // called yet.
  EXPECT_EQ(fake->stop_calls, 1u);
  // The ended connection keeps its slot until a stop.
  auto formats = c.formats("fake:0");
  ASSERT_FALSE(formats.has_value());
  EXPECT_EQ(formats.error(), (CameraFailure{"camera_in_use", "Disconnect the active camera before discovering formats."}));
  // The slot is checked before the provider is asked, so the refused call did not reach the
  // device.
  EXPECT_EQ(fake->formats_calls, 0u);
  ASSERT_TRUE(c.stop().has_value());
  EXPECT_TRUE(c.formats("fake:0").has_value());
}

TEST_F(ControllerTest, ReadFailureShowsInLastErrorUntilTheNextFrame) {
  // The capture thread runs the script until the fixture stops the
  // controller, after this body returns: the flag is shared, not borrowed.
  auto go = std::make_shared<std::atomic<bool>>(false);
  fake->frame_script = [go](std::uint64_t call) -> FrameStep {
    if (call == 0) return test::DeliverFrame{};
    if (call == 1) return test::FailRead{{"camera_read_failed", "glitch"}};
    // After the glitch the stream stays silent until go is set. This holds last_error in place
    // long enough for the polling below to see it; a frame delivered at once could clear it
    // between two polls.
    return *go ? FrameStep{test::DeliverFrame{}} : FrameStep{test::NoFrame{}};
  };
  auto& c = make();
  ASSERT_TRUE(c.start(request()).has_value());
  ASSERT_TRUE(eventually([&] { return c.status().last_error == "glitch"; }));
  // A single failed read is reported but does not end the connection.
  EXPECT_EQ(c.status().lifecycle, CameraLifecycle::Running);
  *go = true;
  ASSERT_TRUE(eventually([&] { return !c.status().last_error.has_value(); }));
}

// Reads that bring no frame must not starve the command queue: the capture thread still answers
// controls and stop between them.
TEST_F(ControllerTest, SilentStreamServesCommandsAndStops) {
  fake->frame_script = [](std::uint64_t call) -> FrameStep {
    return call == 0 ? FrameStep{test::DeliverFrame{}} : FrameStep{test::NoFrame{}};
  };
  auto& c = make();
  ASSERT_TRUE(c.start(request()).has_value());
  auto controls = c.controls();
  ASSERT_TRUE(controls.has_value());
  // The five software controls come first, at indexes 0 to 4, followed by the device's own "gain".
  ASSERT_EQ(controls->size(), 6u);
  EXPECT_EQ((*controls)[4].id, "software:saturation");
  EXPECT_EQ((*controls)[5].id, "gain");
  // Silence after the first frame is not an error. Before the first frame it is one, as the
  // "silent stream" case of StartFailures shows.
  EXPECT_EQ(c.status().last_error, std::nullopt);
  EXPECT_TRUE(c.stop().has_value());
}

TEST_F(ControllerTest, ControlAnswersAndBackendExceptions) {
  auto& c = make();
  const CameraFailure not_running{"camera_not_running", "Connect a camera before reading or changing its controls."};
  EXPECT_EQ(c.controls().error(), not_running);
  EXPECT_EQ(c.set_control({"gain", 1}).error(), not_running);

  // Assigned directly because no capture thread exists before start. Once it runs, this test
  // changes scripts through with_scripts, since replacing a std::function while another thread
  // calls it is a data race.
  fake->controls_script = []() -> CameraResult<std::vector<CameraControlDescriptor>> {
    return std::unexpected(CameraFailure{"camera_controls_failed", "No controls."});
  };
  ASSERT_TRUE(c.start(request()).has_value());
  EXPECT_EQ(c.controls().error(), (CameraFailure{"camera_controls_failed", "No controls."}));
  fake->with_scripts([&] {
    // An int is thrown, which is not a std::exception, so a handler for std::exception alone would
    // let it escape from the capture thread and terminate the process.
    fake->controls_script = []() -> CameraResult<std::vector<CameraControlDescriptor>> { throw 1; };
    fake->set_control_script = [](const CameraControlUpdate&) -> CameraResult<CameraControlDescriptor> { throw 1; };
  });
  EXPECT_EQ(c.controls().error(), (CameraFailure{"camera_backend_panicked",
                                                 "The native camera backend panicked while enumerating controls."}));
  EXPECT_EQ(c.set_control({"gain", 1}).error(),
            (CameraFailure{"camera_backend_panicked", "The native camera backend panicked while updating a control."}));
  // A software id never reaches the device.
  EXPECT_EQ(c.set_control({"software:nothing", 1}).error().code, "invalid_camera_control");
  // Failed or throwing control calls are answered to the caller and leave the connection running.
  // The throwing set_control_script was still installed for the software id above, whose different
  // error code shows that it was not called.
  EXPECT_EQ(c.status().lifecycle, CameraLifecycle::Running);

  // Must be in place before the reads start to throw, because the capture thread stops the stream
  // right after a fatal read.
  fake->with_scripts([&] { fake->stop_script = []() -> CameraResult<void> { throw 1; }; });
  ASSERT_TRUE(eventually([&] { return c.latest_frame().has_value(); }));
  // The stream's stop failure only shows in lastError before the reset to idle;
  // observe it through a fatal read instead of a stop.
  fake->with_scripts([&] { fake->frame_script = [](std::uint64_t) -> FrameStep { return test::ThrowOnRead{}; }; });
  // The stop failure comes after the read failure and replaces its message in last_error.
  ASSERT_TRUE(eventually([&] { return c.status().last_error ==
                                      "The native camera backend panicked while stopping the stream."; }));
  EXPECT_EQ(c.status().lifecycle, CameraLifecycle::Error);
}

// A stop failure that is returned rather than thrown also ends up in last_error, here with the
// provider's own text.
TEST_F(ControllerTest, StreamStopFailureOnlySetsLastError) {
  fake->stop_script = []() -> CameraResult<void> {
    return std::unexpected(CameraFailure{"camera_stop_failed", "Stream would not stop."});
  };
  fake->frame_script = [](std::uint64_t call) -> FrameStep {
    return call == 0 ? FrameStep{test::DeliverFrame{}} : FrameStep{test::ThrowOnRead{}};
  };
  auto& c = make();
  ASSERT_TRUE(c.start(request()).has_value());
  ASSERT_TRUE(eventually([&] { return c.status().last_error == "Stream would not stop."; }));
  EXPECT_EQ(c.status().lifecycle, CameraLifecycle::Error);
}

// After a control change, latest_frame() stays empty until a newer frame arrives, so a caller does
// not take an old picture for the result of its change.
TEST_F(ControllerTest, NoFrameBeforeTheControlBarrierIsHandedOut) {
  auto deliver = std::make_shared<std::atomic<bool>>(true);  // outlives this body, as above
  fake->frame_script = [deliver](std::uint64_t) -> FrameStep {
    return *deliver ? FrameStep{test::DeliverFrame{}} : FrameStep{test::NoFrame{}};
  };
  auto& c = make();
  ASSERT_TRUE(c.start(request()).has_value());
  // The first value is accepted and the second, 500, is above the maximum of 100 and refused. Both
  // must hide the earlier frame.
  for (const CameraControlUpdate& update : {CameraControlUpdate{"software:brightness", 5},
                                            CameraControlUpdate{"software:brightness", 500}}) {
    SCOPED_TRACE(update.value);
    // A frame has to be visible before the change; otherwise the check for an empty result would
    // pass without the barrier doing anything.
    ASSERT_TRUE(eventually([&] { return c.latest_frame().has_value(); }));
    *deliver = false;
    (void)c.set_control(update);  // accepted or refused: the barrier moves
    // The sequence is not reset by the change. It marks the last frame from before it, and the
    // next one handed out must have a higher number.
    const std::uint64_t at_change = c.status().sequence;
    // Gives the capture thread time for further silent reads, during which the old frame must stay
    // hidden.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(c.latest_frame().has_value());
    *deliver = true;
    ASSERT_TRUE(eventually([&] { return c.latest_frame().has_value(); }));
    EXPECT_GT(c.latest_frame()->sequence, at_change);
  }
}

TEST_F(ControllerTest, BlockedStreamTimesOutControlsAndStopAndRecovers) {
  fake->frame_script = [](std::uint64_t call) -> FrameStep {
    return call == 0 ? FrameStep{test::DeliverFrame{}} : FrameStep{test::BlockUntilReleased{}};
  };
  auto& c = make();
  ASSERT_TRUE(c.start(request()).has_value());
  // Without this wait the capture thread might still serve the first request before it blocks, and
  // that request would succeed.
  ASSERT_TRUE(eventually([&] { return fake->blocked(); }));
  // Eight requests fill the queue; the ninth finds no room. Each answers
  // with the time-out of its own wait (a request that never answered would
  // hang the test).
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    auto answer = c.set_control({"software:brightness", 1});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), (CameraFailure{"camera_control_timeout",
                                             "Timed out while updating the camera control: timed out waiting on channel"}));
  }
  // Reading controls uses the same queue, which is still full, but has its own wording for the
  // time-out.
  EXPECT_EQ(c.controls().error(),
            (CameraFailure{"camera_control_timeout", "Timed out while reading camera controls: timed out waiting on channel"}));
  // A stop that times out does not give up the connection. The thread still holds the device, so
  // the lifecycle stays Stopping and formats() is refused until a later stop succeeds.
  auto stopped = c.stop();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(),
            (CameraFailure{"camera_stop_timeout", "The camera capture thread did not stop within 2 seconds."}));
  EXPECT_EQ(c.status().lifecycle, CameraLifecycle::Stopping);
  EXPECT_EQ(c.formats("fake:0").error().code, "camera_in_use");
  fake->release_blocked();
  // The released read returns, the thread can end, and this second stop completes what the first
  // one began.
  ASSERT_TRUE(c.stop().has_value());
  EXPECT_EQ(c.status(), CameraRuntimeStatus{});
  EXPECT_EQ(fake->released_streams, 1u);
}

TEST_F(ControllerTest, RefusedThreadStartIsCameraThreadFailed) {
  // Throws the way std::thread does when the system has no room for another thread, without having
  // to exhaust the system.
  options.start_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto& c = make();
  auto started = c.start(request());
  ASSERT_FALSE(started.has_value());
  // The wording of this error depends on the C++ library, so it is taken from the error code
  // instead of being written out.
  const std::string text = std::make_error_code(std::errc::resource_unavailable_try_again).message();
  EXPECT_EQ(started.error(),
            (CameraFailure{"camera_thread_failed", "Unable to start the camera capture thread: " + text}));
  EXPECT_EQ(c.status().lifecycle, CameraLifecycle::Error);
  EXPECT_EQ(c.status().last_error, started.error().message);
  // The device is opened on the capture thread, so without a thread it is not touched.
  EXPECT_EQ(fake->opens, 0u);
}

TEST_F(ControllerTest, CaptureThreadCarriesTheShortOsName) {
  std::string name;
  // This script runs on the capture thread itself, which is why pthread_self() names the right
  // thread. The open comes before the first frame, so name is filled when start returns.
  fake->open_script = [&](std::uint64_t) {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    return test::OpenStep{test::OpenStream{}};
  };
  auto& c = make();
  ASSERT_TRUE(c.start(request()).has_value());
  // Linux keeps at most 15 characters of a thread name plus the ending zero, which fills the
  // 16-byte buffer; this name has exactly 15.
  EXPECT_EQ(name, "orvanel-camera-");
}

TEST_F(ControllerTest, MeasuredFpsOverOneSecondWindows) {
  auto calls = std::make_shared<std::atomic<int>>(0);  // the capture thread may outlive this body
  // The window starts at the open (call 0); frames come 400 ms apart.
  options.monotonic_clock = [calls] { return std::chrono::steady_clock::time_point(400ms * (*calls)++); };
  fake->frame_script = [](std::uint64_t call) -> FrameStep {
    return call < 5 ? FrameStep{test::DeliverFrame{}} : FrameStep{test::NoFrame{}};
  };
  auto& c = make();
  auto started = c.start(request());
  ASSERT_TRUE(started.has_value());
  // The first frame comes 0.4 s into the window, so no window has closed and there is no rate yet.
  EXPECT_EQ(started->measured_fps, std::nullopt);
  ASSERT_TRUE(eventually([&] { return c.status().sequence == 5; }));
  // Frame 3 closes the first window: 3 frames in 1.2 s. Frames 4 and 5 are
  // 0.4 and 0.8 s into the next one.
  EXPECT_EQ(c.status().measured_fps, 3.0 / 1.2);
}

TEST_F(ControllerTest, PermissionAndListingsForwardToTheProvider) {
  auto& c = make();
  fake->enumerate_answer = std::vector<CameraDescriptor>{fake->descriptor};
  fake->formats_answer = std::unexpected(CameraFailure{"camera_formats_failed", "No formats."});
  EXPECT_EQ(c.enumerate().value(), std::vector<CameraDescriptor>{fake->descriptor});
  EXPECT_EQ(c.formats("x").error().code, "camera_formats_failed");
  EXPECT_TRUE(c.access_granted());
  // Adds 1 for a granted answer and 100 for a refused one, so a total of 1 proves a single call
  // with true.
  int called = 0;
  EXPECT_TRUE(c.request_access([&](bool granted) { called += granted ? 1 : 100; }).has_value());
  EXPECT_EQ(called, 1);
  // A failing access query counts as not granted, while a failing request is returned as an error.
  fake->access_answer = test::AccessAnswer::Fails;
  EXPECT_FALSE(c.access_granted());
  EXPECT_FALSE(c.request_access([](bool) {}).has_value());
}

TEST_F(ControllerTest, SoftwareControlsChangeThePublishedFrame) {
  auto& c = make();
  ASSERT_TRUE(c.start(request()).has_value());
  // This also moves the control barrier, so the frame awaited below was made with the new
  // brightness and not before it.
  ASSERT_TRUE(c.set_control({"software:brightness", 10}).has_value());
  ASSERT_TRUE(eventually([&] { return c.latest_frame().has_value(); }));
  const auto frame = c.latest_frame();
  // The fake fills its frames with 0x80 after an 8-byte tag.
  EXPECT_EQ(frame->rgb->back(), 0x80 + 10);
  EXPECT_EQ((*frame->jpeg)[0], 0xff);
}

TEST_F(ControllerTest, SoftwareFailureOnAFrameEndsTheConnection) {
  // The fake now delivers 23 RGB bytes instead of 24. The start still succeeds, because frames
  // pass unchecked while the software controls are at their defaults; switching on the flip makes
  // the length matter.
  fake->short_rgb = true;
  auto& c = make();
  ASSERT_TRUE(c.start(request()).has_value());
  (void)c.set_control({"software:flip", 1});
  ASSERT_TRUE(eventually([&] { return c.status().lifecycle == CameraLifecycle::Error; }));
  EXPECT_EQ(c.status().last_error, "Expected 24 RGB bytes for a 4 × 2 frame, received 23.");
}

}  // namespace
}  // namespace orvanel::camera
