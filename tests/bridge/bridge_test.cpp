// The bridge as a process, over HTTP: every malformed argument body of every
// command answers its exact shell text and leaves the root untouched, and a
// bounded load of concurrent clients gets exactly one documented reply per
// request with the operation lock never held twice.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge_client.hpp"
#include "fake_camera_script.hpp"
#include "hostile_requests.hpp"
#include "orvanel/app/commands/handler.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "orvanel/application/jpeg.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/json/mapping.hpp"
#include "orvanel/json/reader.hpp"
#include "tool_builders.hpp"
#include "orvanel/json/text.hpp"
#include "orvanel/json/writer.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/recipe.hpp"

namespace orvanel::bridge {
namespace {

namespace fs = std::filesystem;

using BridgeHostileInput = BridgeFixture;

TEST_F(BridgeHostileInput, EveryRowAnswersItsShellTextAndNothingRuns) {
  BridgeProcess bridge(root);
  ASSERT_GT(bridge.port(), 0);
  // Taken once the bridge listens, so whatever it creates while starting belongs to the baseline
  // and does not count as a change.
  const auto before = snapshot(root);
  for (const commands::CommandInfo& row : commands::command_table()) {
    const std::string target = "/ipc/" + percent_encoded(row.name);
    for (const auto& r : orvanel::testing::hostile_requests(row)) {
      SCOPED_TRACE(std::string(row.name) + ": " + r.what);
      const HttpReply reply = http(bridge.port(), "POST", target, r.body);
      ASSERT_TRUE(is_shell_text(reply)) << reply.status << " " << reply.body;
      // A row that is not `whole` fixes only the start of the text; the rest may vary, so the full
      // reply is printed on a mismatch.
      if (r.whole) {
        EXPECT_EQ(reply.body, r.expected_prefix);
      } else {
        EXPECT_TRUE(reply.body.starts_with(r.expected_prefix)) << reply.body;
      }
    }
    // Near misses of a real name: a trailing NUL, a leading slash, a literal `%41` and an extra
    // path part. They are percent-encoded before sending, and the bridge has to decode exactly
    // once: decoding a second time would turn `%41` into `A`, and the echoed name would no longer
    // match.
    for (const std::string& name : {std::string(row.name) + std::string(1, '\0'), "/" + std::string(row.name),
                                     std::string(row.name) + "%41", std::string(row.name) + "/x"}) {
      SCOPED_TRACE(percent_encoded(name));
      const HttpReply reply = http(bridge.port(), "POST", "/ipc/" + percent_encoded(name), "{}");
      ASSERT_TRUE(is_shell_text(reply));
      EXPECT_EQ(reply.body, "Command " + name + " not found");
    }
  }
  // Both controls answer arrays of recorded events, so `[]` here means that no path was opened and
  // that none of the refused calls got as far as taking the operation lock.
  EXPECT_EQ(http(bridge.port(), "GET", "/__test/open-calls").body, "[]");
  EXPECT_EQ(http(bridge.port(), "GET", "/__test/operation-lock-trace").body, "[]");
  EXPECT_EQ(snapshot(root), before);
  const int status = bridge.stop();
  // `stop` gives the raw wait status, so it has to be taken apart first: a process killed by a
  // signal fails WIFEXITED and cannot pass for an exit with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

using BridgeLoad = BridgeFixture;

// Each client picks random rows and bodies until a shared deadline. Bad replies are counted in the
// threads and checked after the joins, because a fatal assertion inside the lambda would leave
// only that lambda while the other clients went on.
TEST_F(BridgeLoad, ConcurrentClientsEachGetOneDocumentedReplyAndTheLockHasOneHolder) {
  BridgeProcess bridge(root);
  ASSERT_GT(bridge.port(), 0);
  const auto table = commands::command_table();
  constexpr int kClients = 8;
  // The deadline is looked at between requests, so one begun just before it still gets its reply
  // and the load may last a little over three seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::atomic<int> requests{0};
  std::atomic<int> undocumented{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      // A fixed seed per client: 1, 7920, 15839 and so on. The picks of each client repeat from
      // run to run, while the way the clients interleave does not.
      std::mt19937 random(static_cast<unsigned>(c) * 7919u + 1u);
      // From nothing to nonsense: an empty body, an empty object, an unclosed array, a JSON null,
      // an object with plausible keys and 300 open brackets in a row. Some commands may really run
      // with `{}`, so a reply is held to a documented shape and not to an error.
      const std::vector<std::string> bodies = {"", "{}", "[", "null", R"({"request":{},"runId":"x"})",
                                               std::string(300, '[')};
      while (std::chrono::steady_clock::now() < deadline) {
        const auto& row = table[random() % table.size()];
        // About one request in five asks for a name with `_x` appended. For these the shape is not
        // enough: the reply must be the exact not-found text with the name echoed.
        const bool unknown = random() % 5 == 0;
        const std::string name = unknown ? std::string(row.name) + "_x" : std::string(row.name);
        HttpReply r = http(bridge.port(), "POST", "/ipc/" + percent_encoded(name), bodies[random() % bodies.size()]);
        ++requests;
        bool documented = is_documented(r);
        if (unknown) documented = documented && r.body == "Command " + name + " not found";
        if (!documented) ++undocumented;
      }
    });
  }
  for (auto& t : clients) t.join();
  // More requests than clients means that at least one client went round its loop more than once.
  EXPECT_GT(requests.load(), kClients);
  EXPECT_EQ(undocumented.load(), 0);

  expect_one_holder_at_a_time(bridge);
  // One more exchange after the load shows that the bridge still answers. The body is empty, yet
  // the unknown name is what gets reported.
  const HttpReply after = http(bridge.port(), "POST", "/ipc/nothing", "");
  EXPECT_EQ(after.body, "Command nothing not found");
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}



using BridgeFakeCamera = BridgeFixture;

// The script's cameras, formats, controls, failing format, control time-out
// and permission answer reach the commands.
TEST_F(BridgeFakeCamera, TheScriptDrivesTheCameraCommands) {
  const fs::path script = root / "camera.json";
  // The values that the replies below are read against: 32 × 16 at 20 is the one listed format,
  // 1920 × 1080 at 30 is set to fail when opened, `focus` is the control that times out, and the
  // permission is refused.
  std::ofstream(script) << R"({
    "cameras": [{"id": "/dev/video4", "name": "Bench camera", "description": "USB"}],
    "formats": [{"width": 32, "height": 16, "fps": 20}],
    "controls": [{"id": "exposure", "name": "Exposure", "value": 100, "minimum": 1, "maximum": 1000, "step": 1},
                 {"id": "focus", "name": "Focus", "value": 5, "maximum": 10, "step": 1}],
    "frameSize": {"width": 32, "height": 16},
    "frameIntervalMs": 10,
    "controlTimeout": "focus",
    "failingFormat": {"width": 1920, "height": 1080, "fps": 30},
    "permission": "denied"
  })";
  // The bridge gets a subfolder as its root, so the script beside it is not among the bridge's own
  // files.
  BridgeProcess bridge(root / "dir", script);
  ASSERT_GT(bridge.port(), 0);
  // The script gives no backend and, for the format below, no source format; the replies must come
  // with `v4l2` and `MJPEG` filled in.
  EXPECT_EQ(invoke(bridge, "list_cameras").body,
            R"([{"id":"/dev/video4","name":"Bench camera","description":"USB","backend":"v4l2"}])");
  EXPECT_EQ(invoke(bridge, "list_camera_formats", R"({"cameraId":"/dev/video4"})").body,
            R"([{"width":32,"height":16,"fps":20,"sourceFormat":"MJPEG"}])");
  // The refused permission is an ordinary answer of `false`, not an AppError.
  EXPECT_EQ(invoke(bridge, "initialize_camera_access").body, "false");

  // The refused start comes before the good one, so the start that follows also shows that a
  // failed open leaves the camera usable.
  const HttpReply refused =
      invoke(bridge, "start_camera", R"({"request":{"cameraId":"/dev/video4","width":1920,"height":1080,"fps":30}})");
  EXPECT_EQ(refused.body,
            R"({"code":"camera_format_unsupported","message":"The camera cannot open this format.","recoverable":true})");
  const HttpReply started =
      invoke(bridge, "start_camera", R"({"request":{"cameraId":"/dev/video4","width":32,"height":16,"fps":20}})");
  EXPECT_TRUE(started.body.starts_with(R"({"lifecycle":"running","activeCamera":{"id":"/dev/video4","name":"Bench camera")"))
      << started.body;
  // Compared as a whole: size and rate have to be those of the camera now running. The
  // application's version is part of the text, so this line and the shorter prefix checks in the
  // load tests change with it.
  EXPECT_EQ(invoke(bridge, "get_system_status").body,
            R"({"appVersion":"1.0.4","frameSource":"native-camera","frameWidth":32,"frameHeight":16,"targetFps":20,)"
            R"("transport":"binary-ipc"})");
  // The preview is the one binary reply here. On a failure its length is printed instead of its
  // bytes.
  const HttpReply frame = invoke(bridge, "get_preview_frame");
  EXPECT_EQ(frame.header("content-type"), "application/octet-stream");
  EXPECT_TRUE(frame.body.starts_with("ORVXPF01")) << frame.body.size();

  // Sent as the integer 250 and answered as `250.0`: the reply writes the value as a
  // floating-point number even for a control whose kind is integer.
  const HttpReply exposure = invoke(bridge, "set_camera_control", R"({"update":{"id":"exposure","value":250}})");
  EXPECT_TRUE(exposure.body.starts_with(R"({"id":"exposure","name":"Exposure","scope":"hardware","valueKind":"integer","value":250.0,)"))
      << exposure.body;
  // 7 is below the maximum of 10, so the error has to come from the scripted time-out and not from
  // a range check.
  const HttpReply focus = invoke(bridge, "set_camera_control", R"({"update":{"id":"focus","value":7}})");
  EXPECT_TRUE(is_app_error(focus, "camera_control_timeout")) << focus.body;
  EXPECT_TRUE(invoke(bridge, "stop_camera").body.starts_with(R"({"lifecycle":"idle")"));
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(BridgeFakeCamera, AnUnreadableScriptEndsTheBridgeWithStatus2) {
  const fs::path script = root / "camera.json";
  // `maybe` is not an answer the script accepts for the permission, though the JSON itself is well
  // formed.
  std::ofstream(script) << R"({"permission": "maybe"})";
  BridgeProcess bridge(root / "dir", script);
  // The bridge ends before it listens, so the constructor comes back with port 0; `stop` then only
  // has the exit status left to collect.
  EXPECT_EQ(bridge.port(), 0);
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

// The JPEG of a preview frame answer: "ORVXPF01", the evidence id, the JPEG.
std::vector<std::uint8_t> preview_jpeg(const HttpReply& frame) {
  // Forty bytes come before the image. A reply of 40 bytes or fewer, or one without the marker
  // such as an AppError, gives an empty vector; a caller that polls can pass it to the decoder and
  // treat the failure as no image yet.
  const std::size_t skip = 8 + 32;
  if (frame.body.size() <= skip || !frame.body.starts_with("ORVXPF01")) return {};
  return {frame.body.begin() + skip, frame.body.end()};
}

// Averages the green channel, offset 1 of each RGB triple, which stands for the grey level as long
// as the image is grey. The far edges are exclusive, and the box must be non-empty and lie inside
// the image. In an image 96 wide, the box from (14, 35) to (34, 45) starts at index (35 × 96 + 14)
// × 3 + 1 = 10123 and averages 200 samples.
double mean_grey(const RgbImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  double sum = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) sum += image.pixels[(std::size_t{y} * image.width + x) * 3 + 1];
  }
  return sum / (double(x1 - x0) * (y1 - y0));
}

