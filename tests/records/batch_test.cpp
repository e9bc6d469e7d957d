/*
 * Pins the exact JSON text of the batch records, both as written and as read back. Sessions go
 * through the stream reader, while the start request goes through the value tree, and the two
 * treat repeated keys differently. Many session cases are cut from one golden text by substituting
 * pieces of it, so a change to the sample session or its golden file reaches several tests at
 * once. The remaining tests cover the shortened summary of a session and the workspace record that
 * nests both forms.
 */
#include "orvanel/records/batch.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "record_checks.hpp"
#include "workflow_fixtures.hpp"

namespace orvanel {
namespace {

using test::golden;
using test::stream_error;
using test::via_stream;
using test::via_tree;
using test::with;

// The compact golden text used by the reading and workspace tests below has the same stem and
// stands for the same session. A new key in the record therefore means updating the sample and the
// golden files together.
TEST(BatchSessionForms, GoldenBytesAndRoundTrip) {
  const BatchSessionInfo session = test::sample_batch_session();
  test::expect_golden_round_trip(session, "batch/session_two_runs");
}

// The last argument of append_pretty is the nesting level of the surrounding object. At level 1
// the opening brace stays on the key's line, the members get four spaces and the closing brace
// gets two; at level 0 they would get two and none. Rates and values without a measurement appear
// as null, while counts appear as 0.
TEST(BatchSessionForms, SummaryNestedInBatchSummaryFileKeepsItsLevel) {
  std::string out = "{\n  \"autoMeasurement\": ";
  json::append_pretty(out, BatchAutoMeasurementSummary{}, 1);
  out += "\n}";
  EXPECT_EQ(out,
            "{\n  \"autoMeasurement\": {\n    \"runCount\": 0,\n    \"measuredCount\": 0,\n    \"okCount\": 0,\n"
            "    \"ngCount\": 0,\n    \"warningCount\": 0,\n    \"errorCount\": 0,\n    \"okRate\": null,\n"
            "    \"ngRate\": null,\n    \"averageValue\": null,\n    \"minimumValue\": null,\n"
            "    \"maximumValue\": null,\n    \"unit\": \"\",\n    \"goodQualityCount\": 0,\n"
            "    \"fairQualityCount\": 0,\n    \"poorQualityCount\": 0,\n    \"invalidQualityCount\": 0\n  }\n}");
}

// Sessions are read back from the Batch files: the stream.
TEST(BatchSessionReading, OlderAndForeignInput) {
  // The compact form matters here: the fragments replaced below contain no spaces or line breaks,
  // so they would not be found in the pretty text.
  const std::string base = golden("batch/session_two_runs.compact.json");
  // Includes the opening brace and both ids, so a replacement reaches the start of the run-a item
  // and not some other place where run-a occurs.
  const std::string first_item_head = R"({"operationId":"run-a","runId":"run-a",)";
  // Cuts the golden text just before runItems and closes the object with an empty list. This
  // relies on runItems being the last key of a session; a key written after it would be lost here.
  const std::string no_items = base.substr(0, base.find(R"(,"runItems":[)")) + R"(,"runItems":[]})";
  // What a session without its three recipe binding keys looks like once read and written again:
  // both texts become empty and the revision becomes 0, and the keys are written rather than left
  // out.
  const std::string unbound = with(with(with(base, R"("recipeId":"recipe-7",)", R"("recipeId":"",)"),
                                        R"("recipeRevision":4,)", R"("recipeRevision":0,)"),
                                   R"("configurationFingerprint":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)",
                                   R"("configurationFingerprint":"",)");
  struct Case {
    std::string input;
    std::string expected;  // the compact form read, or the error without its position
  };
  // Absence and null are different things: an absent recipeId takes its default, but a null one is
  // refused. Only optionals such as finishedAtMs treat an absent key as null. Array errors count
  // past defaulted positions: [2,"b"] fills positions 0 and 1, positions 2 and 3 have defaults, so
  // length 4 is reported. An empty run item reports 1 because its first key, operationId, has a
  // default. The slices that remove or replace autoMeasurementSummary rely on it standing directly
  // before runItems.
  const Case cases[] = {
      // Sessions stored before Batches were bound to a Recipe.
      {with(with(with(base, R"("recipeId":"recipe-7",)", ""), R"("recipeRevision":4,)", ""),
            R"("configurationFingerprint":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)", ""),
       unbound},
      // A run item without operationId.
      {with(base, first_item_head, R"({"runId":"run-a",)"),
       with(base, first_item_head, R"({"operationId":"","runId":"run-a",)")},
      // Absent optionals read absent and are written as null.
      {with(with(with(base, R"("finishedAtMs":1700000100000,)", ""), R"("okRate":66.7,"ngRate":33.3,)", ""),
            R"("firstMeasurementValue":12.5,)", ""),
       with(with(with(base, R"("finishedAtMs":1700000100000,)", R"("finishedAtMs":null,)"),
                 R"("okRate":66.7,"ngRate":33.3,)", R"("okRate":null,"ngRate":null,)"),
            R"("firstMeasurementValue":12.5,)", R"("firstMeasurementValue":null,)")},
      // Keys in another order, unknown keys of any type.
      {with(with(with(base, R"("passRate":50.0,)", ""), R"({"schemaVersion":2,)",
                 R"({"passRate":50.0,"x":{"y":[null,true]},"schemaVersion":2,)"),
            R"(,"runItems":[)", R"(,"z":-3,"runItems":[)"),
       base},
      // Texts that look like enumerations are plain text.
      {with(with(base, R"("firstMeasurementQuality":"good")", R"("firstMeasurementQuality":"Superb")"),
            R"("firstMeasurementStatus":"ok","firstMeasurementQuality":"fair")",
            R"("firstMeasurementStatus":"","firstMeasurementQuality":"fair")"),
       with(with(base, R"("firstMeasurementQuality":"good")", R"("firstMeasurementQuality":"Superb")"),
            R"("firstMeasurementStatus":"ok","firstMeasurementQuality":"fair")",
            R"("firstMeasurementStatus":"","firstMeasurementQuality":"fair")")},
      // An empty list of run items is a valid session.
      {no_items, no_items},
      // exports, runItems and autoMeasurementSummary are required.
      {with(base, R"("exports":["batch_session.json","batch_summary.json","batch_summary.csv","batch_runs.csv","batch_tool_results.csv"],)", ""),
       "missing field `exports`"},
      {base.substr(0, base.find(R"(,"runItems":[)")) + "}", "missing field `runItems`"},
      {with(no_items, no_items.substr(no_items.find(R"(,"autoMeasurementSummary")"),
                                      no_items.find(R"(,"runItems")") - no_items.find(R"(,"autoMeasurementSummary")")),
            ""),
       "missing field `autoMeasurementSummary`"},
      {with(base, first_item_head, R"({"operationId":"run-a",)"), "missing field `runId`"},
      {with(base, R"("unit":"mm",)", ""), "missing field `unit`"},
      // Null in a defaulted or a required key.
      {with(base, R"("recipeId":"recipe-7")", R"("recipeId":null)"), "invalid type: null, expected a string"},
      {with(base, R"("recipeRevision":4)", R"("recipeRevision":null)"), "invalid type: null, expected u64"},
      {with(base, first_item_head, R"({"operationId":null,"runId":"run-a",)"),
       "invalid type: null, expected a string"},
      {with(base, R"("passRate":50.0)", R"("passRate":null)"), "invalid type: null, expected f64"},
      // Status strings.
      {with(base, R"("status":"completed")", R"("status":"Active")"),
       "unknown variant `Active`, expected `active` or `completed`"},
      {with(base, R"("status":"completed")", R"("status":"active")"),
       with(base, R"("status":"completed")", R"("status":"active")")},
      {with(base, R"("workflowStatus":"skipped")", R"("workflowStatus":"Skipped")"),
       "unknown variant `Skipped`, expected one of `not-started`, `running`, `passed`, `failed`, `warning`, "
       "`error`, `skipped`"},
      // Wrong JSON types name the record.
      {R"("batch")", R"(invalid type: string "batch", expected struct BatchSessionInfo)"},
      {with(no_items, R"("runItems":[])", R"("runItems":[false])"),
       "invalid type: boolean `false`, expected struct BatchRunItem"},
      {with(no_items, no_items.substr(no_items.find(R"("autoMeasurementSummary")"),
                                      no_items.find(R"(,"runItems")") - no_items.find(R"("autoMeasurementSummary")")),
            R"("autoMeasurementSummary":1.5)"),
       "invalid type: floating point `1.5`, expected struct BatchAutoMeasurementSummary"},
      // A repeated key in a file is refused.
      {with(base, R"("batchId":"batch-1700000000000")", R"("batchId":"a","batchId":"batch-1700000000000")"),
       "duplicate field `batchId`"},
      // Array forms skip over defaulted keys when they end.
      {R"([2,"b"])", "invalid length 4, expected struct BatchSessionInfo with 20 elements"},
      {with(no_items, R"("runItems":[])", R"("runItems":[[]])"),
       "invalid length 1, expected struct BatchRunItem with 23 elements"},
  };
  // The first character of the expected text picks the check: a brace means the session must be
  // read and written back in that form, anything else is the error text. An expected text must
  // therefore not be empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    if (c.expected.front() == '{') {
      EXPECT_EQ(via_stream<BatchSessionInfo>(c.input), c.expected);
    } else {
      EXPECT_EQ(stream_error<BatchSessionInfo>(c.input), c.expected);
    }
  }
}

