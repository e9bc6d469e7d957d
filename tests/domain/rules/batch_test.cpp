/*
 * Checks the life of a batch session: starting it from a Recipe, adding workflow runs, and
 * deriving its statistics. A session keeps the Recipe's id, revision and fingerprint, and a run is
 * taken only if it carries the same ones and names the active batch. An accepted run becomes an
 * item in the session's list, and all counts, rates and measurement summaries are computed again
 * from that list. The helpers build a matching session and run, so that each case can spoil a
 * single thing. JSON text serves as a full picture of a session where a test must show that
 * nothing changed.
 */
#include "orvanel/domain/batch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "orvanel/domain/workflow.hpp"
#include "orvanel/json/mapping.hpp"
#include "recipe_drafts.hpp"
#include "workflow_fixtures.hpp"

namespace orvanel {
namespace {

using batch::add_workflow_run;
using batch::auto_measurement_summary;
using batch::recalculate_batch_statistics;
using batch::start_batch_session;
using batch::workflow_run_item;
using Status = WorkflowRunStatus;

// Used to drive 32-bit counters to their upper end.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// The id recipe-1 and revision 3 reappear in the expected error messages, so changing them here
// means changing those texts too.
RecipeDocument recipe_document() {
  RecipeDocument doc;
  doc.schema_version = 1;
  doc.recipe_id = "recipe-1";
  doc.revision = 3;
  doc.software_version = "1.0";
  doc.draft = test::valid_recipe();
  return doc;
}

// Fails the test and returns an empty string if no fingerprint can be made, which avoids reading a
// missing value.
std::string fingerprint_of(const RecipeDocument& doc) {
  auto f = workflow::workflow_configuration_fingerprint(doc);
  EXPECT_TRUE(f.has_value());
  return f ? *f : std::string();
}

// On failure the test is marked as failed and a default session is returned, so callers need no
// check of their own.
BatchSessionInfo started() {
  auto s = start_batch_session("batch-1", recipe_document(), 1700000000000, "/batches/batch-1");
  EXPECT_TRUE(s.has_value());
  return s ? *s : BatchSessionInfo{};
}

// A run of the session's Recipe, bound to it.
WorkflowRunResult bound_run(const BatchSessionInfo& session, std::string id = "run-1") {
  // Run and operation ids both derive from the one id. Runs added to the same session need
  // different ids, because a repeat of either is turned away.
  WorkflowRunResult r = test::minimal_run_result();
  r.schema_version = kWorkflowRunResultSchemaVersion;
  r.operation_id = "op-" + id;
  r.run_id = id;
  r.recipe_id = session.recipe_id;
  r.recipe_revision = session.recipe_revision;
  r.recipe_name = "Bracket check";
  r.recipe_mode = RecipeMode::Mixed;
  r.configuration_fingerprint = session.configuration_fingerprint;
  // Both this flag and the batch id are needed: a run with the right id but the flag unset is
  // refused.
  r.batch_binding_known = true;
  r.active_batch_id = session.batch_id;
  r.overall_status = Status::Passed;
  return r;
}

// Builds a list item directly, without a workflow run, for tests that only need the statistics.
BatchRunItem item(Status status, std::uint32_t ok = 0, std::uint32_t ng = 0, std::optional<double> value = {},
                  std::string unit = "", std::string quality = "") {
  BatchRunItem i;
  i.run_id = "r";
  i.workflow_status = status;
  // The tool count is 1 as soon as there is a judged count or a value, and 0 otherwise. The
  // summary's run count depends on it, so item(Status::Passed) alone stands for a run without
  // measurements.
  i.auto_measurement_tool_count = ok > 0 || ng > 0 || value.has_value() ? 1 : 0;
  i.auto_measurement_ok_count = ok;
  i.auto_measurement_ng_count = ng;
  i.first_measurement_value = value;
  i.first_measurement_unit = std::move(unit);
  i.first_measurement_quality = std::move(quality);
  return i;
}

TEST(StartBatchSession, BindsTheRecipeAndStartsEmpty) {
  const RecipeDocument doc = recipe_document();
  const auto s = start_batch_session("batch-1", doc, 1700000000000, "/batches/batch-1");
  ASSERT_TRUE(s.has_value());
  const std::string fingerprint = fingerprint_of(doc);
  ASSERT_EQ(fingerprint.size(), 64u);
  // The whole text is compared, which fixes the field order as well. With no runs the pass rate is
  // 0.0, whereas the measurement rates and values are null because there is nothing to derive them
  // from.
  EXPECT_EQ(json::write_compact(*s),
            R"({"schemaVersion":2,"batchId":"batch-1","recipeId":"recipe-1","recipeRevision":3,)"
            R"("recipeName":"Bracket check","recipeMode":"mixed","configurationFingerprint":")" +
                fingerprint +
                R"(","startedAtMs":1700000000000,"finishedAtMs":null,"status":"active",)"
                R"("outputFolder":"/batches/batch-1","exports":["batch_session.json","batch_summary.json",)"
                R"("batch_summary.csv","batch_runs.csv","batch_tool_results.csv"],"totalCount":0,"passCount":0,)"
                R"("failCount":0,"warningCount":0,"errorCount":0,"passRate":0.0,"autoMeasurementSummary":{)"
                R"("runCount":0,"measuredCount":0,"okCount":0,"ngCount":0,"warningCount":0,"errorCount":0,)"
                R"("okRate":null,"ngRate":null,"averageValue":null,"minimumValue":null,"maximumValue":null,)"
                R"("unit":"","goodQualityCount":0,"fairQualityCount":0,"poorQualityCount":0,)"
                R"("invalidQualityCount":0},"runItems":[]})");
}

