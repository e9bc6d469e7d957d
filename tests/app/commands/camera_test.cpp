// The camera commands through the dispatcher, on the scripted camera.

#include "orvanel/app/commands/camera.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "command_harness.hpp"
#include "orvanel/app/file_exports.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "reply_printing.hpp"
#include "step_hooks.hpp"

namespace orvanel::testing {
namespace {

namespace fs = std::filesystem;
using commands::JsonReply;
using commands::Reply;
using commands::ShellText;
using tasks::TaskArea;

// The id, the 4 by 2 size and the 30 fps come back in the status pattern of the start test, and
// the size again in the native snapshot's receipt, so a change here has to be made in those
// patterns too.
constexpr std::string_view kStart = R"({"request":{"cameraId":"fake:0","width":4,"height":2,"fps":30}})";

const AppError kSourceChanged = AppError::recoverable(
    "frame_source_changed",
    "The camera source or its controls changed while this operation was running. Run it again on the current frame "
    "source.");
const AppError kNotRunning =
    AppError::recoverable("camera_not_running", "Connect a camera before reading or changing its controls.");

// A function that returns a value cannot use ASSERT, so a wrong kind of reply is recorded with
// EXPECT and the result is an empty string. The caller goes on, and its own comparison then fails
// on the empty text.
std::string json_of(const Reply& reply) {
  const auto* json = std::get_if<JsonReply>(&reply);
  EXPECT_NE(json, nullptr) << ::testing::PrintToString(reply);
  return json ? json->json : std::string();
}

// Tests compare this with fixed numbers: a fresh harness reads 0, the first camera start makes it
// 1, and a further selection adds one more.
std::uint64_t generation(CommandHarness& h) { return runtime::active_source_snapshot(h.state().runtime_fields()).generation; }

// Binary mode and the stream buffer iterator keep each byte as stored, whitespace included. A file
// that cannot be opened gives an empty vector, so a comparison with a real frame fails without an
// exception.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The iterator throws when the root does not exist. The results folder can be passed from the
// start because the harness creates Batches and WorkflowRuns below it; being folders, those are
// not listed.
std::vector<fs::path> files_under(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

// A harness with the step hooks installed for its whole life.
struct HookedHarness {
  // The member order matters. The hooks exist before they are installed and are installed before
  // the harness starts; destruction runs the other way, so the harness is gone before its hooks
  // are.
  StepHooks hooks;
  tasks::testing::ScopedHooks installed{hooks};
  CommandHarness harness;
};

// The ASSERT leaves only this helper, not the calling test. A failed start is therefore reported
// here, while the test carries on and may fail again further down.
void start_native(CommandHarness& h) {
  const Reply started = h.invoke("start_camera", kStart);
  ASSERT_TRUE(std::holds_alternative<JsonReply>(started)) << ::testing::PrintToString(started);
}

TEST(CameraCommands, ListCamerasAndFormatsAnswerTheControllersLists) {
  CommandHarness h;
  // The quotes in the second name check the JSON escaping, and the empty description checks that
  // it is written as an empty string and not as null.
  h.fake_camera()->enumerate_answer = std::vector<CameraDescriptor>{{"/dev/video0", "Desk cam", "USB", "v4l2"},
                                                                    {"/dev/video2", "Bench \"B\"", "", "v4l2"}};
  h.fake_camera()->formats_answer = std::vector<CameraFormatDescriptor>{{1920, 1080, 30, "MJPEG"}, {640, 480, 15, "YUYV"}};
  EXPECT_EQ(h.invoke("list_cameras"),
            Reply(JsonReply{R"([{"id":"/dev/video0","name":"Desk cam","description":"USB","backend":"v4l2"},)"
                            R"({"id":"/dev/video2","name":"Bench \"B\"","description":"","backend":"v4l2"}])"}));
  EXPECT_EQ(h.invoke("list_camera_formats", R"({"cameraId":"/dev/video0"})"),
            Reply(JsonReply{R"([{"width":1920,"height":1080,"fps":30,"sourceFormat":"MJPEG"},)"
                            R"({"width":640,"height":480,"fps":15,"sourceFormat":"YUYV"}])"}));

  // The failure's code and message must reach the caller unaltered, wrapped as a recoverable
  // error.
  h.fake_camera()->enumerate_answer =
      std::unexpected(orvanel::camera::CameraFailure{"camera_enumeration_failed", "No video devices."});
  EXPECT_EQ(h.invoke("list_cameras"), Reply(AppError::recoverable("camera_enumeration_failed", "No video devices.")));
  // Neither list touches the frame source.
  EXPECT_EQ(generation(h), 0u);

  start_native(h);
  // Counted after the start, so that calls made by the start itself do not matter. An equal count
  // after the refusal shows that the camera was not asked at all.
  const std::uint64_t formats_before = h.fake_camera()->formats_calls.load();
  // The refusal does not depend on the id: fake:0 is running, and a query for another device is
  // turned down as well.
  EXPECT_EQ(h.invoke("list_camera_formats", R"({"cameraId":"/dev/video0"})"),
            Reply(AppError::recoverable("camera_in_use", "Disconnect the active camera before discovering formats.")));
  EXPECT_EQ(h.fake_camera()->formats_calls.load(), formats_before);
}

TEST(CameraCommands, StartSelectsTheCameraAndAFailedStartFallsBackToSynthetic) {
  CommandHarness h;
  const std::string started = json_of(h.invoke("start_camera", kStart));
  // The whole answer has to match, so a renamed, added or reordered field fails. The sequence may
  // not be 0, which means that a frame has arrived by the time the start answers, while the
  // measured rate may still be null.
  EXPECT_TRUE(std::regex_match(
      started, std::regex(R"(\{"lifecycle":"running","activeCamera":\{"id":"fake:0","name":"Fake camera",)"
                          R"("description":"scripted","backend":"fake"\},"requestedSize":\{"width":4,"height":2\},)"
                          R"("requestedFps":30,"negotiatedSize":\{"width":4,"height":2\},"negotiatedFps":30,)"
                          R"("sourceFormat":"MJPEG","sequence":[1-9][0-9]*,"lastFrameAtMs":[0-9]+,)"
                          R"("measuredFps":(null|[0-9.e+-]+),"lastError":null\})")))
      << started;
  EXPECT_EQ(generation(h), 1u);
  EXPECT_EQ(runtime::active_source_snapshot(h.state().runtime_fields()).native_camera, true);

  // The device refuses the next mode: the error is the answer, and the
  // synthetic frames are served under a newer generation.
  h.fake_camera()->with_scripts([&] {
    // The script ignores its argument and fails every open from here on, so no retry could hide
    // the refusal.
    h.fake_camera()->open_script = [](std::uint64_t) {
      return test::OpenStep{test::FailOpen{{"camera_format_unsupported", "The device refused 4 × 2 at 30 fps."}}};
    };
  });
  EXPECT_EQ(h.invoke("start_camera", kStart),
            Reply(AppError::recoverable("camera_format_unsupported", "The device refused 4 × 2 at 30 fps.")));
  // One failed start moves the generation by exactly one, from 1 to 2, although the source goes
  // from native to synthetic.
  EXPECT_EQ(generation(h), 2u);
  EXPECT_FALSE(runtime::active_source_snapshot(h.state().runtime_fields()).native_camera);
  const Reply frame = h.invoke("get_preview_frame");
  ASSERT_TRUE(std::holds_alternative<commands::BytesReply>(frame)) << ::testing::PrintToString(frame);
  const auto& bytes = std::get<commands::BytesReply>(frame).bytes;
  // Index 1 because this is the first preview frame served from the synthetic source in this
  // harness; index 0 belongs to the time before any preview, as the snapshot test shows.
  const auto& synthetic = h.state().synthetic_frames.frames[1];
  // The image starts after 40 leading bytes. The size is asserted first because std::equal reads
  // as many bytes from the reply as the synthetic frame has and would run past a shorter one.
  ASSERT_EQ(bytes.size(), 40 + synthetic.size());
  EXPECT_TRUE(std::equal(synthetic.begin(), synthetic.end(), bytes.begin() + 40));
}

// Both names select synthetic first, then stop: the status of the stop is
// the answer, also for a camera that never ran.
TEST(CameraCommands, StopAndUseSyntheticSelectSyntheticThenStop) {
  // The full status of a camera that is not running. The same text is expected after a run, so
  // sizes, format, sequence and last error must all be reset by the stop and not just the
  // lifecycle.
  const std::string idle =
      R"({"lifecycle":"idle","activeCamera":null,"requestedSize":null,"requestedFps":null,"negotiatedSize":null,)"
      R"("negotiatedFps":null,"sourceFormat":null,"sequence":0,"lastFrameAtMs":null,"measuredFps":null,)"
      R"("lastError":null})";
  for (const char* name : {"stop_camera", "use_synthetic_source"}) {
    SCOPED_TRACE(name);
    HookedHarness hh;
    CommandHarness& h = hh.harness;
    start_native(h);
    EXPECT_EQ(h.fake_camera()->released_streams.load(), 0u);
    // Empties the trace of what the start recorded, so that the next take holds the entries of the
    // stop alone.
    hh.hooks.take();
    EXPECT_EQ(h.invoke(name), Reply(JsonReply{idle}));
    EXPECT_EQ(generation(h), 2u);
    EXPECT_FALSE(runtime::active_source_snapshot(h.state().runtime_fields()).native_camera);
    EXPECT_EQ(h.fake_camera()->released_streams.load(), 1u);
    // The command takes the operation lock once and gives it back, and the trace carries the name
    // it was called by, although both names do the same work.
    EXPECT_EQ(hh.hooks.take(), (std::vector<std::string>{"acquire " + std::string(name), "release " + std::string(name)}));
    // With nothing left to stop, the synthetic source is still selected anew: the generation goes
    // from 2 to 3, so evidence from before the call becomes stale even here.
    EXPECT_EQ(h.invoke(name), Reply(JsonReply{idle}));
    EXPECT_EQ(generation(h), 3u);
  }
}

TEST(CameraCommands, ControlsAreListedAndChangedOnTheRunningCamera) {
  CommandHarness h;
  EXPECT_EQ(h.invoke("list_camera_controls"), Reply(kNotRunning));
  start_native(h);
  const std::string listed = json_of(h.invoke("list_camera_controls"));
  // The controller is asked directly and its list written with the same JSON writer, so the test
  // checks that the command adds and drops nothing. The search below then pins one entry
  // literally.
  auto expected = h.state().camera_controller->controls();
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(listed, json::write_compact(*expected));
  EXPECT_NE(listed.find(R"({"id":"gain","name":"Gain","scope":"hardware","valueKind":"integer","value":0.0,)"),
            std::string::npos)
      << listed;

  const std::uint64_t before = generation(h);
  // The integer 7 comes back as 7.0. The name is empty and the limits are zero in this answer,
  // unlike the listed entry named Gain, so it does not stand in for the entry of the list.
  EXPECT_EQ(h.invoke("set_camera_control", R"({"update":{"id":"gain","value":7}})"),
            Reply(JsonReply{R"({"id":"gain","name":"","scope":"hardware","valueKind":"integer","value":7.0,)"
                            R"("minimum":0.0,"maximum":0.0,"step":0.0,"bounded":false,"defaultValue":0.0,)"
                            R"("readOnly":false,"readOnlyReason":null,"automatic":false,"allowedValues":[]})"}));
  // The camera stays the same, yet the generation rises by one, because frames taken before the
  // change no longer show the current settings.
  EXPECT_EQ(generation(h), before + 1);
  EXPECT_EQ(h.state().controls_in_flight.load(), 0u);
}

// The Batch check comes first and changes nothing; on the synthetic source
// the generation still rises (and the preview evidence goes) before the
// controller refuses.
TEST(CameraCommands, ControlChangeRefusalsAndWhatEachLeavesBehind) {
  struct Case {
    const char* what;
    bool batch_active;
    AppError expected;
    std::uint64_t generation_after;
    bool previews_kept;
  };
  const std::vector<Case> cases = {
      {"an active Batch", true,
       AppError::recoverable("camera_control_batch_active", "End the active Batch before changing camera controls."),
       0, true},
      {"the synthetic source", false, kNotRunning, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandHarness h;
    if (c.batch_active) {
      // The Batch is started in the repository itself, without its command; an entry there is
      // enough for the control command to refuse.
      auto started = runtime::mutex_lock(*h.state().batch_repository)->start("batch-1", RecipeDocument{}, 1);
      ASSERT_TRUE(started.has_value()) << started.error().message;
    }
    // Registers one piece of preview evidence. Without it the size would be 0 in both cases and
    // could not tell kept from dropped.
    ASSERT_TRUE(std::holds_alternative<commands::BytesReply>(h.invoke("get_preview_frame")));
    EXPECT_EQ(h.invoke("set_camera_control", R"({"update":{"id":"gain","value":1}})"), Reply(c.expected));
    EXPECT_EQ(generation(h), c.generation_after);
    EXPECT_EQ(runtime::mutex_lock(*h.state().preview_evidence)->size(), c.previews_kept ? 1u : 0u);
    // The counter must return to 0 on the refused paths too; left up, it would keep native
    // evidence refused.
    EXPECT_EQ(h.state().controls_in_flight.load(), 0u);
  }
}

// While a control change waits on its worker, the counter is up and native
// evidence is refused; it goes down once the outcome is in.
TEST(CameraCommands, APendingControlChangeRefusesNativeEvidence) {
  HookedHarness hh;
  CommandHarness& h = hh.harness;
  start_native(h);
  // Set after the camera has started, so that the control change is the step that gets caught.
  hh.hooks.hold(TaskArea::Camera);
  PendingReply pending = h.start("set_camera_control", R"({"update":{"id":"gain","value":3}})");
  // Waits until the worker has reached the hold. The counter and the refusal are then checked at a
  // fixed point and not by luck of timing.
  ASSERT_TRUE(hh.hooks.wait_held());
  EXPECT_EQ(h.state().controls_in_flight.load(), 1u);
  EXPECT_EQ(h.invoke("get_preview_frame"),
            Reply(AppError::recoverable("camera_control_pending",
                                        "Wait for the camera control outcome and a strictly newer frame before using "
                                        "camera evidence.")));
  // Has to come before the wait: the change cannot answer while its step is held.
  hh.hooks.release();
  ASSERT_TRUE(pending.wait().has_value());
  EXPECT_TRUE(std::holds_alternative<JsonReply>(pending.reply())) << ::testing::PrintToString(pending.reply());
  EXPECT_EQ(h.state().controls_in_flight.load(), 0u);
}

TEST(CameraCommands, StatusIsTheControllersOnTheMainThread) {
  CommandHarness h;
  EXPECT_EQ(json_of(h.invoke("get_camera_status")), json::write_compact(h.state().camera_controller->status()));
  // The first 22 characters end with the opening quote and first letter of the next key, which
  // pins both the idle value and the field order.
  EXPECT_EQ(json_of(h.invoke("get_camera_status")).substr(0, 22), R"({"lifecycle":"idle","a)");
}

// The wait is set through a free function, not through a harness, so it would carry over into
// later tests if it were not reset. The destructor sets zero and not the earlier value, so these
// objects should not be nested. Both tests declare it ahead of the harness, which keeps it in
// force until the harness is gone.
class PermissionWait {
 public:
  explicit PermissionWait(std::chrono::milliseconds wait) { commands::camera::testing::set_permission_wait(wait); }
  ~PermissionWait() { commands::camera::testing::set_permission_wait(std::chrono::milliseconds(0)); }
};

TEST(CameraAccess, AnswersTheOutcomeOfTheRequestOnTheMainThread) {
  // Keeps the unanswered case short. The expected message still says 30 seconds, because its text
  // is fixed and does not follow this value.
  const PermissionWait short_wait(std::chrono::milliseconds(200));
  const std::string waited = "Camera permission did not resolve within 30 seconds: ";
  struct Case {
    const char* what;
    test::AccessAnswer answer;
    std::size_t refused_posts;
    Reply expected;
    std::uint64_t requests;
  };
  // A permission granted earlier is answered without a request. Never and Dropped share one code
  // and differ only in the reason at the end. In the last case the camera would say Denied, but
  // the job does not reach it, so the count stays 0 and the error is fatal.
  const std::vector<Case> cases = {
      {"granted earlier", test::AccessAnswer::GrantedAtOnce, 0, JsonReply{"true"}, 0},
      {"refused by the user", test::AccessAnswer::Denied, 0, JsonReply{"false"}, 1},
      {"the request fails", test::AccessAnswer::Fails, 0,
       AppError::recoverable("camera_permission_failed", "The fake refuses the request."), 1},
      {"never answered", test::AccessAnswer::Never, 0,
       AppError::recoverable("camera_permission_timeout", waited + "timed out waiting on channel"), 1},
      {"dropped unanswered", test::AccessAnswer::Dropped, 0,
       AppError::recoverable("camera_permission_timeout", waited + "channel is empty and sending half is closed"), 1},
      {"the main thread refuses the job", test::AccessAnswer::Denied, 1,
       AppError::fatal("camera_permission_dispatch_failed",
                       "Unable to request camera access on the main thread: the main thread is shutting down"),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandHarness h;
    h.fake_camera()->access_answer = c.answer;
    h.shell().refuse_posts(c.refused_posts);
    EXPECT_EQ(h.invoke("initialize_camera_access"), c.expected);
    EXPECT_EQ(h.fake_camera()->access_requests.load(), c.requests);
  }
}

// The wait runs on a blocking worker: the main thread keeps answering while
// the permission is pending.
TEST(CameraAccess, TheMainThreadStaysFreeWhileThePermissionIsPending) {
  // Longer than in the test above, to leave room for the checks in between before the wait runs
  // out.
  const PermissionWait short_wait(std::chrono::milliseconds(1500));
  CommandHarness h;
  h.fake_camera()->access_answer = test::AccessAnswer::Never;
  // Starting the command does not run the main thread's jobs. The loop that follows runs them
  // until the request has reached the camera, and only then is the permission truly pending.
  PendingReply pending = h.start("initialize_camera_access");
  while (h.fake_camera()->access_requests.load() == 0) h.main_thread().run_pending();
  EXPECT_FALSE(pending.ready());
  EXPECT_TRUE(std::holds_alternative<JsonReply>(h.invoke("get_camera_status")));
  // Checked a second time to show that the status was answered during the wait and not after it.
  EXPECT_FALSE(pending.ready());
  ASSERT_TRUE(pending.wait().has_value());
  EXPECT_EQ(std::get<AppError>(pending.reply()).code, "camera_permission_timeout");
}

TEST(Snapshot, WritesTheSyntheticFrameUnchangedUnderItsTimeAndSequence) {
  CommandHarness h;
  const std::string receipt = json_of(h.invoke("save_snapshot"));
  std::smatch m;
  const std::string folder = (h.folders().results).string();
  // The raw strings need their own delimiter because the pattern itself contains a parenthesis
  // followed by a quote. The matches point into the receipt, so it has to be a named string that
  // outlives them.
  ASSERT_TRUE(std::regex_match(receipt, m,
                               std::regex(R"re(\{"path":"(.*)","filename":"(orvanel-([0-9]+)-000000\.jpg)",)re"
                                          R"re("size":\{"width":1280,"height":720\},"sequence":0,)re"
                                          R"re("capturedAtMs":([0-9]+),"sourceFormat":"synthetic-jpeg"\})re")))
      << receipt;
  EXPECT_EQ(m[1].str(), folder + "/" + m[2].str());
  EXPECT_EQ(read_bytes(h.folders().results / m[2].str()), h.state().synthetic_frames.frames[0]);

  // After two preview frames the sequence is 2 and frame 2 is written.
  h.invoke("get_preview_frame");
  h.invoke("get_preview_frame");
  const std::string second = json_of(h.invoke("save_snapshot"));
  ASSERT_TRUE(std::regex_search(second, m, std::regex(R"re("filename":"(orvanel-[0-9]+-000002\.jpg)")re"))) << second;
  // The match object is reused with a new pattern, in which group 1 is the file name; in the first
  // pattern it was the path.
  EXPECT_EQ(read_bytes(h.folders().results / m[1].str()), h.state().synthetic_frames.frames[2]);
}

TEST(Snapshot, ANativeFrameCarriesTheStreamsFormat) {
  CommandHarness h;
  start_native(h);
  // The pattern is tied only to the end of the receipt, so the path and file name before it are
  // not checked here.
  const std::string receipt = json_of(h.invoke("save_snapshot"));
  EXPECT_TRUE(std::regex_search(receipt, std::regex(R"("size":\{"width":4,"height":2\},"sequence":[1-9][0-9]*,)"
                                                    R"("capturedAtMs":[0-9]+,"sourceFormat":"MJPEG"\}$)")))
      << receipt;
}

// A file already under the name (a second snapshot of the same frame in the
// same millisecond) is left alone and the snapshot fails.
TEST(Snapshot, NeverReplacesAFileOfTheSameName) {
  CommandHarness h;
  const std::uint64_t now = file_exports::unix_time_ms();
  fs::create_directories(h.folders().results);
  // The snapshot's time is not known in advance, so the names of 3000 milliseconds from now on are
  // taken. The test relies on the snapshot falling within these three seconds. Sequence 0 fits
  // because no preview frame was fetched.
  for (std::uint64_t ms = now; ms < now + 3000; ++ms) {
    std::ofstream(h.folders().results / file_exports::snapshot_file_name(ms, 0)) << "first";
  }
  const Reply reply = h.invoke("save_snapshot");
  ASSERT_TRUE(std::holds_alternative<AppError>(reply)) << ::testing::PrintToString(reply);
  EXPECT_EQ(std::get<AppError>(reply).code, "snapshot_write_failed");
  EXPECT_TRUE(std::get<AppError>(reply).is_recoverable);
  for (const fs::path& file : files_under(h.folders().results)) {
    if (file.extension() == ".jpg") {
      // Five bytes is the length of "first", so a file that was overwritten or appended to shows
      // up by its size.
      EXPECT_EQ(fs::file_size(file), 5u) << file;
    }
  }
}

TEST(Snapshot, RefusalsWriteNothing) {
  struct Case {
    const char* what;
    std::function<void(CommandHarness&)> arrange;
    AppError expected;
  };
  const std::vector<Case> cases = {
      {"no Pictures folder",
       [](CommandHarness& h) { h.shell().set_pictures_dir(std::unexpected(std::string("XDG lookup failed"))); },
       AppError::recoverable("pictures_directory_unavailable", "Unable to locate the Pictures directory: XDG lookup failed")},
      {"a camera selected without frames",
       [](CommandHarness& h) {
         // Selects the native source without opening a camera, which gives a state where the
         // source says native while the controller is idle.
         runtime::select_frame_source_shared(*h.state().active_source, *h.state().preview_evidence,
                                             FrameSourceKind::NativeCamera);
       },
       AppError::recoverable("camera_not_running", "The camera must be running before saving a snapshot.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandHarness h;
    c.arrange(h);
    EXPECT_EQ(h.invoke("save_snapshot"), Reply(c.expected));
    // The listing is recursive and not limited to .jpg, so a leftover temporary file would fail
    // this as well.
    EXPECT_TRUE(files_under(h.folders().results).empty());
  }
}

// Evidence taken before a start, stop, switch or control change fails after
// the work, and the snapshot leaves no file.
TEST(Snapshot, ASourceChangeWhileTheWriterWaitsAnswersFrameSourceChanged) {
  const std::vector<std::pair<const char*, std::string>> changes = {
      {"start_camera", std::string(kStart)},
      {"stop_camera", "{}"},
      {"use_synthetic_source", "{}"},
      {"set_camera_control", R"({"update":{"id":"gain","value":1}})"},
  };
  for (const auto& [name, body] : changes) {
    SCOPED_TRACE(name);
    HookedHarness hh;
    CommandHarness& h = hh.harness;
    // Only the snapshot step is held, which lets the commands that change the source run to their
    // end meanwhile.
    hh.hooks.hold(TaskArea::Snapshot);
    PendingReply snapshot = h.start("save_snapshot");
    // Makes sure the snapshot has begun on the old source. If the change came first, there would
    // be nothing stale to detect.
    ASSERT_TRUE(hh.hooks.wait_held());
    // The reply is ignored on purpose. With no camera running the control change is itself
    // refused, but it raises the generation before that, and this alone must fail the snapshot.
    h.invoke(name, body);
    hh.hooks.release();
    ASSERT_TRUE(snapshot.wait().has_value());
    EXPECT_EQ(snapshot.reply(), Reply(kSourceChanged));
    EXPECT_TRUE(files_under(h.folders().results).empty());
  }
}

// A dying step answers its area's error; the next call of the same command
// works.
TEST(CameraCommands, ADeadStepAnswersItsAreaAndTheNextCallWorks) {
  struct Case {
    const char* command;
    TaskArea area;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {"list_cameras", TaskArea::Camera, "camera_task_failed", "The camera task stopped unexpectedly: boom"},
      {"stop_camera", TaskArea::Camera, "camera_task_failed", "The camera task stopped unexpectedly: boom"},
      {"initialize_camera_access", TaskArea::CameraPermission, "camera_permission_task_failed",
       "The camera permission task stopped unexpectedly: boom"},
      {"save_snapshot", TaskArea::Snapshot, "snapshot_task_failed", "The snapshot writer stopped unexpectedly: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    HookedHarness hh;
    CommandHarness& h = hh.harness;
    // With this answer the permission command asks and gets a prompt "false", which is a JSON
    // reply, so the second call succeeds without waiting for a timeout.
    h.fake_camera()->access_answer = test::AccessAnswer::Denied;
    // Only one step dies. Its text "boom" must appear after the colon of the message, and the
    // error is fatal although the next call works.
    hh.hooks.kill_next(c.area, "boom");
    EXPECT_EQ(h.invoke(c.command), Reply(AppError::fatal(c.code, c.message)));
    EXPECT_TRUE(std::holds_alternative<JsonReply>(h.invoke(c.command)));
  }
}

// Per command and key: the shell's text for a missing key and for a value
// that does not read.
TEST(CameraCommands, ArgumentsThatDoNotReadAreTheShellsText) {
  auto text = [](std::string_view command, std::string_view key, std::string_view reason) {
    return Reply(ShellText{"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                           "`: " + std::string(reason)});
  };
  // The command and the key appear twice in this text, once in the outer frame and once in the
  // reason.
  auto missing = [&](std::string_view command, std::string_view key) {
    return text(command, key, "command " + std::string(command) + " missing required key " + std::string(key));
  };
  struct Case {
    std::string command, body;
    Reply expected;
  };
  // A fault inside a nested value is reported under the outer key: the width of -1 names
  // `request`, and only the reason says that a u32 was expected.
  const std::vector<Case> cases = {
      {"list_camera_formats", "{}", missing("list_camera_formats", "cameraId")},
      {"list_camera_formats", R"({"cameraId":7})", text("list_camera_formats", "cameraId",
                                                        "invalid type: integer `7`, expected a string")},
      {"start_camera", "{}", missing("start_camera", "request")},
      {"start_camera", R"({"request":{"cameraId":"fake:0","width":-1,"height":2,"fps":30}})",
       text("start_camera", "request", "invalid value: integer `-1`, expected u32")},
      {"set_camera_control", R"({"update":null})", text("set_camera_control", "update",
                                                        "invalid type: null, expected struct CameraControlUpdate")},
      {"set_camera_control", R"({"update":{"id":"gain"}})", text("set_camera_control", "update",
                                                                 "missing field `value`")},
      {"set_preview_running", "{}", missing("set_preview_running", "running")},
      {"set_preview_running", R"({"running":"false"})",
       text("set_preview_running", "running", "invalid type: string \"false\", expected a boolean")},
  };
  // One harness serves all cases, so the checks after the loop cover them together: no generation
  // change, no operation lock taken, and the preview flag still at its initial true.
  HookedHarness hh;
  CommandHarness& h = hh.harness;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.body);
    EXPECT_EQ(h.invoke(c.command, c.body), c.expected);
  }
  EXPECT_EQ(generation(h), 0u);
  EXPECT_TRUE(hh.hooks.take().empty());
  EXPECT_TRUE(h.state().preview_running.load());
}

}  // namespace
}  // namespace orvanel::testing