// A rate that is not a number can be written but not read back: the writer turns it into null, and
// passRate is a plain number that accepts no null. Code that fills pass_rate has to keep it
// finite, or the stored session can't be opened again.
TEST(BatchSessionNonFinite, PassRateWrittenAsNullIsRefused) {
  BatchSessionInfo s = test::sample_batch_session();
  s.pass_rate = std::numeric_limits<double>::quiet_NaN();
  const std::string text = json::write_pretty(s);
  EXPECT_NE(text.find("\"passRate\": null"), std::string::npos);
  EXPECT_EQ(stream_error<BatchSessionInfo>(text), "invalid type: null, expected f64");
}

// The start request is a command argument: the value tree.
TEST(BatchStartRequestReading, ObjectAndArrayForms) {
  // The recipe's own compact text serves as input and as expected output, so these cases don't
  // depend on which keys a recipe has, only on it surviving a read and a write unchanged.
  RecipeDocument d;
  d.recipe_id = "recipe-7";
  d.revision = 4;
  const std::string recipe = json::testing::compact_text(d);
  // Differs from d only in its revision, 3 instead of 4, which shows which of two repeated recipe
  // keys is kept. The value tree keeps the last one, where the stream reader reports a duplicate
  // field.
  RecipeDocument other = d;
  other.revision = 3;
  const std::string expected = R"({"recipe":)" + recipe + "}";
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"x":1,"recipe":)" + recipe + "}", expected},
      {"[" + recipe + "]", expected},
      {R"({"recipe":)" + json::testing::compact_text(other) + R"(,"recipe":)" + recipe + "}", expected},
      {R"({})", "missing field `recipe`"},
      {R"({"recipe":null})", "invalid type: null, expected struct RecipeDocument"},
      {R"([])", "invalid length 0, expected struct BatchStartRequest with 1 element"},
      {"[" + recipe + ",1]", "invalid length 2, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct BatchStartRequest"},
  };
  // via_tree gives back either the compact form or the error text as one string, so a single
  // comparison serves both kinds of case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(via_tree<BatchStartRequest>(c.input), c.expected);
  }
}

