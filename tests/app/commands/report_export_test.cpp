// The report exports through the dispatcher: each bound to its registered
// evidence, the bundle written from that evidence under a new report id,
// and its result manifest recorded.

#include "orvanel/app/commands/report_export.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "command_harness.hpp"
#include "fault_file_system.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "orvanel/app/runtime/mutex_lock.hpp"
#include "orvanel/app/tasks/test_hooks.hpp"
#include "orvanel/application/clock.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/json/mapping.hpp"
#include "orvanel/json/reader.hpp"
#include "inspection_requests.hpp"
#include "reply_printing.hpp"
#include "reply_records.hpp"
#include "step_hooks.hpp"

namespace orvanel::testing {
namespace {

namespace fs = std::filesystem;
using commands::JsonReply;
using commands::Reply;
using tasks::TaskArea;

// At 8 by 6 pixels an RGB buffer is 8 * 6 * 3 = 144 bytes. The result, the reference and the
// evidence must all carry this size; one refusal case sends 8 by 7 to break that agreement.
constexpr Size kFrame{8, 6};

ReportArtifactReceipt receipt_of(const Reply& reply) { return record_of<ReportArtifactReceipt>(reply); }

AppError recoverable(std::string code, std::string message) {
  return AppError::recoverable(std::move(code), std::move(message));
}

// The receipt names a new folder "{kind}-{ms}-{8 hex}" of the kind's folder,
// made within [before, after], whose manifest verifies.
void expect_recorded_report(const ReportArtifactReceipt& receipt, const fs::path& kind_folder, std::string_view kind,
                            std::uint64_t before, std::uint64_t after) {
  // The capture group holds the milliseconds: "inspection-1700000000000-0a1b2c3d" gives m[1] =
  // "1700000000000", which must equal the receipt's own time. A failed ASSERT leaves only this
  // helper, so the calling test still runs on.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(receipt.report_id, m, std::regex(std::string(kind) + "-([0-9]+)-[0-9a-f]{8}")))
      << receipt.report_id;
  EXPECT_EQ(std::stoull(m[1].str()), receipt.created_at_ms);
  // Both bounds are inclusive, because an export can finish within the millisecond in which it was
  // started. Callers that have no clock reading pass 0 and the largest uint64 value.
  EXPECT_GE(receipt.created_at_ms, before);
  EXPECT_LE(receipt.created_at_ms, after);
  const fs::path folder = kind_folder / receipt.report_id;
  EXPECT_EQ(receipt.output_folder, display_path(folder));
  // The bundle is read back through a plain POSIX file system, not through the one the harness was
  // given, so the check looks at what is on disk.
  PosixFileSystem posix;
  auto verified = historical_archive::verify_recorded_bundle(posix, folder);
  // Two answers are nested here: the outer one says whether the verification could run at all, the
  // inner bool whether the folder matches its manifest. Testing only the outer one would let a
  // bundle that does not match pass.
  ASSERT_TRUE(verified) << verified.error().message;
  EXPECT_TRUE(*verified);
}

// Makes a uniform image: three bytes for each pixel of kFrame, all with the same value. The width
// is widened to size_t first, so the product is computed in that type.
std::vector<std::uint8_t> frame_of(std::uint8_t value) {
  return std::vector<std::uint8_t>(std::size_t{kFrame.width} * kFrame.height * 3u, value);
}

// Changes the first occurrence only. When the text is not found the test fails and the input comes
// back unchanged, so a case whose edit no longer applies to the JSON is reported instead of
// quietly sending a valid body.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// ---- Inspection -------------------------------------------------------------

ReferenceAsset registered_reference() {
  // Each call builds the same values anew, so a test can edit its copy and still compare against
  // what register_inspection stored. The hash is 64 lower-case letters, which lets a refusal case
  // differ from it by letter case alone.
  ReferenceAsset reference;
  reference.id = "ref-1";
  reference.created_at_ms = 1700000000000;
  reference.camera_name = "Synthetic camera";
  reference.requested_resolution = "8x6";
  reference.frame_size = kFrame;
  reference.raw_image_relative_path = "ref-1/reference_raw.jpg";
  reference.raw_image_sha256 = std::string(64, 'c');
  return reference;
}

ReferenceInspectionResult registered_result() {
  // The two ids tie the records together: "ref-1" is the id of registered_reference(), and "ev-1"
  // is the key under which register_inspection files the evidence. An export that changes either
  // one is refused.
  ReferenceInspectionResult result;
  result.evidence_context_id = "ev-1";
  result.reference_id = "ref-1";
  result.frame_size = kFrame;
  result.decision = ReferenceInspectionDecision::Ok;
  result.difference_percent = 0.5;
  result.comparison = ReferenceComparisonSettings{1.0, 25, false};
  result.alignment_status = "disabled";
  result.message = "Registered verdict";
  return result;
}

void register_inspection(CommandHarness& h) {
  // Fills the registry directly, without running an inspection, so the tests know each stored
  // value. The frame is uniformly 90 and the reference 100, which keeps the two images distinct.
  state::InspectionEvidence evidence;
  evidence.result = registered_result();
  evidence.reference = registered_reference();
  evidence.frame_rgb = frame_of(90);
  evidence.reference_rgb = frame_of(100);
  evidence.frame_size = kFrame;
  // The lock is taken and used within this one statement, so nothing here still holds it when a
  // test later invokes a command that needs the registry.
  runtime::mutex_lock(*h.state().inspection_evidence)->register_evidence("ev-1", std::move(evidence));
}

std::string inspection_body(const ReferenceAsset& reference, const ReferenceInspectionResult& result) {
  // Doubled braces are fmt escapes for single ones, so the closing run of four ends the request
  // object and the outer object. The reference and the result are separate arguments, which lets a
  // test edit one and leave the other as registered. All three optional outputs are requested.
  return fmt::format(
      R"({{"request":{{"projectName":"Bracket","frameSource":"Synthetic camera","reference":{},"result":{},)"
      R"("includePdf":true,"includeCsv":true,"includeAnnotatedImage":true}}}})",
      json::write_compact(reference), json::write_compact(result));
}

// Values edited in the sent result never reach the report: the bundle is
// written from the registered result.
TEST(ReportExportCommands, AnInspectionReportIsWrittenFromItsRegisteredEvidence) {
  CommandHarness h;
  register_inspection(h);
  // The ids and the frame size stay as registered, so the export passes its checks; only the
  // values that a report would show are changed.
  ReferenceInspectionResult edited = registered_result();
  edited.decision = ReferenceInspectionDecision::Ng;
  edited.difference_percent = 97.5;
  edited.message = "Edited verdict";
  ReferenceAsset reference = registered_reference();
  reference.camera_name = "Edited camera";

  // Read before the command runs; the upper bound is read after the reply has arrived. The
  // report's creation time must lie between the two.
  const std::uint64_t before = unix_time_ms();
  const Reply reply = h.invoke("export_inspection_report", inspection_body(reference, edited));
  const ReportArtifactReceipt receipt = receipt_of(reply);
  expect_recorded_report(receipt, h.folders().results / "Inspections", "inspection", before, unix_time_ms());
  // The reply text must be exactly the compact form of the receipt, so a field that is lost when
  // the reply is read into the record would show here.
  EXPECT_EQ(json_of(reply), json::write_compact(receipt));
  ASSERT_TRUE(receipt.csv_path && receipt.pdf_path && receipt.annotated_image_path);

  const std::string document = test::read_text(fs::path(receipt.result_json_path));
  // The registered message must be present first: an empty or unrelated document would pass the
  // three absence checks that follow.
  EXPECT_NE(document.find("Registered verdict"), std::string::npos);
  EXPECT_EQ(document.find("Edited verdict"), std::string::npos);
  EXPECT_EQ(document.find("Edited camera"), std::string::npos);
  EXPECT_EQ(document.find("97.5"), std::string::npos);

  // The entry stays: the same inspection exports again, into a new folder.
  const ReportArtifactReceipt again = receipt_of(h.invoke("export_inspection_report", inspection_body(reference, edited)));
  // Both exports may fall within the same millisecond, in which case the hex suffix alone has to
  // keep the two ids apart.
  EXPECT_NE(again.report_id, receipt.report_id);
}

// The checks in their order, each refusal before anything is created.
TEST(ReportExportCommands, AnInspectionExportIsRefusedByItsChecksInOrder) {
  const AppError reference_mismatch = recoverable(
      "inspection_report_reference_mismatch", "The inspection result does not belong to the selected reference.");
  const AppError missing =
      recoverable("inspection_report_evidence_missing", "Run reference inspection again before exporting its report.");
  const AppError mismatch = recoverable("inspection_report_evidence_mismatch",
                                        "The inspection result no longer matches the captured inspection evidence.");
  const AppError frame = recoverable("inspection_report_frame_mismatch",
                                     "The inspection result frame size does not match the current frame.");
  // The edit receives fresh copies of both records, and the expected error is compared as a whole
  // reply, code and message included.
  struct Case {
    std::string what;
    std::function<void(ReferenceAsset&, ReferenceInspectionResult&)> edit;
    AppError expected;
  };
  // The first case breaks two things at once, the reference id and the evidence id. Getting the
  // reference error rather than the missing-evidence one is what proves the order of those checks.
  const std::vector<Case> cases = {
      {"another reference, checked before the registry",
       [](ReferenceAsset&, ReferenceInspectionResult& r) {
         r.reference_id = "ref-2";
         r.evidence_context_id = "ev-unknown";
       },
       reference_mismatch},
      {"an evidence id never registered", [](ReferenceAsset&, ReferenceInspectionResult& r) { r.evidence_context_id = "ev-2"; },
       missing},
      {"the reference hash in another case",
       [](ReferenceAsset& a, ReferenceInspectionResult&) { a.raw_image_sha256 = std::string(64, 'C'); }, mismatch},
      {"result and reference both renamed",
       [](ReferenceAsset& a, ReferenceInspectionResult& r) {
         // Renaming both sides keeps them consistent with each other, so the reference check
         // passes and the disagreement with the stored evidence is what remains to be found.
         a.id = "ref-2";
         r.reference_id = "ref-2";
       },
       mismatch},
      {"another frame size",
       [](ReferenceAsset&, ReferenceInspectionResult& r) { r.frame_size = Size{8, 7}; }, frame},
  };
  CommandHarness h;
  register_inspection(h);
  // One snapshot covers the whole loop: a folder or file left behind by any refused export would
  // make the comparison at the end fail.
  const auto before = test::snapshot_tree(h.folders().pictures);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReferenceAsset reference = registered_reference();
    ReferenceInspectionResult result = registered_result();
    c.edit(reference, result);
    EXPECT_EQ(h.invoke("export_inspection_report", inspection_body(reference, result)), Reply(c.expected));
  }
  EXPECT_EQ(test::snapshot_tree(h.folders().pictures), before);
}

// After eight newer inspections the first one's evidence is gone.
TEST(ReportExportCommands, AnInspectionPushedOutOfTheRegistryCannotBeExported) {
  CommandHarness h;
  register_inspection(h);
  // With the first entry this makes nine, one more than the registry keeps. The ids run from
  // "ev-newer-0" to "ev-newer-7"; they must differ so that each takes a place of its own. Their
  // image buffers stay empty, since none of them is exported.
  for (int i = 0; i < 8; ++i) {
    state::InspectionEvidence newer;
    newer.result = registered_result();
    newer.result.evidence_context_id = "ev-newer-" + std::to_string(i);
    newer.reference = registered_reference();
    newer.frame_size = kFrame;
    runtime::mutex_lock(*h.state().inspection_evidence)
        ->register_evidence(newer.result.evidence_context_id, std::move(newer));
  }
  EXPECT_EQ(h.invoke("export_inspection_report", inspection_body(registered_reference(), registered_result())),
            Reply(recoverable("inspection_report_evidence_missing",
                              "Run reference inspection again before exporting its report.")));
}

// The inspection report request of a reference and a result the commands
// made.
std::string export_body(std::string_view reference_json, std::string_view result_json) {
  // Takes JSON text rather than records, so what a command answered goes back to the export
  // without passing through the mapping again. Only the CSV is requested.
  return fmt::format(
      R"({{"request":{{"projectName":"Bracket","frameSource":"Synthetic camera","reference":{},"result":{},)"
      R"("includePdf":false,"includeCsv":true,"includeAnnotatedImage":false}}}})",
      reference_json, result_json);
}

// Nine inspections by the commands: the newest exports, with an edited
// message that does not reach the report; the first one is no longer
// registered.
TEST(ReportExportCommands, OnlyTheEightNewestCommandInspectionsCanBeExported) {
  CommandHarness h;
  const std::string reference = json_of(h.invoke("capture_reference", std::string(kCaptureRequest)));
  std::vector<std::string> results;
  // Every round inspects against the same captured reference, so the results differ as
  // inspections, not by reference. The ninth pushes the first out of the registry.
  for (int i = 0; i < 9; ++i) results.push_back(json_of(h.invoke("inspect_reference", inspect_request(reference))));
  ASSERT_EQ(results.size(), 9u);
  EXPECT_EQ(h.invoke("export_inspection_report", export_body(reference, results.front())),
            Reply(recoverable("inspection_report_evidence_missing",
                              "Run reference inspection again before exporting its report.")));

  auto newest = json::parse(results.back());
  ASSERT_TRUE(newest);
  // The message comes from the parsed reply instead of being written into the test, so the test
  // does not depend on the verdict the synthetic frame produces.
  const std::string message(newest->find("message")->as_string());
  // The parsed message is put between quotes again to find it in the raw text. This works for a
  // message without JSON escapes; with one, replaced() would not find it and would fail the test.
  const std::string edited =
      replaced(results.back(), "\"message\":\"" + message + "\"", R"("message":"Edited verdict")");
  const ReportArtifactReceipt receipt = receipt_of(h.invoke("export_inspection_report", export_body(reference, edited)));
  expect_recorded_report(receipt, h.folders().results / "Inspections", "inspection", 0,
                         std::numeric_limits<std::uint64_t>::max());
  const std::string document = test::read_text(fs::path(receipt.result_json_path));
  EXPECT_EQ(document.find("Edited verdict"), std::string::npos);
  EXPECT_NE(document.find(message), std::string::npos);
}

// ---- Manual measurement -------------------------------------------------------

// A 50-pixel line calibrated as 10 mm.
std::string calibrate_body(const std::string& evidence_id) {
  // The points are 30 pixels apart in x and 40 in y, so the distance is sqrt(900 + 1600) = 50
  // pixels, and 10 mm over it gives 0.2 mm per pixel.
  return fmt::format(
      R"({{"request":{{"evidenceId":"{}","point1":{{"x":100,"y":100}},"point2":{{"x":130,"y":140}},)"
      R"("realDistanceMillimeters":10,"frameSize":{{"width":1280,"height":720}},"createdAtMs":1700000000000}}}})",
      evidence_id);
}

// The calibration is passed as JSON text: either the object that calibrate_measurement answered or
// the word null. The id is used twice, so "m1" is also labelled "Label m1". The geometry stands
// before the calibration in the JSON, the reverse of the parameter order.
std::string measure_body(const std::string& evidence_id, std::string_view id, std::string_view calibration,
                         std::string_view geometry) {
  return fmt::format(
      R"({{"request":{{"evidenceId":"{}","definition":{{"id":"{}","label":"Label {}","geometry":{}}},)"
      R"("calibration":{},"frameSize":{{"width":1280,"height":720}}}}}})",
      evidence_id, id, id, geometry, calibration);
}

// Again 30 by 40 pixels, so the line is 50 pixels long, which the calibration above turns into 10
// mm.
constexpr std::string_view kLine = R"({"type":"line","point1":{"x":10,"y":20},"point2":{"x":40,"y":60}})";
// From the vertex (10, 20) one arm runs 30 pixels along x and the other 40 along y, so the angle
// is 90 degrees.
constexpr std::string_view kAngle =
    R"({"type":"angle","pointA":{"x":40,"y":20},"vertex":{"x":10,"y":20},"pointC":{"x":10,"y":60}})";

// Measurements made by the commands on one frozen synthetic frame: "m1"
// (a line) and "m2" (an angle) with a calibration, "m3" (an angle) without.
class ManualReports : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so each has its own harness and evidence id. The order
  // matters: the frame is registered first, the calibration needs its id, and the measurements
  // need both. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    const runtime::RuntimeFields fields = h.state().runtime_fields();
    auto stored = runtime::current_preview_evidence(fields);
    ASSERT_TRUE(stored);
    auto id = runtime::register_stored_preview_evidence(fields, *stored);
    ASSERT_TRUE(id);
    evidence_id = *id;
    calibration = json_of(h.invoke("calibrate_measurement", calibrate_body(evidence_id)));
    m1 = json_of(h.invoke("evaluate_manual_measurement", measure_body(evidence_id, "m1", calibration, kLine)));
    m2 = json_of(h.invoke("evaluate_manual_measurement", measure_body(evidence_id, "m2", calibration, kAngle)));
    // This must stay the last measurement: its entry without calibration is then the newest one
    // for the evidence id, and the refusal cases count on that.
    m3 = json_of(h.invoke("evaluate_manual_measurement", measure_body(evidence_id, "m3", "null", kAngle)));
  }

  // The results are JSON objects joined by commas and are placed in the array as given, so their
  // order is the order sent and an empty text makes an empty array. The default frame size is the
  // one used for calibrating and measuring.
  std::string body(std::string_view results, std::string_view calibration_json,
                   std::string_view frame_size = R"({"width":1280,"height":720})") const {
    return fmt::format(
        R"({{"request":{{"projectName":"Bracket","frameSource":"Synthetic camera","frameSize":{},"calibration":{},)"
        R"("results":[{}],"includePdf":false,"includeCsv":true,"includeAnnotatedImage":true}}}})",
        frame_size, calibration_json, results);
  }

  CommandHarness h;
  std::string evidence_id;
  std::string calibration;
  // The raw replies are kept as text, so a test can send them back unchanged or alter a single
  // field with replaced().
  std::string m1, m2, m3;
};


