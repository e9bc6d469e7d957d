/*
 * Checks how the runtime picks the frame an operation or a preview works on, from the synthetic
 * source or from a camera driven by a fake provider. The fixture owns the shared state and hands
 * it to the free functions through RuntimeFields: a generation that rises with each selection, the
 * stored previews, the synthetic sequence and a count of control changes under way. Evidence
 * carries the generation it was taken under, so a later selection makes it stale and drops the
 * stored previews. The remaining tests cover the preview payload, decoding, the measurement stamp,
 * and stopping the camera on the task runtime under the operation lock.
 */
#include "orvanel/app/runtime/frame_runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "fake_camera.hpp"
#include "orvanel/app/tasks/runtime.hpp"
#include "orvanel/app/tasks/test_hooks.hpp"
#include "orvanel/application/clock.hpp"

namespace orvanel::runtime {
namespace {

using namespace std::chrono_literals;
using test::FakeCameraProvider;
using test::FrameStep;

// The source is built on first use and then shared by the tests, which compare evidence with its
// frames by index.
const preview::SyntheticFrameSource& synthetic_frames() {
  static const preview::SyntheticFrameSource source = *preview::SyntheticFrameSource::make_default();
  return source;
}

// Keeps the failing paths quick. The test with a blocked stream has to sit out stop_wait before it
// gets its time-out, so a long value there would slow every run.
camera::CameraControllerOptions short_waits() {
  camera::CameraControllerOptions o;
  o.timings.start_wait = 500ms;
  o.timings.control_reply_wait = 300ms;
  o.timings.stop_wait = 300ms;
  o.timings.read_retry_delay = 1ms;
  o.timings.join_poll = 1ms;
  return o;
}

// At 4 × 2 pixels with three bytes each, a frame has 24 RGB bytes, a size easily told from the
// synthetic 1280 × 720.
CameraRequest fake_request() {
  CameraRequest r;
  r.camera_id = "fake:0";
  r.width = 4;
  r.height = 2;
  r.fps = 30;
  return r;
}

// Waits for a condition that the other thread brings about soon; the limit
// only ends a test that would otherwise wait for ever.
template <class Predicate>
bool eventually(Predicate predicate) {
  // The steady clock is used because a change of the wall clock must not shorten or stretch the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!predicate()) {
    // Gives false instead of failing, so the caller has to assert the result.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The application-state fields, a fake camera behind the controller.
class RuntimeTest : public ::testing::Test {
 protected:
  // Members are built in the order declared, so the controller must follow the fake it takes, and
  // fields must follow everything it refers to. Tests change these members directly and the
  // runtime functions see the change through fields.
  std::shared_ptr<FakeCameraProvider> fake = std::make_shared<FakeCameraProvider>();
  camera::CameraController controller{fake, short_waits()};
  Mutex<Nothing> gate;
  Mutex<ActiveSource> active_source;
  Mutex<state::PreviewEvidenceRegistry> preview_evidence;
  std::atomic<std::uint64_t> synthetic_sequence{0};
  std::atomic<std::uint32_t> controls_in_flight{0};
  RuntimeFields fields{synthetic_frames(), controller,         gate, active_source, preview_evidence,
                       synthetic_sequence, controls_in_flight};

  RuntimeTest() { fake->frame_delay = 1ms; }

  void TearDown() override {
    // A read still blocked in the fake would hold up the stop until its time-out, so it is
    // released first. This also runs when a test ends early on a failed assertion.
    fake->release_blocked();
    (void)controller.stop();
  }

  void start_native() {
    auto started = start_camera(fields, fake_request());
    ASSERT_TRUE(started.has_value()) << started.error().message;
    // Waits for a first frame as well, so callers can ask for native evidence straight away.
    ASSERT_TRUE(eventually([&] { return controller.latest_frame().has_value(); }));
  }

  std::size_t previews_kept() {
    const auto guard = mutex_lock(preview_evidence);
    return guard->size();
  }

  // Takes a fresh preview and registers it. With the synthetic source this moves the sequence on
  // by one, so the second call in a test registers sequence 2.
  std::string register_preview() {
    auto preview = current_preview_evidence(fields);
    EXPECT_TRUE(preview.has_value());
    auto id = register_stored_preview_evidence(fields, *preview);
    EXPECT_TRUE(id.has_value());
    return id.value_or("");
  }
};

AppError changed() {
  return AppError::recoverable("frame_source_changed",
                               "The camera source or its controls changed while this operation was running. Run it "
                               "again on the current frame source.");
}

TEST_F(RuntimeTest, SyntheticOperationsUseTheFrameThePreviewShowedLast) {
  // Together with the upper bound read later, this brackets the capture time without fixing the
  // clock.
  const std::uint64_t before = unix_time_ms();
  auto first = current_frame_evidence(fields, "running an inspection");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // Before any preview has been shown, an operation uses frame 0.
  EXPECT_EQ(first->sequence, 0u);
  EXPECT_EQ(first->jpeg, synthetic_frames().frames[0]);
  EXPECT_EQ(first->size, (Size{1280, 720}));
  EXPECT_EQ(first->rgb.size(), 1280u * 720 * 3);
  EXPECT_EQ(first->rgb, jpeg::decode_rgb(synthetic_frames().frames[0])->pixels);
  EXPECT_EQ(first->source_label, "Synthetic camera");
  EXPECT_FALSE(first->native_camera);
  EXPECT_EQ(first->source_generation, 0u);
  EXPECT_GE(first->captured_at_ms, before);
  EXPECT_LE(first->captured_at_ms, unix_time_ms());
  EXPECT_EQ(synthetic_sequence.load(), 0u);  // operations never advance it

  // Each preview moves the sequence on first and then shows that frame, so the first one has
  // sequence 1 and not 0.
  for (std::uint64_t n = 1; n <= 3; ++n) {
    auto preview = current_preview_evidence(fields);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->sequence, n);
    EXPECT_EQ(preview->jpeg, synthetic_frames().frames[n]);
  }
  auto third = current_rgb_frame_with_sequence(fields, "running an inspection");
  ASSERT_TRUE(third.has_value());
  // The operation reuses the sequence of the last preview, so the user gets results for the
  // picture last shown.
  EXPECT_EQ(third->sequence, 3u);
  EXPECT_EQ(third->size, (Size{1280, 720}));
  EXPECT_EQ(third->rgb, jpeg::decode_rgb(synthetic_frames().frames[3])->pixels);

  std::optional<StoredPreviewEvidence> ninth;
  for (int n = 4; n <= 9; ++n) ninth = current_preview_evidence(fields).value();
  EXPECT_EQ(ninth->sequence, 9u);
  // The sequence keeps counting while the pictures repeat: preview 9 shows frames[1] again.
  EXPECT_EQ(ninth->jpeg, synthetic_frames().frames[1]);
  EXPECT_EQ(ninth->source_label, "Synthetic camera");
  EXPECT_EQ(ninth->size, (Size{1280, 720}));
  EXPECT_FALSE(ninth->native_camera);
  EXPECT_EQ(current_sequence(fields), 9u);
  EXPECT_EQ(active_frame_size(fields), (Size{1280, 720}));
  EXPECT_EQ(available_frame_size(fields), (Size{1280, 720}));
}

TEST_F(RuntimeTest, EverySelectionRaisesTheGenerationAndDropsThePreviews) {
  register_preview();
  ASSERT_EQ(previews_kept(), 1u);

  // A failed start selects the synthetic source.
  fake->open_script = [](std::uint64_t call) {
    // Only the first open fails, so the same script lets the later start succeed.
    return call == 0 ? test::OpenStep{test::FailOpen{{"camera_open_failed", "busy"}}} : test::OpenStep{test::OpenStream{}};
  };
  const auto refused = start_camera(fields, fake_request());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "camera_open_failed");
  // The refused start has raised the generation from 0 to 1 and left the synthetic source
  // selected, so evidence from before the attempt is stale.
  EXPECT_EQ(active_source_snapshot(fields), (SourceSnapshot{1, false}));
  EXPECT_EQ(previews_kept(), 0u);