// A session has 20 keys and its summary 15. Left out are schemaVersion, configurationFingerprint,
// exports, autoMeasurementSummary and runItems; the others keep their names and values.
TEST(BatchSessionSummaryFrom, CopiesTheFifteenSharedKeys) {
  const BatchSessionInfo completed = test::sample_batch_session();
  EXPECT_EQ(json::write_compact(BatchSessionSummary::from(completed)),
            R"({"batchId":"batch-1700000000000","recipeId":"recipe-7","recipeRevision":4,"recipeName":"Bracket",)"
            R"("recipeMode":"measurement","startedAtMs":1700000000000,"finishedAtMs":1700000100000,)"
            R"("status":"completed","outputFolder":"/home/op/Pictures/ORVANEL Studio/Batches/batch-1700000000000",)"
            R"("totalCount":2,"passCount":1,"failCount":0,"warningCount":1,"errorCount":0,"passRate":50.0})");
  // A second session with other values, still running. It shows that an unset finish time is
  // written as null and that counts left alone are written as 0, and it would expose a summary
  // that took fixed values.
  BatchSessionInfo active;
  active.schema_version = kBatchSessionSchemaVersion;
  active.batch_id = "b2";
  active.recipe_id = "r";
  active.recipe_revision = 9;
  active.recipe_name = "Unsaved Recipe";
  active.recipe_mode = RecipeMode::Draft;
  active.started_at_ms = 11;
  active.status = BatchSessionStatus::Active;
  active.output_folder = "/b2";
  active.total_count = 3;
  active.pass_count = 3;
  active.pass_rate = 100.0;
  EXPECT_EQ(json::write_compact(BatchSessionSummary::from(active)),
            R"({"batchId":"b2","recipeId":"r","recipeRevision":9,"recipeName":"Unsaved Recipe","recipeMode":"draft",)"
            R"("startedAtMs":11,"finishedAtMs":null,"status":"active","outputFolder":"/b2","totalCount":3,)"
            R"("passCount":3,"failCount":0,"warningCount":0,"errorCount":0,"passRate":100.0})");
}

// With nothing open, the two sessions are null but the list is an empty array, so a reader can
// walk recentBatches without a null check.
TEST(BatchWorkspaceForm, NothingOpenOrEndedAndAFullPanel) {
  EXPECT_EQ(json::write_compact(BatchWorkspace{}), R"({"activeBatch":null,"lastBatch":null,"recentBatches":[]})");
  BatchWorkspace w;
  w.last_batch = test::sample_batch_session();
  // Must follow the assignment above, since it dereferences last_batch.
  w.recent_batches = {BatchSessionSummary::from(*w.last_batch)};
  const std::string session = golden("batch/session_two_runs.compact.json");
  // Built from the golden session and the summary's own text: a record nested in the workspace has
  // to be written exactly as it is on its own.
  EXPECT_EQ(json::write_compact(w), R"({"activeBatch":null,"lastBatch":)" + session + R"(,"recentBatches":[)" +
                                        json::write_compact(w.recent_batches[0]) + "]}");
  // The answer of end_batch: a session or null.
  EXPECT_EQ(json::write_compact(std::optional<BatchSessionInfo>{}), "null");
  // The export names in their order.
  EXPECT_EQ(kBatchExportFileNames.front(), "batch_session.json");
  // Only the two ends of the list are compared here. All five names, in order, are spelled out in
  // the session case that removes the exports key.
  EXPECT_EQ(kBatchExportFileNames.back(), "batch_tool_results.csv");
}

}  // namespace
}  // namespace orvanel
