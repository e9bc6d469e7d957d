// The unified job report: its table and lines, the files each switch
// writes, the job document, and the writes under injected faults.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "fault_file_system.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "orvanel/app/report_files.hpp"
#include "pdf_tools.hpp"
#include "report_builders.hpp"
#include "../report_bundle_checks.hpp"

namespace orvanel {
namespace {

using std::filesystem::path;
using test::TemporaryFolder;

// The end points form a 3-4-5 triangle, so the line is 5 pixels long and agrees with the first
// metric. The length in millimetres is the caller's and is independent of it.
ManualMeasurementResult line_result(std::string label, double length_mm, std::string evidence) {
  ManualMeasurementResult m;
  m.measurement_id = "m1";
  m.label = std::move(label);
  m.geometry = LineGeometry{ImagePoint{0, 0}, ImagePoint{3, 4}};
  m.metrics = ManualLineMetrics{5.0, length_mm};
  m.evidence_id = std::move(evidence);
  return m;
}

// Derives the id from the name, so "Width" becomes "Width-id" and tools with different names get
// different ids.
AutoMeasurementToolResult tool(std::string name, AutoMeasurementResultStatus status,
                               std::vector<AutoMeasurementValue> values) {
  return test::tool_result(name + "-id", name, status, std::move(values));
}

// Fills in only what a receipt needs to be referred to. The paths are plain text with no files
// behind them, and the report id is the part that appears in the expected lines.
ReportArtifactReceipt receipt_of(std::string report_id) {
  ReportArtifactReceipt r;
  r.schema_version = kReportArtifactReceiptSchemaVersion;
  r.report_id = std::move(report_id);
  r.output_folder = "/r";
  r.result_json_path = "/r/result.json";
  return r;
}

// Every kind of result: a quoted evidence id, a label with quotes, a value
// label with a comma, a non-finite value and a tool without values.
JobReportExportRequest full_request() {
  JobReportExportRequest request;
  request.project_name = "  Line 3 \t";
  request.frame_source = " ";
  ReferenceInspectionResult inspection;
  inspection.evidence_context_id = "ctx,1";
  inspection.decision = ReferenceInspectionDecision::Ok;
  // Chosen for rounding: the nearest double lies just below 1.005, so two decimals give 1.00 in
  // the table while three decimals give 1.005 in the PDF lines.
  inspection.difference_percent = 1.005;
  inspection.roi_count = 2;
  inspection.alignment_status = "disabled";
  request.inspection_result = inspection;
  request.manual_measurement_results = {line_result("Gap \"A\"", 5.0, "ev-1")};
  AutoMeasurementBatchResult batch;
  batch.run_id = "auto-1";
  // The counts are set by hand and must agree with the two tools listed below: one measured and
  // ok, one in error.
  batch.tool_count = 2;
  batch.measured_count = 1;
  batch.ok_count = 1;
  batch.error_count = 1;
  batch.results = {
      tool("Width", AutoMeasurementResultStatus::Ok,
           {test::plain_value("W,1", std::numeric_limits<double>::quiet_NaN(), "mm"),
            test::plain_value("Depth", 2.125, "mm")}),
      tool("Hole", AutoMeasurementResultStatus::Error, {}),
  };
  request.auto_measurement_result = batch;
  request.workflow_result = JobWorkflowResultSummary{"run-7", "Bracket", "passed", "/runs/run-7", "run-7"};
  // Only the inspection gets a receipt. The manual measurement has results but no report of its
  // own, so both forms of the traceability line appear.
  request.inspection_artifacts = receipt_of("inspection-1");
  return request;
}

// Only a workflow summary, without a report id.
JobReportExportRequest summary_request() {
  JobReportExportRequest request;
  request.project_name = "P";
  request.frame_source = "Camera";
  request.workflow_result = JobWorkflowResultSummary{"run-8", "Bracket", "failed", "/runs/run-8", std::nullopt};
  return request;
}

// Pins both text forms of the same request, because they format values differently and a change to
// one must not leak into the other.
TEST(JobReportText, FullRequest) {
  const JobReportExportRequest request = full_request();
  // Fields with a comma or a quote are quoted, and inner quotes doubled. The NaN value leaves its
  // cell empty. 2.125 is exact in binary, so two decimals are a tie that goes to the even digit,
  // 2.12. A tool without values still gets one row.
  EXPECT_EQ(report_files::job_report_csv(request),
            "section,name,status,value,unit,evidence_id\n"
            "inspection,reference inspection,ok,1.00,percent,\"ctx,1\"\n"
            "manual,\"Gap \"\"A\"\"\",measured,5.00,mm,ev-1\n"
            "auto,\"Width / W,1\",ok,,mm,auto-1\n"
            "auto,Width / Depth,ok,2.12,mm,auto-1\n"
            "auto,Hole,error,,,auto-1\n"
            "workflow,Bracket,passed,,,run-7\n");
  // Unlike the table, these lines print NaN as text and tool values with three decimals. The tool
  // without values keeps its separator, so the line for Hole ends in a space.
  const std::vector<std::string> lines = {
      "Project: Line 3",
      "Frame source: N/A",
      "",
      "Result summary",
      "Inspection: ok | 2 ROI | 1.005% difference",
      "Manual Measurement: 1 result(s)",
      "Auto Measurement: 1 measured | 1 OK | 0 NG | 0 warning | 1 error",
      "Workflow: passed",
      "",
      "Manual Measurement results",
      "Gap \"A\" | 5.00 mm",
      "",
      "Auto Measurement results",
      "Width | ok | W,1 NaN mm | Depth 2.125 mm",
      "Hole | error | ",
      "",
      "Traceability",
      "Inspection evidence report: inspection-1",
      "Manual evidence report: Not exported separately",
      "Workflow evidence report: run-7",
  };
  EXPECT_EQ(report_files::job_report_pdf_lines(request), lines);
}

// Parts that are absent keep their summary line but lose their detail section, so the traceability
// block follows the summary directly.
TEST(JobReportText, SummaryOnlyRequest) {
  const JobReportExportRequest request = summary_request();
  // The evidence column shows the run id even though no report id is set. The traceability line
  // below reads the report id instead and says that nothing was exported.
  EXPECT_EQ(report_files::job_report_csv(request),
            "section,name,status,value,unit,evidence_id\n"
            "workflow,Bracket,failed,,,run-8\n");
  const std::vector<std::string> lines = {
      "Project: P",
      "Frame source: Camera",
      "",
      "Result summary",
      "Inspection: Not included",
      "Manual Measurement: 0 result(s)",
      "Auto Measurement: Not included",
      "Workflow: failed",
      "",
      "Traceability",
      "Inspection evidence report: Not exported separately",
      "Manual evidence report: Not exported separately",
      "Workflow evidence report: Not exported separately",
  };
  EXPECT_EQ(report_files::job_report_pdf_lines(request), lines);
}

// Separates a batch that is present but empty from one that is absent: the first keeps its summary
// counts and heading, though the table has no row for it.
TEST(JobReportText, BatchWithoutToolsKeepsItsHeading) {
  JobReportExportRequest request = summary_request();
  request.workflow_result.reset();
  request.auto_measurement_result = AutoMeasurementBatchResult{};
  request.auto_measurement_result->run_id = "auto-2";
  // A receipt without manual results is still named under traceability, beside a count of 0
  // results.
  request.manual_measurement_artifacts = receipt_of("measurement-9");
  EXPECT_EQ(report_files::job_report_csv(request), "section,name,status,value,unit,evidence_id\n");
  const std::vector<std::string> lines = report_files::job_report_pdf_lines(request);
  // Skips the project, the frame source, the blank line and the summary heading, four lines that
  // the tests above already pin.
  const std::vector<std::string> tail(lines.begin() + 4, lines.end());
  const std::vector<std::string> expected = {
      "Inspection: Not included",
      "Manual Measurement: 0 result(s)",
      "Auto Measurement: 0 measured | 0 OK | 0 NG | 0 warning | 0 error",
      "Workflow: Not included",
      "",
      "Auto Measurement results",
      "",
      "Traceability",
      "Inspection evidence report: Not exported separately",
      "Manual evidence report: measurement-9",
      "Workflow evidence report: Not exported separately",
  };
  EXPECT_EQ(tail, expected);
}


// Runs the four combinations of the two switches. The JSON document is written in all of them, and
// the receipt may name only files that exist.
TEST(JobReportExport, FilesReceiptAndDocumentFollowTheSwitches) {
  struct Case {
    bool pdf, csv;
    std::set<std::string> files;
  };
  for (const Case& c : {Case{false, false, {"job_report.json"}},
                        Case{false, true, {"job_report.json", "job_results.csv"}},
                        Case{true, false, {"job_report.json", "job_report.pdf"}},
                        Case{true, true, {"job_report.json", "job_report.pdf", "job_results.csv"}}}) {
    // Labels a failure with the two switches as digits, PDF first: "10" is the run with a PDF and
    // no table.
    SCOPED_TRACE(std::to_string(c.pdf) + std::to_string(c.csv));
    TemporaryFolder root;
    PosixFileSystem fs;
    JobReportExportRequest request = full_request();
    // JSON has no NaN (it is written as null): a finite value reads back.
    request.auto_measurement_result->results[0].values[0].value = 3.5;
    // Both numeric fields get a finite value, since a NaN left in either would come back from the
    // file as null and break the comparisons below.
    request.auto_measurement_result->results[0].values[0].pixels = 3.5;
    request.include_pdf = c.pdf;
    request.include_csv = c.csv;
    const path parent = root.path() / "JobReports";
    // The id and the time are passed in, so the folder name and the head of the document can be
    // checked against fixed text.
    const auto bundle = report_files::export_job_report(fs, parent, "job-1700000000000-0a1b2c3d", 1700000000000, request);
    ASSERT_TRUE(bundle.has_value()) << bundle.error().message;
    const path folder = parent / "job-1700000000000-0a1b2c3d";
    EXPECT_EQ(bundle->folder, folder);
    EXPECT_EQ(test::folder_files(folder), c.files);
    // Built by hand instead of taken from the bundle. The optional paths stay unset when their
    // switch is off, so a path to a file that was not written fails the comparison.
    ReportArtifactReceipt expected;
    expected.schema_version = 1;
    expected.report_id = "job-1700000000000-0a1b2c3d";
    expected.created_at_ms = 1700000000000;
    expected.output_folder = display_path(folder);
    expected.result_json_path = display_path(folder / "job_report.json");
    if (c.csv) expected.csv_path = display_path(folder / "job_results.csv");
    if (c.pdf) expected.pdf_path = display_path(folder / "job_report.pdf");
    EXPECT_EQ(bundle->receipt, expected);

    const std::string text = test::read_text(folder / "job_report.json");
    // Checked as text because parsing would lose the key order, the two-space indent and the final
    // newline, all of which are part of the file's form.
    EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": 1,\n  \"reportId\": \"job-1700000000000-0a1b2c3d\",\n"
                                 "  \"createdAtMs\": 1700000000000,\n  \"request\": {\n"));
    EXPECT_NE(text.find("\n  },\n  \"artifacts\": {\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n  }\n}\n"));
    const auto tree = json::parse(text);
    ASSERT_TRUE(tree.has_value());
    // The request member is the request's own JSON form.
    const auto request_form = json::parse(json::write_pretty(request));
    ASSERT_TRUE(request_form.has_value());
    // Compares parsed trees, since the request is indented one level deeper inside the document
    // than when it is written alone.
    EXPECT_EQ(*tree->find("request"), *request_form);
    const auto read_receipt = json::read_tree<ReportArtifactReceipt>(*tree->find("artifacts"));
    ASSERT_TRUE(read_receipt.has_value());
    EXPECT_EQ(*read_receipt, bundle->receipt);