TEST(StartBatchSession, TrimsTheRecipeName) {
  // Trimming also removes the ideographic space U+3000 and the no-break space U+00A0, while spaces
  // inside the name stay. A name with nothing left gets the fallback text.
  const std::pair<const char*, const char*> cases[] = {
      {"  Bracket\u3000", "Bracket"},
      {"", "Unsaved Recipe"},
      {" \t\u00a0", "Unsaved Recipe"},
      {"A  B", "A  B"},
  };
  for (const auto& [name, want] : cases) {
    RecipeDocument doc = recipe_document();
    doc.draft.name = name;
    const auto s = start_batch_session("b", doc, 0, "");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->recipe_name, want) << name;
  }
}

TEST(AddWorkflowRun, ChecksInOrderAndChangesNothingUnlessItAccepts) {
  // There are three results: true means the run was added, false means it was ignored without an
  // error, and an absent want means an error with this code and message.
  struct Case {
    const char* name;
    std::function<void(BatchSessionInfo&)> session_edit;
    std::function<void(WorkflowRunResult&)> run_edit;
    std::optional<bool> want;  // absent: an error
    const char* code;
    const char* message;
  };
  // Returns an edit that puts an earlier run into the session. The inner lambda copies the two ids
  // because it outlives this call's parameters. Recalculating keeps the counts in step with the
  // list before the snapshot is taken.
  const auto holds = [](std::string run_id, std::string operation_id) {
    return [=](BatchSessionInfo& s) {
      BatchRunItem i = item(Status::Passed);
      i.run_id = run_id;
      i.operation_id = operation_id;
      s.run_items.push_back(i);
      recalculate_batch_statistics(s);
    };
  };
  // Being generic, it fits both the session edit and the run edit.
  const auto none = [](auto&) {};
  const char* kUnbound = "Workflow operation 'op-run-1' is not bound to active Batch 'batch-1'.";
  const char* kPredates =
      "This recovered batch predates Recipe binding. End it and start a new batch before recording another run.";
  // A completed session answers false even when the binding is wrong, and a repeated run answers
  // false even when the session has lost its fingerprint, so those checks come before the errors
  // they would otherwise give. Ids are compared exactly, as the trailing space in one batch id
  // shows. Two empty operation ids do not make a repeat. A differing fingerprint alone gives a
  // mismatch message in which both sides read the same.
  const Case cases[] = {
      {"accepted", none, none, true, nullptr, nullptr},
      {"completed, even with a wrong binding", [](BatchSessionInfo& s) { s.status = BatchSessionStatus::Completed; },
       [](WorkflowRunResult& r) { r.batch_binding_known = false; }, false, nullptr, nullptr},
      {"binding not known, ids equal", none, [](WorkflowRunResult& r) { r.batch_binding_known = false; },
       std::nullopt, "batch_workflow_binding_mismatch", kUnbound},
      {"no active batch", none, [](WorkflowRunResult& r) { r.active_batch_id.reset(); }, std::nullopt,
       "batch_workflow_binding_mismatch", kUnbound},
      {"another batch", none, [](WorkflowRunResult& r) { r.active_batch_id = "batch-1 "; }, std::nullopt,
       "batch_workflow_binding_mismatch", kUnbound},
      {"same run id", holds("run-1", "op-x"), none, false, nullptr, nullptr},
      {"same operation id", holds("run-x", "op-run-1"), none, false, nullptr, nullptr},
      {"empty operation ids do not match", holds("run-x", ""),
       [](WorkflowRunResult& r) { r.operation_id.clear(); }, true, nullptr, nullptr},
      {"a repeat before the missing Recipe binding",
       [&](BatchSessionInfo& s) {
         // The earlier run shares both ids with the new one, and the fingerprint is then cleared,
         // so two rules apply at once and the repeat must win.
         holds("run-1", "op-run-1")(s);
         s.configuration_fingerprint.clear();
       },
       none, false, nullptr, nullptr},
      {"no fingerprint", [](BatchSessionInfo& s) { s.configuration_fingerprint.clear(); }, none, std::nullopt,
       "batch_recipe_binding_missing", kPredates},
      {"no Recipe id", [](BatchSessionInfo& s) { s.recipe_id.clear(); }, none, std::nullopt,
       "batch_recipe_binding_missing", kPredates},
      {"another fingerprint", none, [](WorkflowRunResult& r) { r.configuration_fingerprint.back() = 'x'; },
       std::nullopt, "batch_recipe_mismatch",
       "Workflow Recipe recipe-1 revision 3 does not match active Batch Recipe recipe-1 revision 3."},
      {"another revision", none, [](WorkflowRunResult& r) { r.recipe_revision = 4; }, std::nullopt,
       "batch_recipe_mismatch",
       "Workflow Recipe recipe-1 revision 4 does not match active Batch Recipe recipe-1 revision 3."},
      {"another Recipe", none, [](WorkflowRunResult& r) { r.recipe_id = "recipe-2"; }, std::nullopt,
       "batch_recipe_mismatch",
       "Workflow Recipe recipe-2 revision 3 does not match active Batch Recipe recipe-1 revision 3."},
  };
  for (const auto& c : cases) {
    BatchSessionInfo session = started();
    // The run is bound before the session is edited. Otherwise clearing the session's fingerprint
    // or Recipe id would clear the run's as well, and the case would test something else.
    WorkflowRunResult run = bound_run(session);
    c.session_edit(session);
    c.run_edit(run);
    // Taken after the edits, so that it is the state add_workflow_run receives.
    const std::string before = json::write_compact(session);
    const auto r = add_workflow_run(session, run);
    if (!c.want) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), AppError::recoverable(c.code, c.message)) << c.name;
    } else {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().code;
      EXPECT_EQ(*r, *c.want) << c.name;
    }
    // The first test asks whether there is a result at all, the second whether that result is
    // true. Errors and false both go to the other branch, where the session must still give the
    // same text.
    if (r && *r) {
      ASSERT_FALSE(session.run_items.empty()) << c.name;
      // The new item goes to the end of the list, so the order of the runs is kept.
      EXPECT_EQ(session.run_items.back(), workflow_run_item(run)) << c.name;
      EXPECT_EQ(session.total_count, session.run_items.size()) << c.name;
    } else {
      EXPECT_EQ(json::write_compact(session), before) << c.name;
    }
  }
}