// The frozen copies in the order sent; an edited label never reaches the
// table.
TEST_F(ManualReports, AReportHoldsTheFrozenResultsInTheOrderSent) {
  const std::string edited_m1 = replaced(m1, R"("label":"Label m1")", R"("label":"Edited label")");
  const std::uint64_t before = unix_time_ms();
  // m2 is sent ahead of m1, the reverse of the order in which they were measured, so a report that
  // sorted by age or by id would be caught.
  const ReportArtifactReceipt receipt =
      receipt_of(h.invoke("export_manual_measurement_report", body(m2 + "," + edited_m1, calibration)));
  expect_recorded_report(receipt, h.folders().results / "Measurements", "measurement", before, unix_time_ms());
  ASSERT_TRUE(receipt.csv_path);
  const std::string csv = test::read_text(fs::path(*receipt.csv_path));
  EXPECT_EQ(csv.find("Edited label"), std::string::npos);
  const auto second = csv.find("Label m2");
  const auto first = csv.find("Label m1");
  // Both positions must be real before they are compared: npos is the largest value of its type,
  // so a missing "Label m1" would otherwise satisfy the comparison.
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(second, first);
}

// Null is used on both sides, in the measurement and in the report request, because the report's
// calibration has to match the one the result was frozen with.
TEST_F(ManualReports, AMeasurementWithoutCalibrationIsReportedWithoutOne) {
  const ReportArtifactReceipt receipt = receipt_of(h.invoke("export_manual_measurement_report", body(m3, "null")));
  expect_recorded_report(receipt, h.folders().results / "Measurements", "measurement", 0,
                         std::numeric_limits<std::uint64_t>::max());
}