  // A successful one selects the camera.
  start_native();
  EXPECT_EQ(active_source_snapshot(fields), (SourceSnapshot{2, true}));
  const std::string native_id = register_preview();
  ASSERT_EQ(previews_kept(), 1u);

  // A control change selects the same kind again before it is applied.
  ASSERT_TRUE(set_camera_control(fields, {"software:mirror", 1}).has_value());
  EXPECT_EQ(active_source_snapshot(fields), (SourceSnapshot{3, true}));
  EXPECT_EQ(previews_kept(), 0u);
  // A refused change has already raised it.
  EXPECT_FALSE(set_camera_control(fields, {"software:mirror", 7}).has_value());
  // The value 7 is refused, yet the generation goes from 3 to 4. Raising it before the control is
  // applied means no frame taken around the change can pass as current, whatever the outcome.
  EXPECT_EQ(active_source_snapshot(fields), (SourceSnapshot{4, true}));

  // A stop selects the synthetic source first.
  ASSERT_TRUE(stop_camera(fields).has_value());
  EXPECT_EQ(active_source_snapshot(fields), (SourceSnapshot{5, false}));
  EXPECT_EQ(controller.status().lifecycle, CameraLifecycle::Idle);

  // Listing never selects.
  EXPECT_TRUE(list_cameras(fields).has_value());
  EXPECT_TRUE(list_camera_formats(fields, "fake:0").has_value());
  EXPECT_EQ(active_source_snapshot(fields).generation, 5u);
  EXPECT_EQ(fake->formats_calls, 1u);

