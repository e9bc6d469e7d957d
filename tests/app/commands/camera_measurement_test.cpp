// Manual measurement and calibration through the dispatcher, on preview
// frames frozen from the synthetic source.

#include "orvanel/app/commands/camera_measurement.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "orvanel/domain/format.hpp"
#include "reply_printing.hpp"

namespace orvanel::testing {
namespace {

using commands::JsonReply;
using commands::Reply;

// Expected when the frame is still held by a manual measurement entry but the source was selected
// again after it was frozen.
const AppError kSourceChanged = AppError::recoverable(
    "frame_source_changed",
    "The camera source or its controls changed while this operation was running. Run it again on the current frame "
    "source.");
// Expected when the source was selected again and no measurement entry holds the frame, so there
// is nothing left to resolve the id to.
const AppError kExpired = AppError::recoverable(
    "preview_evidence_expired",
    "The displayed preview frame is no longer available. Try the measurement again on the live preview.");
// Expected for an id that has the right characters but in upper case, so ids are matched in their
// exact lower-case form.
const AppError kInvalidId =
    AppError::recoverable("preview_evidence_invalid", "Wait for a displayed preview frame before measuring.");

// SHA-256 of the four characters "null".
constexpr std::string_view kNoCalibrationFingerprint =
    "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b";

// Pairs the registered id with the test's own copy of the evidence. Expected sequence, capture
// time and pixel hash come from this copy, so they can still be worked out once the runtime has
// dropped the frame.
struct Frozen {
  std::string id;
  runtime::StoredPreviewEvidence stored;
};

class ManualMeasurementCommands : public ::testing::Test {
 protected:
  // A preview frame as the front end would have displayed it.
  Frozen freeze() {
    // Takes the current evidence and then registers it, so each call adds one more frame to the
    // preview registry. The checks are EXPECT and not ASSERT because gtest's ASSERT macros return
    // without a value and cannot be used in a function that returns one.
    auto stored = runtime::current_preview_evidence(fields());
    EXPECT_TRUE(stored.has_value());
    auto id = runtime::register_stored_preview_evidence(fields(), *stored);
    EXPECT_TRUE(id.has_value());
    return {*id, *stored};
  }
  runtime::RuntimeFields fields() { return harness.state().runtime_fields(); }
  void switch_source() {
    // Selects the synthetic source although the frames already come from it. Selecting the same
    // kind still counts as a change, which the source-change test depends on.
    runtime::select_frame_source_shared(*harness.state().active_source, *harness.state().preview_evidence,
                                        FrameSourceKind::Synthetic);
  }
  std::size_t manual_entries() {
    // The lock lives in a temporary, so it is held only until the size has been read.
    return runtime::mutex_lock(*harness.state().manual_measurement_evidence)->size();
  }
  // Runs `fn` on the newest entry made on `id`.
  void with_entry(const std::string& id, const std::function<void(const state::ManualMeasurementEvidence&)>& fn) {
    // The lock stays held while `fn` runs because `entry` points into the registry. For that
    // reason `fn` must not call manual_entries() or invoke a command that needs this registry.
    const auto registry = runtime::mutex_lock(*harness.state().manual_measurement_evidence);
    const state::ManualMeasurementEvidence* entry = registry->resolve(id);
    // A failed ASSERT leaves only this helper: `fn` is skipped and the calling test goes on,
    // already marked as failed.
    ASSERT_NE(entry, nullptr);
    fn(*entry);
  }
  // The hash of the pixels the JPEG decodes to.
  static std::string pixel_hash(const runtime::StoredPreviewEvidence& stored) {
    // Hashes the decoded RGB bytes and not the JPEG bytes, since the frame key and the reply's
    // frameHash are both compared with a hash of pixels.
    auto rgb = runtime::decode_rgb_frame(stored.jpeg, stored.size.width, stored.size.height);
    EXPECT_TRUE(rgb.has_value());
    return runtime::sha256_hex(std::span<const std::uint8_t>(*rgb)).value();
  }