TEST_F(ManualReports, AMeasurementExportIsRefusedByItsChecksInOrder) {
  const AppError mismatch = recoverable("measurement_report_evidence_mismatch",
                                        "The manual measurement results no longer match their frozen evidence frame.");
  // The field named body holds finished JSON. The initializers below still call the fixture's
  // body() function, since the field's name is visible only inside the struct.
  struct Case {
    std::string what;
    std::string body;
    AppError expected;
  };
  // Changing the frame source also changes the result, so that body would fail the comparison with
  // the frozen copy too; the source error shows which check comes first. The calibration is
  // searched for as 10.0, the form in the reply, although the request sent 10. In the case with m3
  // and m1, m3 does fit the entry without calibration, so one result that does not fit is enough
  // to refuse the whole export.
  const std::vector<Case> cases = {
      {"no results", body("", calibration),
       recoverable("measurement_report_empty", "Add at least one completed measurement before exporting a report.")},
      {"another frame source, before any fingerprint",
       body(replaced(m1, R"("frameSource":"Synthetic camera")", R"("frameSource":"Other")"), calibration),
       recoverable("measurement_report_source_mismatch",
                   "The report frame source does not match the frozen manual measurement evidence.")},
      {"an evidence id never frozen", body(replaced(m1, evidence_id, std::string(32, 'f')), calibration),
       recoverable("measurement_report_evidence_missing", "Recreate a manual measurement before exporting its report.")},
      {"no entry of this calibration: the newest entry of the id decides",
       body(m1, replaced(calibration, R"("realDistanceMillimeters":10.0)", R"("realDistanceMillimeters":20.0)")),
       recoverable("measurement_report_calibration_mismatch",
                   "The report calibration no longer matches the calibration used for the frozen manual measurement "
                   "evidence.")},
      // The entry without calibration is the newest of the id: it decides
      // when no entry holds every result sent.
      {"a measurement id that was never frozen", body(replaced(m3, R"("m3")", R"("m9")"), "null"), mismatch},
      {"a result frozen with another calibration", body(m3 + "," + m1, "null"), mismatch},
      {"another frame hash", body(replaced(m3, R"("frameHash":")", R"("frameHash":"0)"), "null"), mismatch},
      {"another frame size", body(m1, calibration, R"({"width":640,"height":360})"),
       recoverable("measurement_report_frame_mismatch",
                   "The measurement result frame size does not match the current frame.")},
  };
  const auto before = test::snapshot_tree(h.folders().pictures);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(h.invoke("export_manual_measurement_report", c.body), Reply(c.expected));
  }
  EXPECT_EQ(test::snapshot_tree(h.folders().pictures), before);
}