// A skipped run counts as a warning, and one pass in three runs gives 33.33, rounded to 33.3.
TEST(AddWorkflowRun, RecomputesTheStatisticsOfEveryRun) {
  BatchSessionInfo session = started();
  const Status statuses[] = {Status::Passed, Status::Failed, Status::Skipped};
  int n = 0;
  for (const Status status : statuses) {
    // Numbering the runs gives each its own ids; with the default id the second one would be taken
    // for a repeat.
    WorkflowRunResult run = bound_run(session, "run-" + std::to_string(++n));
    run.overall_status = status;
    ASSERT_EQ(add_workflow_run(session, run), Expected<bool>(true));
  }
  EXPECT_EQ(session.total_count, 3u);
  EXPECT_EQ(session.pass_count, 1u);
  EXPECT_EQ(session.fail_count, 1u);
  EXPECT_EQ(session.warning_count, 1u);
  EXPECT_EQ(session.error_count, 0u);
  EXPECT_EQ(session.pass_rate, 33.3);
  // Without an error or an inspection, the message is the text of the status.
  EXPECT_EQ(session.run_items[2].message, "skipped");
}

// Sets the fields a run can bring along and compares the whole item. The values not set here, such
// as run-1, the start time 5 and the paths, come from the fixture.
TEST(WorkflowRunItem, CopiesTheRunAndItsFirstTool) {
  WorkflowRunResult run = test::minimal_run_result();
  run.operation_id = "op-1";
  run.overall_status = Status::Warning;
  ReferenceInspectionResult inspection;
  inspection.decision = ReferenceInspectionDecision::Ng;
  inspection.roi_count = 3;
  inspection.ng_count = 1;
  inspection.message = "1 ROI is NG.";
  run.inspection_result = inspection;
  AutoMeasurementBatchResult automatic;
  // The six counts all differ, so two that were swapped in copying would show.
  automatic.tool_count = 6;
  automatic.measured_count = 5;
  automatic.ok_count = 4;
  automatic.ng_count = 1;
  automatic.warning_count = 2;
  automatic.error_count = 3;
  AutoMeasurementToolResult first;
  first.tool_name = "Width";
  first.status = AutoMeasurementResultStatus::NotEvaluated;
  first.quality.level = AutoMeasurementQualityLevel::Fair;
  AutoMeasurementValue value;
  value.value = 12.5;
  value.unit = "mm";
  // The second value and the second tool are left at their defaults: the item must describe the
  // first of each.
  first.values = {value, AutoMeasurementValue{}};
  automatic.results = {first, AutoMeasurementToolResult{}};
  run.auto_measurement_result = automatic;

  BatchRunItem want;
  want.operation_id = "op-1";
  want.run_id = "run-1";
  want.started_at_ms = 5;
  want.workflow_status = Status::Warning;
  want.recipe_name = "R";
  want.recipe_mode = RecipeMode::Inspection;
  want.inspection_result = "ng";
  want.roi_count = 3;
  want.ng_count = 1;
  want.auto_measurement_tool_count = 6;
  want.auto_measurement_measured_count = 5;
  want.auto_measurement_ok_count = 4;
  want.auto_measurement_ng_count = 1;
  want.auto_measurement_warning_count = 2;
  want.auto_measurement_error_count = 3;
  want.first_tool_name = "Width";
  want.first_measurement_value = 12.5;
  want.first_measurement_unit = "mm";
  want.first_measurement_status = "not-evaluated";
  want.first_measurement_quality = "fair";
  want.output_folder = "/o";
  want.result_json_path = "/o/r.json";
  want.message = "1 ROI is NG.";
  EXPECT_EQ(workflow_run_item(run), want);

  // A first tool without values: no value and an empty unit.
  run.auto_measurement_result->results[0].values.clear();
  const BatchRunItem no_value = workflow_run_item(run);
  EXPECT_EQ(no_value.first_tool_name, "Width");
  EXPECT_EQ(no_value.first_measurement_value, std::nullopt);
  EXPECT_EQ(no_value.first_measurement_unit, "");

  // No tool results: every first-tool field empty.
  run.auto_measurement_result->results.clear();
  const BatchRunItem no_tool = workflow_run_item(run);
  // The count is taken from the result's own field and not from the length of the list, so it is
  // still 6 after the list is emptied.
  EXPECT_EQ(no_tool.auto_measurement_tool_count, 6u);
  EXPECT_EQ(no_tool.first_tool_name, "");
  EXPECT_EQ(no_tool.first_measurement_status, "");
  EXPECT_EQ(no_tool.first_measurement_quality, "");
  EXPECT_EQ(no_tool.first_measurement_value, std::nullopt);
}