  // The generation saturates.
  {
    // The block ends the lock before the selection below, which has to take the same mutex.
    const auto guard = mutex_lock(active_source);
    guard->generation = std::numeric_limits<std::uint64_t>::max();
  }
  // Staying at the maximum matters because a wrap to 0 would let evidence from an early generation
  // match again.
  EXPECT_EQ(select_frame_source_shared(active_source, preview_evidence, FrameSourceKind::Synthetic),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(ensure_source_generation(fields, std::numeric_limits<std::uint64_t>::max()).has_value());
  EXPECT_EQ(ensure_source_generation(fields, 5).error(), changed());
}

TEST_F(RuntimeTest, NativeEvidenceCopiesTheLatestFrame) {
  start_native();
  // Read before the evidence while the camera keeps delivering, so the evidence may be newer. That
  // is why the sequence and the tag are compared with "at least" and not for equality.
  const auto latest = controller.latest_frame();
  auto evidence = current_frame_evidence(fields, "saving a snapshot");
  ASSERT_TRUE(evidence.has_value()) << evidence.error().message;
  EXPECT_TRUE(evidence->native_camera);
  EXPECT_EQ(evidence->source_label, "Fake camera");
  EXPECT_EQ(evidence->size, (Size{4, 2}));
  EXPECT_EQ(evidence->source_generation, 1u);
  EXPECT_EQ(evidence->rgb.size(), 24u);
  EXPECT_GE(evidence->sequence, latest->sequence);
  EXPECT_GE(test::frame_tag(camera::share_bytes(evidence->rgb)), test::frame_tag(latest->rgb));

  auto preview = current_preview_evidence(fields);
  ASSERT_TRUE(preview.has_value());
  EXPECT_TRUE(preview->native_camera);
  EXPECT_EQ(preview->jpeg.size(), 8u);  // the fake's tag, copied, never decoded
  // Native previews leave the synthetic counter alone.
  EXPECT_EQ(synthetic_sequence.load(), 0u);
  EXPECT_EQ(active_frame_size(fields), (Size{4, 2}));
  EXPECT_EQ(available_frame_size(fields), (Size{4, 2}));
  EXPECT_GE(current_sequence(fields), 1u);
}

TEST_F(RuntimeTest, NativeCameraWithoutUsableFrameAnswersByLifecycle) {
  // Idle: the camera must run.
  mutex_lock(active_source)->kind = FrameSourceKind::NativeCamera;
  // The kind was set directly, which gives a selected camera with an idle controller. The phrase
  // passed in becomes the end of the message, so each operation tells the user what it was about
  // to do.
  auto idle = current_frame_evidence(fields, "running the workflow");
  EXPECT_EQ(idle.error(),
            AppError::recoverable("camera_not_running", "The camera must be running before running the workflow."));
  EXPECT_EQ(current_preview_evidence(fields).error(),
            AppError::recoverable("camera_not_running",
                                  "The camera must be running before requesting a preview frame."));
  // The two sizes differ on purpose: the available size needs a usable frame and is empty here,
  // while the active size falls back to the synthetic 1280 × 720.
  EXPECT_EQ(available_frame_size(fields), std::nullopt);
  EXPECT_EQ(active_frame_size(fields), (Size{1280, 720}));

  // Running, but nothing newer than the last control change.
  fake->frame_script = [](std::uint64_t call) { return call == 0 ? FrameStep{test::DeliverFrame{}} : FrameStep{test::NoFrame{}}; };
  start_native();
  // The one delivered frame is older than this change and no other follows, so it no longer counts
  // as evidence although it is still the latest.
  ASSERT_TRUE(set_camera_control(fields, {"software:flip", 1}).has_value());
  EXPECT_EQ(current_frame_evidence(fields, "capturing a reference").error(),
            AppError::recoverable("camera_frame_pending", "Wait for the first camera frame before capturing a reference."));
  EXPECT_EQ(current_preview_evidence(fields).error(),
            AppError::recoverable("camera_frame_pending",
                                  "Wait for the first camera frame before requesting a preview frame."));
  EXPECT_EQ(available_frame_size(fields), std::nullopt);
  EXPECT_EQ(active_frame_size(fields), (Size{4, 2}));  // the negotiated size
}

TEST_F(RuntimeTest, FailedStreamAnswersItsLastError) {
  // The first read has to deliver, because start_native waits for a frame; the second one breaks
  // the stream.
  fake->frame_script = [](std::uint64_t call) {
    return call == 0 ? FrameStep{test::DeliverFrame{}}
                     : FrameStep{test::FailRead{{"camera_frame_failed", "Unable to capture a camera frame: gone"}}};
  };
  start_native();
  // The failure happens on the camera's own thread, so the status may change a little later.
  ASSERT_TRUE(eventually([&] { return controller.status().lifecycle == CameraLifecycle::Error; }));
  const auto failed = current_frame_evidence(fields, "running an inspection");
  ASSERT_FALSE(failed.has_value());
  // The code names the failed stream in general, while the message repeats the controller's last
  // error word for word.
  EXPECT_EQ(failed.error().code, "camera_stream_failed");
  EXPECT_EQ(failed.error().message, controller.status().last_error.value());
  EXPECT_TRUE(failed.error().is_recoverable);
}

TEST_F(RuntimeTest, ControlChangeInFlightHoldsBackNativeEvidenceAndEveryRegistration) {
  auto synthetic_preview = current_preview_evidence(fields).value();
  // Set by hand in place of a real control change, which would raise the generation and so fail
  // for another reason.
  controls_in_flight = 1;
  const AppError pending = AppError::recoverable(
      "camera_control_pending",
      "Wait for the camera control outcome and a strictly newer frame before using camera evidence.");
  // Synthetic operations go on, but registration is held back for both sources, as the next check
  // shows with a synthetic preview.
  EXPECT_TRUE(current_frame_evidence(fields, "running an inspection").has_value());
  EXPECT_EQ(register_stored_preview_evidence(fields, synthetic_preview).error(), pending);

  controls_in_flight = 0;
  start_native();
  auto native_preview = current_preview_evidence(fields).value();
  controls_in_flight = 1;
  EXPECT_EQ(current_frame_evidence(fields, "running an inspection").error(), pending);
  EXPECT_EQ(current_preview_evidence(fields).error(), pending);
  EXPECT_EQ(register_stored_preview_evidence(fields, native_preview).error(), pending);
  EXPECT_EQ(previews_kept(), 0u);
  controls_in_flight = 0;
  // The preview refused a moment ago is accepted now: its generation is still current and only the
  // count stood in the way.
  EXPECT_TRUE(register_stored_preview_evidence(fields, native_preview).has_value());
}

TEST_F(RuntimeTest, AControlChangeDuringAnOperationInvalidatesItsEvidence) {
  start_native();
  auto evidence = current_frame_evidence(fields, "running an inspection").value();
  const std::string id = register_preview();
  // Raises the generation from 1 to 2, so the evidence above is out of date and the registered
  // preview has been dropped.
  ASSERT_TRUE(set_camera_control(fields, {"software:brightness", 10}).has_value());
  EXPECT_EQ(ensure_source_generation(fields, evidence.source_generation).error(), changed());
  EXPECT_EQ(resolve_preview_evidence(fields, id).error().code, "preview_evidence_expired");
  // A preview taken before the change cannot be registered after it.
  auto stale = evidence;
  // Rebuilt from the evidence so that it carries generation 1. Without the generation check, an
  // old picture could be registered after the change and measured as if current.
  StoredPreviewEvidence old{stale.jpeg, stale.source_label, stale.size, stale.sequence, stale.captured_at_ms,
                            stale.source_generation, true};
  EXPECT_EQ(register_stored_preview_evidence(fields, old).error(), changed());
}

TEST_F(RuntimeTest, PreviewIdsResolveToTheDisplayedFrame) {
  // Registers sequence 1, so that the id below has to find its own frame among two.
  register_preview();
  const std::string id = register_preview();
  ASSERT_EQ(id.size(), 32u);
  auto resolved = resolve_preview_evidence(fields, id);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
  EXPECT_EQ(resolved->sequence, 2u);
  EXPECT_EQ(resolved->jpeg, synthetic_frames().frames[2]);
  EXPECT_EQ(resolved->rgb, jpeg::decode_rgb(synthetic_frames().frames[2])->pixels);
  EXPECT_EQ(resolved->source_label, "Synthetic camera");
  EXPECT_EQ(resolved->source_generation, 0u);

  const AppError invalid =
      AppError::recoverable("preview_evidence_invalid", "Wait for a displayed preview frame before measuring.");
  // One character short, one too many, an upper-case digit in a string of the right length, a
  // letter outside hex, and nothing. These are malformed and give "invalid", while a well-formed
  // but unknown id gives "expired".
  for (const std::string& bad : {id.substr(0, 31), id + "0", std::string(31, 'a') + "F",
                                 std::string(32, 'g'), std::string()}) {
    EXPECT_EQ(resolve_preview_evidence(fields, bad).error(), invalid) << bad;
  }
  EXPECT_EQ(resolve_preview_evidence(fields, std::string(32, 'f')).error(),
            AppError::recoverable("preview_evidence_expired",
                                  "The displayed preview frame is no longer available. Try the measurement again on "
                                  "the live preview."));
  // A stored frame that no longer decodes is a fault, not the user's.
  {
    const auto guard = mutex_lock(preview_evidence);
    guard->clear();
  }
  // The bytes begin like a JPEG but hold no image. Registration stores them without decoding, so
  // the damage shows only when the id is resolved. Generation 0 is still the current one, so the
  // generation check does not get in first.
  StoredPreviewEvidence broken{{0xFF, 0xD8, 0x00}, "Synthetic camera", {1280, 720}, 1, 0, 0, false};
  const std::string broken_id = register_stored_preview_evidence(fields, broken).value();
  const auto undecodable = resolve_preview_evidence(fields, broken_id);
  EXPECT_EQ(undecodable.error().code, "preview_frame_invalid");
  EXPECT_FALSE(undecodable.error().is_recoverable);
}

TEST(PreviewPayload, MagicThenIdThenJpeg) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  std::vector<std::uint8_t> jpeg(5000);
  // The values wrap at 256 and neighbouring bytes differ, so a copy shifted by one byte would not
  // compare equal.
  for (std::size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<std::uint8_t>(i * 7);
  const auto payload = encode_preview_frame(id, jpeg);
  // 8 bytes of magic, 32 of id and 5000 of JPEG. The first two have fixed lengths, so a reader
  // finds the image at offset 40 without a length field.
  ASSERT_EQ(payload.size(), 5040u);
  EXPECT_EQ(std::string(payload.begin(), payload.begin() + 8), "ORVXPF01");
  EXPECT_EQ(std::string(payload.begin() + 8, payload.begin() + 40), id);
  EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), payload.begin() + 40));
}

