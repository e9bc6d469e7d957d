// The auto-measurement requests (run, repeatability, edge preview, export),
// the written-only answers (repeatability run result, edge preview result,
// export receipt) and the saturating counts the producers share.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "auto_measurement_fixtures.hpp"
#include "orvanel/records/auto_measurement.hpp"
#include "record_checks.hpp"

namespace orvanel {
namespace {

using test::expect_all_refused;
using test::expect_reads;
using test::golden;
using test::Refusal;

// A complete tool that the request tests embed both as a record and as text. Its direction and
// polarity stand in the search ROI and again in the tool, and the ROI's link repeats the tool's
// id. The tolerance gives a target of 12.5 with 0.1 either way and leaves the lower and upper
// limits empty, as they belong to the other mode.
AutoMeasurementTool width_tool() {
  AutoMeasurementTool t;
  t.id = "tool-width";
  t.name = "Width";
  t.tool_type = AutoMeasurementToolType::Width;
  t.enabled = true;
  AutoMeasurementSearchRoi roi;
  roi.id = "roi-width";
  roi.name = "Width ROI";
  roi.roi_type = AutoMeasurementSearchRoiType::EdgeDistance;
  roi.rect = {500, 300, 400, 120};
  roi.direction = AutoMeasurementDirection::Horizontal;
  roi.polarity = AutoMeasurementEdgePolarity::DarkToLight;
  roi.enabled = true;
  roi.linked_tool_id = "tool-width";
  t.search_roi = roi;
  t.edge_settings = {0, true, 200, 0.25, 8};
  t.direction = AutoMeasurementDirection::Horizontal;
  t.polarity = AutoMeasurementEdgePolarity::DarkToLight;
  t.evaluation_mode = AutoMeasurementEvaluationMode::ToleranceCheck;
  t.tolerance = AutoMeasurementTolerance{true, AutoMeasurementToleranceMode::TargetPlusMinus, 12.5, 0.1, 0.1, {}, {},
                                         "mm"};
  return t;
}

// The scale follows from the other figures: 5 mm over the 100 pixels between the points is 0.05 mm
// per pixel.
CalibrationInfo calibration() { return {{0, 0}, {100, 0}, 0.05, 5.0, 100.0, {1280, 720}, 1766040000000}; }

// The same record as calibration(), so the two must be changed together. The first point is
// written as an object, the second as an array, which makes each use check both forms. The whole
// number 5 must also read as the double 5.0.
constexpr const char* kCalibration =
    R"({"point1":{"x":0,"y":0},"point2":[100,0],"millimetersPerPixel":0.05,"realDistanceMillimeters":5,)"
    R"("pixelDistance":100,"frameSize":[1280,720],"createdAtMs":1766040000000})";

// The text comes from the writer, so the tests that embed it also depend on a written tool reading
// back unchanged.
std::string tool_text() { return json::write_compact(width_tool()); }

// ---------------------------------------------------------------------------
// Run request

TEST(AutoMeasurementRunRequestReading, ObjectAndArrayForms) {
  const std::string tool = tool_text();
  AutoMeasurementRunRequest with{"run-1", 1766050000000, {width_tool()}, calibration()};
  AutoMeasurementRunRequest without{"auto-1766050000000", 5, {}, std::nullopt};
  struct Case {
    const char* label;
    std::string input;
    // A reference, so the cases share the two requests above without copying them. Those must
    // outlive the table.
    const AutoMeasurementRunRequest& expected;
  };
  // Objects are read by name: the first case reverses the keys and adds an unknown one, which is
  // ignored. An absent calibration and a null one both read as empty. Arrays are read by position,
  // so there the null has to be written out; the refusals below show that three elements are too
  // few.
  const Case cases[] = {
      {"object", R"({"calibration":)" + std::string(kCalibration) + R"(,"tools":[)" + tool +
                     R"(],"createdAtMs":1766050000000,"runId":"run-1","extra":true})",
       with},
      {"array", R"(["run-1",1766050000000,[)" + tool + "]," + kCalibration + "]", with},
      {"calibration missing", R"({"runId":"auto-1766050000000","createdAtMs":5,"tools":[]})", without},
      {"calibration null", R"({"runId":"auto-1766050000000","createdAtMs":5,"tools":[],"calibration":null})",
       without},
      {"array with null calibration", R"(["auto-1766050000000",5,[],null])", without},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_reads(c.input, c.expected);
  }
}

TEST(AutoMeasurementRunRequestReading, Refusals) {
  const std::string tool = tool_text();
  std::string bad_tool = tool;
  // The 18 is the length of the text searched for, quotes and colon included, and must change with
  // it. The search relies on the compact form having no space after the colon; were the text not
  // found, replace would throw. Only the capital W differs, which shows that variant names are
  // matched by exact case.
  bad_tool.replace(bad_tool.find(R"("toolType":"width")"), 18, R"("toolType":"Width")");
  const std::string bad_tool_request = R"({"runId":"r","createdAtMs":1,"tools":[)" + bad_tool + "]}";
  // The messages are compared as text, so they fix which problem is reported first and how it is
  // worded. An empty object names the first required field, and a fault inside a nested record is
  // reported in that record's own terms, as with the tool that has one element instead of 12.
  const Refusal cases[] = {
      {"empty object", "{}", "missing field `runId`"},
      {"without tools", R"({"runId":"r","createdAtMs":1})", "missing field `tools`"},
      {"array of 3", R"(["r",1,[]])", "invalid length 3, expected struct AutoMeasurementRunRequest with 4 elements"},
      {"array of 5", R"(["r",1,[],null,null])", "invalid length 5, expected fewer elements in array"},
      {"negative time", R"(["r",-1,[],null])", "invalid value: integer `-1`, expected u64"},
      {"time with a fraction", R"(["r",1.5,[],null])", "invalid type: floating point `1.5`, expected u64"},
      {"run id a number", R"([1,1,[],null])", "invalid type: integer `1`, expected a string"},
      {"tools an object", R"(["r",1,{},null])", "invalid type: map, expected a sequence"},
      {"calibration a string", R"(["r",1,[],"none"])",
       R"(invalid type: string "none", expected struct CalibrationInfo)"},
      {"calibration too short", R"(["r",1,[],[[0,0]]])", "invalid length 1, expected struct CalibrationInfo with 7 elements"},
      {"a tool refused by its enumeration", bad_tool_request.c_str(),
       "unknown variant `Width`, expected one of `edge-distance`, `width`, `height`, `gap`, `circle-diameter`, "
       "`edge-angle`, `rectangle-width-height`"},
      {"a tool too short", R"(["r",1,[["t"]],null])",
       "invalid length 1, expected struct AutoMeasurementTool with 12 elements"},
      {"not a record", R"("run")", R"(invalid type: string "run", expected struct AutoMeasurementRunRequest)"},
  };
  expect_all_refused<AutoMeasurementRunRequest>(cases);
}

// ---------------------------------------------------------------------------
// Repeatability request and run result

TEST(AutoMeasurementRepeatabilityRequestReading, FormsAndRefusals) {
  const std::string tool = tool_text();
  // The count of 11 lies above the command's range on purpose, as the 1 further down lies below
  // it: both must pass the reader.
  AutoMeasurementRepeatabilityRequest request{"rep-1", 1766049990000, width_tool(), std::nullopt, 11};
  expect_reads(R"({"runsRequested":11,"tool":)" + tool + R"(,"createdAtMs":1766049990000,"runId":"rep-1"})", request);
  expect_reads(R"(["rep-1",1766049990000,)" + tool + ",null,11]", request);
  request.calibration = calibration();
  request.runs_requested = 1;  // the reader takes any u32; the command checks 2 to 10
  expect_reads(R"(["rep-1",1766049990000,)" + tool + "," + kCalibration + ",1]", request);

  // The joined texts are named variables because c_str() points into them. A temporary string
  // would be gone before expect_all_refused reads the table.
  const std::string array_four = R"(["rep-1",1,)" + tool + ",null]";
  const std::string array_six = R"(["rep-1",1,)" + tool + ",null,2,2]";
  const std::string runs_negative = R"(["rep-1",1,)" + tool + ",null,-1]";
  const std::string runs_fraction = R"(["rep-1",1,)" + tool + ",null,2.5]";
  const std::string runs_float = R"(["rep-1",1,)" + tool + ",null,2.0]";
  const std::string runs_big = R"(["rep-1",1,)" + tool + ",null,4294967296]";
  const std::string no_runs = R"({"runId":"rep-1","createdAtMs":1,"tool":)" + tool + "}";
  const std::string calibration_number = R"(["rep-1",1,)" + tool + ",0,2]";
  // The count is checked by type before value: 2.0 is refused as a floating point number although
  // it is whole, while -1 and 4294967296 are integers outside the range. The latter is one more
  // than the largest u32, 4294967295.
  const Refusal cases[] = {
      {"array of 4", array_four.c_str(),
       "invalid length 4, expected struct AutoMeasurementRepeatabilityRequest with 5 elements"},
      {"array of 6", array_six.c_str(), "invalid length 6, expected fewer elements in array"},
      {"runs negative", runs_negative.c_str(), "invalid value: integer `-1`, expected u32"},
      {"runs 2.5", runs_fraction.c_str(), "invalid type: floating point `2.5`, expected u32"},
      {"runs 2.0", runs_float.c_str(), "invalid type: floating point `2.0`, expected u32"},
      {"runs above u32", runs_big.c_str(), "invalid value: integer `4294967296`, expected u32"},
      {"without runsRequested", no_runs.c_str(), "missing field `runsRequested`"},
      {"without tool", R"({"runId":"rep-1","createdAtMs":1,"runsRequested":2})", "missing field `tool`"},
      {"tool a string", R"(["rep-1",1,"tool",null,2])", R"(invalid type: string "tool", expected struct AutoMeasurementTool)"},
      {"calibration a number", calibration_number.c_str(), "invalid type: integer `0`, expected struct CalibrationInfo"},
      {"null", "null", "invalid type: null, expected struct AutoMeasurementRepeatabilityRequest"},
  };
  expect_all_refused<AutoMeasurementRepeatabilityRequest>(cases);
}

TEST(AutoMeasurementRepeatabilityRunResultForms, WritesTheGoldenText) {
  const auto latest = fixtures::height_with_repeatability();
  // The summary is taken out of the latest result, so the same figures appear twice in the written
  // text. The dereference needs a fixture that fills repeatability, which among the fixtures only
  // the height one does.
  const AutoMeasurementRepeatabilityRunResult result{"rep-0001", 1766049990000, {1280, 720}, *latest.diagnostics.repeatability,
                                                     latest};
  EXPECT_EQ(json::write_compact(result), golden("auto_measurement/repeatability_run_result.compact.json"));
  EXPECT_EQ(result.summary, fixtures::height_summary());
}

// ---------------------------------------------------------------------------
// Edge preview

TEST(AutoMeasurementEdgePreviewRequestReading, FormsAndRefusals) {
  const std::string tool = tool_text();
  const AutoMeasurementEdgePreviewRequest request{width_tool()};
  expect_reads(R"({"note":"x","tool":)" + tool + "}", request);
  // A record with one field still takes the array form, so the tool has to be wrapped in brackets.
  expect_reads("[" + tool + "]", request);
  const std::string two = "[" + tool + "," + tool + "]";
  // The last case has a well-formed request around an incomplete tool, and the message names the
  // tool's missing field, not the request's.
  const Refusal cases[] = {
      {"empty array", "[]", "invalid length 0, expected struct AutoMeasurementEdgePreviewRequest with 1 element"},
      {"two tools", two.c_str(), "invalid length 2, expected fewer elements in array"},
      {"without tool", R"({"toolId":"t"})", "missing field `tool`"},
      {"a string", R"("tool")", R"(invalid type: string "tool", expected struct AutoMeasurementEdgePreviewRequest)"},
      {"a malformed tool", R"([{"id":"t"}])", "missing field `name`"},
  };
  expect_all_refused<AutoMeasurementEdgePreviewRequest>(cases);
}

TEST(AutoMeasurementEdgePreviewResultForms, PairSearchAndRefusedPreview) {
  using fixtures::point;
  AutoMeasurementEdgePreviewResult pair;
  pair.tool_id = "tool-width";
  pair.search_roi_id = "roi-width";
  pair.roi_name = "Width ROI";
  pair.tool_type = AutoMeasurementToolType::Width;
  pair.direction = AutoMeasurementDirection::Horizontal;
  pair.polarity = AutoMeasurementEdgePolarity::DarkToLight;
  pair.threshold = 30;
  pair.edge_points_a = {point(515.0, 310.0, 62.5), point(515.5, 410.0, 58.0)};
  pair.edge_points_b = {point(765.5, 310.0, 60.25), point(766.0, 410.0, 57.75)};
  // The joined list holds the first edge's points and then the second's, 2 + 2 = 4. The order
  // shows in the stored text, so the second list must be appended and not put in front.
  pair.edge_points = pair.edge_points_a;
  pair.edge_points.insert(pair.edge_points.end(), pair.edge_points_b.begin(), pair.edge_points_b.end());
  pair.edge_point_count = saturating_u32(pair.edge_points.size());
  pair.uses_pair_preview = true;
  // These lines run through the outermost points of each edge, from y 310 to 410. Half a pixel
  // over 100 rows gives 89.71352 degrees, unlike the 89.76 of the width fixture, whose lines span
  // 120 rows.
  pair.first_edge = AutoMeasurementCandidateLine{515.0, 310.0, 515.5, 410.0, 89.71352, 0.94};
  pair.second_edge = AutoMeasurementCandidateLine{765.5, 310.0, 766.0, 410.0, 89.71352, 0.93};
  pair.edge_point_count_a = 2;
  pair.edge_point_count_b = 2;
  pair.edge_quality = AutoMeasurementQualityLevel::Good;
  pair.status = AutoMeasurementResultStatus::Measured;
  pair.message = "Pair found. Left: 2 pts | Right: 2 pts.";
  EXPECT_EQ(json::write_compact(pair), golden("auto_measurement/edge_preview_pair.compact.json"));

  // A preview that could not start. The ROI id, the edges, the point lists and the counts are left
  // unassigned on purpose, so the stored text shows how their defaults are written.
  AutoMeasurementEdgePreviewResult refused;
  refused.tool_id = "tool-hole";
  refused.roi_name = "Search ROI";
  refused.tool_type = AutoMeasurementToolType::CircleDiameter;
  refused.direction = AutoMeasurementDirection::Any;
  refused.polarity = AutoMeasurementEdgePolarity::Any;
  refused.threshold = 255;
  refused.edge_quality = AutoMeasurementQualityLevel::Invalid;
  refused.status = AutoMeasurementResultStatus::Warning;
  refused.message = "Search ROI is missing.";
  EXPECT_EQ(json::write_compact(refused), golden("auto_measurement/edge_preview_refused.compact.json"));
}

// ---------------------------------------------------------------------------
// Export request, format and receipt

TEST(AutoMeasurementExportRequestForms, PrettyFileTextAndReading) {
  AutoMeasurementExportRequest request{"Bracket line 3", "Synthetic camera", fixtures::golden_batch()};
  request.result.run_id = "  run-20261218-0001 ";  // written verbatim, untrimmed
  const std::string file = golden("auto_measurement/export_request.pretty.json");
  // This stops the test when the text is empty, since front() and back() on an empty string are
  // undefined. The two checks after it require that no blank or line break surrounds the object.
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.front(), '{');
  EXPECT_EQ(file.back(), '}');
  EXPECT_EQ(json::write_pretty(request), file);
  expect_reads(file, request);