// What matters is whether a text is present, not whether it has content: an empty error message or
// an empty inspection message still wins over the status. The inspection column shows a dash when
// there is no inspection result.
TEST(WorkflowRunItem, MessageFallsBackFromErrorToInspectionToStatus) {
  struct Case {
    const char* name;
    std::function<void(WorkflowRunResult&)> edit;
    const char* message;
    const char* inspection;
  };
  // Makes an edit that attaches a failed inspection with the given message; the message is copied
  // into the lambda, which is run later.
  const auto inspected = [](std::string message) {
    return [=](WorkflowRunResult& r) {
      ReferenceInspectionResult i;
      i.decision = ReferenceInspectionDecision::Failed;
      i.message = message;
      r.inspection_result = i;
    };
  };
  const Case cases[] = {
      {"status", [](WorkflowRunResult& r) { r.overall_status = Status::Passed; }, "passed", "-"},
      {"status string, not the variant name", [](WorkflowRunResult& r) { r.overall_status = Status::NotStarted; },
       "not-started", "-"},
      {"inspection message", inspected("Alignment failed."), "Alignment failed.", "failed"},
      {"empty inspection message", inspected(""), "", "failed"},
      {"error first",
       [&](WorkflowRunResult& r) {
         // Both texts are set here, which shows that the error is preferred while the inspection
         // column still reports the inspection.
         inspected("Alignment failed.")(r);
         r.error_message = "Camera lost.";
       },
       "Camera lost.", "failed"},
      {"empty error message", [](WorkflowRunResult& r) { r.error_message = ""; }, "", "-"},
  };
  for (const auto& c : cases) {
    WorkflowRunResult run = test::minimal_run_result();
    c.edit(run);
    const BatchRunItem i = workflow_run_item(run);
    EXPECT_EQ(i.message, c.message) << c.name;
    EXPECT_EQ(i.inspection_result, c.inspection) << c.name;
  }
}