// ---- Job reports and the common tail ------------------------------------------

std::string job_body(std::string_view manual_results) {
  // Of the kinds of results that a job can report, only manual measurements are sent, and the
  // request carries neither a calibration nor a frame size.
  return fmt::format(
      R"({{"request":{{"projectName":"Bracket","frameSource":"Synthetic camera","manualMeasurementResults":[{}],)"
      R"("includePdf":true,"includeCsv":true}}}})",
      manual_results);
}

TEST_F(ManualReports, AJobReportIsWrittenAsSentAndAnEmptyOneIsRefused) {
  const std::uint64_t before = unix_time_ms();
  const ReportArtifactReceipt receipt = receipt_of(h.invoke("export_job_report", job_body(m1)));
  expect_recorded_report(receipt, h.folders().results / "JobReports", "job", before, unix_time_ms());
  // Taken after the successful export, so that report's folder belongs to the baseline and only
  // something written by the refused call would differ.
  const auto tree = test::snapshot_tree(h.folders().pictures);
  EXPECT_EQ(h.invoke("export_job_report", job_body("")),
            Reply(recoverable("job_report_empty", "Run Inspection, Manual Measurement, Auto Measurement, or Workflow "
                                                  "before exporting a Job Report.")));
  EXPECT_EQ(test::snapshot_tree(h.folders().pictures), tree);
}

