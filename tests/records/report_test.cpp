/*
 * Pins the JSON form of the report receipt and of the three report export requests: the exact text
 * written, the inputs accepted and the wording of refusals. Tables pair an input with one expected
 * string, which is either the record read and written back as compact JSON or the error message.
 * The receipt goes through both the value tree and the streaming reader, while the requests are
 * read from the value tree only. The records come from the builders in workflow_fixtures.hpp and
 * from golden files, so changing a builder's value means changing the literals and golden files
 * that repeat it.
 */
#include "orvanel/records/report.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "record_checks.hpp"
#include "workflow_fixtures.hpp"

namespace orvanel {
namespace {

using test::golden;
using test::stream_error;
using test::via_stream;
using test::via_tree;

// The exact compact text of test::bare_receipt(), keys in written order. It is the expected output
// for the reading table and also the nested receipt input of the job request table, so it must
// keep matching the builder.
constexpr const char* kBareReceipt =
    R"({"schemaVersion":1,"reportId":"r2","createdAtMs":7,"outputFolder":"/out/r2","resultJsonPath":"/out/r2/result.json",)"
    R"("currentRawImagePath":null,"referenceRawImagePath":null,"referenceAnnotatedImagePath":null,)"
    R"("annotatedImagePath":null,"csvPath":null,"pdfPath":null})";

TEST(ReceiptForms, GoldenBytesAndRoundTrip) {
  // The full receipt is held against golden files and the bare one against a literal. The compact
  // golden file of the same stem is nested into requests by the last test.
  const ReportArtifactReceipt full = test::full_receipt();
  test::expect_golden_round_trip(full, "report/receipt_full");
  // Absent paths are written as null, never left out.
  EXPECT_EQ(json::write_compact(test::bare_receipt()), kBareReceipt);
}

// The receipt is read from command arguments (inside a job request) and
// from stored run results, so one table runs through both paths.
TEST(ReceiptReading, BothPathsAgreeExceptWhereThePathsDiffer) {
  // A null pointer means "no separate text for the stream", which lets most rows state their
  // expectation once.
  constexpr const char* kSame = nullptr;
  struct Case {
    std::string input;
    // Holds the rewritten record or the refusal text. The two cannot be mixed up, because a
    // rewritten record starts with '{' and none of the refusal texts here does.
    std::string tree;
    const char* stream;  // kSame: the tree's text, with a position on errors
  };
  // The five required keys without the surrounding braces, so that a row can append further keys
  // before closing the object.
  const std::string head = R"("schemaVersion":1,"reportId":"r2","createdAtMs":7,"outputFolder":"/out/r2",)"
                           R"("resultJsonPath":"/out/r2/result.json")";
  // Key names match by exact case: "Pdfpath":"x" counts as an unknown key, so `pdfPath` still
  // comes out null. The paths part ways in two rows. With twelve array elements the tree reports
  // the full length of 12, while the stream reports trailing characters after the eleventh. With
  // `reportId` given as "r1" and then "r2", the tree yields "r2" and the stream refuses the
  // duplicate.
  const Case cases[] = {
      // Absent and null paths read as absent; keys in another order and unknown keys of any type.
      {"{" + head + "}", kBareReceipt, kSame},
      {"{" + head + R"(,"csvPath":null,"pdfPath":null,"extra":{"a":[1,null,{"b":true}]},"Pdfpath":"x"})",
       kBareReceipt, kSame},
      {R"({"pdfPath":null,"resultJsonPath":"/out/r2/result.json","outputFolder":"/out/r2","createdAtMs":7,)"
       R"("reportId":"r2","schemaVersion":1,"unknown":-1.5})",
       kBareReceipt, kSame},
      // Any schema version is accepted.
      {R"({"schemaVersion":9,"reportId":"r2","createdAtMs":7,"outputFolder":"/out/r2","resultJsonPath":"/o"})",
       R"({"schemaVersion":9,"reportId":"r2","createdAtMs":7,"outputFolder":"/out/r2","resultJsonPath":"/o",)"
       R"("currentRawImagePath":null,"referenceRawImagePath":null,"referenceAnnotatedImagePath":null,)"
       R"("annotatedImagePath":null,"csvPath":null,"pdfPath":null})",
       kSame},
      // Missing required keys: the first in declaration order.
      {R"({"schemaVersion":1,"createdAtMs":7,"outputFolder":"/o","resultJsonPath":"/p"})",
       "missing field `reportId`", kSame},
      {R"({})", "missing field `schemaVersion`", kSame},
      // Null in a required key, a wrong JSON type in a key or for the record.
      {R"({"schemaVersion":1,"reportId":null,"createdAtMs":7,"outputFolder":"/o","resultJsonPath":"/p"})",
       "invalid type: null, expected a string", kSame},
      {"{" + head + R"(,"pdfPath":5})", "invalid type: integer `5`, expected a string", kSame},
      {R"({"schemaVersion":-1,"reportId":"r2","createdAtMs":7,"outputFolder":"/o","resultJsonPath":"/p"})",
       "invalid value: integer `-1`, expected u32", kSame},
      {R"("r2")", R"(invalid type: string "r2", expected struct ReportArtifactReceipt)", kSame},
      {R"(null)", "invalid type: null, expected struct ReportArtifactReceipt", kSame},
      // The array form holds exactly the eleven values; optional paths still need their element.
      {R"([1,"r2",7,"/out/r2","/out/r2/result.json",null,null,null,null,null,null])", kBareReceipt, kSame},
      {R"([1,"r2",7,"/out/r2","/out/r2/result.json",null,null,null,null,null])",
       "invalid length 10, expected struct ReportArtifactReceipt with 11 elements", kSame},
      {R"([1,"r2"])", "invalid length 2, expected struct ReportArtifactReceipt with 11 elements", kSame},
      {R"([1,"r2",7,"/out/r2","/out/r2/result.json",null,null,null,null,null,null,null])",
       "invalid length 12, expected fewer elements in array", "trailing characters"},
      // A repeated key: the command argument keeps the last value, a file is refused.
      {R"({"schemaVersion":1,"reportId":"r1","createdAtMs":7,"outputFolder":"/out/r2",)"
       R"("resultJsonPath":"/out/r2/result.json","reportId":"r2"})",
       kBareReceipt, "duplicate field `reportId`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string tree = via_tree<ReportArtifactReceipt>(c.input);
    EXPECT_EQ(tree, c.tree);
    // Falls back to the tree's text for kSame. The result must not be empty, because its first
    // character is read next.
    const std::string expected = c.stream ? c.stream : c.tree;
    // The first character decides which helper runs: '{' means the stream must read the record and
    // write it back the same, anything else means it must refuse.
    if (expected.front() == '{') {
      EXPECT_EQ(via_stream<ReportArtifactReceipt>(c.input), expected);
    } else {
      // The expected text carries no position, so the comparison covers the reason alone.
      EXPECT_EQ(stream_error<ReportArtifactReceipt>(c.input), expected);
    }
  }
}

TEST(ReceiptEquality, EveryKeyCountsAndAbsentDiffersFromPresent) {
  // The full receipt is needed as the base: resetting a path that was already absent would change
  // nothing, and the inequality check below would fail for that entry.
  const ReportArtifactReceipt base = test::full_receipt();
  const ReportArtifactReceipt copy = base;
  EXPECT_EQ(copy, base);
  // One change for each of the eleven keys. A key added to the receipt needs an entry here, or an
  // equality operator that ignores it would go unnoticed. std::function gives the lambdas, each of
  // its own type, a common element type.
  const std::function<void(ReportArtifactReceipt&)> changes[] = {
      [](auto& r) { r.schema_version = 2; },
      [](auto& r) { r.report_id += "x"; },
      [](auto& r) { r.created_at_ms += 1; },
      [](auto& r) { r.output_folder += "/"; },
      [](auto& r) { r.result_json_path = ""; },
      [](auto& r) { r.current_raw_image_path.reset(); },
      [](auto& r) { r.reference_raw_image_path = ""; },
      [](auto& r) { r.reference_annotated_image_path.reset(); },
      [](auto& r) { r.annotated_image_path = "/r/other.jpg"; },
      [](auto& r) { r.csv_path.reset(); },
      [](auto& r) { r.pdf_path.reset(); },
  };
  // Each round starts from a new copy, so the two receipts differ in exactly one key. The index is
  // printed on failure because the lambdas have no names.
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    ReportArtifactReceipt changed = base;
    changes[i](changed);
    EXPECT_NE(changed, base) << "change " << i;
  }
  // Absent equals only absent: an empty path is not an absent one.
  ReportArtifactReceipt a = test::bare_receipt();
  ReportArtifactReceipt b = a;
  // An empty string makes the optional engaged, so b now differs from a, whose path is absent. The
  // reset below takes the value away again and restores equality.
  b.pdf_path = "";
  EXPECT_NE(a, b);
  b.pdf_path.reset();
  EXPECT_EQ(a, b);
}

// Written by the serializer and spliced into both inputs and expected outputs, so the request
// tests need not repeat the keys of the nested record.
std::string inspection_json() { return json::testing::compact_text(test::sample_inspection()); }
// Only the id is set; the other members keep their defaults and still appear in the text as the
// writer puts them.
std::string reference_json() {
  ReferenceAsset ref;
  ref.id = "ref-1";
  return json::testing::compact_text(ref);
}

TEST(ReportRequests, ObjectAndExactArrayForms) {
  const std::string ref = reference_json();
  const std::string insp = inspection_json();
  // Keys stand in the order they are written, whatever order the input used. The flags are true,
  // false, true, so swapping two neighbours when reading the array form would show.
  const std::string inspection_out = R"({"projectName":"P","frameSource":"Synthetic","reference":)" + ref +
                                     R"(,"result":)" + insp +
                                     R"(,"includePdf":true,"includeCsv":false,"includeAnnotatedImage":true})";
  // Inputs give the frame size as [640,480], but it is written back as an object, so the expected
  // text needs this form.
  const std::string size = R"({"width":640,"height":480})";
  const std::string manual_out = R"({"projectName":"P","frameSource":"Camera","frameSize":)" + size +
                                 R"(,"calibration":null,"results":[],"includePdf":false,"includeCsv":true,)"
                                 R"("includeAnnotatedImage":false})";
  struct Case {
    std::string input;
    std::string expected;
  };
  // The array form has seven places: name, source, reference, result and three flags. Six elements
  // are reported against the required 7, eight as too many. In the row that stops after
  // `reference`, the result and all three flags are missing, and the refusal names `result` as the
  // first in order. The unknown key "x" is dropped from the output.
  const Case inspection_cases[] = {
      {R"({"includeAnnotatedImage":true,"includeCsv":false,"includePdf":true,"result":)" + insp +
           R"(,"reference":)" + ref + R"(,"frameSource":"Synthetic","projectName":"P","x":[]})",
       inspection_out},
      {R"(["P","Synthetic",)" + ref + "," + insp + ",true,false,true]", inspection_out},
      {R"(["P","Synthetic",)" + ref + "," + insp + ",true,false]",
       "invalid length 6, expected struct InspectionReportExportRequest with 7 elements"},
      {R"(["P","Synthetic",)" + ref + "," + insp + ",true,false,true,true]",
       "invalid length 8, expected fewer elements in array"},
      {R"({"projectName":"P","frameSource":"Synthetic","reference":)" + ref + "}", "missing field `result`"},
      {R"({"projectName":"P","frameSource":"Synthetic","reference":)" + ref + R"(,"result":)" + insp +
           R"(,"includePdf":null,"includeCsv":false,"includeAnnotatedImage":true})",
       "invalid type: null, expected a boolean"},
      {"7", "invalid type: integer `7`, expected struct InspectionReportExportRequest"},
  };
  for (const Case& c : inspection_cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(via_tree<InspectionReportExportRequest>(c.input), c.expected);
  }
  // Eight places here. An absent `calibration` key is accepted in an object, but an array must
  // hold null in its fourth place. `results` has no such leniency: an empty list must be given
  // explicitly. Arrays of three and seven elements are both refused by their length, not by naming
  // the first missing member.
  const Case manual_cases[] = {
      // Calibration absent or null reads as no calibration.
      {R"({"projectName":"P","frameSource":"Camera","frameSize":[640,480],"results":[],"includePdf":false,)"
       R"("includeCsv":true,"includeAnnotatedImage":false})",
       manual_out},
      {R"(["P","Camera",[640,480],null,[],false,true,false])", manual_out},
      // A repeated key keeps its last value in a command argument.
      {R"({"projectName":"Q","projectName":"P","frameSource":"Camera","frameSize":[640,480],"calibration":null,)"
       R"("results":[],"includePdf":false,"includeCsv":true,"includeAnnotatedImage":false})",
       manual_out},
      {R"(["P","Camera",[640,480]])",
       "invalid length 3, expected struct ManualMeasurementReportExportRequest with 8 elements"},
      {R"(["P","Camera",[640,480],null,[],false,true])",
       "invalid length 7, expected struct ManualMeasurementReportExportRequest with 8 elements"},
      {R"(["P","Camera",[640,480],null,[],false,true,false,0])",
       "invalid length 9, expected fewer elements in array"},
      {R"({"projectName":"P","frameSource":"Camera","frameSize":[640,480],"includePdf":false,)"
       R"("includeCsv":true,"includeAnnotatedImage":false})",
       "missing field `results`"},
      {R"("P")", R"(invalid type: string "P", expected struct ManualMeasurementReportExportRequest)"},
  };
  for (const Case& c : manual_cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(via_tree<ManualMeasurementReportExportRequest>(c.input), c.expected);
  }
}

// A job request with a workflow summary and an inspection receipt as its only results. The other
// optional members stay unset, and the list of manual results stays empty, so they show how unset
// members are written.
JobReportExportRequest workflow_only_job_request() {
  JobReportExportRequest r;
  r.project_name = "Line 3";
  r.frame_source = "Synthetic";
  // Positional members: run id, recipe name, overall status, output folder and report id, the last
  // one absent. The reading test below repeats these values in its own literals, so both must
  // change together.
  r.workflow_result = JobWorkflowResultSummary{"0b7e4f1c-9a52-4d0e-8f3b-2c6d1e9a7b40", "Bracket", "Warning",
                                               "/runs/1700000000000_0b7e4f1c", std::nullopt};
  r.inspection_artifacts = test::bare_receipt();
  r.include_pdf = true;
  r.include_csv = false;
  return r;
}

TEST(JobReportRequest, WrittenPrettyWithEveryAbsentMemberAsNull) {
  // The golden file fixes the writer's output for this request; the next test then uses the writer
  // to produce its expected text.
  EXPECT_EQ(json::write_pretty(workflow_only_job_request()), golden("report/job_request_workflow_only.pretty.json"));
}

TEST(JobReportRequest, ReadsAsACommandArgument) {
  // The same summary as in workflow_only_job_request(), in object form and with the absent report
  // id as null.
  const std::string summary =
      R"({"runId":"0b7e4f1c-9a52-4d0e-8f3b-2c6d1e9a7b40","recipeName":"Bracket","overallStatus":"Warning",)"
      R"("outputFolder":"/runs/1700000000000_0b7e4f1c","reportId":null})";
  const std::string expected = json::testing::compact_text(workflow_only_job_request());
  struct Case {
    std::string input;
    std::string expected;
  };
  // The first row leaves out `inspectionResult`, `autoMeasurementResult` and
  // `manualMeasurementArtifacts`, and the second gives null in their places; both must yield the
  // same request. The outer array needs 10 elements, so 9 and 11 are refused. A nested summary is
  // held to its own length: four elements fail against 5 even though only the optional report id
  // is left out. In object form the refusal names a required key instead, here `outputFolder`.
  const Case cases[] = {
      {R"({"projectName":"Line 3","frameSource":"Synthetic","manualMeasurementResults":[],"workflowResult":)" +
           summary + R"(,"inspectionArtifacts":)" + kBareReceipt + R"(,"includePdf":true,"includeCsv":false})",
       expected},
      // The nested summary and receipt in their array forms; `overallStatus` is plain text.
      {R"(["Line 3","Synthetic",null,[],null,["0b7e4f1c-9a52-4d0e-8f3b-2c6d1e9a7b40","Bracket","Warning",)"
       R"("/runs/1700000000000_0b7e4f1c",null],[1,"r2",7,"/out/r2","/out/r2/result.json",null,null,null,null,)"
       R"(null,null],null,true,false])",
       expected},
      // `manualMeasurementResults` is required even when nothing else is given.
      {R"({"projectName":"Line 3","frameSource":"Synthetic","workflowResult":)" + summary +
           R"(,"includePdf":true,"includeCsv":false})",
       "missing field `manualMeasurementResults`"},
      {R"(["Line 3","Synthetic",null,[],null,null,null,null,true])",
       "invalid length 9, expected struct JobReportExportRequest with 10 elements"},
      {R"(["Line 3","Synthetic",null,[],null,null,null,null,true,false,false])",
       "invalid length 11, expected fewer elements in array"},
      {R"(["Line 3","Synthetic",null,[],null,["r","n","s","/o"],null,null,true,false])",
       "invalid length 4, expected struct JobWorkflowResultSummary with 5 elements"},
      {R"({"projectName":"Line 3","frameSource":"Synthetic","manualMeasurementResults":[],"workflowResult":)"
       R"({"runId":"r","recipeName":"n","overallStatus":"s"},"includePdf":true,"includeCsv":false})",
       "missing field `outputFolder`"},
      {R"({"projectName":"Line 3","frameSource":"Synthetic","manualMeasurementResults":[],"workflowResult":true,)"
       R"("includePdf":true,"includeCsv":false})",
       "invalid type: boolean `true`, expected struct JobWorkflowResultSummary"},
      {R"([])", "invalid length 0, expected struct JobReportExportRequest with 10 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(via_tree<JobReportExportRequest>(c.input), c.expected);
  }
}

// The requests nest the measurement, inspection and auto-measurement records
// of their own golden files, read from the value tree of a command argument.
TEST(ReportRequests, NestedRecordsOfTheirOwnGoldenFilesReadWhole) {
  // Reusing the golden files of the nested records ties the requests to the same text those
  // records are tested with.
  const std::string inspection = golden("reference_inspection/inspection_result.compact.json");
  const std::string manual = golden("measurement/manual_results.compact.json");
  const std::string automatic = golden("auto_measurement/batch_result.compact.json");
  const std::string receipt = golden("report/receipt_full.compact.json");
  ReferenceAsset ref;
  ref.id = "ref-1";
  // Built with every key present, in written order and without spaces. Reading and writing it back
  // must therefore reproduce the input byte for byte, and a nested member lost or reordered on the
  // way would show.
  const std::string inspection_request = R"({"projectName":"P","frameSource":"Synthetic","reference":)" +
                                         json::testing::compact_text(ref) + R"(,"result":)" + inspection +
                                         R"(,"includePdf":true,"includeCsv":true,"includeAnnotatedImage":true})";
  EXPECT_EQ(via_tree<InspectionReportExportRequest>(inspection_request), inspection_request);
  // The calibration is a default-constructed record, not null, so this covers the present case
  // that the table of manual requests leaves out.
  const std::string manual_request =
      R"({"projectName":"P","frameSource":"Synthetic","frameSize":{"width":1280,"height":720},"calibration":)" +
      json::testing::compact_text(CalibrationInfo{}) + R"(,"results":)" + manual +
      R"(,"includePdf":false,"includeCsv":false,"includeAnnotatedImage":false})";
  EXPECT_EQ(via_tree<ManualMeasurementReportExportRequest>(manual_request), manual_request);

  // Every optional member is present here, the counterpart of workflow_only_job_request(). Both
  // artifact members get the same receipt text.
  const std::string job =
      R"({"projectName":"Line 3","frameSource":"Camera: USB Cam","inspectionResult":)" + inspection +
      R"(,"manualMeasurementResults":)" + manual + R"(,"autoMeasurementResult":)" + automatic +
      R"(,"workflowResult":{"runId":"0b7e4f1c-9a52-4d0e-8f3b-2c6d1e9a7b40","recipeName":"Bracket",)"
      R"("overallStatus":"passed","outputFolder":"/runs/1700000000000_0b7e4f1c","reportId":"report-1700000000500"},)"
      R"("inspectionArtifacts":)" + receipt + R"(,"manualMeasurementArtifacts":)" + receipt +
      R"(,"includePdf":false,"includeCsv":true})";
  // Parsing and reading are separate steps here because the record itself is examined below, not
  // just its text. Each ASSERT stops the test before a failed result is dereferenced.
  auto tree = json::parse(job);
  ASSERT_TRUE(tree) << tree.error().message;
  auto request = json::read_tree<JobReportExportRequest>(*tree);
  ASSERT_TRUE(request) << request.error().message;
  // Stored in the job report file: pretty, every member at its own level.
  EXPECT_EQ(json::write_pretty(*request), golden("report/job_request_full.pretty.json"));
  // Compares the record read from golden text with the one built in code, so the receipt's golden
  // file and full_receipt() cannot drift apart unnoticed.
  EXPECT_EQ(request->inspection_artifacts, test::full_receipt());
  // Both members were given the same text, so they must be equal; an artifact member that was
  // skipped on reading would be absent and differ.
  EXPECT_EQ(request->manual_measurement_artifacts, request->inspection_artifacts);
  // The same tie for the auto-measurement golden file and its builder.
  EXPECT_EQ(request->auto_measurement_result, fixtures::golden_batch());
}

}  // namespace
}  // namespace orvanel