TEST(RecalculateBatchStatistics, CountsAndRatesFromAllItems) {
  struct Case {
    const char* name;
    std::vector<Status> statuses;
    std::uint32_t pass, fail, warning, error;
    double rate;
  };
  // One pass in sixteen is 6.25 percent, a value that binary floating point holds exactly. It is
  // thus a true half: rounding away from zero gives 6.3, rounding to even would give 6.2.
  const std::vector<Status> one_of_sixteen = [] {
    std::vector<Status> s(16, Status::Failed);
    s[7] = Status::Passed;
    return s;
  }();
  // The rate divides by all items. In the last row one pass among four gives 25.0, although two of
  // the runs are unfinished and appear in none of the four counters.
  const Case cases[] = {
      {"none", {}, 0, 0, 0, 0, 0.0},
      {"passed, failed, skipped", {Status::Passed, Status::Failed, Status::Skipped}, 1, 1, 1, 0, 33.3},
      {"two of three", {Status::Passed, Status::Error, Status::Passed}, 2, 0, 0, 1, 66.7},
      {"one of sixteen rounds half away from zero", one_of_sixteen, 1, 15, 0, 0, 6.3},
      {"unfinished runs count only in the total", {Status::Passed, Status::NotStarted, Status::Running,
                                                   Status::Warning}, 1, 0, 1, 0, 25.0},
  };
  for (const auto& c : cases) {
    BatchSessionInfo s = started();
    s.pass_count = 99;  // recomputed, not added to
    for (const Status st : c.statuses) s.run_items.push_back(item(st));
    recalculate_batch_statistics(s);
    EXPECT_EQ(s.total_count, c.statuses.size()) << c.name;
    EXPECT_EQ(s.pass_count, c.pass) << c.name;
    EXPECT_EQ(s.fail_count, c.fail) << c.name;
    EXPECT_EQ(s.warning_count, c.warning) << c.name;
    EXPECT_EQ(s.error_count, c.error) << c.name;
    EXPECT_EQ(s.pass_rate, c.rate) << c.name;
  }
}