TEST(DecodeRgbFrame, FailuresAreFatal) {
  const auto& frame = synthetic_frames().frames[0];
  EXPECT_EQ(decode_rgb_frame(frame, 1280, 720).value().size(), 1280u * 720 * 3);
  const auto wrong_size = decode_rgb_frame(frame, 640, 480);
  // The bytes decode well here; only the size differs from the expected one. The message gives the
  // decoded size first.
  EXPECT_EQ(wrong_size.error(),
            AppError::fatal("preview_frame_size_invalid", "Decoded preview is 1280 × 720, expected 640 × 480."));
  const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  const auto invalid = decode_rgb_frame(garbage, 1280, 720);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().code, "preview_frame_invalid");
  EXPECT_FALSE(invalid.error().is_recoverable);
  EXPECT_TRUE(invalid.error().message.starts_with("Unable to decode the current preview frame: "));
  // Some cause from the decoder must follow the prefix, but its wording is left open.
  EXPECT_GT(invalid.error().message.size(), std::string("Unable to decode the current preview frame: ").size());
}

TEST(ManualMeasurementStamp, CarriesTheFrameOrigin) {
  FrameEvidence evidence;
  evidence.rgb = preview::draw_synthetic_frame(0).pixels;
  evidence.source_label = "Synthetic camera";
  evidence.sequence = 42;
  evidence.captured_at_ms = 1'700'000'000'123;
  // The digest covers the RGB bytes and not an encoded image, which the outside tool confirms
  // below from the same bytes.
  const std::string hash = sha256_hex(evidence.rgb).value();

  // An independent digest of the same bytes.
  const auto path = std::filesystem::temp_directory_path() / ("orvanel_stamp_" + std::to_string(::getpid()));
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the tool opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(evidence.rgb.data()),
                                             static_cast<std::streamsize>(evidence.rgb.size()));
  std::FILE* pipe = ::popen(("sha256sum " + path.string()).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // A SHA-256 digest has 64 hex digits. Only these are read, which leaves out the file name the
  // tool prints after them.
  char line[65] = {};
  ASSERT_EQ(std::fread(line, 1, 64, pipe), 64u);
  ::pclose(pipe);
  std::filesystem::remove(path);
  EXPECT_EQ(hash, std::string(line, 64));

  ManualMeasurementResult result;
  // Set beforehand to show that stamping fills in the origin and leaves the measurement's own id
  // as it was.
  result.measurement_id = "m1";
  stamp_manual_measurement_result(result, "0123456789abcdef0123456789abcdef", evidence, hash);
  EXPECT_EQ(result.measurement_id, "m1");
  EXPECT_EQ(result.evidence_id, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(result.frame_source, "Synthetic camera");
  EXPECT_EQ(result.frame_sequence, 42u);
  EXPECT_EQ(result.captured_at_ms, 1'700'000'000'123u);
  EXPECT_EQ(result.frame_hash, hash);
}

TEST(CameraFailureError, IsAlwaysRecoverable) {
  EXPECT_EQ(camera_failure({"camera_start_timeout", "Timed out."}),
            AppError::recoverable("camera_start_timeout", "Timed out."));
}

// Sees the camera steps (and can make them die) and takes the runtime's
// faults instead of ending the process.
class CameraStepHooks final : public tasks::testing::Hooks {
 public:
  // Keeps a reference, so the lock has to outlive the hooks.
  explicit CameraStepHooks(const tasks::AsyncMutex& operation_lock) : operation_lock_(operation_lock) {}
  void before_step(tasks::TaskArea area) override {
    // Steps of other areas pass untouched, so die affects camera work alone.
    if (area != tasks::TaskArea::Camera) return;
    // Noted before the throw, so the state of the lock is recorded for a step that dies as well.
    lock_held_in_step = operation_lock_.locked();
    if (die) throw std::runtime_error("worker panicked: out of memory");
  }
  void runtime_fault(std::string_view where, std::string_view what) override {
    faults.push_back(std::string(where) + ": " + std::string(what));
  }
  // Atomic because the test sets it while the step that reads it runs on another thread.
  std::atomic<bool> die{false};
  std::atomic<bool> lock_held_in_step{false};
  std::vector<std::string> faults;  // written by the task thread, read after it answered

 private:
  const tasks::AsyncMutex& operation_lock_;
};

// The stop's three answers (the status, the stop's failure, the dead
// worker), each on a blocking worker with the operation lock held.
TEST_F(RuntimeTest, StopAndSelectSyntheticAnswersTheStopTheFailureOrTheDeadWorker) {
  tasks::AsyncMutex operation_lock;
  CameraStepHooks hooks(operation_lock);
  tasks::testing::ScopedHooks scoped(hooks);
  // Declared last and so destroyed first, while the hooks and the lock it may still use exist.
  tasks::Runtime runtime;
  using Answer = std::expected<CameraRuntimeStatus, AppError>;
  // Runs one stop as a task and blocks until it has answered, so the locals passed by reference
  // stay alive meanwhile.
  auto stop = [&](bool take_lock) {
    std::promise<Answer> done;
    auto answer = done.get_future();
    // The lambda captures nothing because the closure is gone once this statement ends, while the
    // coroutine may still be running. Parameters live in the coroutine's frame, so everything it
    // needs is passed that way.
    runtime.spawn([](RuntimeFields f, tasks::AsyncMutex& lock, bool take, std::promise<Answer> p) -> tasks::Task<void> {
      std::optional<tasks::AsyncMutex::Guard> guard;
      if (take) guard.emplace(co_await lock.lock());
      Answer answer = co_await stop_camera_and_select_synthetic(f, lock);
      // The lock is given up before the answer is published. Otherwise the test could wake up and
      // find it still held, and the later check that it is free would fail at random.
      guard.reset();
      p.set_value(std::move(answer));
    }(fields, operation_lock, take_lock, std::move(done)));
    return answer.get();
  };

  start_native();
  auto stopped = stop(true);
  ASSERT_TRUE(stopped.has_value()) << stopped.error().message;
  EXPECT_EQ(stopped->lifecycle, CameraLifecycle::Idle);
  EXPECT_TRUE(hooks.lock_held_in_step);
  // The start raised the generation to 1 and the stop raised it to 2, with the synthetic source
  // selected.
  EXPECT_EQ(active_source_snapshot(fields), (SourceSnapshot{2, false}));

  // A stream that blocks leaves the stop with its time-out.
  start_native();
  fake->with_scripts([&] { fake->frame_script = [](std::uint64_t) { return FrameStep{test::BlockUntilReleased{}}; }; });
  // Without this wait the stop could arrive before the read blocks and succeed.
  ASSERT_TRUE(eventually([&] { return fake->blocked(); }));
  auto timed_out = stop(true);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().code, "camera_stop_timeout");
  EXPECT_TRUE(timed_out.error().is_recoverable);
  // The synthetic source is selected even though the stop failed, so later operations do not
  // depend on the stuck camera.
  EXPECT_FALSE(active_source_snapshot(fields).native_camera);
  // Lets the blocked read return, so the stream can end before the next stop.
  fake->release_blocked();

  hooks.die = true;
  // The exception thrown in the step comes back as a fatal error carrying its text. It must not
  // leave the lock held or count as a fault of the runtime, as the next two checks require.
  EXPECT_EQ(stop(true).error(),
            AppError::fatal("camera_task_failed", "The camera task stopped unexpectedly: worker panicked: out of memory"));
  EXPECT_FALSE(operation_lock.locked());
  EXPECT_TRUE(hooks.faults.empty());

  // Without the operation lock held it is a fault of the caller.
  hooks.die = false;
  // The stop still gives its normal answer; the missing lock is reported only through the fault
  // hook.
  EXPECT_TRUE(stop(false).has_value());
  EXPECT_EQ(hooks.faults,
            (std::vector<std::string>{"stop_camera_and_select_synthetic: the operation lock is not held"}));
}

}  // namespace
}  // namespace orvanel::runtime