// Rows from..to-1 of an image.
std::vector<std::uint8_t> rows_of(const RgbImage& image, std::uint32_t from, std::uint32_t to) {
  // Rows follow each other without padding. At a width of 96 the stride is 288 bytes, so rows 8 to
  // 63 are the bytes from 2304 up to, but not including, 18432. The products are cast because
  // iterator offsets are signed.
  const std::size_t stride = std::size_t{image.width} * 3;
  return {image.pixels.begin() + static_cast<std::ptrdiff_t>(from * stride),
          image.pixels.begin() + static_cast<std::ptrdiff_t>(to * stride)};
}

// In process: the scripted camera's frames are JPEGs of the pattern, each
// RGB buffer the decoded pixels of its own JPEG, a cycle of 8 made once; the
// band moves, the part below its clearance stays byte-identical.
TEST(ScriptedCameraFrames, AreJpegsOfTheMovingPatternMadeOncePerCycle) {
  FakeCameraScript script;
  script.cameras = {{"/dev/video0", "Bench camera", "", "v4l2"}};
  // 96 divides by the 8 steps of the cycle into markers 12 pixels wide and 64 gives a band of 8
  // rows, so the boxes measured below fall on whole pixels.
  script.frame_size = {96, 64};
  script.frame_interval_ms = 0;
  const ScriptedCamera camera = scripted_camera(script);
  auto stream = camera.provider->open(CameraRequest{"/dev/video0", 96, 64, 30, "MJPEG"});
  ASSERT_TRUE(stream.has_value());
  std::vector<camera::EncodedFrame> frames;
  // Two full cycles, so that each frame of the first has a counterpart eight places later.
  for (std::uint32_t i = 0; i < 2 * kPatternCycle; ++i) {
    auto frame = (*stream)->next_frame();
    // Two layers have to be opened: the outer result fails on a read error, while the inner one
    // can be empty without any error.
    ASSERT_TRUE(frame.has_value() && frame->has_value());
    frames.push_back(**frame);
  }
  const std::uint32_t band = 8;  // ceil(64 / 8)
  std::vector<RgbImage> decoded;
  for (const camera::EncodedFrame& f : frames) {
    EXPECT_EQ(f.width, 96u);
    EXPECT_EQ(f.height, 64u);
    const auto image = jpeg::decode_rgb(*f.jpeg);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    EXPECT_EQ(image->width, 96u);
    EXPECT_EQ(image->height, 64u);
    // JPEG is lossy, so pixels taken from the drawn pattern could differ from these by a few
    // levels. Equality holds only if the RGB buffer was decoded from this very JPEG.
    EXPECT_EQ(image->pixels, *f.rgb);
    decoded.push_back(*image);
  }
  for (std::uint32_t i = 0; i < kPatternCycle; ++i) {
    SCOPED_TRACE(i);
    // The same frame of the next cycle is the very same buffer: made once.
    EXPECT_EQ(frames[i].jpeg, frames[i + kPatternCycle].jpeg);
    // This compares pointers and not bytes; a buffer with equal pixels that was made a second time
    // would fail.
    EXPECT_EQ(frames[i].rgb, frames[i + kPatternCycle].rgb);
    // The index wraps, so the last frame is compared with the first: for i = 7 the next one is 0.
    const RgbImage& next = decoded[(i + 1) % kPatternCycle];
    EXPECT_NE(rows_of(decoded[i], 0, band), rows_of(next, 0, band));
    // The moving marker must not bleed into rows 8 to 63 through the JPEG's block coding, or a
    // reference ROI placed there would differ from one frame to the next.
    EXPECT_EQ(rows_of(decoded[i], band, 64), rows_of(next, band, 64));
    // The marker is the lit eighth of the band's upper half.
    EXPECT_GT(mean_grey(decoded[i], i * 12 + 2, 0, i * 12 + 10, 3), 200.0);
    // The eighth half a cycle away must be dark. For i = 6 the marker is measured at x 74 to 81
    // and the dark part at (6 + 4) % 8 = 2, which is x 26 to 33. Two pixels are left out on each
    // side to stay clear of blurred edges.
    EXPECT_LT(mean_grey(decoded[i], ((i + 4) % 8) * 12 + 2, 0, ((i + 4) % 8) * 12 + 10, 3), 60.0);
  }
  // The static patches at their grey levels (inner parts, away from the edges).
  const RgbImage& still = decoded[0];
  // The tolerances absorb what JPEG coding changes. The same box of the pattern before encoding,
  // at the end of this test, has to average 128 exactly.
  EXPECT_NEAR(mean_grey(still, 14, 35, 34, 45), 128.0, 4.0);
  EXPECT_NEAR(mean_grey(still, 57, 35, 77, 45), 24.0, 4.0);
  EXPECT_NEAR(mean_grey(still, 14, 52, 82, 57), 235.0, 6.0);
  // The rendered pattern is what was encoded.
  EXPECT_NEAR(mean_grey(scripted_pattern(96, 64, 0), 14, 35, 34, 45), 128.0, 0.0);
}