TEST(AutoMeasurementSummary, SumsRatesAndQualityCounts) {
  // The second quality is written with a capital letter and is not counted as good, since these
  // words are matched exactly.
  std::vector<BatchRunItem> items = {item(Status::Passed, 1, 0, {}, "", "good"),
                                     item(Status::Failed, 0, 2, {}, "", "Good"),
                                     item(Status::Passed, 0, 0, {}, "", "poor"), item(Status::Passed)};
  items[0].auto_measurement_measured_count = 1;
  items[1].auto_measurement_measured_count = 2;
  items[1].auto_measurement_warning_count = 4;
  items[2].auto_measurement_error_count = 5;
  // The third item has neither judged counts nor a value, so item left its tool count at 0; it is
  // set here to make the run count.
  items[2].auto_measurement_tool_count = 1;
  // This item's tool count is 0, so it is missing from the run count, but its quality is counted
  // all the same.
  items[3].first_measurement_quality = "invalid";
  const auto s = auto_measurement_summary(items);
  EXPECT_EQ(s.run_count, 3u);  // the last run measured nothing
  EXPECT_EQ(s.measured_count, 3u);
  EXPECT_EQ(s.ok_count, 1u);
  EXPECT_EQ(s.ng_count, 2u);
  EXPECT_EQ(s.warning_count, 4u);
  EXPECT_EQ(s.error_count, 5u);
  // One OK and two NG make three judgements: 1 / 3 gives 33.3 and 2 / 3 gives 66.7.
  EXPECT_EQ(s.ok_rate, 33.3);
  EXPECT_EQ(s.ng_rate, 66.7);
  EXPECT_EQ(s.good_quality_count, 1u);
  EXPECT_EQ(s.fair_quality_count, 0u);
  EXPECT_EQ(s.poor_quality_count, 1u);
  EXPECT_EQ(s.invalid_quality_count, 1u);
  EXPECT_EQ(s.unit, "");
  EXPECT_EQ(s.average_value, std::nullopt);

  // Measured and warned, but nothing judged: no rates.
  items[0].auto_measurement_ok_count = 0;
  items[1].auto_measurement_ng_count = 0;
  // Three measurements remain but no OK or NG, so the rates divide by the judgements and are
  // absent when there are none, rather than 0.
  const auto unjudged = auto_measurement_summary(items);
  EXPECT_EQ(unjudged.ok_rate, std::nullopt);
  EXPECT_EQ(unjudged.ng_rate, std::nullopt);
  EXPECT_EQ(unjudged.measured_count, 3u);
}