    if (c.csv) {
      // The file starts with the UTF-8 byte order mark, which the text function does not return;
      // the exporter adds it when writing.
      EXPECT_EQ(test::read_text(folder / "job_results.csv"), "\xEF\xBB\xBF" + report_files::job_report_csv(request));
    }
    if (c.pdf) {
      // The title is drawn by the exporter and is not among the lines from job_report_pdf_lines,
      // so it is put first here.
      std::vector<std::string> page = {"ORVANEL Unified Job Report"};
      for (const std::string& line : report_files::job_report_pdf_lines(request)) page.push_back(line);
      // Missing tools fail the test instead of skipping the check, and FAIL returns at once, so
      // the remaining combinations do not run.
      if (const auto missing = test::missing_pdf_tools(); !missing.empty()) FAIL() << "missing " << missing.front();
      for (const auto& problem : test::check_pdf(test::file_bytes(folder / "job_report.pdf"), {page})) ADD_FAILURE() << problem;
    }
  }
}

// A receipt and both switches do not count as content; at least one result is needed. The refusal
// has to come before any folder is made, the parent included.
TEST(JobReportExport, AnEmptyRequestCreatesNoFolder) {
  TemporaryFolder root;
  PosixFileSystem fs;
  JobReportExportRequest request;
  request.include_csv = true;
  request.include_pdf = true;
  request.inspection_artifacts = receipt_of("inspection-1");
  const auto bundle = report_files::export_job_report(fs, root.path() / "JobReports", "job-1", 1, request);
  ASSERT_FALSE(bundle.has_value());
  EXPECT_EQ(bundle.error().code, "job_report_empty");
  EXPECT_EQ(bundle.error().message,
            "Run Inspection, Manual Measurement, Auto Measurement, or Workflow before exporting a Job Report.");
  EXPECT_TRUE(bundle.error().is_recoverable);
  EXPECT_FALSE(std::filesystem::exists(root.path() / "JobReports"));
}