// Through the bridge: a start opens the camera its request names, frames
// follow the request's size and a reference ROI outside the band inspects
// "ok" frame after frame; modes not listed are refused; control changes are
// kept and refused as the native layer refuses them.
TEST_F(BridgeFakeCamera, FramesFollowTheRequestAndControlsKeepOrRefuseChanges) {
  const fs::path script = root / "camera.json";
  // Two cameras, so that opening the wrong one would show, and one control for each outcome:
  // exposure takes a change within its limits, zoom is read-only, gain is set to fail, and white
  // balance takes one of three listed values.
  std::ofstream(script) << R"({
    "cameras": [{"id": "/dev/video0", "name": "Left camera"}, {"id": "/dev/video2", "name": "Right camera"}],
    "formats": [{"width": 1280, "height": 720, "fps": 30}, {"width": 64, "height": 48, "fps": 30}],
    "controls": [{"id": "exposure", "name": "Exposure", "value": 100, "minimum": 1, "maximum": 1000, "step": 1},
                 {"id": "zoom", "name": "Zoom", "value": 1, "readOnly": true, "readOnlyReason": "Locked by the lens."},
                 {"id": "gain", "name": "Gain", "value": 2, "maximum": 10, "step": 1},
                 {"id": "white-balance", "name": "White balance", "valueKind": "enumeration", "value": 1,
                  "allowedValues": [0, 1, 2], "automatic": true, "bounded": false}],
    "failingControl": {"id": "gain", "code": "camera_control_update_failed", "message": "Gain is stuck."},
    "frameSizeFollowsRequest": true,
    "frameIntervalMs": 10
  })";
  BridgeProcess bridge(root / "dir", script);
  ASSERT_GT(bridge.port(), 0);
  // 640 × 480 is not among the two listed formats. The script names no failing format this time;
  // being unlisted is enough for the refusal.
  const HttpReply unlisted =
      invoke(bridge, "start_camera", R"({"request":{"cameraId":"/dev/video2","width":640,"height":480,"fps":30}})");
  EXPECT_EQ(unlisted.body,
            R"({"code":"camera_format_unsupported","message":"The camera cannot open this format.","recoverable":true})");
  const HttpReply started =
      invoke(bridge, "start_camera", R"({"request":{"cameraId":"/dev/video2","width":1280,"height":720,"fps":30}})");
  // The id and the name together show that the second entry was opened and not simply the first in
  // the list.
  EXPECT_TRUE(started.body.starts_with(R"({"lifecycle":"running","activeCamera":{"id":"/dev/video2","name":"Right camera")"))
      << started.body;
  std::optional<RgbImage> first;
  // Up to 200 tries with 10 ms between them, so about two seconds plus the calls. Right after the
  // start the preview may be missing or of another size, and only an image 1280 pixels wide ends
  // the wait.
  for (int i = 0; i < 200 && !first; ++i) {
    const auto image = jpeg::decode_rgb(preview_jpeg(invoke(bridge, "get_preview_frame")));
    if (image && image->width == 1280) first = *image;
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->height, 720u);

  // The reply's body is the reference asset itself, which `inspect_request` takes as it stands for
  // the inspections below.
  const HttpReply asset = invoke(bridge, "capture_reference", std::string(kCaptureRequest));
  ASSERT_TRUE(asset.header("x-orvanel-error").empty()) << asset.body;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));  // later frames, the band moved on
    const HttpReply inspected = invoke(bridge, "inspect_reference", inspect_request(asset.body));
    EXPECT_NE(inspected.body.find(R"("decision":"ok")"), std::string::npos) << inspected.body.substr(0, 300);
  }

  struct Change {
    std::string update;
    std::string answer_prefix;
  };
  // Applied in this order to the one running camera, so the last values depend on all of them.
  // Exposure goes from 100 to 250 and then refuses 1001, one above its maximum. A gain of 3 lies
  // within its range, so only the scripted failure can refuse it.
  const std::vector<Change> changes = {
      {R"({"id":"exposure","value":250})", R"({"id":"exposure","name":"Exposure","scope":"hardware","valueKind":"integer","value":250.0,)"},
      {R"({"id":"white-balance","value":2})", R"({"id":"white-balance","name":"White balance","scope":"hardware","valueKind":"enumeration","value":2.0,)"},
      {R"({"id":"zoom","value":2})", R"({"code":"camera_control_read_only","message":"Camera control 'zoom' is read-only.")"},
      {R"({"id":"exposure","value":1001})",
       R"({"code":"invalid_camera_control_value","message":"Camera control 'exposure' must stay between 1 and 1000.")"},
      {R"({"id":"gain","value":3})", R"({"code":"camera_control_update_failed","message":"Gain is stuck.")"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.update);
    const HttpReply reply = invoke(bridge, "set_camera_control", R"({"update":)" + c.update + "}");
    EXPECT_TRUE(reply.body.starts_with(c.answer_prefix)) << reply.body;
  }
  // The kept values, and the refused ones unchanged.
  const auto listed = json::parse(invoke(bridge, "list_camera_controls").body);
  ASSERT_TRUE(listed.has_value());
  std::map<std::string, double> values;
  for (const auto& control : listed->as_array()) {
    const std::string id(control.find("id")->as_string());
    // The answer can also hold controls whose ids begin with `software:`, which the script does
    // not define. They are left out so that the map holds just the scripted ones.
    if (!id.starts_with("software:")) values[id] = control.find("value")->as_number().as_double();
  }
  // Whole maps are compared, so a hardware control that is missing or one too many fails as well
  // as a wrong value. Gain must still be 2 and zoom 1, their values before the refused changes.
  EXPECT_EQ(values, (std::map<std::string, double>{{"exposure", 250}, {"gain", 2}, {"white-balance", 2}, {"zoom", 1}}));
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Unplugging the streaming camera: it is no longer listed, its formats and a
// start fail with "No such device", and the stream's reads fail so the
// controller ends in "error".
TEST_F(BridgeFakeCamera, AnUnpluggedCameraVanishesAndItsStreamFails) {
  const fs::path script = root / "camera.json";
  std::ofstream(script) << R"({
    "cameras": [{"id": "/dev/video0", "name": "Left camera"}, {"id": "/dev/video2", "name": "Right camera"}],
    "formats": [{"width": 64, "height": 48, "fps": 30}],
    "frameIntervalMs": 10
  })";
  BridgeProcess bridge(root / "dir", script);
  ASSERT_GT(bridge.port(), 0);
  // The same request is sent again after the unplugging: now it must run, then it must fail.
  const std::string start = R"({"request":{"cameraId":"/dev/video0","width":64,"height":48,"fps":30}})";
  ASSERT_TRUE(invoke(bridge, "start_camera", start).body.starts_with(R"({"lifecycle":"running")"));
  // Bodies the control must answer with 400: an id that is not listed, a number instead of a
  // string, and JSON that does not parse. The running camera has to survive them, since the real
  // unplugging comes after.
  for (const std::string& body : {std::string(R"("/dev/video9")"), std::string("7"), std::string("[")}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(http(bridge.port(), "POST", "/__test/camera-unplug", body).status, 400);
  }
  // The path is known but takes no GET, so the status is 405 and not 404.
  EXPECT_EQ(http(bridge.port(), "GET", "/__test/camera-unplug").status, 405);
  const HttpReply unplugged = http(bridge.port(), "POST", "/__test/camera-unplug", R"("/dev/video0")");
  EXPECT_EQ(unplugged.status, 200);
  EXPECT_EQ(unplugged.body, "null");
  EXPECT_EQ(http(bridge.port(), "POST", "/__test/camera-unplug", R"("/dev/video0")").status, 400);  // no longer listed

  std::string camera_status;
  // The stream notices the loss at a later read, not within the unplug request, so the status is
  // polled for about five seconds (500 × 10 ms) plus the calls. The last text is kept for the
  // checks after the loop.
  for (int i = 0; i < 500; ++i) {
    camera_status = invoke(bridge, "get_camera_status").body;
    if (camera_status.starts_with(R"({"lifecycle":"error")")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(camera_status.starts_with(R"({"lifecycle":"error")")) << camera_status;
  EXPECT_NE(camera_status.find(R"("lastError":"Unable to capture a camera frame: No such device")"),
            std::string::npos)
      << camera_status;
  EXPECT_EQ(invoke(bridge, "list_cameras").body,
            R"([{"id":"/dev/video2","name":"Right camera","description":"","backend":"v4l2"}])");
  // Formats are discovered with no camera connected.
  EXPECT_TRUE(invoke(bridge, "stop_camera").body.starts_with(R"({"lifecycle":"idle")"));
  EXPECT_TRUE(is_app_error(invoke(bridge, "list_camera_formats", R"({"cameraId":"/dev/video0"})"),
                           "camera_format_enumeration_failed"));
  EXPECT_NE(invoke(bridge, "list_camera_formats", R"({"cameraId":"/dev/video0"})")
                .body.find("Unable to access the camera for format enumeration: No such device"),
            std::string::npos);
  // This body ran before. Now the camera's format is still a listed one, but the device is gone,
  // so the error is about opening and carries the system's reason.
  const HttpReply refused = invoke(bridge, "start_camera", start);
  EXPECT_TRUE(refused.body.starts_with(
      R"({"code":"camera_open_failed","message":"Unable to open camera stream: No such device")"))
      << refused.body;
  // Unplugging concerns one id: the other camera must still start, even after the failed stream
  // and the refused start before it.
  EXPECT_TRUE(invoke(bridge, "start_camera", R"({"request":{"cameraId":"/dev/video2","width":64,"height":48,"fps":30}})")
                  .body.starts_with(R"({"lifecycle":"running","activeCamera":{"id":"/dev/video2")"));
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Values that read but are hostile, through the bridge on the system's
// camera layer: each gets its named error, DIR stays byte-identical and
// nothing is opened.
TEST_F(BridgeHostileInput, CameraSystemAndPreviewValuesAreRefusedByName) {
  const fs::path fifo = root / "fifo";
  // Opening a named pipe for reading blocks until a writer appears, so an id that led the bridge
  // to open this path could show as a hang and not as a wrong answer.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(root / "plain") << "x";
  BridgeProcess bridge(root / "dir");
  ASSERT_GT(bridge.port(), 0);
  // Climbing and absolute paths, a NUL, blanks, great lengths, an accented letter, `string:` ids
  // of things that are no camera, and index numbers at or beyond the limits. The explicit length
  // of 9 keeps the NUL and the `x` after it; built from the plain literal, the string would end at
  // `index:0`.
  const std::vector<std::string> ids = {
      "..", "../../etc/passwd", "/etc/passwd", "a\\b", std::string("index:0\0x", 9), " index:0 ",
      std::string(1000, 'i'), std::string(100000, 'i'), "caméra", "string:" + (root / "plain").string(),
      "string:" + fifo.string(), "string:/tmp", "string:/dev/null", "index:4294967295", "index:-1"};
  struct Case {
    std::string command, body;
    std::vector<std::string> codes;  // any of these
  };
  std::vector<Case> cases;
  // Several codes are accepted because this bridge works on the machine's own camera layer: an id
  // may be refused as malformed or later, when no such device or format is found.
  const std::vector<std::string> device_refusals = {"invalid_camera_id", "camera_format_enumeration_failed",
                                                    "camera_format_failed"};
  for (const std::string& id : ids) {
    cases.push_back({"list_camera_formats", R"({"cameraId":)" + quoted(id) + "}", device_refusals});
    cases.push_back({"start_camera", R"({"request":{"cameraId":)" + quoted(id) + R"(,"width":640,"height":480,"fps":30}})",
                     device_refusals});
    // No camera has been started, so a control change is refused for that reason whatever its id
    // looks like.
    cases.push_back({"set_camera_control", R"({"update":{"id":)" + quoted(id) + R"(,"value":1}})",
                     {"camera_not_running"}});
  }
  // The two ends of an unsigned 32-bit size. The id beside them, `index:0`, is well formed, so the
  // size is the hostile part of the request.
  for (const std::string& size : {std::string("0"), std::string("4294967295")}) {
    cases.push_back({"start_camera",
                     R"({"request":{"cameraId":"index:0","width":)" + size + R"(,"height":)" + size + R"(,"fps":30}})",
                     {"invalid_camera_request", "camera_format_failed"}});
  }
  const auto before = snapshot(root / "dir");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.body.substr(0, 120));
    const HttpReply reply = invoke(bridge, c.command, c.body);
    bool named = false;
    for (const std::string& code : c.codes) named = named || is_app_error(reply, code);
    EXPECT_TRUE(named) << reply.body.substr(0, 300);
    // Compared after each case and not only at the end, so the trace names the request that
    // changed something.
    EXPECT_EQ(snapshot(root / "dir"), before);
  }
  EXPECT_EQ(http(bridge.port(), "GET", "/__test/open-calls").body, "[]");
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Values that read but are hostile, for the measurement, inspection and auto
// measurement families: each row gets its named error (or its normal answer
// where nothing is refused), nothing is written and nothing is opened.
struct HostileValue {
  std::string command;
  std::string body;
  std::string expected;  // the whole JSON answer
  // False for rows that get a normal answer; their reply must then come without the error header.
  bool app_error = true;
};

// Spells the reply out by hand, which pins the order of the fields and the compact form. The
// message is escaped, but the code goes in as it is and must need no escaping. The doubled braces
// are how fmt writes single ones.
std::string app_error(std::string_view code, std::string_view message) {
  return fmt::format(R"({{"code":"{}","message":{},"recoverable":true}})", code, quoted(std::string(message)));
}

// Ids with path parts, a NUL, blanks, great lengths, other letters, upper
// case and a digit too few or too many.
std::vector<std::string> hostile_ids() {
  // None of these is a run of 32 lower-case hex digits, though the last three come close: upper
  // case, 31 digits and 33 digits. Commands with looser rules accept a few of them, so the callers
  // work out for each id which answer is due.
  return {"..",
          "a/b",
          "a\\b",
          std::string("ab\0cd", 5),
          " 0123456789abcdef0123456789abcdef ",
          std::string(1000, 'a'),
          std::string(100000, 'a'),
          "\xc3\xa9t\xc3\xa9-caf\xc3\xa9",
          "0123456789ABCDEF0123456789ABCDEF",
          "0123456789abcdef0123456789abcde",
          "0123456789abcdef0123456789abcdef0"};
}

// The rows share one bridge and run in order, so a row must not rely on being the first and must
// leave nothing behind for the next. A fatal assertion leaves only this function, not the test
// that calls it.
void expect_hostile_rows(const fs::path& root, const std::vector<HostileValue>& rows) {
  BridgeProcess bridge(root);
  ASSERT_GT(bridge.port(), 0);
  // Created by the first request of a kind, never by a refused one.
  const auto before = snapshot(root);
  for (const HostileValue& row : rows) {
    SCOPED_TRACE(row.command + " " + row.body.substr(0, 200));
    const HttpReply reply = http(bridge.port(), "POST", "/ipc/" + percent_encoded(row.command), row.body);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    // A header that is absent reads as an empty string, so the same comparison also proves that a
    // normal answer carries no error mark.
    EXPECT_EQ(reply.header("x-orvanel-error"), row.app_error ? "app" : "");
    EXPECT_EQ(reply.body, row.expected);
  }
  EXPECT_EQ(http(bridge.port(), "GET", "/__test/open-calls").body, "[]");
  // One comparison after the last row: it shows that something changed, but not which row did it.
  EXPECT_EQ(snapshot(root), before);
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Batch and report folder values that read but are hostile: each gets its
// named error, DIR stays byte-identical and nothing is opened.
TEST_F(BridgeHostileInput, BatchAndReportValuesAreRefusedByName) {
  BridgeProcess bridge(root / "dir");
  ASSERT_GT(bridge.port(), 0);
  // A real batch is started first, because the run id cases need an existing batch to get past the
  // batch check. The draft has a name and little else, which is enough for starting.
  RecipeDocument recipe;
  recipe.schema_version = 1;
  recipe.recipe_id = "recipe-1";
  recipe.revision = 1;
  recipe.software_version = "1.0";
  recipe.draft.name = "Line";
  const HttpReply started =
      invoke(bridge, "start_batch", R"({"request":{"recipe":)" + json::write_compact(recipe) + "}}");
  // The bridge chooses the batch id, so it has to be read from the reply. The check stops the test
  // here, since the cases below are built from it.
  const auto session = json::parse(started.body);
  ASSERT_TRUE(session && session->find("batchId") != nullptr) << started.body;
  const std::string batch_id(session->find("batchId")->as_string());

  // Several entries are the real batch id with a blank or `../` attached. A check that trimmed or
  // cleaned its input would find the batch and open a folder, which the open calls at the end
  // would show.
  const std::vector<std::string> unsafe = {"..",       "a/b",       "a\\b",   std::string("a\0b", 3),
                                           " " + batch_id, batch_id + " ", "",  "caméra",
                                           "../" + batch_id, std::string(97, '.'), std::string(100000, '/')};
  struct Case {
    std::string command, body, code;
  };
  std::vector<Case> cases;
  for (const std::string& id : unsafe) {
    cases.push_back({"open_batch_output", R"({"batchId":)" + quoted(id) + "}", "invalid_batch_id"});
    cases.push_back({"open_batch_run_output", R"({"batchId":)" + quoted(id) + R"(,"runId":"run-1"})",
                     "invalid_batch_id"});
    // With the batch known, a hostile run id is answered as not found and not as invalid.
    cases.push_back({"open_batch_run_output",
                     R"({"batchId":)" + quoted(batch_id) + R"(,"runId":)" + quoted(id) + "}", "batch_run_not_found"});
    cases.push_back({"open_report_output", R"({"reportKind":"inspection","reportId":)" + quoted(id) + "}",
                     "report_id_invalid"});
  }
  // Kinds that nearly read: wrong case, a leading blank, a plural. The report id beside them is
  // plausible, so the kind is what has to be refused.
  for (const std::string kind : {"Inspection", "JOB", " measurement", "inspections"}) {
    cases.push_back({"open_report_output", R"({"reportKind":)" + quoted(kind) + R"(,"reportId":"job-1-abcdef12"})",
                     "report_kind_invalid"});
  }
  // Taken after the batch was started, so that the files of that start are not mistaken for the
  // work of a refused request.
  const auto before = snapshot(root / "dir");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.body.substr(0, 120));
    const HttpReply reply = invoke(bridge, c.command, c.body);
    EXPECT_TRUE(is_app_error(reply, c.code)) << reply.body.substr(0, 300);
    EXPECT_EQ(snapshot(root / "dir"), before);
  }
  EXPECT_EQ(http(bridge.port(), "GET", "/__test/open-calls").body, "[]");
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The camera, preview and system commands with valid and hostile arguments
// from concurrent clients on the scripted camera.
TEST_F(BridgeLoad, CameraCommandsUnderLoadOnTheScriptedCamera) {
  BridgeProcess bridge(root / "dir", load_camera_script(root));
  ASSERT_GT(bridge.port(), 0);
  constexpr int kClients = 6;
  // The extra check lets each reply through. Clients start and stop the same camera under one
  // another, so whether a valid request succeeds depends on the moment, and only the documented
  // shape can be demanded.
  const LoadOutcome outcome =
      run_load(bridge, camera_load_requests(), kClients, [](std::size_t, const HttpReply&) { return true; });
  EXPECT_GT(outcome.sent, kClients);
  EXPECT_EQ(outcome.undocumented, 0);
  expect_one_holder_at_a_time(bridge);
  EXPECT_TRUE(invoke(bridge, "get_system_status").body.starts_with(R"({"appVersion":"1.0.4")"));
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

using BridgeShutdown = BridgeFixture;

// Told to stop while snapshots are being written, the bridge ends with 0
// within its bounded wait, every snapshot left under its name is whole, and
// a bridge started again on the same folder works.
TEST_F(BridgeShutdown, StopsWithSnapshotsInFlightAndLeavesOnlyWholeFiles) {
  // Both ways of stopping go through the same steps, each in a folder of its own, so the files of
  // the first round cannot help the second to pass.
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "stdin closed");
    const fs::path dir = root / (by_signal ? "signal" : "stdin");
    auto bridge = std::make_unique<BridgeProcess>(dir);
    ASSERT_GT(bridge->port(), 0);
    // Copied before the threads start: the clients use this number and do not touch the bridge
    // object while the main thread is stopping it.
    const int port = bridge->port();
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
      clients.emplace_back([&] {
        while (!stop.load()) {
          const HttpReply r = http(port, "POST", "/ipc/save_snapshot", "{}");
          if (r.status == 0) return;  // the bridge is gone
          // Counts only snapshots that were answered with a path; errors given while the bridge is
          // shutting down do not count.
          if (r.body.starts_with(R"({"path":)")) ++written;
          (void)http(port, "POST", "/ipc/get_preview_frame", "{}");
        }
      });
    }
    // Waits for four answered snapshots, at most about ten seconds (2000 × 5 ms). If they do not
    // come the test goes on and stops the bridge anyway, so a bridge that stalls cannot hold it
    // here.
    for (int i = 0; i < 2000 && written.load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The bridge is stopped before the flag is raised, so the clients keep sending all through the
    // shutdown. In the other order they could have gone quiet first, with nothing left in flight.
    const int status = by_signal ? bridge->terminate() : bridge->stop();
    stop.store(true);
    for (auto& t : clients) t.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir / "Pictures" / "ORVANEL Studio")) {
      // Names with another ending are passed over. A file ending in `.jpg` counts as finished, so
      // it must decode and have the full size of 1280 × 720.
      if (e.path().extension() != ".jpg") continue;
      ++files;
      std::ifstream in(e.path(), std::ios::binary);
      const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
      const auto decoded = jpeg::decode_rgb(bytes);
      ASSERT_TRUE(decoded.has_value()) << e.path();
      EXPECT_EQ(decoded->width, 1280u);
      EXPECT_EQ(decoded->height, 720u);
    }
    // A snapshot that was answered must be on disk, which gives at least four. There can be more,
    // from requests whose file was finished although their reply was not counted.
    EXPECT_GE(files, 4u);

    // The new bridge is built before the assignment destroys the old object. The old process has
    // been waited for by then, so two processes do not share the folder.
    bridge = std::make_unique<BridgeProcess>(dir);
    ASSERT_GT(bridge->port(), 0);
    EXPECT_TRUE(invoke(*bridge, "save_snapshot").body.starts_with(R"({"path":)"));
    const int again = bridge->stop();
    EXPECT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << again;
  }
}


