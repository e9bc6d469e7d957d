// The reference and ROI inspection commands through the dispatcher, on the
// synthetic source and on the scripted camera.

#include "orvanel/app/commands/inspection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "command_harness.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "orvanel/app/tasks/test_hooks.hpp"
#include "orvanel/application/reference.hpp"
#include "orvanel/domain/format.hpp"
#include "inspection_requests.hpp"
#include "reply_printing.hpp"
#include "scripted_camera.hpp"
#include "step_hooks.hpp"

namespace orvanel::testing {
namespace {

namespace fs = std::filesystem;
using commands::JsonReply;
using commands::Reply;
using tasks::TaskArea;

// Shared by the cases where evaluate_roi and inspect_reference go stale. capture_reference answers
// the same code with a text of its own, so the tests compare whole errors, not codes alone.
const AppError kSourceChanged = AppError::recoverable(
    "frame_source_changed",
    "The camera source or its controls changed while this operation was running. Run it again on the current frame "
    "source.");

// Uppercase digits and any other length fail. Callers pass 32 for the digits of an id and 64 for a
// SHA-256 digest, whose 32 bytes take two digits each.
bool is_lower_hex(std::string_view s, std::size_t length) {
  if (s.size() != length) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A reply that is no JSON is recorded as a failure with its printed form, and the caller goes on
// with an empty string. The test therefore fails even where no later check looks at the text.
std::string json_of(const Reply& reply) {
  const auto* json = std::get_if<JsonReply>(&reply);
  if (json == nullptr) {
    ADD_FAILURE() << ::testing::PrintToString(reply);
    return {};
  }
  return json->json;
}

template <class T>
T read_reply(const Reply& reply) {
  auto tree = json::parse(json_of(reply));
  EXPECT_TRUE(tree.has_value());
  // JSON that does not read as T fails the test here but does not end it; the caller then compares
  // the fields of a default T.
  auto value = json::read_tree<T>(*tree);
  EXPECT_TRUE(value.has_value());
  return value.value_or(T{});
}

// Counts regular files at every depth and leaves directories out. Tests take the number before and
// after a refused command to show that no file was added. The folder has to exist, as this
// iterator throws otherwise; the callers capture a reference first.
std::size_t files_below(const fs::path& root) {
  std::size_t n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

// GoogleTest builds a new fixture object for each test, so every test works on a harness of its
// own. No camera is started here: the frames are the synthetic source's, 1280 × 720.
class InspectionCommands : public ::testing::Test {
 protected:
  // Selects the synthetic source although it is already the active one: the selection itself makes
  // the frames of running work stale, whatever the kind. It acts on the state directly and not
  // through a command, so it can run in the middle of another command's step.
  void switch_source() {
    runtime::select_frame_source_shared(*harness.state().active_source, *harness.state().preview_evidence,
                                        FrameSourceKind::Synthetic);
  }
  // The lock is a temporary that lasts to the end of the return expression, so the size is read
  // while it is held.
  std::size_t inspections_kept() { return runtime::mutex_lock(*harness.state().inspection_evidence)->size(); }
  // Returns the reply's text unparsed, so that a test can put the very same JSON into an
  // inspect_reference request.
  std::string capture() { return json_of(harness.invoke("capture_reference", std::string(kCaptureRequest))); }

  CommandHarness harness;
};

TEST_F(InspectionCommands, CapturesTheCurrentFrameAsANewReference) {
  const std::string first = capture();
  // The same request a second time: the two ids have to differ even though nothing else in the
  // request does.
  const auto asset = read_reply<ReferenceAsset>(harness.invoke("capture_reference", std::string(kCaptureRequest)));
  EXPECT_NE(read_reply<ReferenceAsset>(JsonReply{first}).id, asset.id);
  ASSERT_TRUE(asset.id.starts_with("reference-"));
  // The prefix "reference-" is ten characters long, so the digits start at index 10. The assertion
  // above has to stop the test first, since substr throws when the start lies past the end of the
  // string.
  EXPECT_TRUE(is_lower_hex(asset.id.substr(10), 32)) << asset.id;
  EXPECT_EQ(asset.camera_name, "Synthetic camera");
  EXPECT_EQ(asset.requested_resolution, "1280x720");
  EXPECT_EQ(asset.frame_size, (Size{1280, 720}));
  EXPECT_EQ(asset.raw_image_relative_path, reference_raw_path(asset.id));
  EXPECT_TRUE(is_lower_hex(asset.raw_image_sha256, 64));
  // Fatal, because the next line indexes the first ROI.
  ASSERT_EQ(asset.rois.size(), 1u);
  EXPECT_EQ(asset.rois[0].rect, (Roi{700, 300, 200, 120}));
  EXPECT_TRUE(fs::is_regular_file(harness.folders().references / asset.raw_image_relative_path));
  // The JPEG stored is the current frame's, unchanged.
  const auto frame = runtime::current_frame_evidence(harness.state().runtime_fields(), "checking").value();
  EXPECT_EQ(fs::file_size(harness.folders().references / asset.raw_image_relative_path), frame.jpeg.size());
}

TEST_F(InspectionCommands, InspectsAgainstAReferenceAndKeepsTheEvidence) {
  const std::string asset_json = capture();
  const auto asset = read_reply<ReferenceAsset>(JsonReply{asset_json});
  const std::string answered = json_of(harness.invoke("inspect_reference", inspect_request(asset_json)));
  const auto result = read_reply<ReferenceInspectionResult>(JsonReply{answered});
  EXPECT_TRUE(is_lower_hex(result.evidence_context_id, 32)) << result.evidence_context_id;
  EXPECT_EQ(result.reference_id, asset.id);

  // Held to the end of the test, which keeps the entry behind the resolved pointer from being
  // changed or dropped while it is read. No command that needs this registry may be invoked below
  // this line.
  const auto registry = runtime::mutex_lock(*harness.state().inspection_evidence);
  const state::InspectionEvidence* kept = registry->resolve(result.evidence_context_id);
  ASSERT_NE(kept, nullptr);
  // Compared as text, so the kept result has to give the answer byte for byte, with the same field
  // order and number formatting.
  EXPECT_EQ(json::write_compact(kept->result), answered);
  EXPECT_EQ(kept->reference, asset);
  EXPECT_EQ(kept->frame_size, (Size{1280, 720}));
  // Three bytes per pixel: 1280 × 720 × 3 = 2,764,800. Both images are kept decoded, at the full
  // frame size.
  EXPECT_EQ(kept->frame_rgb.size(), std::size_t{1280} * 720 * 3);
  EXPECT_EQ(kept->reference_rgb.size(), std::size_t{1280} * 720 * 3);
}

// The registry keeps eight inspections. The ninth pushes out the oldest, index 0, while indexes 1
// to 8 still resolve. Each invoke returns its reply before the next starts, so the ids are in the
// order of registration.
TEST_F(InspectionCommands, NineInspectionsLeaveTheFirstUnresolvable) {
  const std::string asset_json = capture();
  std::vector<std::string> ids;
  for (int i = 0; i < 9; ++i) {
    ids.push_back(
        read_reply<ReferenceInspectionResult>(harness.invoke("inspect_reference", inspect_request(asset_json)))
            .evidence_context_id);
  }
  const auto registry = runtime::mutex_lock(*harness.state().inspection_evidence);
  EXPECT_EQ(registry->resolve(ids.front()), nullptr);
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_NE(registry->resolve(ids[i]), nullptr) << i;
}

// Refusals that load, register and write nothing.
TEST_F(InspectionCommands, RefusesAReferenceOfAnotherSizeOrIdBeforeLoading) {
  auto asset = read_reply<ReferenceAsset>(JsonReply{capture()});
  // Counted after the capture, so the files of the valid reference belong to the baseline.
  const std::size_t files = files_below(harness.folders().references);
  struct Case {
    std::string name;
    ReferenceAsset reference;
    AppError expected;
  };
  ReferenceAsset larger = asset;
  larger.frame_size = Size{1920, 1080};
  ReferenceAsset taller = asset;
  // One row more is enough for a refusal: the sizes have to be equal, and a reference that merely
  // covers the frame does not pass.
  taller.frame_size = Size{1280, 721};
  ReferenceAsset unknown = asset;
  // Well formed, with the prefix and 32 digits, but not the id that was captured. The image path
  // is rebuilt to match, so that id and path agree.
  unknown.id = "reference-00000000000000000000000000000000";
  unknown.raw_image_relative_path = reference_raw_path(unknown.id);
  ReferenceAsset hostile = asset;
  // Only the id changes and the path still names the captured image, so the refusal has to come
  // from the id, which would climb out of a folder if joined to it.
  hostile.id = "../reference";
  const std::vector<Case> cases = {
      {"larger", larger,
       AppError::recoverable("reference_frame_mismatch", "Reference is 1920 × 1080, but the current frame is 1280 × 720.")},
      {"taller", taller,
       AppError::recoverable("reference_frame_mismatch", "Reference is 1280 × 721, but the current frame is 1280 × 720.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harness.invoke("inspect_reference", inspect_request(json::write_compact(c.reference))),
              Reply(c.expected));
  }
  // The service's own refusals pass through as recoverable errors.
  for (const ReferenceAsset& bad : {unknown, hostile}) {
    SCOPED_TRACE(bad.id);
    const Reply reply = harness.invoke("inspect_reference", inspect_request(json::write_compact(bad)));
    const auto* error = std::get_if<AppError>(&reply);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->is_recoverable);
    // The code is fixed for the hostile id alone. For the unknown id the conditional yields the
    // error's own code, which leaves the recoverable flag as the thing checked.
    EXPECT_EQ(error->code, bad.id == hostile.id ? "reference_id_invalid" : error->code);
  }
  EXPECT_EQ(inspections_kept(), 0u);
  EXPECT_EQ(files_below(harness.folders().references), files);
}

TEST_F(InspectionCommands, ChecksOneRoiByTheFramesSource) {
  // The synthetic frames' defect disc is centred at (820, 355), radius 28.
  struct Case {
    std::string roi;
    std::string expected;
  };
  // Limits of zero show that the synthetic check does not use them: the expected threshold is
  // 1.00% and the average brightness is null, whatever is sent here.
  const std::string settings = R"("settings":{"minimumBrightness":0,"maximumBrightness":0,"maximumAffectedPercent":0.0})";
  // The first ROI lies far from the disc, so 0 of 100 × 100 = 10000 pixels differ. The second
  // spans x 810–819 and y 345–354; its farthest corner (810, 345) is 10 off in both directions,
  // about 14.1 from the centre and inside the radius of 28, so all 100 pixels differ.
  const std::vector<Case> cases = {
      {R"({"x":0,"y":0,"width":100,"height":100})",
       R"({"mode":"synthetic-difference","status":"ok","differencePercent":0.0,"thresholdPercent":1.0,)"
       R"("affectedPixels":0,"inspectedPixels":10000,"averageBrightness":null,)"
       R"("message":"Difference 0.00% is within the 1.00% threshold.","roi":{"x":0,"y":0,"width":100,"height":100}})"},
      {R"({"x":810,"y":345,"width":10,"height":10})",
       R"({"mode":"synthetic-difference","status":"ng","differencePercent":100.0,"thresholdPercent":1.0,)"
       R"("affectedPixels":100,"inspectedPixels":100,"averageBrightness":null,)"
       R"("message":"Difference 100.00% exceeds the 1.00% threshold.","roi":{"x":810,"y":345,"width":10,"height":10}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.roi);
    EXPECT_EQ(harness.invoke("evaluate_roi", fmt::format(R"({{"roi":{},{}}})", c.roi, settings)),
              Reply(JsonReply{c.expected}));
  }
  // One pixel below the smallest side allowed, 5.
  EXPECT_EQ(harness.invoke("evaluate_roi", fmt::format(R"({{"roi":{{"x":0,"y":0,"width":4,"height":4}},{}}})", settings)),
            Reply(AppError::recoverable("roi_too_small", "ROI must be at least 5 × 5 pixels.")));
}

TEST_F(InspectionCommands, FitsRoisToANewFrameSizeWithoutState) {
  // A fits both frame sizes used below. B ends at x 1290 and y 730, inside 1920 × 1080 but past
  // the right and bottom edges of 1280 × 720. C starts at x 1916, beyond the right edge of the
  // smaller frame.
  const std::string three =
      R"([{"id":"a","name":"A","rect":{"x":0,"y":0,"width":10,"height":10},"isAlignmentRoi":false},)"
      R"({"id":"b","name":"B","rect":{"x":1270,"y":700,"width":20,"height":30},"isAlignmentRoi":false},)"
      R"({"id":"c","name":"C","rect":{"x":1916,"y":0,"width":10,"height":10},"isAlignmentRoi":false}])";
  struct Case {
    std::string name;
    std::string request;
    std::string expected;
  };
  // With a differing previous size every ROI goes, even A and B, which would fit the new frame.
  // Without a previous size there is no change to report, so ROIs are clipped one by one: B
  // becomes 1280 − 1270 = 10 wide and 720 − 700 = 20 high.
  const std::vector<Case> cases = {
      {"another previous size clears all three",
       fmt::format(R"({{"rois":{},"previousFrameSize":{{"width":1280,"height":720}},)"
                   R"("newFrameSize":{{"width":1920,"height":1080}}}})",
                   three),
       R"({"rois":[],"previousFrameSize":{"width":1280,"height":720},"newFrameSize":{"width":1920,"height":1080},)"
       R"("frameSizeChanged":true,"clearedRoiCount":3,"removedRoiIds":["a","b","c"],"clampedRoiIds":[],)"
       R"("message":"Frame size changed to 1920 × 1080; 3 ROI(s) were cleared for safety."})"},
      // B is clipped to 10 × 20; C keeps 0 × 10 and goes.
      {"no previous size clips",
       fmt::format(R"({{"rois":{},"newFrameSize":{{"width":1280,"height":720}}}})", three),
       R"({"rois":[{"id":"a","name":"A","rect":{"x":0,"y":0,"width":10,"height":10},"isAlignmentRoi":false},)"
       R"({"id":"b","name":"B","rect":{"x":1270,"y":700,"width":10,"height":20},"isAlignmentRoi":false}],)"
       R"("previousFrameSize":null,"newFrameSize":{"width":1280,"height":720},"frameSizeChanged":false,)"
       R"("clearedRoiCount":0,"removedRoiIds":["c"],"clampedRoiIds":["b"],)"
       R"("message":"1 ROI(s) clamped and 1 invalid ROI(s) removed for the current frame size."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harness.invoke("update_rois_for_frame_size", fmt::format(R"({{"request":{}}})", c.request)),
              Reply(JsonReply{c.expected}));
  }
}

// A source change while the step is held: the inspection finished, but its
// frame is stale.
TEST_F(InspectionCommands, AnswersASourceChangeDuringTheWorkAndKeepsNothing) {
  const std::string asset_json = capture();
  // The reference captured above is part of this count, so an equal count at the end means that
  // the refused capture added no file.
  const std::size_t files = files_below(harness.folders().references);
  struct Case {
    std::string command;
    TaskArea area;
    std::string body;
    AppError expected;
  };
  const std::vector<Case> cases = {
      {"evaluate_roi", TaskArea::Inspection,
       R"({"roi":{"x":0,"y":0,"width":100,"height":100},"settings":{"minimumBrightness":0,"maximumBrightness":0,)"
       R"("maximumAffectedPercent":0.0}})",
       kSourceChanged},
      {"inspect_reference", TaskArea::ReferenceInspection, inspect_request(asset_json), kSourceChanged},
      {"capture_reference", TaskArea::Reference, std::string(kCaptureRequest),
       AppError::recoverable("frame_source_changed", "The frame source changed before the reference could be committed.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The area names the step to hold, and the source is switched while it is held. The command
    // has to notice the change after its work and answer the error in place of its result.
    EXPECT_EQ(reply_with_change_during_step(harness, c.command, c.body, c.area, [&] { switch_source(); }), std::optional<Reply>(c.expected));
  }
  EXPECT_EQ(inspections_kept(), 0u);
  EXPECT_EQ(files_below(harness.folders().references), files);
}

TEST_F(InspectionCommands, ADeadStepAnswersItsAreaAndTheNextCallWorks) {
  const std::string asset_json = capture();
  struct Case {
    std::string command;
    TaskArea area;
    std::string body;
    AppError expected;
  };
  // Each area has its own code and opening text, followed by the reason the step died with. These
  // errors are fatal, unlike the recoverable ones for a changed source.
  const std::vector<Case> cases = {
      {"evaluate_roi", TaskArea::Inspection,
       R"({"roi":{"x":0,"y":0,"width":100,"height":100},"settings":{"minimumBrightness":0,"maximumBrightness":0,)"
       R"("maximumAffectedPercent":0.0}})",
       AppError::fatal("inspection_task_failed", "The inspection task stopped unexpectedly: worker lost")},
      {"inspect_reference", TaskArea::ReferenceInspection, inspect_request(asset_json),
       AppError::fatal("reference_inspection_task_failed",
                       "The reference inspection task stopped unexpectedly: worker lost")},
      {"capture_reference", TaskArea::Reference, std::string(kCaptureRequest),
       AppError::fatal("reference_task_failed", "The reference task stopped unexpectedly: worker lost")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(reply_with_dead_step(harness, c.command, c.body, c.area, "worker lost"), Reply(c.expected));
    // The same request straight afterwards has to succeed, which shows that the dead step left
    // nothing behind that blocks its command.
    EXPECT_TRUE(std::holds_alternative<JsonReply>(harness.invoke(c.command, c.body)));
  }
}

// On the scripted camera: the purpose texts before the first frame, and the
// brightness check of the camera frame (every byte 0x80 but the first 8).
class CameraInspection : public ::testing::Test {
 protected:
  CommandHarness harness;
};

TEST_F(CameraInspection, NamesThePurposeBeforeTheFirstFrame) {
  start_camera_without_fresh_frame(harness);
  struct Case {
    std::string command;
    std::string body;
    std::string purpose;
  };
  // The reference is written by hand and was never captured. The answer is still the pending
  // frame, so a missing frame is reported ahead of any fault in the reference.
  const std::vector<Case> cases = {
      {"capture_reference", std::string(kCaptureRequest), "capturing a reference"},
      {"inspect_reference", inspect_request(R"({"id":"reference-1","createdAtMs":1,"frameSize":{"width":40,"height":20},)"
                                            R"("rawImageRelativePath":"x","annotatedImageRelativePath":null,)"
                                            R"("metadataRelativePath":null})"),
       "running reference inspection"},
      {"evaluate_roi",
       R"({"roi":{"x":0,"y":0,"width":5,"height":5},"settings":{"minimumBrightness":0,"maximumBrightness":0,)"
       R"("maximumAffectedPercent":0.0}})",
       "running an inspection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(harness.invoke(c.command, c.body),
              Reply(AppError::recoverable("camera_frame_pending",
                                          fmt::format("Wait for the first camera frame before {}.", c.purpose))));
  }
}

TEST_F(CameraInspection, JudgesACameraFrameByItsBrightness) {
  start_scripted_camera(harness);
  // Gray 128 everywhere in the ROI (below the tagged first row).
  struct Case {
    std::string settings;
    std::string expected;
  };
  // The ROI has 10 × 5 = 50 pixels, all at 0x80 = 128. Within 100–150 none is outside, which gives
  // 0% and ok; against 0–100 all 50 are, and 100% exceeds the 1% threshold, so ng. Here, unlike on
  // the synthetic source, the brightness limits decide the result.
  const std::vector<Case> cases = {
      {R"({"minimumBrightness":100,"maximumBrightness":150,"maximumAffectedPercent":1.0})",
       R"({"mode":"brightness-range","status":"ok","differencePercent":0.0,"thresholdPercent":1.0,)"
       R"("affectedPixels":0,"inspectedPixels":50,"averageBrightness":128.0,"message":"0.00% of ROI pixels are )"
       R"(outside brightness 100–150; average brightness is 128.0.","roi":{"x":10,"y":10,"width":10,"height":5}})"},
      {R"({"minimumBrightness":0,"maximumBrightness":100,"maximumAffectedPercent":1.0})",
       R"({"mode":"brightness-range","status":"ng","differencePercent":100.0,"thresholdPercent":1.0,)"
       R"("affectedPixels":50,"inspectedPixels":50,"averageBrightness":128.0,"message":"100.00% of ROI pixels are )"
       R"(outside brightness 0–100; average brightness is 128.0.","roi":{"x":10,"y":10,"width":10,"height":5}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(harness.invoke("evaluate_roi",
                             fmt::format(R"({{"roi":{{"x":10,"y":10,"width":10,"height":5}},"settings":{}}})",
                                         c.settings)),
              Reply(JsonReply{c.expected}));
  }
}

}  // namespace
}  // namespace orvanel::testing