TEST(JobReportExport, AFolderThatCannotBeMadeNamesItself) {
  TemporaryFolder root;
  PosixFileSystem fs;
  // A plain file takes the place of the parent folder, so making the job folder under it fails
  // with ENOTDIR, even for a privileged user.
  test::write_text(root.path() / "JobReports", "a file in the way");
  const auto bundle = report_files::export_job_report(fs, root.path() / "JobReports", "job-1", 1, summary_request());
  ASSERT_FALSE(bundle.has_value());
  EXPECT_EQ(bundle.error().code, "job_report_directory_failed");
  // The message names the job folder that was asked for, not the parent that stands in the way.
  EXPECT_EQ(bundle.error().message, "Unable to create Job Report directory '" +
                                        display_path(root.path() / "JobReports" / "job-1") + "': " +
                                        os_error_cause(ENOTDIR));
  EXPECT_TRUE(bundle.error().is_recoverable);
}

TEST(JobReportExport, AFolderWithInvalidUtf8IsWrittenUnderItsRealName) {
  TemporaryFolder root;
  PosixFileSystem fs;
  // The byte 0xFE cannot occur in valid UTF-8, while a POSIX file name may hold it.
  const path parent = root.path() / std::string("Job\xfeReports");
  const auto bundle = report_files::export_job_report(fs, parent, "job-1", 1, summary_request());
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message;
  EXPECT_EQ(bundle->folder, parent / "job-1");
  EXPECT_EQ(test::folder_files(parent / "job-1"), std::set<std::string>{"job_report.json"});
  // The receipt is JSON text and must be valid UTF-8, so the bad byte becomes U+FFFD, the bytes EF
  // BF BD. The bundle's folder keeps the real name, and file access has to use that one.
  EXPECT_EQ(bundle->receipt.result_json_path, root.path().string() + "/Job\xEF\xBF\xBDReports/job-1/job_report.json");
}