// A run of a width and an edge-distance tool over the synthetic frame's disc.
std::string auto_run_body(std::string_view run_id) {
  // Both tools search the same ROI, x 760 to 879 and y 300 to 409, and differ in type and id.
  // `run_id` is put between quotes without escaping, so it has to be plain text.
  AutoMeasurementTool width = test::tool_with_search_roi(AutoMeasurementToolType::Width, Roi{760, 300, 120, 110});
  width.id = "tool-1";
  AutoMeasurementTool edge = test::tool_with_search_roi(AutoMeasurementToolType::EdgeDistance, Roi{760, 300, 120, 110});
  edge.id = "tool-2";
  return fmt::format(R"({{"request":{{"runId":"{}","createdAtMs":1700000000000,"tools":[{},{}],"calibration":null}}}})",
                     run_id, json::write_compact(width), json::write_compact(edge));
}

// The export of a run's answer, as the front end hands it back.
std::string export_body_of(const std::string& result, std::string_view format) {
  // `result` is inserted as raw JSON and has to be a whole object, such as the unchanged body of a
  // run's reply. `format` is not escaped either.
  return fmt::format(R"({{"request":{{"recipeName":"r","frameSource":"Synthetic camera","result":{}}},"format":"{}"}})",
                     result, format);
}

// Reference captures and exports of a measured run in flight beside the
// snapshots when the bridge is stopped: it ends with 0 in time, every image
// under its final name decodes, every export folder's manifest verifies, and
// a bridge started again on the same folder loads every stored reference and
// exports again.
TEST_F(BridgeShutdown, StopsWithReferenceCapturesAndExportsInFlight) {
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "stdin closed");
    const fs::path dir = root / (by_signal ? "signal" : "stdin");
    const fs::path pictures = dir / "Pictures" / "ORVANEL Studio";
    auto bridge = std::make_unique<BridgeProcess>(dir);
    ASSERT_GT(bridge->port(), 0);
    // Run to its end before the load begins, since both export requests carry its full answer.
    const HttpReply run = invoke(*bridge, "run_auto_measurement", auto_run_body("shutdown-run"));
    ASSERT_TRUE(run.header("x-orvanel-error").empty() && run.body.starts_with(R"({"runId":"shutdown-run")"))
        << run.body;
    // Two clients capture references at once, and two export the same run in different formats
    // into one folder, so the stop can fall between writes that belong together.
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"capture_reference", std::string(kCaptureRequest)},
        {"export_auto_measurement", export_body_of(run.body, "json")},
        {"export_auto_measurement", export_body_of(run.body, "csv")},
        {"save_snapshot", "{}"},
        {"capture_reference", std::string(kCaptureRequest)},
    };
    // Fifteen steps have to be answered over the five clients together before the stop; how many
    // each of them contributes is not fixed.
    stop_with_requests_in_flight(*bridge, requests, 15, by_signal);

    // Every image and document under a final name is whole; only hidden
    // names may hold a partial write.
    std::vector<std::string> references;
    std::size_t snapshots = 0;
    std::size_t reference_images = 0;
    for (const fs::path& top : {dir / "data", dir / "Pictures"}) {
      for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename().string().starts_with(".")) {
          // Skipping the entry alone would not do: the walk would still go down into a hidden
          // folder and take the partial files in it for finished ones.
          if (it->is_directory()) it.disable_recursion_pending();
          continue;
        }
        if (!it->is_regular_file()) continue;
        const std::string name = it->path().filename().string();
        if (it->path().extension() == ".jpg") {
          const auto decoded = jpeg::decode_rgb(bytes_of_file(it->path()));
          ASSERT_TRUE(decoded.has_value()) << it->path();
          EXPECT_EQ(decoded->width, 1280u) << it->path();
          EXPECT_EQ(decoded->height, 720u) << it->path();
          (name.starts_with("reference_") ? reference_images : snapshots) += 1;
        } else if (name == "reference_meta.json") {
          const std::vector<std::uint8_t> bytes = bytes_of_file(it->path());
          const auto tree = json::parse(std::string(bytes.begin(), bytes.end()));
          ASSERT_TRUE(tree.has_value()) << it->path();
          // Reading into the typed asset catches a document that is valid JSON but does not make a
          // reference. It is then written out again, which gives the compact text that the
          // inspections after the restart send.
          const auto asset = json::read_tree<ReferenceAsset>(*tree);
          ASSERT_TRUE(asset.has_value()) << it->path();
          references.push_back(json::write_compact(*asset));
        }
      }
    }
    EXPECT_GT(snapshots, 0u);
    // There can be more images than documents, for instance when a capture was cut off after its
    // image was written. Fewer would mean that some document has no image.
    EXPECT_GE(reference_images, references.size());
    EXPECT_GT(references.size(), 0u);
    PosixFileSystem files;
    std::size_t exports = 0;
    for (const auto& e : fs::directory_iterator(pictures / "AutoMeasurements")) {
      if (e.path().filename().string().starts_with(".")) continue;
      ++exports;
      // Hidden names were passed over above, so a folder seen here has its final name and must
      // have a readable manifest, even if the stop came in the middle of a later export into it.
      const auto manifest = historical_archive::read_manifest(files, e.path(), true);
      ASSERT_TRUE(manifest.has_value()) << e.path() << ": " << manifest.error().message;
      EXPECT_FALSE(manifest->files.empty());
      for (const auto& f : manifest->files) {
        // Besides the manifest check, the JSON files listed in it are parsed; a CSV is left to the
        // manifest alone.
        if (!f.name.ends_with(".json")) continue;
        const std::vector<std::uint8_t> bytes = bytes_of_file(e.path() / f.name);
        EXPECT_TRUE(json::parse(std::string(bytes.begin(), bytes.end())).has_value()) << f.name;
      }
    }
    // However many exports were answered, and in either format, the run has a single folder.
    EXPECT_EQ(exports, 1u);

    bridge = std::make_unique<BridgeProcess>(dir);
    ASSERT_GT(bridge->port(), 0);
    // The new process knows these references only from the folder. Each of them must be found and
    // inspected, and the answer must name the id that was asked for.
    for (const std::string& asset : references) {
      SCOPED_TRACE(asset.substr(0, 60));
      const HttpReply inspected = invoke(*bridge, "inspect_reference", inspect_request(asset));
      EXPECT_TRUE(inspected.header("x-orvanel-error").empty()) << inspected.body.substr(0, 300);
      const std::string id(json::parse(asset)->find("id")->as_string());
      EXPECT_NE(inspected.body.find(R"("referenceId":)" + quoted(id)), std::string::npos)
          << inspected.body.substr(0, 300);
    }
    // Exported again in both formats over whatever the stopped bridge left behind. The new process
    // has not measured this run; the request brings the result with it.
    for (const std::string_view format : {"json", "csv"}) {
      EXPECT_TRUE(invoke(*bridge, "export_auto_measurement", export_body_of(run.body, format))
                      .body.starts_with(R"({"format":)"));
    }
    // Two files, one for each format: exporting again replaces a format's entry in the manifest
    // and does not add another.
    const auto manifest = historical_archive::read_manifest(files, pictures / "AutoMeasurements" / "shutdown-run", true);
    EXPECT_TRUE(manifest.has_value() && manifest->files.size() == 2) << (manifest ? "" : manifest.error().message);
    const int again = bridge->stop();
    EXPECT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << again;
  }
}