  // gtest builds a new fixture for each test, so the measurement registry starts empty and tests
  // can check absolute entry counts.
  CommandHarness harness;
};

// A 50-pixel line calibrated as 10 mm: 0.2 mm per pixel.
std::string calibrate_request(const std::string& id, std::uint64_t created_at = 1700000000000,
                              std::string_view size = R"({"width":1280,"height":720})") {
  // Doubled braces are fmt's escape for literal ones. The points differ by 30 and 40, so the
  // distance is 50 pixels and 10 mm / 50 gives 0.2. `size` is pasted in as raw JSON, which lets a
  // test send another frame size.
  return fmt::format(
      R"({{"request":{{"evidenceId":"{}","point1":{{"x":100,"y":100}},"point2":{{"x":130,"y":140}},)"
      R"("realDistanceMillimeters":10,"frameSize":{},"createdAtMs":{}}}}})",
      id, size, created_at);
}

// Serves both as the exact reply to calibrate_request() with its defaults and as the calibration
// sent by measure_request(). It is compared and hashed as text, so key order and number style
// matter: the request sends 10, the reply has 10.0.
constexpr std::string_view kCalibration =
    R"({"point1":{"x":100,"y":100},"point2":{"x":130,"y":140},"millimetersPerPixel":0.2,)"
    R"("realDistanceMillimeters":10.0,"pixelDistance":50.0,"frameSize":{"width":1280,"height":720},)"
    R"("createdAtMs":1700000000000})";

// A 3-4-5 line of 50 pixels, which needs a calibration.
constexpr std::string_view kLine = R"({"type":"line","point1":{"x":10,"y":20},"point2":{"x":40,"y":60}})";
// A right angle, which needs none.
constexpr std::string_view kAngle =
    R"({"type":"angle","pointA":{"x":40,"y":20},"vertex":{"x":10,"y":20},"pointC":{"x":10,"y":60}})";
constexpr std::string_view kFullSize = R"({"width":1280,"height":720})";

// `calibration`, `size` and `geometry` are raw JSON, so passing "null" as the calibration yields a
// JSON null and not a string. The id and label are put inside quotes.
std::string measure_request(const std::string& id, std::string_view measurement_id = "m1",
                            std::string_view calibration = kCalibration, std::string_view size = kFullSize,
                            std::string_view label = "Gap", std::string_view geometry = kLine) {
  return fmt::format(
      R"({{"request":{{"evidenceId":"{}","definition":{{"id":"{}","label":"{}","geometry":{}}},"calibration":{},)"
      R"("frameSize":{}}}}})",
      id, measurement_id, label, geometry, calibration, size);
}

std::string line_result(const Frozen& f, const std::string& hash, std::string_view measurement_id = "m1",
                        std::string_view length_mm = "10.0") {
  // Fits only kLine with the label "Gap". From (10,20) to (40,60) is 30 by 40, so 50 pixels, and
  // 50 * 0.2 mm gives the default length of 10.0. Sequence and capture time must be those of the
  // frozen frame, not of a newer one.
  return fmt::format(
      R"({{"measurementId":"{}","label":"Gap","geometry":{{"type":"line","point1":{{"x":10,"y":20}},)"
      R"("point2":{{"x":40,"y":60}}}},"metrics":{{"type":"line","pixelDistance":50.0,"lengthMillimeters":{}}},)"
      R"("evidenceId":"{}","frameSource":"Synthetic camera","frameSequence":{},"capturedAtMs":{},"frameHash":"{}"}})",
      measurement_id, length_mm, f.id, f.stored.sequence, f.stored.captured_at_ms, hash);
}

TEST_F(ManualMeasurementCommands, CalibratesAndMeasuresOnTheFrozenFrameAndRecordsBoth) {
  const Frozen f = freeze();
  // The reply text is the same calibration that measure_request() sends back below, which is what
  // lets the measurement find this entry.
  EXPECT_EQ(harness.invoke("calibrate_measurement", calibrate_request(f.id)), Reply(JsonReply{std::string(kCalibration)}));
  ASSERT_EQ(manual_entries(), 1u);
  const std::string hash = pixel_hash(f.stored);
  // Calibrating alone already creates an entry, with no results in it. The entry keeps the
  // evidence id and the pixel hash separately.
  with_entry(f.id, [&](const state::ManualMeasurementEvidence& e) {
    EXPECT_EQ(e.evidence_id, f.id);
    EXPECT_EQ(e.frame_key, hash);
    EXPECT_EQ(e.frame.sequence, f.stored.sequence);
    EXPECT_TRUE(e.results.empty());
  });

  EXPECT_EQ(harness.invoke("evaluate_manual_measurement", measure_request(f.id)), Reply(JsonReply{line_result(f, hash)}));
  // Measured into the calibration's entry.
  ASSERT_EQ(manual_entries(), 1u);
  // The result is stored under its measurement id, and written as compact JSON it must equal the
  // reply that was sent.
  with_entry(f.id, [&](const state::ManualMeasurementEvidence& e) {
    ASSERT_EQ(e.results.size(), 1u);
    EXPECT_EQ(json::write_compact(e.results.at("m1")), line_result(f, hash));
  });
}

TEST_F(ManualMeasurementCommands, FingerprintIsTheHashOfTheCompactCalibrationOrOfNull) {
  // No calibration is hashed as the JSON text "null", so it has a fingerprint of its own and not
  // an empty one.
  EXPECT_EQ(commands::camera::manual_measurement_calibration_fingerprint(std::nullopt).value(),
            kNoCalibrationFingerprint);
  // Goes through the parsed type, so the hash below matches only if writing the calibration back
  // gives the same compact text, with the same key order and number style.
  auto calibration = json::read_tree<CalibrationInfo>(json::parse(kCalibration).value());
  ASSERT_TRUE(calibration.has_value());
  // sha256sum of the text of kCalibration.
  EXPECT_EQ(commands::camera::manual_measurement_calibration_fingerprint(*calibration).value(),
            "ce5031712899cb77e735dbee2056a58af9c7068750ad6036c90cbcdaad8eaded");
  const Frozen f = freeze();
  // Uses the angle because a line would need a calibration. The entry made by the command must
  // carry the same fingerprint as the direct call with nullopt.
  ASSERT_TRUE(std::holds_alternative<JsonReply>(
      harness.invoke("evaluate_manual_measurement", measure_request(f.id, "m1", "null", kFullSize, "Gap", kAngle))));
  with_entry(f.id, [&](const state::ManualMeasurementEvidence& e) {
    EXPECT_EQ(e.calibration_fingerprint, kNoCalibrationFingerprint);
  });
}

TEST_F(ManualMeasurementCommands, KeepsAFrameUsableAfterItLeftThePreviewRegistry) {
  const Frozen f = freeze();
  ASSERT_TRUE(std::holds_alternative<JsonReply>(harness.invoke("calibrate_measurement", calibrate_request(f.id))));
  // Relies on nine newer registrations being enough to push the first frame out of the preview
  // registry. Only then does the measurement below have to be served from the entry that the
  // calibration made.
  for (int i = 0; i < 9; ++i) freeze();
  EXPECT_EQ(harness.invoke("evaluate_manual_measurement", measure_request(f.id)),
            Reply(JsonReply{line_result(f, pixel_hash(f.stored))}));
}

// What a frozen frame answers after the source moved, with and without an
// entry holding it; and which check comes first in each command.
TEST_F(ManualMeasurementCommands, AnswersBySourceChangeRegistryStateAndCheckOrder) {
  // `kept` gets an entry through its calibration, while `lost` is only ever in the preview
  // registry. Both must be frozen before the source switch, or they would belong to the new
  // selection.
  const Frozen kept = freeze();
  ASSERT_TRUE(std::holds_alternative<JsonReply>(harness.invoke("calibrate_measurement", calibrate_request(kept.id))));
  const Frozen lost = freeze();
  switch_source();
  // Counted after the setup, so the comparison at the end covers only the refused requests.
  const std::size_t entries = manual_entries();

  struct Case {
    std::string name;
    std::string command;
    std::string body;
    AppError expected;
  };
  // Wrong in two ways at once: a blank id, given as a single space, on an expired frame. The error
  // that comes back shows which check ran first.
  const std::string kBadDefinition = fmt::format(
      R"({{"request":{{"evidenceId":"{}","definition":{{"id":" ","label":"Gap","geometry":)"
      R"({{"type":"line","point1":{{"x":10,"y":20}},"point2":{{"x":40,"y":60}}}}}},"calibration":null,)"
      R"("frameSize":{{"width":1280,"height":720}}}}}})",
      lost.id);
  // Also wrong twice: a real distance of 0 on an expired frame. Here the expired-frame error must
  // win.
  const std::string kBadDistance = fmt::format(
      R"({{"request":{{"evidenceId":"{}","point1":{{"x":100,"y":100}},"point2":{{"x":130,"y":140}},)"
      R"("realDistanceMillimeters":0,"frameSize":{{"width":1280,"height":720}},"createdAtMs":1}}}})",
      lost.id);
  const std::vector<Case> cases = {
      {"entry holds it: measure", "evaluate_manual_measurement", measure_request(kept.id), kSourceChanged},
      {"entry holds it: calibrate", "calibrate_measurement", calibrate_request(kept.id), kSourceChanged},
      {"no entry: measure", "evaluate_manual_measurement", measure_request(lost.id), kExpired},
      {"no entry: calibrate", "calibrate_measurement", calibrate_request(lost.id), kExpired},
      {"measure checks the definition before the frame", "evaluate_manual_measurement", kBadDefinition,
       AppError::recoverable("measurement_identity_invalid", "Measurement id and label are required.")},
      {"calibrate checks the frame before the calibration", "calibrate_measurement", kBadDistance, kExpired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harness.invoke(c.command, c.body), Reply(c.expected));
  }
  EXPECT_EQ(manual_entries(), entries);
}

TEST_F(ManualMeasurementCommands, RefusesAnotherFrameSizeOrAnUpperCaseIdWithoutRecording) {
  const Frozen f = freeze();
  std::string upper = f.id;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF. Digits stay as they are, so an id made only of digits comes out unchanged.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The id of 32 random hex digits has a letter with near certainty; the
  // case is skipped otherwise.
  const bool has_letter = upper != f.id;
  // Both commands use the same error code, so only the message tells which of them refused the
  // size.
  const AppError calibration_mismatch = AppError::recoverable(
      "measurement_frame_mismatch", "The calibration frame size does not match the frozen preview evidence.");
  const AppError measurement_mismatch = AppError::recoverable(
      "measurement_frame_mismatch", "The manual measurement frame size does not match the frozen preview evidence.");
  struct Case {
    std::string name;
    std::string command;
    std::string body;
    AppError expected;
  };
  // Each case is one pixel off in a single dimension, so a check of width or height alone would
  // not pass. In the measure cases the calibration still says 1280x720 and only the request's own
  // frameSize differs.
  std::vector<Case> cases = {
      {"calibrate, width", "calibrate_measurement", calibrate_request(f.id, 1, R"({"width":1281,"height":720})"),
       calibration_mismatch},
      {"calibrate, height", "calibrate_measurement", calibrate_request(f.id, 1, R"({"width":1280,"height":719})"),
       calibration_mismatch},
      {"measure, width", "evaluate_manual_measurement",
       measure_request(f.id, "m1", kCalibration, R"({"width":1279,"height":720})"), measurement_mismatch},
      {"measure, height", "evaluate_manual_measurement",
       measure_request(f.id, "m1", kCalibration, R"({"width":1280,"height":721})"), measurement_mismatch},
  };
  // Without a letter `upper` equals the valid id, and the requests would be accepted instead of
  // refused.
  if (has_letter) {
    cases.push_back({"calibrate, upper case", "calibrate_measurement", calibrate_request(upper), kInvalidId});
    cases.push_back({"measure, upper case", "evaluate_manual_measurement", measure_request(upper), kInvalidId});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harness.invoke(c.command, c.body), Reply(c.expected));
  }
  EXPECT_EQ(manual_entries(), 0u);
}

// Which entries the registry holds after a few requests on one frame, and
// the results of the newest (measurement id and label).
TEST(ManualMeasurementRegistry, RecordsOneEntryPerFrameAndCalibration) {
  using Results = std::vector<std::pair<std::string, std::string>>;
  // The body is a function of the evidence id because the id is not known until the case has
  // registered its frame.
  struct Step {
    std::string command;
    std::function<std::string(const std::string&)> body;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::size_t entries;
    Results newest;
  };
  auto calibrate = [](std::uint64_t created) {
    // Captures by value, since the step runs after this helper has returned.
    return Step{"calibrate_measurement", [created](const std::string& id) { return calibrate_request(id, created); }};
  };
  auto measure = [](std::string mid, std::string calibration, std::string label) {
    return Step{"evaluate_manual_measurement", [=](const std::string& id) {
                  // With "null" as the calibration the angle is sent, because a line cannot be
                  // measured without one.
                  return measure_request(id, mid, calibration, kFullSize, label,
                                         calibration == "null" ? kAngle : kLine);
                }};
  };
  const std::string cal(kCalibration);
  // Entries are told apart by frame and calibration fingerprint. One millisecond more in
  // createdAtMs changes the hashed text and so makes a second entry, while measuring "m1" again on
  // the same calibration replaces "Old" with "New". When the calibration becomes null, the newest
  // entry holds only "B", and "A" stays in the older one.
  const std::vector<Case> cases = {
      {"same calibration twice", {calibrate(1700000000000), calibrate(1700000000000)}, 1, {}},
      {"new createdAtMs is a new calibration", {calibrate(1700000000000), calibrate(1700000000001)}, 2, {}},
      {"same id measured twice", {measure("m1", cal, "Old"), measure("m1", cal, "New")}, 1, {{"m1", "New"}}},
      {"two ids on one calibration", {measure("m1", cal, "A"), measure("m2", cal, "B")}, 1, {{"m1", "A"}, {"m2", "B"}}},
      {"with and then without a calibration", {measure("m1", cal, "A"), measure("m1", "null", "B")}, 2, {{"m1", "B"}}},
      {"measured into the calibration's entry", {calibrate(1700000000000), measure("m1", cal, "A")}, 1, {{"m1", "A"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A harness per case keeps entries of earlier cases out of the count.
    CommandHarness harness;
    auto stored = runtime::current_preview_evidence(harness.state().runtime_fields()).value();
    const std::string id = runtime::register_stored_preview_evidence(harness.state().runtime_fields(), stored).value();
    for (const Step& s : c.steps) {
      ASSERT_TRUE(std::holds_alternative<JsonReply>(harness.invoke(s.command, s.body(id))));
    }
    // Locked only after the steps have run, as the commands use this registry themselves, and held
    // while `newest` is read.
    const auto registry = runtime::mutex_lock(*harness.state().manual_measurement_evidence);
    EXPECT_EQ(registry->size(), c.entries);
    const state::ManualMeasurementEvidence* newest = registry->resolve(id);
    ASSERT_NE(newest, nullptr);
    Results results;
    for (const auto& [mid, result] : newest->results) results.emplace_back(mid, result.label);
    EXPECT_EQ(results, c.newest);
  }
}

TEST_F(ManualMeasurementCommands, RatesACalibrationWithoutState) {
  struct Case {
    std::string body;
    std::string expected;
  };
  // An empty body and explicit nulls give the same reply, and the unknown key "extra" is ignored.
  // In the last case the frame sizes match, yet the quality is "check" because a 50-pixel line is
  // rated as short.
  const std::vector<Case> cases = {
      {"{}", R"({"quality":"unknown","message":"Not calibrated.","reason":"Not calibrated.","pixelDistance":null,)"
             R"("millimetersPerPixel":null,"savedFrameSize":null,"currentFrameSize":null,"isFrameSizeMatched":false})"},
      {R"({"calibration":null,"currentFrameSize":null,"extra":1})",
       R"({"quality":"unknown","message":"Not calibrated.","reason":"Not calibrated.","pixelDistance":null,)"
       R"("millimetersPerPixel":null,"savedFrameSize":null,"currentFrameSize":null,"isFrameSizeMatched":false})"},
      {fmt::format(R"({{"calibration":{},"currentFrameSize":{{"width":1280,"height":720}}}})", kCalibration),
       R"({"quality":"check","message":"Calibration should be checked.","reason":"Calibration line is short. A )"
       R"(longer line is recommended.","pixelDistance":50.0,"millimetersPerPixel":0.2,"savedFrameSize":)"
       R"({"width":1280,"height":720},"currentFrameSize":{"width":1280,"height":720},"isFrameSizeMatched":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // No frame is frozen first: the rating comes from the request body alone.
    EXPECT_EQ(harness.invoke("get_calibration_quality", c.body), Reply(JsonReply{c.expected}));
  }
}

}  // namespace
}  // namespace orvanel::testing