// Every seam call of the export and of the manifest record that follows, in
// turn, fails and then stops the run: a file under its final name is always
// the undisturbed run's file, the document stands only when every other
// file does, and the manifest is absent or verifies and lists the bundle.
// The text with every occurrence of the root folder replaced by "<root>":
// each run of a sweep has a folder of its own.
std::string rooted(std::string text, const path& root) {
  const std::string from = root.string();
  // Each search starts again from the beginning and ends because "<root>" does not contain the
  // root path. The root must not be empty, as an empty string would be found every time.
  for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), "<root>");
  return text;
}

TEST(JobReportExport, SweepKeepsEveryFinalNameWholeAndTheManifestTrue) {
  const std::string id = "job-1700000000000-0a1b2c3d";
  JobReportExportRequest request = full_request();
  request.include_csv = true;
  request.include_pdf = true;
  // Holds the reference text of each file from one undisturbed run. The fixed id and time, and the
  // replaced root, leave nothing that may differ between runs, so the PDF has to be reproducible
  // as well.
  std::map<std::string, std::string> clean;
  {
    TemporaryFolder root;
    PosixFileSystem fs;
    const auto bundle = report_files::export_job_report(fs, root.path(), id, 1700000000000, request);
    ASSERT_TRUE(bundle.has_value());
    for (const char* name : {"job_results.csv", "job_report.pdf", "job_report.json"}) {
      clean[name] = rooted(test::read_text(root.path() / id / name), root.path());
    }
  }
  test::Sweep<Checked> sweep;
  sweep.fixture = [](const path&) {};
  sweep.operation = [&](FileSystem& fs, const path& root) -> Checked {
    auto bundle = report_files::export_job_report(fs, root, id, 1700000000000, request);
    // The manifest is recorded only for a finished bundle. An export error is passed on unchanged,
    // so its code reaches the check in failed.
    if (!bundle) return fail(bundle.error());
    return historical_archive::record_report_bundle(fs, bundle->folder, bundle->receipt);
  };
  sweep.failed = [&](const Checked& result, const test::TracedCall&, int) {
    // Some calls may fail unreported (a close, a target's metadata, the
    // manifest's own clean-up); a reported failure is the writer's own.
    if (result) return;
    // The accepted prefixes cover the export and the manifest record; any other code would mean
    // that a lower layer's error came through untranslated.
    const std::string& code = result.error().code;
    EXPECT_TRUE(code.starts_with("job_report") || code.starts_with("historical_archive") ||
                code.starts_with("result_manifest"))
        << code;
  };
  sweep.reopen = [](FileSystem&, const path&) {};
  sweep.invariant = [&](const path& root) {
    const path folder = root / id;
    // The run may have stopped before the folder was made, which leaves nothing to check.
    if (!std::filesystem::exists(folder)) return;
    std::set<std::string> finals;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // Dotted names are unfinished files that an interrupted write may leave; the promise covers
      // final names only.
      if (name.starts_with(".")) continue;
      finals.insert(name);
      // The manifest has no entry in clean and is checked separately below. The guard also keeps
      // the lookup from adding empty entries to the map.
      if (clean.contains(name)) {
        EXPECT_EQ(rooted(test::read_text(entry.path()), root), clean[name]) << name;
      }
    }
    // The document lists the other files as its artifacts, so it has to be written last. Writing
    // it earlier would let a stopped run leave a document that points to missing files.
    if (finals.contains("job_report.json")) {
      EXPECT_TRUE(finals.contains("job_results.csv") && finals.contains("job_report.pdf"));
    }
    PosixFileSystem fs;
    if (finals.contains("result_manifest.json")) {
      const auto manifest = historical_archive::read_manifest(fs, folder, true);
      // Inside a lambda ASSERT_TRUE returns only from the lambda, which is enough to avoid reading
      // a manifest that failed to load.
      ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
      std::set<std::string> listed;
      for (const auto& artifact : manifest->files) listed.insert(artifact.name);
      // The manifest lists the three report files and not itself, so recording it before the
      // bundle is complete would show up here.
      EXPECT_EQ(listed, (std::set<std::string>{"job_report.json", "job_report.pdf", "job_results.csv"}));
    }
  };
  // Guards against a sweep that passes because it met hardly any file system calls, for example if
  // the export stopped early.
  EXPECT_GT(test::run_sweep(sweep), 10u);
}

}  // namespace
}  // namespace orvanel
