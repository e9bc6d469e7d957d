/*
 * Checks the configuration fingerprint of a recipe document and the step status derived from a
 * batch of tool results. The fingerprint is first tied to a fixed compact JSON text and its
 * SHA-256 hash, then recomputed from a differently written document that must give the same hash.
 * A further test changes single fields to show which ones count. The status test is independent of
 * these and ranks tool results through a table.
 */
#include "orvanel/domain/workflow.hpp"

#include <gtest/gtest.h>

#include "orvanel/json/mapping.hpp"
#include "orvanel/json/reader.hpp"
#include "recipe_drafts.hpp"

namespace orvanel {
namespace {

// Checked by hand against the compact form: every key in declaration order,
// absent values null, the tab escaped, "/" and "é" raw, and the number forms
// 0.00001, 1e+16 and -0.0.
constexpr std::string_view kCanonicalDraft =
    R"({"name":"R/é\t","mode":"draft","description":"","notes":"","workflowSteps":[],)"
    R"("capture":{"enabled":false,"requestedResolution":"","frameSize":{"width":0,"height":0}},)"
    R"("inspection":{"enabled":false,"rois":[],"reference":null,"comparison":{"differenceThresholdPercent":0.00001,)"
    R"("pixelThreshold":0,"noiseReductionEnabled":false},"brightnessRule":null,"alignment":{"enabled":false,)"
    R"("alignmentRoiId":null,"maximumSearchRangePixels":0,"minimumScore":1e+16,"localRefinementEnabled":false,)"
    R"("localSearchRangePixels":0,"minimumLocalMatchScore":-0.0}},)"
    R"("manualMeasurement":{"enabled":false,"measurements":[],"calibration":null},)"
    R"("autoMeasurement":{"tools":[],"selectedToolId":null},)"
    R"("report":{"enabled":false,"includePdf":false,"includeCsv":false,"includeAnnotatedImage":false}})";
// sha256sum of the text above.
constexpr std::string_view kCanonicalFingerprint = "d8c5cf44734ccb3de607067ad0dccbbe615540c36aee2f4ebc6466e3163b23c6";

// Fields not set here keep their defaults and appear in kCanonicalDraft as empty, false, zero or
// null. Adding a field to the draft or changing a default therefore alters both the text and its
// hash. The id and revision lie outside the draft and do not appear in that text.
RecipeDocument small_recipe() {
  RecipeDocument doc;
  doc.schema_version = 1;
  doc.recipe_id = "recipe-1";
  doc.revision = 3;
  doc.draft.name = "R/é\t";
  doc.draft.inspection.comparison.difference_threshold_percent = 0.00001;
  doc.draft.inspection.alignment.minimum_score = 1e16;
  doc.draft.inspection.alignment.minimum_local_match_score = -0.0;
  return doc;
}

// An error is recorded as a failure and returned as an empty string, so the calling test can carry
// on with its comparisons.
std::string fingerprint(const RecipeDocument& doc) {
  const auto r = workflow::workflow_configuration_fingerprint(doc);
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::string();
}

TEST(WorkflowConfigurationFingerprint, HashesTheCompactDraft) {
  const RecipeDocument doc = small_recipe();
  // The text is compared first and stops the test on a difference, because a wrong hash alone
  // would not show which field or number form had changed.
  ASSERT_EQ(json::write_compact(doc.draft), kCanonicalDraft);
  EXPECT_EQ(fingerprint(doc), kCanonicalFingerprint);
}

TEST(WorkflowConfigurationFingerprint, HashesTheRecordNotTheInputText) {
  // Keys shuffled, an unknown key, integers where floats are declared, and
  // document fields outside the draft that differ.
  const std::string text =
      R"({"softwareVersion":"9.9","revision":44,"recipeId":"other","schemaVersion":1,"draft":{)"
      R"("report":{"includeAnnotatedImage":false,"includeCsv":false,"includePdf":false,"enabled":false},)"
      R"("autoMeasurement":{"selectedToolId":null,"tools":[]},"unknown":[1,2],)"
      R"("manualMeasurement":{"calibration":null,"measurements":[],"enabled":false},)"
      R"("inspection":{"alignment":{"minimumLocalMatchScore":-0.0,"localSearchRangePixels":0,)"
      R"("localRefinementEnabled":false,"minimumScore":10000000000000000,"maximumSearchRangePixels":0,)"
      R"("alignmentRoiId":null,"enabled":false},"brightnessRule":null,"comparison":{"noiseReductionEnabled":false,)"
      R"("pixelThreshold":0,"differenceThresholdPercent":1e-5},"reference":null,"rois":[],"enabled":false},)"
      R"("capture":{"frameSize":[0,0],"requestedResolution":"","enabled":false},"workflowSteps":[],"notes":"",)"
      R"("description":"","mode":"draft","name":"R/\u00e9\u0009"},"createdAtMs":5,"updatedAtMs":6})";
  auto value = json::parse(text);
  ASSERT_TRUE(value.has_value());
  auto doc = json::read_tree<RecipeDocument>(*value);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  EXPECT_EQ(fingerprint(*doc), kCanonicalFingerprint);
}

// The first copy changes only things that must not count, the second and third one thing each that
// must.
TEST(WorkflowConfigurationFingerprint, IgnoresTheSelectionAndTheCalibrationTimeOnly) {
  RecipeDocument doc;
  doc.draft = test::valid_recipe();
  const std::string base = fingerprint(doc);
  // A SHA-256 hash has 32 bytes, written as 64 lowercase hex digits. The check also rules out the
  // empty string that fingerprint() returns on an error, which would make the later comparisons
  // meaningless.
  ASSERT_EQ(base.size(), 64u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);

  RecipeDocument same = doc;
  same.draft.auto_measurement.selected_tool_id.reset();
  same.draft.manual_measurement.calibration->created_at_ms = 42;
  // Revision and update time belong to the document and not to the draft, so saving the same
  // settings again keeps the fingerprint.
  same.revision = 9;
  same.updated_at_ms = 77;
  EXPECT_EQ(fingerprint(same), base);

  RecipeDocument renamed = doc;
  renamed.draft.name.back() = 'X';
  EXPECT_NE(fingerprint(renamed), base);
  RecipeDocument rescaled = doc;
  // The scale belongs to the same calibration record as the ignored time, so this shows that only
  // the time is left out and not the whole calibration.
  rescaled.draft.manual_measurement.calibration->millimeters_per_pixel = 0.5000001;
  EXPECT_NE(fingerprint(rescaled), base);
}

// The worst status decides, whatever its position: Error comes before Ng, and Ng before the
// warning group. For example, Ng, Error, Warning gives Error although Ng stands first. NotRun,
// NotSupported and NotEvaluated count as warnings, so one of them beside an Ok prevents Passed. An
// empty batch is a Warning too, since nothing was measured.
TEST(AutoMeasurementWorkflowStatus, RanksTheToolStatuses) {
  using S = AutoMeasurementResultStatus;
  using W = WorkflowStepRunStatus;
  struct Case {
    std::vector<S> statuses;
    W want;
  };
  const Case cases[] = {
      {{}, W::Warning},
      {{S::Ok, S::Measured}, W::Passed},
      {{S::Ok, S::NotRun}, W::Warning},
      {{S::NotSupported}, W::Warning},
      {{S::NotEvaluated, S::Ok}, W::Warning},
      {{S::Warning, S::Ng}, W::Failed},
      {{S::Ng, S::Error, S::Warning}, W::Error},
  };
  for (const auto& c : cases) {
    AutoMeasurementBatchResult result;
    // Only the status is filled in; the other fields of each tool result keep their defaults.
    for (const S s : c.statuses) {
      AutoMeasurementToolResult tool;
      tool.status = s;
      result.results.push_back(tool);
    }
    EXPECT_EQ(workflow::auto_measurement_workflow_status(result), c.want) << c.statuses.size();
  }
}

}  // namespace
}  // namespace orvanel