  // Taken after the run id was changed, so the blanks around it pass through the compact form too
  // and must survive reading.
  const std::string result = json::write_compact(request.result);
  expect_reads(R"(["Bracket line 3","Synthetic camera",)" + result + "]", request);
  // Empty names are valid values and not treated as missing fields.
  AutoMeasurementExportRequest empty_names{"", "", request.result};
  expect_reads(R"({"result":)" + result + R"(,"frameSource":"","recipeName":""})", empty_names);

  // The array is one element short, but its second element is a map where a string is due. The
  // elements are read in turn, so the wrong type is reported before the length; with two proper
  // strings the length is what fails.
  const std::string two = R"(["Bracket line 3",)" + result + "]";
  const std::string bad_result = R"({"recipeName":"r","frameSource":"f","result":{"runId":"x"}})";
  const Refusal cases[] = {
      {"empty object", "{}", "missing field `recipeName`"},
      {"a result where the frame source stands", two.c_str(), "invalid type: map, expected a string"},
      {"array of 2 names", R"(["r","f"])", "invalid length 2, expected struct AutoMeasurementExportRequest with 3 elements"},
      {"recipe name a number", R"({"recipeName":3})", "invalid type: integer `3`, expected a string"},
      {"a malformed result", bad_result.c_str(), "missing field `createdAtMs`"},
      {"a number", "3", "invalid type: integer `3`, expected struct AutoMeasurementExportRequest"},
  };
  expect_all_refused<AutoMeasurementExportRequest>(cases);
}

TEST(AutoMeasurementExportFormatReading, StringOrOneKeyObject) {
  // A variant can be given as a bare string or as an object whose single key is the name and whose
  // value is null. The two forms are tried on different variants.
  expect_reads(R"("json")", AutoMeasurementExportFormat::Json);
  expect_reads(R"({"csv":null})", AutoMeasurementExportFormat::Csv);
}

TEST(AutoMeasurementExportReceiptForms, CompactAnswer) {
  const AutoMeasurementExportReceipt receipt{
      AutoMeasurementExportFormat::Csv,
      "/home/operator/Pictures/ORVANEL Studio/AutoMeasurements/run-20261218-0001/auto_measurement_result.csv",
      "auto_measurement_result.csv", "run-20261218-0001", std::numeric_limits<std::uint64_t>::max()};
  // The largest 64-bit number must be written with all its digits, 18446744073709551615. Passing
  // it through a double would round it to the next power of two.
  EXPECT_EQ(json::write_compact(receipt), golden("auto_measurement/export_receipt.compact.json"));
}

// ---------------------------------------------------------------------------
// Saturating counts

TEST(SaturatingCounts, HoldAtTheLargestValue) {
  constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
  struct Count {
    std::size_t n;
    std::uint32_t want;
  };
  // The case one above the limit is the telling one: a plain cast would turn 4294967296 into 0.
  // The largest size_t would pass even with a cast, since its low 32 bits are all ones. The sum
  // needs a size_t wider than 32 bits.
  const Count counts[] = {
      {0, 0},
      {std::size_t{kMax32} - 1, kMax32 - 1},
      {std::size_t{kMax32}, kMax32},
      {std::size_t{kMax32} + 1, kMax32},
      {std::numeric_limits<std::size_t>::max(), kMax32},
  };
  for (const auto& c : counts) EXPECT_EQ(saturating_u32(c.n), c.want) << c.n;

  // The first sum reaches the limit exactly, without being cut; the second would wrap to 0 in
  // plain arithmetic. In the 64-bit cases, adding 2 to one below the limit would wrap to 0, and
  // doubling the limit would give one less than it, a result that looks plausible and is easily
  // missed.
  EXPECT_EQ(saturating_add_u32(kMax32 - 1, 1), kMax32);
  EXPECT_EQ(saturating_add_u32(kMax32, 1), kMax32);
  EXPECT_EQ(saturating_add_u32(2, 3), 5u);
  EXPECT_EQ(saturating_add_u64(kMax64 - 1, 1), kMax64);
  EXPECT_EQ(saturating_add_u64(kMax64 - 1, 2), kMax64);
  EXPECT_EQ(saturating_add_u64(kMax64, kMax64), kMax64);
  EXPECT_EQ(saturating_add_u64(40, 2), 42u);
}

}  // namespace
}  // namespace orvanel