// Without a Pictures folder each export answers the shell's text and
// writes nothing.
TEST_F(ManualReports, EveryExportNeedsThePicturesFolder) {
  // Without registered evidence the inspection export could be refused for that reason instead,
  // and the case would say nothing about the Pictures folder.
  register_inspection(h);
  const AppError unavailable =
      recoverable("pictures_directory_unavailable", "Unable to locate the Pictures directory: no user folders");
  h.shell().set_pictures_dir(std::unexpected(std::string("no user folders")));
  // The snapshot covers the whole root rather than the Pictures tree, so a report written to some
  // other folder below it would be noticed as well.
  const auto tree = test::snapshot_tree(h.folders().root);
  EXPECT_EQ(h.invoke("export_inspection_report", inspection_body(registered_reference(), registered_result())),
            Reply(unavailable));
  EXPECT_EQ(h.invoke("export_manual_measurement_report", body(m1, calibration)), Reply(unavailable));
  EXPECT_EQ(h.invoke("export_job_report", job_body(m1)), Reply(unavailable));
  EXPECT_EQ(test::snapshot_tree(h.folders().root), tree);
}

TEST_F(ManualReports, ADeadWriterAnswersItsAreaAndTheNextExportWorks) {
  register_inspection(h);
  // The area selects where the step failure is injected. It has to belong to the command, because
  // the expected error names that area's task.
  struct Case {
    const char* command;
    std::string body;
    TaskArea area;
    AppError expected;
  };
  // Unlike the refusals these errors are fatal, and each message is a fixed sentence for its area
  // followed by the injected text.
  const std::vector<Case> cases = {
      {"export_inspection_report", inspection_body(registered_reference(), registered_result()),
       TaskArea::InspectionReport,
       AppError::fatal("inspection_report_task_failed",
                       "Inspection report generation stopped unexpectedly: injected step failure")},
      {"export_manual_measurement_report", body(m1, calibration), TaskArea::MeasurementReport,
       AppError::fatal("measurement_report_task_failed",
                       "Measurement report generation stopped unexpectedly: injected step failure")},
      {"export_job_report", job_body(m1), TaskArea::JobReport,
       AppError::fatal("job_report_task_failed", "Job Report generation stopped unexpectedly: injected step failure")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(reply_with_dead_step(h, c.command, c.body, c.area, "injected step failure"), Reply(c.expected));
    // The same body is sent again without the failure. It succeeds only if the dead step left the
    // writer usable and the evidence still registered.
    EXPECT_FALSE(receipt_of(h.invoke(c.command, c.body)).report_id.empty());
  }
}

// A manifest that cannot be recorded answers its error and leaves the
// written report files in place.
TEST(ReportExportCommands, AManifestFailureLeavesTheReportFiles) {
  // The file system is shared between the test and the harness, which lets the test arm a fault
  // after the harness has been built around it.
  auto faults = std::make_shared<test::FaultInjectingFileSystem>();
  CommandHarnessOptions options;
  options.file_system = faults;
  CommandHarness h(options);
  register_inspection(h);
  test::Fault fault;
  // The fault is tied to the manifest's file name, so the report files, which have other names,
  // are still written.
  fault.path_pattern = std::string(historical_archive::kManifestFileName);
  // The count is large enough never to run out here: the fault must still fire for the direct call
  // at the end of the test, after the command has already met it.
  fault.times = std::numeric_limits<std::size_t>::max() / 2;
  faults->arm(fault);
  const Reply reply =
      h.invoke("export_inspection_report", inspection_body(registered_reference(), registered_result()));
  const auto* error = std::get_if<AppError>(&reply);
  ASSERT_NE(error, nullptr) << ::testing::PrintToString(reply);

  std::vector<fs::path> reports;
  for (const auto& entry : fs::directory_iterator(h.folders().results / "Inspections")) reports.push_back(entry.path());
  // The harness is new and exports once, so exactly one folder is expected. Its name is the only
  // source of the report id, because the error reply carries no receipt.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(reports[0] / "inspection_result.json"));
  EXPECT_FALSE(fs::exists(reports[0] / historical_archive::kManifestFileName));
  // The answer is the manifest's own error for that folder.
  ReportArtifactReceipt receipt;
  // The receipt is rebuilt from the folder on disk with just these fields set; the creation time
  // and the optional paths keep their defaults. That is enough here because only the resulting
  // error is compared.
  receipt.schema_version = kReportArtifactReceiptSchemaVersion;
  receipt.report_id = reports[0].filename().string();
  receipt.output_folder = display_path(reports[0]);
  receipt.result_json_path = display_path(reports[0] / "inspection_result.json");
  // Reading error() requires that the call failed, which the fault still armed for the manifest
  // brings about. Using the same folder matters if the message names a path.
  EXPECT_EQ(historical_archive::record_report_bundle(*faults, reports[0], receipt).error(), *error);
}

// The arguments stand at the top level, without the request object that the exports use. They are
// inserted unescaped, so a caller can pass a JSON escape and have the reader decode it.
std::string open_body(std::string_view kind, std::string_view id) {
  return fmt::format(R"({{"reportKind":"{}","reportId":"{}"}})", kind, id);
}

// The id is checked before the kind, the kind exactly; a well-formed id that
// was never exported is a folder that does not exist.
TEST(ReportExportCommands, OpenReportOutputShowsOnlyAnExportedReportFolder) {
  CommandHarness h;
  register_inspection(h);
  const ReportArtifactReceipt receipt =
      receipt_of(h.invoke("export_inspection_report", inspection_body(registered_reference(), registered_result())));
  EXPECT_EQ(h.invoke("open_report_output", open_body("inspection", receipt.report_id)), Reply(JsonReply{"null"}));
  // Comparing the whole list checks both the path and that the folder was shown exactly once.
  EXPECT_EQ(h.shell().opened(), std::vector<fs::path>{h.folders().results / "Inspections" / receipt.report_id});

  const AppError bad_id =
      recoverable("report_id_invalid", "The report identifier contains unsupported path characters.");
  const AppError bad_kind = recoverable("report_kind_invalid", "Report kind must be inspection, measurement, or job.");
  // The id has the right form for its kind but nothing was exported under it, so it gets past both
  // format checks and fails at the folder itself.
  const fs::path never = h.folders().results / "JobReports" / "job-1-abcdef12";
  struct Case {
    std::string kind;
    std::string id;
    AppError expected;
  };
  const std::vector<Case> cases = {
      {"Inspection", "", bad_id},
      {"inspection", "a/b", bad_id},
      {"inspection", "a.b", bad_id},
      {"inspection", "a b", bad_id},
      {"inspection", "..", bad_id},
      {"inspection", "\\u00e9t\\u00e9", bad_id},
      {"Inspection", receipt.report_id, bad_kind},
      {"inspection ", receipt.report_id, bad_kind},
      {"reports", receipt.report_id, bad_kind},
      {"job", "job-1-abcdef12",
       recoverable("output_folder_not_found", "Output folder '" + display_path(never) + "' does not exist.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.id);
    EXPECT_EQ(h.invoke("open_report_output", open_body(c.kind, c.id)), Reply(c.expected));
  }
  // Both the kind and the id are valid and the folder exists, so the missing Pictures directory is
  // the only reason left for a refusal.
  h.shell().set_pictures_dir(std::unexpected(std::string("no user folders")));
  EXPECT_EQ(h.invoke("open_report_output", open_body("inspection", receipt.report_id)),
            Reply(recoverable("pictures_directory_unavailable",
                              "Unable to locate the Pictures directory: no user folders")));
  // Still the one folder from the first call: none of the refused requests reached the shell.
  EXPECT_EQ(h.shell().opened().size(), 1u);
}

}  // namespace
}  // namespace orvanel::testing
