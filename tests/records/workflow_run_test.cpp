/*
 * Checks how workflow run results, history entries and operation requests are written as JSON,
 * read back and refused. The reading tests are tables: a row gives an input and the text expected
 * from it, many inputs being one valid compact text edited through with. Results and history go
 * through the stream reader and requests through the value tree, and the two readers differ on
 * repeated keys and overlong arrays. Further tests cover equality, deep copies, non-finite
 * numbers, path text and the way a history entry is derived from a result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "orvanel/records/workflow.hpp"
#include "record_checks.hpp"
#include "workflow_fixtures.hpp"

namespace orvanel {
namespace {

using test::golden;
using test::stream_error;
using test::via_stream;
using test::via_tree;
using test::with;

// Written compact and pretty, a result matches its golden bytes; the pretty
// golden read back from bytes and from a file equals the original and
// rewrites to the same bytes.
TEST(RunResultForms, GoldenBytesAndRoundTrip) {
  // The name serves as trace label and as base of the golden path, so a new case needs goldens of
  // that name under workflow/.
  struct Case {
    const char* name;
    WorkflowRunResult result;
  };
  const Case cases[] = {
      {"run_result_full", test::full_run_result()},
      {"run_result_minimal", test::minimal_run_result()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::expect_golden_round_trip(c.result, std::string("workflow/") + c.name);
  }
}

TEST(RunResultForms, NestedInALargerPrettyDocumentKeepsItsLevel) {
  std::string out = "{\n  \"result\": ";
  // Level 1 says that the value sits inside one object: a line the golden indents by two spaces is
  // expected here at four.
  json::append_pretty(out, test::minimal_run_result(), 1);
  out += "\n}";
  const std::string pretty = golden("workflow/run_result_minimal.pretty.json");
  std::string indented;
  // The nested value opens on the same line as its key, so its first line gets no extra indent;
  // only text after a line break does.
  for (char ch : pretty) {
    indented += ch;
    if (ch == '\n') indented += "  ";
  }
  EXPECT_EQ(out, "{\n  \"result\": " + indented + "\n}");
}

// Results, steps and history entries are read from files only: the stream.
TEST(RunResultReading, OlderAndForeignInput) {
  // The edited rows start from these bytes, so the golden has to keep the exact fragments they
  // replace, such as the empty stepResults list.
  const std::string base = golden("workflow/run_result_minimal.compact.json");
  // The values of finishedAtMs, durationMs and message are the ones their absent keys read as:
  // null, 0 and null. A step with those three removed must therefore write back as exactly this
  // text.
  const std::string step =
      R"({"stepIndex":1,"stepName":"Capture","status":"skipped","startedAtMs":5,"finishedAtMs":null,"durationMs":0,)"
      R"("message":null,"detailLines":[]})";
  const std::string with_step = with(base, R"("stepResults":[])", R"("stepResults":[)" + step + "]");
  // Ends the error for an unknown status. The result's status and the step's status are separate
  // types but accept the same names, so both use this list.
  constexpr const char* kStatuses =
      "expected one of `not-started`, `running`, `passed`, `failed`, `warning`, `error`, `skipped`";
  struct Case {
    std::string input;
    std::string expected;  // the compact form read, or the error without its position
  };
  // Nested edits apply from the inside out, so an outer edit must match what the inner one leaves.
  // In the row with unknown keys, the inner edit puts a second runId at the front, before
  // schemaVersion; the outer one then finds the old runId by the startedAtMs after it and removes
  // it. Without that second step the input would fail as a duplicate field. In the array row [3],
  // the 3 fills schemaVersion at position 0, operationId at 1 has a default, and runId at 2 is the
  // first key that cannot be left out, hence length 2.
  const Case cases[] = {
      // Results older than version 3: the two defaulted keys absent, written back present.
      {with(with(base, R"("operationId":"",)", ""), R"("batchBindingKnown":false,)", ""), base},
      // Absent and null optionals read absent.
      {with(with(base, R"("finishedAtMs":null,)", ""), R"(,"errorMessage":null)", ""), base},
      // Keys in another order and unknown keys of every JSON type are dropped.
      {with(with(base, R"({"schemaVersion":2,)", R"({"x":{"deep":[1,{"y":null}]},"runId":"run-1","schemaVersion":2,)"),
            R"("runId":"run-1","startedAtMs":5)", R"("startedAtMs":5,"future":[true,-1.5e300,"s"],"n":null)"),
       base},
      // Any schema version is read.
      {with(base, R"("schemaVersion":2)", R"("schemaVersion":4)"),
       with(base, R"("schemaVersion":2)", R"("schemaVersion":4)")},
      // A step without durationMs, finishedAtMs and message.
      {with(with_step, R"("finishedAtMs":null,"durationMs":0,"message":null,)", ""), with_step},
      // Null in a defaulted or required key; a missing required key, the first in declaration order.
      {with(base, R"("operationId":"")", R"("operationId":null)"), "invalid type: null, expected a string"},
      {with(base, R"("batchBindingKnown":false)", R"("batchBindingKnown":null)"),
       "invalid type: null, expected a boolean"},
      {with(base, R"("recipeRevision":1)", R"("recipeRevision":null)"), "invalid type: null, expected u64"},
      {with(with_step, R"("durationMs":0)", R"("durationMs":null)"), "invalid type: null, expected u64"},
      {with(base, R"("runId":"run-1",)", ""), "missing field `runId`"},
      {with(with(base, R"("runId":"run-1",)", ""), R"("stepResults":[],)", ""), "missing field `runId`"},
      {R"({})", "missing field `schemaVersion`"},
      {with(with_step, R"(,"detailLines":[])", ""), "missing field `detailLines`"},
      {with(base, R"(,"validationResult":{"severity":"passed","issues":[],"summaryLines":[]})", ""),
       "missing field `validationResult`"},
      // Wrong JSON types, for the record and inside it.
      {R"("run-1")", R"(invalid type: string "run-1", expected struct WorkflowRunResult)"},
      {R"(true)", "invalid type: boolean `true`, expected struct WorkflowRunResult"},
      {with(base, R"("stepResults":[])", R"("stepResults":[7])"),
       "invalid type: integer `7`, expected struct WorkflowStepRunResult"},
      {with(base, R"("stepResults":[])", R"("stepResults":{})"), "invalid type: map, expected a sequence"},
      {with(base, R"("startedAtMs":5)", R"("startedAtMs":5.0)"),
       "invalid type: floating point `5.0`, expected u64"},
      // Status strings: the JSON string only, never the variant name.
      {with(base, R"("overallStatus":"not-started")", R"("overallStatus":"Passed")"),
       std::string("unknown variant `Passed`, ") + kStatuses},
      {with(with_step, R"("status":"skipped")", R"("status":"NotStarted")"),
       std::string("unknown variant `NotStarted`, ") + kStatuses},
      {with(base, R"("overallStatus":"not-started")", R"("overallStatus":"passed")"),
       with(base, R"("overallStatus":"not-started")", R"("overallStatus":"passed")")},
      // A repeated key in a file is refused.
      {with(base, R"("runId":"run-1")", R"("runId":"run-0","runId":"run-1")"), "duplicate field `runId`"},
      {with(with_step, R"("stepName":"Capture")", R"("stepName":"Capture","stepName":"Capture")"),
       "duplicate field `stepName`"},
      // Array forms: defaulted keys are skipped over when the array ends, so the number is the
      // position of the first missing key without a default.
      {R"([3])", "invalid length 2, expected struct WorkflowRunResult with 24 elements"},
      {R"([])", "invalid length 0, expected struct WorkflowRunResult with 24 elements"},
      // An unknown key must still be well-formed JSON.
      {with(base, R"("runId":"run-1")", R"("runId":"run-1","x":[1,])"), "PARSE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // This marker has to be tested first, or it would be compared as a literal error text. For
    // malformed JSON the test asks only that the error carries a position, which strip_position
    // reports, and leaves the parser's wording open.
    if (c.expected == "PARSE") {
      std::string e = via_stream<WorkflowRunResult>(c.input);
      EXPECT_TRUE(test::strip_position(e)) << e;
      continue;
    }
    // A record's compact form starts with a brace and none of the error texts in the table does,
    // so the first character picks the check. The expected text must not be empty, since front()
    // on an empty string is undefined.
    if (c.expected.front() == '{') {
      EXPECT_EQ(via_stream<WorkflowRunResult>(c.input), c.expected);
    } else {
      EXPECT_EQ(stream_error<WorkflowRunResult>(c.input), c.expected);
    }
  }
  // A step's array form: `durationMs` is skipped over, `message` still needs its element.
  EXPECT_EQ(stream_error<WorkflowStepRunResult>(R"([1,"Capture","skipped",5,null])"),
            "invalid length 6, expected struct WorkflowStepRunResult with 8 elements");
  // All eight elements are given in key order. The shorter array above ends after finishedAtMs at
  // position 4; durationMs at 5 defaults, so the error names position 6, message. In object form
  // an absent message simply reads as null.
  EXPECT_EQ(via_stream<WorkflowStepRunResult>(R"([1,"Capture","skipped",5,null,0,null,[]])"), step);
  // A ninth element is reported as trailing characters by the stream reader; the value tree, used
  // for requests further down, gives a length error for the same mistake.
  EXPECT_EQ(stream_error<WorkflowStepRunResult>(R"([1,"Capture","skipped",5,null,0,null,[],1])"),
            "trailing characters");
}

TEST(RunResultEquality, EveryKeyOfTheResultAndOfItsStepsCounts) {
  // The changes below rely on what this fixture holds: two steps, a second detail line in the
  // first step, and the inspection, measurement and report parts present. Several dereference
  // those parts without a check.
  const WorkflowRunResult base = test::full_run_result();
  const WorkflowRunResult copy = base;
  EXPECT_EQ(copy, base);
  using Change = std::function<void(WorkflowRunResult&)>;
  // Each change must move its field away from the fixture's value, or its row fails. For
  // error_message, both the empty text and the absent value have to differ from the base, so the
  // fixture needs a non-empty one. Nothing lists the keys automatically: a key added to the result
  // or the step needs a change of its own here.
  const std::vector<Change> changes = {
      [](auto& r) { r.schema_version = 2; },
      [](auto& r) { r.operation_id = ""; },
      [](auto& r) { r.run_id += "x"; },
      [](auto& r) { r.started_at_ms += 1; },
      [](auto& r) { r.finished_at_ms.reset(); },
      [](auto& r) { r.recipe_id = "other"; },
      [](auto& r) { r.recipe_revision += 1; },
      [](auto& r) { r.recipe_name = "Bracket"; },
      [](auto& r) { r.recipe_mode = RecipeMode::Inspection; },
      [](auto& r) { r.configuration_fingerprint.back() = '9'; },
      [](auto& r) { r.batch_binding_known = false; },
      [](auto& r) { r.active_batch_id.reset(); },
      [](auto& r) { r.reference_content_sha256 = ""; },
      [](auto& r) { r.overall_status = WorkflowRunStatus::Passed; },
      [](auto& r) { r.frame_source = "Synthetic"; },
      [](auto& r) { r.output_folder += "/"; },
      [](auto& r) { r.result_json_path += "~"; },
      [](auto& r) { r.step_results.pop_back(); },
      [](auto& r) { r.validation_result.summary_lines.clear(); },
      [](auto& r) { r.execution_preview.reset(); },
      [](auto& r) { r.inspection_result->ng_count = 2; },
      [](auto& r) { r.inspection_result.reset(); },
      [](auto& r) { r.auto_measurement_result->tool_count = 1; },
      [](auto& r) { r.auto_measurement_result.reset(); },
      [](auto& r) { r.report_artifacts->pdf_path.reset(); },
      [](auto& r) { r.report_artifacts.reset(); },
      [](auto& r) { r.error_message = ""; },
      [](auto& r) { r.error_message.reset(); },
      // The steps, key by key.
      [](auto& r) { r.step_results[0].step_index = 3; },
      [](auto& r) { r.step_results[0].step_name = "Inspect "; },
      [](auto& r) { r.step_results[0].status = WorkflowStepRunStatus::Passed; },
      [](auto& r) { r.step_results[0].started_at_ms = 0; },
      [](auto& r) { r.step_results[0].finished_at_ms.reset(); },
      [](auto& r) { r.step_results[1].duration_ms = 0; },
      [](auto& r) { r.step_results[1].message.reset(); },
      [](auto& r) { r.step_results[0].detail_lines[1] = "NG: 2"; },
      [](auto& r) { r.step_results[1].detail_lines.push_back(""); },
      [](auto& r) { std::swap(r.step_results[0], r.step_results[1]); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // A new copy for each change keeps the rows independent. If changes piled up, the first
    // difference would keep the values unequal and hide a later key that the comparison ignores.
    WorkflowRunResult changed = base;
    changes[i](changed);
    EXPECT_NE(changed, base) << "change " << i;
    // Both operand orders are compared, so a comparison that only looks at what its left side
    // holds would be noticed.
    EXPECT_NE(base, changed) << "change " << i;
  }
  // Absent optionals equal only absent ones.
  WorkflowRunResult a = test::minimal_run_result();
  // Starts from a result without a receipt and gives one to b alone, so the only difference is
  // presence against absence.
  WorkflowRunResult b = a;
  EXPECT_EQ(a, b);
  b.report_artifacts = test::bare_receipt();
  EXPECT_NE(a, b);
}

TEST(RunResultCopies, AreDeep) {
  const WorkflowRunResult original = test::full_run_result();
  WorkflowRunResult journal = original;
  // The substitute result of the journal: receipt cleared, status lowered, report step marked.
  journal.report_artifacts.reset();
  journal.overall_status = WorkflowRunStatus::Warning;
  journal.step_results[1].status = WorkflowStepRunStatus::Warning;
  // This edit and the next reach into vectors held by a step and by an optional part, where shared
  // storage would carry the change back to the original.
  journal.step_results[0].detail_lines.push_back("changed");
  journal.inspection_result->roi_results.emplace_back();
  // Compared with a newly built result: finding original and journal unequal would not tell which
  // of them had changed.
  EXPECT_EQ(original, test::full_run_result());
}

// A required figure that is not finite is written as null and refused on reading.
TEST(RunResultNonFinite, WrittenAsNullAndRefusedOnReading) {
  WorkflowRunResult r = test::full_run_result();
  // The figure lies in the nested inspection result, yet its null makes the reader refuse the
  // whole run result, not just that part.
  r.inspection_result->difference_percent = std::numeric_limits<double>::quiet_NaN();
  const std::string pretty = json::write_pretty(r);
  EXPECT_NE(pretty.find("\"differencePercent\": null"), std::string::npos);
  EXPECT_EQ(stream_error<WorkflowRunResult>(pretty), "invalid type: null, expected f64");
  // Infinity takes the same path as NaN, here through the compact form, so the rule does not
  // depend on layout.
  r.inspection_result->difference_percent = std::numeric_limits<double>::infinity();
  EXPECT_EQ(stream_error<WorkflowRunResult>(json::write_compact(r)), "invalid type: null, expected f64");
}

// A path field holds display text. Raw path bytes that are not UTF-8 give a
// file the strict reader refuses; the display text reads back.
TEST(RunResultPaths, DisplayTextReadsBackRawBytesDoNot) {
  // The byte E9 opens a three-byte UTF-8 sequence, and no continuation bytes follow it here.
  const std::string raw = "/runs/caf\xE9";
  WorkflowRunResult r = test::minimal_run_result();
  r.output_folder = raw;
  // Writing raises no complaint about the bad byte. The refusal comes on reading, as an error with
  // a position, so a caller has to convert the path before storing it.
  std::string error = via_stream<WorkflowRunResult>(json::write_pretty(r));
  EXPECT_TRUE(test::strip_position(error)) << error;
  r.output_folder = json::lossy_utf8(raw);
  // The one bad byte becomes the three bytes of U+FFFD, so the text grows from 10 to 12 bytes. The
  // original byte cannot be recovered from it, which makes the field fit for display but not for
  // reopening such a path.
  EXPECT_EQ(r.output_folder, "/runs/caf\xEF\xBF\xBD");
  auto back = json::read_stream<WorkflowRunResult>(json::write_pretty(r));
  // Has to stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, r);
}

// ---------------------------------------------------------------------------
// History

TEST(HistoryEntryFromResult, MessageBranchesAndInspectionFields) {
  // Builds a step from the two fields that the rows vary; its other fields keep their defaults.
  auto step = [](WorkflowStepRunStatus status, std::optional<std::string> message) {
    WorkflowStepRunResult s;
    s.status = status;
    s.message = std::move(message);
    return s;
  };
  using W = WorkflowStepRunStatus;
  // The error message, steps, decision and status are put into a result, and message is what the
  // entry should say. The status is also expected back unchanged. An absent decision stands for a
  // result with no inspection at all.
  struct Case {
    const char* what;
    std::optional<std::string> error_message;
    std::vector<WorkflowStepRunResult> steps;
    std::optional<ReferenceInspectionDecision> decision;
    WorkflowRunStatus status;
    std::string message;
  };
  // The entry's message comes from the first source present: the result's error message, a warning
  // step with a message, the inspection decision, the overall status. Presence counts, not length,
  // so an empty error or warning text still wins. In the row expecting second, the failed step's f
  // is ignored because it is no warning, the first warning has no message, and the next one
  // supplies the text. A lone error step with the message e is passed over too, leaving Passed
  // from the overall status.
  const Case cases[] = {
      {"an error message wins over everything, even when empty", "", {step(W::Warning, "w")},
       ReferenceInspectionDecision::Ng, WorkflowRunStatus::Error, ""},
      {"the error message", "Report failed.", {step(W::Warning, "w")}, ReferenceInspectionDecision::Ok,
       WorkflowRunStatus::Error, "Report failed."},
      {"the first warning step with a message, in step order",
       std::nullopt,
       {step(W::Failed, "f"), step(W::Warning, std::nullopt), step(W::Warning, "second"), step(W::Warning, "third")},
       ReferenceInspectionDecision::Ng, WorkflowRunStatus::Warning, "second"},
      {"an empty warning message is present", std::nullopt, {step(W::Warning, ""), step(W::Warning, "later")},
       std::nullopt, WorkflowRunStatus::Warning, ""},
      {"the inspection decision by variant name", std::nullopt,
       {step(W::Warning, std::nullopt), step(W::Passed, "p")}, ReferenceInspectionDecision::Ng,
       WorkflowRunStatus::Passed, "Inspection: Ng"},
      {"Ok", std::nullopt, {}, ReferenceInspectionDecision::Ok, WorkflowRunStatus::Passed, "Inspection: Ok"},
      {"Failed", std::nullopt, {}, ReferenceInspectionDecision::Failed, WorkflowRunStatus::Failed,
       "Inspection: Failed"},
      {"the overall status by variant name", std::nullopt, {step(W::Error, "e")}, std::nullopt,
       WorkflowRunStatus::Passed, "Passed"},
      {"NotStarted", std::nullopt, {}, std::nullopt, WorkflowRunStatus::NotStarted, "NotStarted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The full result supplies everything a row does not replace. Its inspection has three ROIs,
    // one of them NG, which is where the counts 3 and 1 below come from; only the decision is
    // overwritten.
    WorkflowRunResult r = test::full_run_result();
    r.error_message = c.error_message;
    r.step_results = c.steps;
    r.overall_status = c.status;
    if (c.decision) {
      r.inspection_result->decision = *c.decision;
    } else {
      r.inspection_result.reset();
    }
    const WorkflowRunHistoryItem item = WorkflowRunHistoryItem::from(r);
    EXPECT_EQ(item.message, c.message);
    EXPECT_EQ(item.workflow_status, c.status);
    if (c.decision) {
      // This field holds the decision's JSON string, whereas the message uses the variant name, as
      // in Inspection: Ng.
      EXPECT_EQ(item.inspection_result, json::json_string(*c.decision));
      EXPECT_EQ(item.roi_count, 3u);
      EXPECT_EQ(item.ng_count, 1u);
    } else {
      // Without an inspection the entry shows a dash and zero counts instead of being refused or
      // left partly filled.
      EXPECT_EQ(item.inspection_result, "-");
      EXPECT_EQ(item.roi_count, 0u);
      EXPECT_EQ(item.ng_count, 0u);
    }
  }
}

// The full result comes first and the minimal one second; the golden fixes that order.
std::vector<WorkflowRunHistoryItem> two_entry_history() {
  return {WorkflowRunHistoryItem::from(test::full_run_result()),
          WorkflowRunHistoryItem::from(test::minimal_run_result())};
}

// The entries copy the result's keys (golden), and the history file reads back.
TEST(HistoryFile, GoldenBytesAndRoundTrip) {
  const auto history = two_entry_history();
  test::expect_golden_round_trip(history, "workflow/history_two");
  // Even the pretty form writes an empty history as a bare pair of brackets, with no line break
  // between them.
  EXPECT_EQ(json::write_pretty(std::vector<WorkflowRunHistoryItem>{}), "[]");
}

TEST(HistoryReading, DefaultsRequiredKeysAndPlainTexts) {
  // The empty operationId and the recipeRevision of 0 equal the defaults, so an entry without
  // those keys writes back as this text. The inspectionResult is free text and any string is
  // accepted, while workflowStatus is checked against the known names.
  const std::string entry =
      R"({"operationId":"","runId":"run-1","startedAtMs":5,"finishedAtMs":null,"recipeId":"rc","recipeName":"R",)"
      R"("recipeRevision":0,"recipeMode":"inspection","workflowStatus":"passed","inspectionResult":"anything",)"
      R"("roiCount":0,"ngCount":0,"outputFolder":"/o","resultJsonPath":"/o/r.json","message":""})";
  using List = std::vector<WorkflowRunHistoryItem>;
  struct Case {
    std::string input;
    std::string expected;
  };
  // Inputs are wrapped in brackets because a history is a list, and one bad element refuses all of
  // it: a good entry followed by 7 yields an error, not a list of one. In the row [[]], the outer
  // brackets are the list and the inner ones an entry in array form; operationId at position 0
  // defaults, so runId at 1 is the key reported.
  const Case cases[] = {
      {"[" + with(with(entry, R"("operationId":"",)", ""), R"("recipeRevision":0,)", "") + "]", "[" + entry + "]"},
      {"[" + with(entry, R"("finishedAtMs":null,)", "") + "]", "[" + entry + "]"},
      {"[" + with(entry, R"("recipeRevision":0)", R"("recipeRevision":null)") + "]",
       "invalid type: null, expected u64"},
      {"[" + with(entry, R"("message":"")", R"("message":null)") + "]", "invalid type: null, expected a string"},
      {"[" + with(entry, R"(,"message":"")", "") + "]", "missing field `message`"},
      {"[" + with(entry, R"("workflowStatus":"passed")", R"("workflowStatus":"Passed")") + "]",
       "unknown variant `Passed`, expected one of `not-started`, `running`, `passed`, `failed`, `warning`, "
       "`error`, `skipped`"},
      {"[" + entry + ",7]", "invalid type: integer `7`, expected struct WorkflowRunHistoryItem"},
      {R"({"runId":"run-1"})", "invalid type: map, expected a sequence"},
      // The leading defaulted key is skipped over when the array form ends.
      {R"([[]])", "invalid length 1, expected struct WorkflowRunHistoryItem with 15 elements"},
      // Six values given: `recipeRevision` (position 6) defaults, `recipeMode` (7) is missing.
      {R"([["","run-1",5,null,"rc","R"]])", "invalid length 7, expected struct WorkflowRunHistoryItem with 15 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // A list that was read starts with a bracket and the error texts start with a letter, so the
    // first character again picks the check.
    if (c.expected.front() == '[') {
      EXPECT_EQ(via_stream<List>(c.input), c.expected);
    } else {
      EXPECT_EQ(stream_error<List>(c.input), c.expected);
    }
  }
}

// ---------------------------------------------------------------------------
// Requests: command arguments, read from the value tree only.

std::string recipe_json() {
  // Sets a few fields and leaves the others at their defaults. The text comes from the writer
  // itself, so a recipe read out of a request and written again can be compared byte for byte.
  RecipeDocument d;
  d.schema_version = 1;
  d.recipe_id = "recipe-7";
  d.revision = 4;
  d.draft.name = "Bracket";
  return json::testing::compact_text(d);
}

TEST(WorkflowRequests, ObjectAndArrayFormsOfTheCommandArguments) {
  const std::string recipe = recipe_json();
  // The expected forms spell out recoverOnly even where the input omits it, because the run
  // request writes its default. The op text below has no such key, since the operation requests do
  // not hold it.
  const std::string run = R"({"operationId":" 0B7E ","recipe":)" + recipe + R"(,"recoverOnly":false})";
  const std::string recover = R"({"operationId":" 0B7E ","recipe":)" + recipe + R"(,"recoverOnly":true})";
  const std::string op = R"({"operationId":"op","recipe":)" + recipe + "}";
  struct Case {
    std::string input;
    std::string run;  // as a WorkflowRunRequest
    std::string ack;  // as either operation request ({} names the record)
  };
  // The operation requests do not know recoverOnly. As an object key, its null is a type error for
  // the run request but is dropped by them; in array form there is no key to drop, so a third
  // element is a length error whatever it holds. A repeated operationId is settled by the value
  // tree, which keeps the last one, while the stream reader refuses repeats in files.
  const Case cases[] = {
      // The operation id is read raw; recoverOnly defaults to false.
      {R"({"operationId":" 0B7E ","recipe":)" + recipe + "}", run, "NOT-AN-OP"},
      {R"({"recipe":)" + recipe + R"(,"recoverOnly":true,"operationId":" 0B7E ","extra":[1]})", recover,
       "NOT-AN-OP"},
      {R"({"operationId":"op","recipe":)" + recipe + R"(,"recoverOnly":null})",
       "invalid type: null, expected a boolean", op},
      {R"({"recipe":)" + recipe + "}", "missing field `operationId`", "missing field `operationId`"},
      {R"({})", "missing field `operationId`", "missing field `operationId`"},
      {R"({"operationId":"op"})", "missing field `recipe`", "missing field `recipe`"},
      // A repeated key keeps its last value in a command argument.
      {R"({"operationId":"x","operationId":" 0B7E ","recipe":)" + recipe + "}", run, "NOT-AN-OP"},
      // Array forms.
      {R"([" 0B7E ",)" + recipe + "]", run, "NOT-AN-OP"},
      {R"([" 0B7E ",)" + recipe + ",true]", recover, "invalid length 3, expected fewer elements in array"},
      {R"(["op",)" + recipe + ",null]", "invalid type: null, expected a boolean",
       "invalid length 3, expected fewer elements in array"},
      {R"(["op"])", "invalid length 1, expected struct WorkflowRunRequest with 3 elements",
       "invalid length 1, expected struct {} with 2 elements"},
      {R"([])", "invalid length 0, expected struct WorkflowRunRequest with 3 elements",
       "invalid length 0, expected struct {} with 2 elements"},
      {R"(["op",)" + recipe + ",false,1]", "invalid length 4, expected fewer elements in array",
       "invalid length 4, expected fewer elements in array"},
      {R"("op")", R"(invalid type: string "op", expected struct WorkflowRunRequest)",
       R"(invalid type: string "op", expected struct {})"},
  };
  // Puts the record's name in place of the first pair of braces, so one expected text serves both
  // operation requests. An expected JSON text passes through unchanged only while it contains no
  // empty object.
  auto named = [](std::string text, std::string_view name) {
    const auto at = text.find("{}");
    if (at != std::string::npos) text.replace(at, 2, name);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(via_tree<WorkflowRunRequest>(c.input), c.run);
    // Such rows are about the run request alone; the marker skips both operation requests and is
    // never compared.
    if (c.ack == "NOT-AN-OP") continue;
    EXPECT_EQ(via_tree<WorkflowOperationAcknowledgementRequest>(c.input),
              named(c.ack, "WorkflowOperationAcknowledgementRequest"));
    EXPECT_EQ(via_tree<WorkflowOperationReconciliationRequest>(c.input),
              named(c.ack, "WorkflowOperationReconciliationRequest"));
  }
  // Both operation requests read the two-key object and array forms.
  EXPECT_EQ(via_tree<WorkflowOperationAcknowledgementRequest>(R"(["op",)" + recipe + "]"), op);
  // The keys arrive in reverse order and are still written operationId first, so output order does
  // not follow the input.
  EXPECT_EQ(via_tree<WorkflowOperationReconciliationRequest>(R"({"recipe":)" + recipe + R"(,"operationId":"op"})"),
            op);
}

TEST(ReconciliationReceipt, WritesCompactly) {
  // The time needs more than 32 bits, so a narrower field or writer would change the digits.
  EXPECT_EQ(json::write_compact(WorkflowOperationReconciliationReceipt{"0b7e4f1c", 1700000000123}),
            R"({"operationId":"0b7e4f1c","reconciledAtMs":1700000000123})");
}

}  // namespace
}  // namespace orvanel