// The measurement, inspection and auto measurement commands with valid and
// hostile arguments, mixed with the camera commands, from concurrent clients
// on the scripted camera: every reply is of a documented shape, every
// hostile one is refused, the lock has one holder at a time and the bridge
// still answers afterwards.
TEST_F(BridgeLoad, MeasurementCommandsUnderLoadBesideTheCameraCommands) {
  BridgeProcess bridge(root / "dir", load_camera_script(root));
  ASSERT_GT(bridge.port(), 0);
  // A reference and a run of the synthetic frame, before the camera starts.
  const HttpReply asset = invoke(bridge, "capture_reference", std::string(kCaptureRequest));
  ASSERT_TRUE(asset.header("x-orvanel-error").empty()) << asset.body;
  const HttpReply run = invoke(bridge, "run_auto_measurement", auto_run_body("load-run"));
  ASSERT_TRUE(run.header("x-orvanel-error").empty()) << run.body;
  // The run's own answer with nothing but its id changed, so the id is the one reason for a
  // refusal. The text replaced, `"runId":"load-run"`, is 18 characters long, and the count must
  // follow if the id changes. If the text were not found, `replace` would throw.
  std::string foreign_run = run.body;
  foreign_run.replace(foreign_run.find(R"("runId":"load-run")"), 18, R"("runId":"../load-run")");
  // The same for the asset: the 16 characters from `"id"` through `reference-` are replaced and
  // the rest of the id is kept.
  std::string foreign_asset = asset.body;
  foreign_asset.replace(foreign_asset.find(R"("id":"reference-)"), 16, R"("id":"../reference-)");

  const std::string frame = R"({"width":1280,"height":720})";
  const std::string huge = R"({"width":4294967295,"height":4294967295})";
  // Two points 59 pixels apart on one row stand for 5 mm, which is a sound calibration. That
  // leaves the evidence id as the reason for a refusal.
  auto calibrate = [](const std::string& id) {
    return fmt::format(R"({{"request":{{"evidenceId":{},"point1":{{"x":1,"y":1}},"point2":{{"x":60,"y":1}},)"
                       R"("realDistanceMillimeters":5.0,"frameSize":{{"width":1280,"height":720}},"createdAtMs":1}}}})",
                       quoted(id));
  };
  // A right angle at (1, 1) with arms of 8 pixels to (9, 1) and (1, 9), well inside the frame, so
  // again only the evidence id is in doubt.
  auto measure = [](const std::string& id) {
    return fmt::format(R"({{"request":{{"evidenceId":{},"definition":{{"id":"m","label":"M","geometry":)"
                       R"({{"type":"angle","pointA":{{"x":9,"y":1}},"vertex":{{"x":1,"y":1}},"pointC":{{"x":1,"y":9}}}}}},)"
                       R"("calibration":null,"frameSize":{{"width":1280,"height":720}}}}}})",
                       quoted(id));
  };
  // The limits take the full brightness range and up to 100 percent affected pixels, so the
  // rectangle is the part of the request that can be refused.
  auto roi_check = [](std::string_view rect) {
    return fmt::format(R"({{"roi":{},"settings":{{"minimumBrightness":0,"maximumBrightness":255,)"
                       R"("maximumAffectedPercent":100.0}}}})",
                       rect);
  };
  // The rows ask for 2 and for 11 samples: the lowest count allowed and one more than the highest.
  auto repeat = [](std::uint64_t runs, std::string_view run_id) {
    return fmt::format(
        R"({{"request":{{"runId":"{}","createdAtMs":1,"tool":{},"calibration":null,"runsRequested":{}}}}})", run_id,
        json::write_compact(test::tool_with_search_roi(AutoMeasurementToolType::Width, Roi{760, 300, 120, 110})), runs);
  };
  const std::string rois =
      R"([{"id":"a","name":"A","rect":{"x":0,"y":0,"width":10,"height":10},"isAlignmentRoi":false}])";
  const std::string edge_tool =
      json::write_compact(test::tool_with_search_roi(AutoMeasurementToolType::EdgeDistance, Roi{760, 300, 120, 110}));
  struct Row {
    std::string command;
    std::string body;
    bool refused;  // answered by an error whatever the source
  };
  // `false` promises no success. Other clients start and stop the camera meanwhile, so a capture
  // or an inspection may fail on its merits, and that is accepted. `true` is for requests that no
  // state can make valid, such as a ROI from x = 1 with a width of 4294967295.
  const std::vector<Row> rows = {
      {"get_calibration_quality", R"({"calibration":null,"currentFrameSize":)" + frame + "}", false},
      {"get_calibration_quality", R"({"calibration":null,"currentFrameSize":)" + huge + "}", false},
      {"calibrate_measurement", calibrate("0123456789abcdef0123456789abcdef"), true},
      {"calibrate_measurement", calibrate("../x"), true},
      {"evaluate_manual_measurement", measure("0123456789abcdef0123456789abcdef"), true},
      {"evaluate_manual_measurement", measure(std::string("ab\0cd", 5)), true},
      {"inspect_reference", inspect_request(asset.body), false},
      {"inspect_reference", inspect_request(foreign_asset), true},
      {"capture_reference", std::string(kCaptureRequest), false},
      {"capture_reference",
       R"({"request":{"cameraName":"c","requestedResolution":"r","rois":[{"id":"a","name":"A","rect":)"
       R"({"x":4294967295,"y":0,"width":4294967295,"height":5},"isAlignmentRoi":false}]}})",
       true},
      {"evaluate_roi", roi_check(R"({"x":700,"y":300,"width":200,"height":120})"), false},
      {"evaluate_roi", roi_check(R"({"x":1,"y":0,"width":4294967295,"height":5})"), true},
      {"update_rois_for_frame_size", R"({"request":{"rois":)" + rois + R"(,"newFrameSize":)" + frame + "}}", false},
      {"update_rois_for_frame_size",
       R"({"request":{"rois":)" + rois + R"(,"previousFrameSize":)" + frame + R"(,"newFrameSize":)" + huge + "}}", false},
      {"export_auto_measurement", export_body_of(run.body, "csv"), false},
      {"export_auto_measurement", export_body_of(run.body, "json"), false},
      {"export_auto_measurement", export_body_of(foreign_run, "json"), true},
      {"run_auto_measurement_repeatability", repeat(2, "load-repeat"), false},
      {"run_auto_measurement_repeatability", repeat(11, "load-repeat"), true},
      {"preview_auto_measurement_edge", R"({"request":{"tool":)" + edge_tool + "}}", false},
      {"preview_auto_measurement_edge", R"({"request":{"tool":null}})", true},
      {"run_auto_measurement", auto_run_body("load-run"), false},
      {"run_auto_measurement", R"({"request":{"runId":"x","createdAtMs":-1,"tools":[],"calibration":null}})", true},
      {"open_auto_measurement_output", R"({"runId":"load-run"})", false},
      {"open_auto_measurement_output", R"({"runId":".."})", true},
  };
  std::vector<std::pair<std::string, std::string>> requests = camera_load_requests();
  // The camera requests come first, so a pick from here on belongs to row `pick - first_row`: with
  // 30 camera requests, pick 32 would be row 2.
  const std::size_t first_row = requests.size();
  for (const Row& row : rows) requests.emplace_back(row.command, row.body);
  constexpr int kClients = 8;
  // Called from the client threads at the same time, so it only reads what it captures. The order
  // of the tests matters: `rows` may be indexed only once the pick is known to be past the camera
  // requests.
  const LoadOutcome outcome = run_load(bridge, requests, kClients, [&](std::size_t pick, const HttpReply& r) {
    return pick < first_row || !rows[pick - first_row].refused || !r.header("x-orvanel-error").empty();
  });
  EXPECT_GT(outcome.sent, kClients);
  EXPECT_EQ(outcome.undocumented, 0);
  expect_one_holder_at_a_time(bridge);
  EXPECT_TRUE(invoke(bridge, "get_system_status").body.starts_with(R"({"appVersion":"1.0.4")"));
  // Back to the source the reference was captured from, whatever camera state the clients left
  // behind.
  EXPECT_TRUE(invoke(bridge, "use_synthetic_source").header("x-orvanel-error").empty());
  // A result and an AppError both begin with `{`, so this asks for a JSON object as the answer and
  // not for a successful inspection.
  EXPECT_TRUE(invoke(bridge, "inspect_reference", inspect_request(asset.body)).body.starts_with("{"));
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

using BridgeHostileValues = BridgeFixture;

TEST_F(BridgeHostileValues, ManualMeasurementRefusesEveryHostileFrameOrSize) {
  // Two refusals are told apart: an id that is not in the right form is invalid, while a
  // well-formed id that belongs to no kept frame is expired.
  const std::string invalid = app_error("preview_evidence_invalid", "Wait for a displayed preview frame before measuring.");
  const std::string expired = app_error(
      "preview_evidence_expired",
      "The displayed preview frame is no longer available. Try the measurement again on the live preview.");
  auto calibrate = [](const std::string& id, std::string_view size) {
    return fmt::format(R"({{"request":{{"evidenceId":{},"point1":{{"x":1,"y":1}},"point2":{{"x":60,"y":1}},)"
                       R"("realDistanceMillimeters":5.0,"frameSize":{},"createdAtMs":1}}}})",
                       quoted(id), size);
  };
  auto measure = [](const std::string& id, std::string_view size) {
    return fmt::format(R"({{"request":{{"evidenceId":{},"definition":{{"id":"m","label":"M","geometry":)"
                       R"({{"type":"angle","pointA":{{"x":9,"y":1}},"vertex":{{"x":1,"y":1}},"pointC":{{"x":1,"y":9}}}}}},)"
                       R"("calibration":null,"frameSize":{}}}}})",
                       quoted(id), size);
  };
  const std::string full = R"({"width":1280,"height":720})";
  const std::string zero = R"({"width":0,"height":0})";
  const std::string huge = R"({"width":4294967295,"height":4294967295})";
  // 32 lower-case hex digits, so it passes the check of the form and fails only when the frame is
  // looked up.
  const std::string unknown = "0123456789abcdef0123456789abcdef";
  std::vector<HostileValue> rows;
  for (const std::string& id : hostile_ids()) {
    rows.push_back({"calibrate_measurement", calibrate(id, full), invalid});
    rows.push_back({"evaluate_manual_measurement", measure(id, full), invalid});
  }
  // The frame is resolved before the calibration is computed, after the
  // measurement is.
  rows.push_back({"calibrate_measurement", calibrate(unknown, zero), expired});
  rows.push_back({"calibrate_measurement", calibrate(unknown, huge), expired});
  // The geometry speaks first here: a 0 × 0 frame holds no point, and (9, 1) is the one that gets
  // named. With the huge size below the points fit, and the lookup of the frame decides.
  rows.push_back({"evaluate_manual_measurement", measure(unknown, zero),
                  app_error("project_point_out_of_bounds", "Point (9, 1) must stay inside the 0 × 0 frame.")});
  rows.push_back({"evaluate_manual_measurement", measure(unknown, huge), expired});
  // Without a calibration there is nothing to compare the size with, so both extremes are echoed
  // in a normal answer.
  for (const std::string& size : {zero, huge}) {
    rows.push_back({"get_calibration_quality", fmt::format(R"({{"calibration":null,"currentFrameSize":{}}})", size),
                    fmt::format(R"({{"quality":"unknown","message":"Not calibrated.","reason":"Not calibrated.",)"
                                R"("pixelDistance":null,"millimetersPerPixel":null,"savedFrameSize":null,)"
                                R"("currentFrameSize":{},"isFrameSizeMatched":false}})",
                                size),
                    false});
  }
  expect_hostile_rows(root, rows);
}

TEST_F(BridgeHostileValues, InspectionRefusesHostileReferencesAndRois) {
  // A complete request without ROIs and with alignment switched off, which leaves the id, the size
  // and the image path to object to. The path `x.jpg` is the same for each id, so it is refused
  // even when the id passes.
  auto reference = [](const std::string& id, std::string_view size) {
    return fmt::format(
        R"({{"request":{{"reference":{{"id":{},"createdAtMs":1,"frameSize":{},"rawImageRelativePath":"x.jpg",)"
        R"("annotatedImageRelativePath":null,"metadataRelativePath":null}},"rois":[],"comparison":)"
        R"({{"differenceThresholdPercent":1.0,"pixelThreshold":30,"noiseReductionEnabled":false}},"alignment":)"
        R"({{"enabled":false,"alignmentRoiId":null,"maximumSearchRangePixels":0,"minimumScore":0.0,)"
        R"("localRefinementEnabled":false,"localSearchRangePixels":0,"minimumLocalMatchScore":0.0}}}}}})",
        quoted(id), size);
  };
  const std::string full = R"({"width":1280,"height":720})";
  std::vector<HostileValue> rows;
  for (const std::string& id : hostile_ids()) {
    // A valid document id (hex digits, at most 96) reaches the path check.
    const bool plain = id.size() <= 96 && id.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    // Three ids of the list are plain: the upper-case one and those of 31 and 33 digits. A run of
    // 1,000 letters `a` consists of hex digits too, but is longer than 96.
    rows.push_back({"inspect_reference", reference(id, full),
                    plain ? app_error("reference_path_invalid",
                                      fmt::format("Reference asset path 'x.jpg' does not belong to reference '{}'.", id))
                          : app_error("reference_id_invalid", "Reference id contains unsupported characters.")});
  }
  // These two carry the foreign path `x.jpg` as well, yet the size is what the answer names: the
  // frame is compared before the path is checked.
  rows.push_back({"inspect_reference", reference("reference-1", R"({"width":0,"height":0})"),
                  app_error("reference_frame_mismatch", "Reference is 0 × 0, but the current frame is 1280 × 720.")});
  rows.push_back({"inspect_reference", reference("reference-1", R"({"width":4294967295,"height":4294967295})"),
                  app_error("reference_frame_mismatch",
                            "Reference is 4294967295 × 4294967295, but the current frame is 1280 × 720.")});
  struct BadRoi {
    std::string rect;
    std::string expected;
  };
  // Two different bounds errors are pinned. From x = 1 a width of 4294967295 puts the right edge
  // beyond 32 bits, which is answered as exceeding the bounds. From x = 0 the same edge still fits
  // into 32 bits and fails against the frame. The last one ends at 1276 + 5 = 1281, one pixel past
  // the width of 1280.
  const std::vector<BadRoi> rois = {
      {R"({"x":0,"y":0,"width":0,"height":0})", app_error("roi_too_small", "ROI must be at least 5 × 5 pixels.")},
      {R"({"x":4294967295,"y":0,"width":5,"height":5})", app_error("roi_out_of_bounds", "ROI exceeds the frame bounds.")},
      {R"({"x":0,"y":0,"width":4294967295,"height":4294967295})",
       app_error("roi_out_of_bounds", "ROI must stay inside the 1280 × 720 frame.")},
      {R"({"x":1,"y":0,"width":4294967295,"height":5})", app_error("roi_out_of_bounds", "ROI exceeds the frame bounds.")},
      {R"({"x":1276,"y":0,"width":5,"height":5})",
       app_error("roi_out_of_bounds", "ROI must stay inside the 1280 × 720 frame.")},
  };
  for (const BadRoi& r : rois) {
    rows.push_back({"evaluate_roi",
                    fmt::format(R"({{"roi":{},"settings":{{"minimumBrightness":0,"maximumBrightness":255,)"
                                R"("maximumAffectedPercent":100.0}}}})",
                                r.rect),
                    r.expected});
    // The same rectangle has to get the same error from a capture. The ROI's id `..` and name `/`
    // are hostile too, but the rectangle is what gets reported.
    rows.push_back({"capture_reference",
                    fmt::format(R"({{"request":{{"cameraName":"c","requestedResolution":"r","rois":[{{"id":"..",)"
                                R"("name":"/","rect":{},"isAlignmentRoi":false}}]}}}})",
                                r.rect),
                    r.expected});
  }
  // Fitting ROIs refuses nothing: the sizes are answered as they are.
  const std::string one = R"([{"id":"a","name":"A","rect":{"x":0,"y":0,"width":10,"height":10},"isAlignmentRoi":false}])";
  // No previous size is given, so the size does not count as changed. The ROI is removed because
  // nothing fits into 0 × 0, and the cleared count stays 0.
  rows.push_back({"update_rois_for_frame_size",
                  fmt::format(R"({{"request":{{"rois":{},"newFrameSize":{{"width":0,"height":0}}}}}})", one),
                  R"({"rois":[],"previousFrameSize":null,"newFrameSize":{"width":0,"height":0},"frameSizeChanged":false,)"
                  R"("clearedRoiCount":0,"removedRoiIds":["a"],"clampedRoiIds":[],"message":"0 ROI(s) clamped and 1 )"
                  R"(invalid ROI(s) removed for the current frame size."})",
                  false});
  // With a previous size that differs, the ROI is cleared although 10 × 10 at the origin would fit
  // the new frame.
  rows.push_back({"update_rois_for_frame_size",
                  fmt::format(R"({{"request":{{"rois":{},"previousFrameSize":{{"width":0,"height":0}},)"
                              R"("newFrameSize":{{"width":4294967295,"height":4294967295}}}}}})",
                              one),
                  R"({"rois":[],"previousFrameSize":{"width":0,"height":0},"newFrameSize":{"width":4294967295,)"
                  R"("height":4294967295},"frameSizeChanged":true,"clearedRoiCount":1,"removedRoiIds":["a"],)"
                  R"("clampedRoiIds":[],"message":"Frame size changed to 4294967295 × 4294967295; 1 ROI(s) were )"
                  R"(cleared for safety."})",
                  false});
  expect_hostile_rows(root, rows);
}