TEST(AutoMeasurementSummary, ValuesShareOneUnitOrAreMixed) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The three units agree once spaces are trimmed and ASCII case is ignored, and the summary shows
  // the first item's spelling. The values average (1 + 3 + 2) / 3 = 2.
  const std::vector<BatchRunItem> base = {item(Status::Passed, 1, 0, 1.0, "mm"),
                                          item(Status::Passed, 1, 0, 3.0, " MM\u00a0"),
                                          item(Status::Passed, 1, 0, 2.0, "Mm")};
  struct Case {
    const char* name;
    std::vector<BatchRunItem> extra;
    const char* unit;
    std::optional<double> average, minimum, maximum;
  };
  // A real second unit makes all three values absent, as they cannot be combined. Blank units,
  // non-finite values and missing values are skipped before units are compared, so their px does
  // not lead to Mixed. Had the 40.0 been included, the average would be 46 / 4 = 11.5.
  const Case cases[] = {
      {"one unit in any ASCII case", {}, "mm", 2.0, 1.0, 3.0},
      {"another unit", {item(Status::Passed, 1, 0, 4.0, "px")}, "Mixed", {}, {}, {}},
      {"a blank unit is skipped", {item(Status::Passed, 1, 0, 40.0, " \u2003")}, "mm", 2.0, 1.0, 3.0},
      {"a value that is not finite is skipped", {item(Status::Passed, 1, 0, kNaN, "px")}, "mm", 2.0, 1.0, 3.0},
      {"a run without a value is skipped", {item(Status::Passed, 1, 0, std::nullopt, "px")}, "mm", 2.0, 1.0, 3.0},
      {"a longer unit differs", {item(Status::Passed, 1, 0, 4.0, "mm2")}, "Mixed", {}, {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<BatchRunItem> items = base;
    items.insert(items.end(), c.extra.begin(), c.extra.end());
    const auto s = auto_measurement_summary(items);
    EXPECT_EQ(s.unit, c.unit) << c.name;
    EXPECT_EQ(s.average_value, c.average) << c.name;
    EXPECT_EQ(s.minimum_value, c.minimum) << c.name;
    EXPECT_EQ(s.maximum_value, c.maximum) << c.name;
  }

  // Only ASCII letters fold: "µm" matches "µM", "Å" never matches "å".
  EXPECT_EQ(auto_measurement_summary({item(Status::Passed, 1, 0, 1.0, "µm"), item(Status::Passed, 1, 0, 2.0, "µM")})
                .unit,
            "µm");
  EXPECT_EQ(auto_measurement_summary({item(Status::Passed, 1, 0, 1.0, "Å"), item(Status::Passed, 1, 0, 2.0, "å")})
                .unit,
            "Mixed");
}

TEST(AutoMeasurementSummary, SaturatesAndLeavesAnOverflowingAverageAbsent) {
  // The sum 1e308 + 1e308 is beyond the range of double and becomes infinite, so no average is
  // given, while the minimum and maximum need no sum and remain.
  std::vector<BatchRunItem> items = {item(Status::Passed, kMax, 0, 1e308, "mm"),
                                     item(Status::Passed, 5, kMax, 1e308, "mm")};
  items[0].auto_measurement_measured_count = kMax;
  items[1].auto_measurement_measured_count = 1;
  const auto s = auto_measurement_summary(items);
  EXPECT_EQ(s.measured_count, kMax);
  // Adding 5 to the largest 32-bit value would wrap to 4; the sum stays at the maximum instead.
  EXPECT_EQ(s.ok_count, kMax);
  EXPECT_EQ(s.ng_count, kMax);
  // OK and NG are both at the maximum, so each is half. Their sum needs more than 32 bits:
  // wrapped, it would be 4294967294 and the rate would come out near 100.
  EXPECT_EQ(s.ok_rate, 50.0);
  EXPECT_EQ(s.ng_rate, 50.0);
  EXPECT_EQ(s.unit, "mm");
  EXPECT_EQ(s.average_value, std::nullopt);
  EXPECT_EQ(s.minimum_value, 1e308);
  EXPECT_EQ(s.maximum_value, 1e308);
}

// Recomputing from the stored items must reproduce every statistic, so the items in the JSON have
// to carry all that the statistics use, with values that survive the trip through text unchanged.
TEST(RecalculateBatchStatistics, SameStatisticsAfterAJsonRoundTrip) {
  BatchSessionInfo session = started();
  const double values[] = {12.04, 11.97, 12.13};
  int n = 0;
  for (const double v : values) {
    WorkflowRunResult run = bound_run(session, "run-" + std::to_string(++n));
    AutoMeasurementBatchResult automatic;
    automatic.tool_count = 1;
    automatic.measured_count = 1;
    // The second run is the odd one out: its measurement is NG and its workflow failed. That
    // leaves two of three good, which is where both rates of 66.7 come from.
    automatic.ok_count = n == 2 ? 0 : 1;
    automatic.ng_count = n == 2 ? 1 : 0;
    AutoMeasurementToolResult tool;
    tool.tool_name = "Width";
    tool.status = n == 2 ? AutoMeasurementResultStatus::Ng : AutoMeasurementResultStatus::Ok;
    tool.quality.level = AutoMeasurementQualityLevel::Good;
    AutoMeasurementValue value;
    value.value = v;
    value.unit = "mm";
    tool.values = {value};
    automatic.results = {tool};
    run.auto_measurement_result = automatic;
    run.overall_status = n == 2 ? Status::Failed : Status::Passed;
    ASSERT_EQ(add_workflow_run(session, run), Expected<bool>(true));
  }
  const std::string text = json::write_compact(session);
  auto back = json::read_stream<BatchSessionInfo>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  // Recalculating replaces the statistics that were read from the text, so equality below tests
  // the computation and not just the reader.
  recalculate_batch_statistics(*back);
  EXPECT_EQ(*back, session);
  EXPECT_EQ(json::write_compact(*back), text);
  // Compared exactly, so the expected sum adds the values in the order of the runs; another order
  // could differ in the last bits.
  EXPECT_EQ(session.auto_measurement_summary.average_value, (12.04 + 11.97 + 12.13) / 3.0);
  EXPECT_EQ(session.auto_measurement_summary.ok_rate, 66.7);
  EXPECT_EQ(session.pass_rate, 66.7);
}

}  // namespace
}  // namespace orvanel