TEST_F(BridgeHostileValues, AutoMeasurementRefusesHostileRunIdsAndCounts) {
  const std::string run_id_invalid = app_error("auto_measurement_run_id_invalid",
                                               "Auto Measurement run id may contain only letters, numbers, '-' and '_'.");
  // The result lists no tools and all its counts are 0, so it agrees with itself and only the run
  // id is open to refusal.
  auto export_body = [](const std::string& run_id, std::string_view format) {
    return fmt::format(
        R"({{"request":{{"recipeName":"r","frameSource":"Synthetic camera","result":{{"runId":{},"createdAtMs":1,)"
        R"("frameSize":{{"width":1280,"height":720}},"toolCount":0,"measuredCount":0,"okCount":0,"ngCount":0,)"
        R"("warningCount":0,"errorCount":0,"results":[]}}}},"format":"{}"}})",
        quoted(run_id), format);
  };
  std::vector<HostileValue> rows;
  // Ids that trim to a valid one (blanks) or are valid but long are written
  // as any other run: they are not refusals.
  for (const std::string& id : {std::string(".."), std::string("a/b"), std::string("a\\b"),
                                std::string("ab\0cd", 5), std::string("\xc3\xa9t\xc3\xa9"), std::string("   "),
                                std::string("")}) {
    // The id of three blanks trims to nothing and gets the same error as the empty one, in both
    // formats.
    rows.push_back({"export_auto_measurement", export_body(id, "json"), run_id_invalid});
    rows.push_back({"export_auto_measurement", export_body(id, "csv"), run_id_invalid});
  }
  // Opening refuses the same ids and finds no folder for the others.
  const std::string missing = app_error("auto_measurement_output_missing",
                                        "Export an Auto Measurement result before opening its output folder.");
  for (const std::string& id : hostile_ids()) {
    // Letters, digits, "-" and "_" once the blanks around are trimmed.
    const bool valid = std::all_of(id.begin(), id.end(), [](char c) {
      // Blanks are let through anywhere, which is right for this list because its one id with
      // blanks has them only at the ends. The cast matters for the accented id: passing a negative
      // `char` to `isalnum` is undefined.
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ' ';
    });
    rows.push_back({"open_auto_measurement_output", fmt::format(R"({{"runId":{}}})", quoted(id)),
                    valid ? missing : run_id_invalid});
  }
  const std::string runs_invalid =
      app_error("repeatability_runs_invalid", "Repeatability requires between 2 and 10 samples.");
  // The count is checked before the tool (disabled here) and the run id.
  AutoMeasurementTool tool = test::tool_with_search_roi(AutoMeasurementToolType::Width, Roi{0, 0, 40, 40});
  tool.enabled = false;
  // The values just outside the range, 1 and 11, and the far ends 0 and 4294967295.
  for (const std::uint64_t runs : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{11}, std::uint64_t{4294967295}}) {
    // The creation time is the largest unsigned 64-bit number. It still has to be read as an
    // argument, or the reply would be shell text and not this AppError.
    rows.push_back({"run_auto_measurement_repeatability",
                    fmt::format(R"({{"request":{{"runId":"..","createdAtMs":18446744073709551615,"tool":{},)"
                                R"("calibration":null,"runsRequested":{}}}}})",
                                json::write_compact(tool), runs),
                    runs_invalid});
  }
  expect_hostile_rows(root, rows);
}

// Workflow operation and run ids that read but are hostile, and Recipes that
// fail their checks: each answers its named error before anything is
// reserved, nothing under DIR changes and nothing is opened.
TEST_F(BridgeHostileValues, WorkflowRefusesHostileOperationAndRunIdsAndBrokenRecipes) {
  const std::string valid_id = "6f1d2c3b-4a59-4e8f-9d7c-1b2a3c4d5e6f";
  // Complete except for the capture frame size that its ROI requires. The rows with a bad
  // operation id send it like this, and the id's error must be the one that comes back, so the id
  // is checked before the recipe.
  RecipeDocument recipe;
  recipe.schema_version = 1;
  recipe.recipe_id = "recipe-part";
  recipe.revision = 1;
  recipe.software_version = "1.0";
  recipe.draft.name = "Part check";
  recipe.draft.mode = RecipeMode::Inspection;
  recipe.draft.workflow_steps = {WorkflowStepType::Capture, WorkflowStepType::Inspect};
  recipe.draft.inspection.enabled = true;
  recipe.draft.inspection.rois = {NamedRoi{"roi-1", "Corner", {16, 16, 64, 64}, false}};
  auto request = [](const std::string& id, const RecipeDocument& doc) {
    return R"({"request":{"operationId":)" + quoted(id) + R"(,"recipe":)" + json::write_compact(doc) + "}}";
  };
  const std::string id_invalid =
      app_error("workflow_operation_id_invalid", "The Workflow operation identifier must be a UUID.");
  // Ids in none of the four forms (plain hex, hyphenated, braced, URN).
  const std::vector<std::string> operation_ids = {
      "6f1d2c3b-4a59-4e8f-9d7c-1b2a3c4d5e6",
      "6f1d2c3b-4a59-4e8f-9d7c-1b2a3c4d5e6f0",
      "6f1d2c3b4a59-4e8f-9d7c-1b2a3c4d5e6f-",
      "g f1d2c3b-4a59-4e8f-9d7c-1b2a3c4d5e6f",
      "{6f1d2c3b-4a59-4e8f-9d7c-1b2a3c4d5e6f",
      "(6f1d2c3b-4a59-4e8f-9d7c-1b2a3c4d5e6f)",
      "{6f1d2c3b4a594e8f9d7c1b2a3c4d5e6f}",
      "urn:uuid:6f1d2c3b4a594e8f9d7c1b2a3c4d5e6f",
      "URN:UUID:" + valid_id,
      "Urn:uuid:" + valid_id,
      "urn:uuid: " + valid_id,
      "6f1d2c3b-4a59-4e8f-9d7c- 1b2a3c4d5e6f",
      "6f1d2c3b 4a59-4e8f-9d7c-1b2a3c4d5e6f",
      "6f1d2c3b-4a59-4e8f-9d7c-1b2a3c4d5e6f\t0",
      "..",
      "../" + valid_id,
      "6f1d2c3b-4a59-4e8f-9d7c/1b2a3c4d5e6f",
      "6f1d2c3b-4a59-4e8f-9d7c\\1b2a3c4d5e6f",
      std::string("6f1d2c3b-4a59-4e8f-9d7c-1b2a3c4d5e6") + std::string(1, '\0'),
      valid_id + std::string(1, '\0'),
      "",
      std::string(97, 'a'),
      std::string(100000, 'a'),
      "6f1d2c3b-4a59-4e8f-9d7c-1b2a3c4d5\xc3\xa9",
      "\xc3\xa9t\xc3\xa9",
  };
  std::vector<HostileValue> rows;
  // Several of these contain a full UUID in a wrong wrapping: braces around plain hex, an
  // upper-case prefix, a blank after the prefix, a NUL at the end. A reader that folded case or
  // stripped characters would let them through.
  for (const std::string& id : operation_ids) {
    // The three commands take the same request and must refuse each id with the same error.
    for (const char* command : {"run_workflow", "acknowledge_workflow_operation", "reconcile_workflow_operation"}) {
      rows.push_back({command, request(id, recipe), id_invalid});
    }
  }
  // Run ids are matched exactly, untrimmed, against the listed runs.
  std::vector<std::string> run_ids = hostile_ids();
  for (const std::string& id : operation_ids) run_ids.push_back(id);
  // Well-formed ids are refused here as well, because nothing has run under this root and so no
  // run is listed.
  for (const std::string& id : {valid_id, " " + valid_id, "URN:UUID:" + valid_id, std::string("0")}) {
    run_ids.push_back(id);
  }
  for (const std::string& id : run_ids) {
    // The message repeats the id as it was sent, blanks, NUL and all 100,000 letters included;
    // `app_error` does the escaping.
    rows.push_back({"open_workflow_run_output", R"({"runId":)" + quoted(id) + "}",
                    app_error("workflow_run_not_found", "Workflow run '" + id + "' was not found.")});
  }
  // A Recipe without a name or without the capture size its ROIs need fails
  // its structure check; one that asks for an inspection without a reference
  // cannot run. None reserves the id.
  RecipeDocument unnamed = recipe;
  unnamed.draft.name = "";
  // This recipe lacks the frame size too, so the answer also shows that the name is checked first.
  rows.push_back({"run_workflow", request(valid_id, unnamed), app_error("recipe_name_required", "Recipe name is required.")});
  rows.push_back({"run_workflow", request(valid_id, recipe),
                  app_error("recipe_frame_size_required", "ROI definitions require a capture frame size.")});
  RecipeDocument sized = recipe;
  // With 1280 × 720 given, the ROI of 64 × 64 at (16, 16) fits and the structure check passes.
  // What remains is the missing reference image, which is found only when the setup is judged.
  sized.draft.capture = {true, "1280 × 720", Size{1280, 720}};
  const std::string cannot_run = app_error(
      "workflow_setup_cannot_run",
      "Reference image is not available in the recipe. Next action: Capture a reference image for this recipe.");
  rows.push_back({"run_workflow", request(valid_id, sized), cannot_run});
  // Blanks around an operation id are accepted: the request gets as far as the one without them
  // and fails for the same reason. Run ids, above, are not trimmed.
  rows.push_back({"run_workflow", request("  " + valid_id + " ", sized), cannot_run});
  expect_hostile_rows(root, rows);
}
// Values that read but are hostile, for the Project, Recipe and archive
// commands: each answers its named error, nothing under DIR changes and
// nothing is opened.
TEST_F(BridgeHostileInput, DocumentAndArchiveValuesAnswerTheirErrors) {
  const fs::path picks = root / "picks";
  fs::create_directories(picks / "folder");
  // Opening a pipe can block, so the import has to tell what kind of file it is before it reads.
  // The folder and the link below are two more paths that are no regular file.
  ASSERT_EQ(mkfifo((picks / "fifo").c_str(), 0600), 0);
  // The target `gone.json` is not created, so the link itself exists while following it leads
  // nowhere.
  fs::create_symlink(picks / "gone.json", picks / "dangling");
  BridgeProcess bridge(root);
  ASSERT_GT(bridge.port(), 0);
  const auto before = snapshot(root);

  // The expected text is made by the application's own writer, so these rows fix the code, the
  // message and the recoverable flag, and leave the layout of the JSON to that writer.
  auto error = [](std::string code, std::string message) {
    return json::write_compact(AppError::recoverable(std::move(code), std::move(message)));
  };
  auto text = [](std::string_view value) { return json::write_compact(std::string(value)); };
  struct Row {
    std::string command;
    std::string body;
    std::string expected;
  };
  std::vector<Row> rows;
  // Blanks are not trimmed for these ids: ` a ` is refused although `a` alone would be made of
  // plain letters. 97 letters are already too long, and the accented id shows that letters beyond
  // ASCII do not count.
  const std::vector<std::string> ids = {"..", "a/b", "a\\b", std::string("a\0b", 3), " a ", "",
                                        std::string(97, 'a'), std::string(100000, 'a'), "r\xc3\xa9sultat"};
  const std::string project_invalid = error("project_id_invalid", "Project id contains unsupported characters.");
  const std::string recipe_invalid = error("recipe_id_invalid", "Recipe id contains unsupported characters.");
  const std::string run_id_invalid = error("auto_measurement_run_id_invalid",
                                           "Auto Measurement run id may contain only letters, numbers, '-' and '_'.");
  // Both drafts have what a save needs, so the saves below are refused for their ids and not for
  // their contents.
  ProjectDraft project_draft;
  project_draft.name = "P";
  project_draft.frame_size = Size{640, 480};
  RecipeDraft recipe_draft;
  recipe_draft.name = "R";
  for (const std::string& id : ids) {
    rows.push_back({"load_project", R"({"projectId":)" + text(id) + "}", project_invalid});
    rows.push_back({"save_project", R"({"request":{"projectId":)" + text(id) + R"(,"expectedRevision":1,"draft":)" +
                                        json::write_compact(project_draft) + "}}",
                    project_invalid});
    rows.push_back({"load_recipe", R"({"recipeId":)" + text(id) + "}", recipe_invalid});
    rows.push_back({"open_recipe_folder", R"({"recipeId":)" + text(id) + "}", recipe_invalid});
    rows.push_back({"save_recipe", R"({"request":{"recipeId":)" + text(id) + R"(,"expectedRevision":1,"draft":)" +
                                       json::write_compact(recipe_draft) + "}}",
                    recipe_invalid});
  }
  // A shorter list, because the id follows the rules of an Auto Measurement run id: blanks around
  // it are trimmed and a long one is valid, so such ids would not get this error.
  for (const std::string& id : {std::string(".."), std::string("a/b"), std::string("a\\b"),
                                std::string("a\0b", 3), std::string(""), std::string("r\xc3\xa9sultat")}) {
    rows.push_back({"archive_historical_result", R"({"kind":"workflow","id":)" + text(id) + "}", run_id_invalid});
  }
  // The last path is an existing folder followed by a NUL and more text. Cut at the NUL it would
  // name the folder, so the message must show the path in full.
  for (const std::string& path : {std::string(""), (picks / "folder").string(), (picks / "fifo").string(),
                                  (picks / "dangling").string(), (picks / "folder").string() + '\0' + "/p.json"}) {
    const std::string shown = json::lossy_utf8(path);
    rows.push_back({"import_project_file", R"({"projectPath":)" + text(path) + "}",
                    error("project_import_not_file", "Selected Project file '" + shown + "' is not a regular file.")});
    rows.push_back({"import_recipe_file", R"({"recipePath":)" + text(path) + "}",
                    error("recipe_import_not_file", "Selected Recipe file '" + shown + "' is not a regular file.")});
  }
  // Nothing is set but the schema version, and the three commands below must all stop at the
  // missing name.
  RecipeDocument unnamed;
  unnamed.schema_version = 1;
  const std::string name_required = error("recipe_name_required", "Recipe name is required.");
  const std::string recipe = json::write_compact(unnamed);
  rows.push_back({"validate_recipe_setup", R"({"recipe":)" + recipe + "}", name_required});
  rows.push_back({"preview_recipe_execution", R"({"recipe":)" + recipe + "}", name_required});
  rows.push_back({"get_workflow_overview", R"({"recipe":)" + recipe + R"(,"latestResultIsStale":false})",
                  name_required});

  for (const Row& row : rows) {
    SCOPED_TRACE(row.command + " " + row.body.substr(0, 80));
    // Command names in this table are plain letters and underscores, so they go into the target
    // without percent-encoding.
    const HttpReply reply = http(bridge.port(), "POST", "/ipc/" + row.command, row.body);
    EXPECT_EQ(reply.header("x-orvanel-error"), "app");
    EXPECT_EQ(reply.body, row.expected);
  }
  // A kind in another case does not read.
  for (const std::string kind : {"Workflow", "JOB", "auto-measurement"}) {
    // The kind is refused while the arguments are read, before the command starts. That is why the
    // reply is shell text and not an AppError like the one for a bad id, and why only its
    // beginning is compared.
    const HttpReply reply = http(bridge.port(), "POST", "/ipc/archive_historical_result",
                                 R"({"kind":")" + kind + R"(","id":"x"})");
    ASSERT_TRUE(is_shell_text(reply)) << reply.body;
    EXPECT_TRUE(reply.body.starts_with("invalid args `kind` for command `archive_historical_result`: "))
        << reply.body;
  }
  EXPECT_EQ(http(bridge.port(), "GET", "/__test/open-calls").body, "[]");
  EXPECT_EQ(snapshot(root), before);
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Saves, imports and archives in flight when the bridge is stopped: it exits
// with status 0 in time, every document and manifest under a final name
// reads whole, and a bridge started again on the same folder serves them.
TEST_F(BridgeShutdown, StopsWithDocumentWorkAndArchivesInFlight) {
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "stdin closed");
    const fs::path dir = root / (by_signal ? "signal" : "stdin");
    const fs::path results = dir / "Pictures" / "ORVANEL Studio";
    // The folder's name begins with the creation time: the list of archives at the end gives
    // 1700000000000 as `createdAtMs` for it.
    const fs::path run = results / "WorkflowRuns" / "1700000000000_run";
    fs::create_directories(run);
    std::ofstream(run / "result.json") << "{\"ok\":true}\n";
    std::ofstream(run / "report.pdf") << std::string(256 * 1024, 'p');
    PosixFileSystem files;
    const std::vector<std::string> names = {"report.pdf", "result.json"};
    // Each stream above is a temporary that closes at the end of its statement, so both files are
    // complete on disk when the bundle is recorded. This has to happen before the bridge starts,
    // as the archive request needs the recorded run.
    ASSERT_TRUE(historical_archive::record_bundle(files, run, names).has_value());
    const fs::path picked_project = write_picked_project(dir);

    auto bridge = std::make_unique<BridgeProcess>(dir);
    ASSERT_GT(bridge->port(), 0);
    ProjectDraft project_draft;
    project_draft.name = "Line";
    project_draft.frame_size = Size{640, 480};
    RecipeDraft recipe_draft;
    recipe_draft.name = "Bracket";
    // The saves send null for id and revision, so each asks for a new document and repeated sends
    // do not collide over revisions. The order matters: the archive request is used again below as
    // `requests[3]`.
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"save_project", R"({"request":{"projectId":null,"expectedRevision":null,"draft":)" +
                             json::write_compact(project_draft) + "}}"},
        {"save_recipe", R"({"request":{"recipeId":null,"expectedRevision":null,"draft":)" +
                            json::write_compact(recipe_draft) + "}}"},
        {"import_project_file", R"({"projectPath":)" + quoted(picked_project.string()) + "}"},
        {"archive_historical_result", R"({"kind":"workflow","id":"1700000000000_run"})"},
    };
    // Twelve answered requests over the four clients together, then the stop; each client sends
    // its own request again and again.
    stop_with_requests_in_flight(*bridge, requests, 12, by_signal);

    // Only hidden names may hold a partial write.
    std::size_t documents = 0;
    for (auto it = fs::recursive_directory_iterator(dir / "data"); it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".")) {
        // Keeps the walk out of hidden folders, whose contents may be unfinished under ordinary
        // names.
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file() || it->path().extension() != ".json") continue;
      std::ifstream in(it->path(), std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), {}};
      EXPECT_TRUE(json::parse(text).has_value()) << it->path();
      ++documents;
    }
    EXPECT_GT(documents, 0u);
    // The stop may come before any archive was begun, so a missing folder is no failure at this
    // point.
    if (fs::exists(results / "Archives")) {
      for (const auto& e : fs::directory_iterator(results / "Archives")) {
        if (e.path().filename().string().starts_with(".")) continue;
        // Two things can go wrong: the check itself may fail with an error, or it may succeed and
        // answer false because the files do not match what was recorded.
        const auto verified = historical_archive::verify_recorded_bundle(files, e.path());
        EXPECT_TRUE(verified.has_value() && *verified) << e.path();
      }
    }

    bridge = std::make_unique<BridgeProcess>(dir);
    ASSERT_GT(bridge->port(), 0);
    // `[{` asks for at least one entry, since an empty list would be `[]`.
    EXPECT_TRUE(invoke(*bridge, "list_projects").body.starts_with("[{")) << invoke(*bridge, "list_projects").body;
    EXPECT_TRUE(invoke(*bridge, "list_recipes").body.starts_with("[{"));
    // One entry, although the stopped bridge could be asked for this archive several times:
    // repeating the request for the same run does not add another.
    EXPECT_EQ(invoke(*bridge, "list_historical_archives").body,
              R"([{"kind":"workflow","id":"1700000000000_run","createdAtMs":1700000000000}])");
    // Asking again must succeed with the archive already in place. It also has to come before the
    // search for hidden names below, because this request is what clears them away.
    EXPECT_TRUE(invoke(*bridge, "archive_historical_result", requests[3].second).body.starts_with(R"({"outputFolder":)"));
    const int again = bridge->stop();
    EXPECT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << again;
    // The next archive took away whatever staging folder the stop left.
    for (const auto& e : fs::directory_iterator(results / "Archives")) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    }
  }
}

}  // namespace
}  // namespace orvanel::bridge
