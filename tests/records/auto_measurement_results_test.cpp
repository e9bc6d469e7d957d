// Batch and tool results with their values, tolerance results, fit quality
// and geometry: exact forms, round trips on every read path, refusals,
// defaults and left-out keys, non-finite figures and equality.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "orvanel/records/auto_measurement.hpp"
#include "auto_measurement_fixtures.hpp"
#include "record_checks.hpp"

namespace orvanel {
namespace {

using test::expect_all_refused;
using test::expect_reads;
using test::golden;
using test::Refusal;
using fixtures::golden_batch;
using fixtures::point;
using fixtures::width_ok;
using Level = AutoMeasurementQualityLevel;
using Status = AutoMeasurementResultStatus;

// ---------------------------------------------------------------------------

TEST(AutoMeasurementBatchResultForms, WritesTheGoldenTexts) {
  // The batch is built in code and compared with stored text character for character, so a change
  // in key order, spacing or number spelling fails here even when the data still reads back equal.
  const auto batch = golden_batch();
  EXPECT_EQ(json::write_compact(batch), golden("auto_measurement/batch_result.compact.json"));
  EXPECT_EQ(json::write_pretty(batch), golden("auto_measurement/batch_result.pretty.json"));
}

// Both stored texts must give the same record as the one built in code, so layout carries no
// meaning on reading. Together with the writing test above, this pins the two directions
// separately: a mistake shared by writer and reader would still disagree with the stored text.
TEST(AutoMeasurementBatchResultForms, ReadsBackEqualOnEveryPath) {
  const auto batch = golden_batch();
  expect_reads(golden("auto_measurement/batch_result.compact.json"), batch);
  expect_reads(golden("auto_measurement/batch_result.pretty.json"), batch);
}

TEST(AutoMeasurementBatchResultForms, ToolResultsTravelAloneInBothForms) {
  // A tool result is also written alone (a CSV cell) and read back.
  for (const auto& r : golden_batch().results) {
    // Names the tool in a failure message, since the same two checks run for each entry of the
    // list.
    SCOPED_TRACE(r.tool_id);
    expect_reads(json::write_compact(r), r);
    expect_reads(json::write_pretty(r), r);
  }
}

// Every record can also be read from an array whose elements stand in the order in which the keys
// are written. The two forms may be mixed at different levels: here the batch and its frame size
// are arrays while the tool results inside stay objects.
TEST(AutoMeasurementBatchResultForms, ArrayFormsReadLikeObjects) {
  const auto batch = golden_batch();
  const std::string results = json::write_compact(batch.results);
  // After the frame size come six counts in key order: 6 tools, 4 measured, then 1 each for ok,
  // ng, warning and error. The list of results is the tenth and last element. These literals have
  // to follow the fixture if it changes.
  expect_reads(R"(["run-20261218-0001",1766050000000,[1280,720],6,4,1,1,1,1,)" + results + "]", batch);
  // The literal below spells out this entry, so the gap tool must stay second in the fixture's
  // list.
  const auto& gap = batch.results[1];
  // The quality and diagnostics are spliced in as written objects, which keeps the literal short.
  // The empty list is the values and the one-element array is the geometry without data, which
  // still needs its tag.
  expect_reads(R"(["tool-gap","Gap","gap","measure-only","warning",)" + json::write_compact(gap.quality) +
                   R"(,"Only one edge was found. Adjust the Search ROI or lighting.",[],["none"],)" +
                   json::write_compact(gap.diagnostics) + "]",
               gap);
}

TEST(AutoMeasurementBatchResultForms, EmptyRunAndUnknownKeys) {
  // Only the run id and frame size are set. The time, the counts and the list keep their defaults,
  // and the expected text shows them written as 0 and [] and not left out.
  AutoMeasurementBatchResult empty;
  empty.run_id = "r";
  empty.frame_size = {640, 480};
  const std::string text =
      R"({"runId":"r","createdAtMs":0,"frameSize":{"width":640,"height":480},"toolCount":0,"measuredCount":0,)"
      R"("okCount":0,"ngCount":0,"warningCount":0,"errorCount":0,"results":[]})";
  EXPECT_EQ(json::write_compact(empty), text);
  // Unknown keys are skipped wherever they stand: one comes before the first known key with a
  // nested value that must be passed over whole, and one comes last with null. The frame size is
  // an array here inside an object.
  expect_reads(
      R"({"extra":{"a":[1,2]},"runId":"r","createdAtMs":0,"frameSize":[640,480],"toolCount":0,"measuredCount":0,)"
      R"("okCount":0,"ngCount":0,"warningCount":0,"errorCount":0,"results":[],"note":null})",
      empty);
  // Pretty text indents by two spaces, keeps an empty list as [] on one line and ends without a
  // newline.
  EXPECT_EQ(json::write_pretty(empty),
            "{\n  \"runId\": \"r\",\n  \"createdAtMs\": 0,\n  \"frameSize\": {\n    \"width\": 640,\n"
            "    \"height\": 480\n  },\n  \"toolCount\": 0,\n  \"measuredCount\": 0,\n  \"okCount\": 0,\n"
            "  \"ngCount\": 0,\n  \"warningCount\": 0,\n  \"errorCount\": 0,\n  \"results\": []\n}");
}

// Every key of an empty batch except errorCount and results, without the outer braces. Each
// refusal case adds its own ending, so the part before it is valid and the fault lies in what the
// case appends.
constexpr const char* kEmptyBatchHead =
    R"("runId":"r","createdAtMs":1,"frameSize":{"width":2,"height":3},"toolCount":0,"measuredCount":0,)"
    R"("okCount":0,"ngCount":0,"warningCount":0)";

// Each input carries one fault that decides the message. The built inputs are named locals, so the
// characters taken with c_str() still exist when the cases are read at the end.
TEST(AutoMeasurementBatchResultRefusals, EveryReadPath) {
  const std::string head = kEmptyBatchHead;
  // okCount is already in the head, and all required keys are present, so the repeated key is the
  // only thing wrong.
  const std::string dup = "{" + head + R"(,"errorCount":0,"results":[],"okCount":1})";
  // 4294967296 is 2^32, one more than a u32 can hold. It must be refused, because a plain
  // narrowing would turn it into a count of 0.
  const std::string big = "{" + head + R"(,"errorCount":4294967296,"results":[]})";
  const std::string neg = "{" + head + R"(,"errorCount":-1,"results":[]})";
  // The value is whole, but a count must be written as an integer: a fraction part makes it
  // floating point and it is refused.
  const std::string flt = "{" + head + R"(,"errorCount":2.0,"results":[]})";
  // An exponent makes the number floating point too. The message shows 1000.0 and not 1e3, so it
  // is built from the parsed value and not from the input text.
  const std::string exp = "{" + head + R"(,"errorCount":1e3,"results":[]})";
  const std::string no_results = "{" + head + R"(,"errorCount":0})";
  // The entry has its first key and nothing else, so the refusal names the second one, toolName.
  // The fault inside the list refuses the whole batch.
  const std::string bad_result = "{" + head + R"(,"errorCount":0,"results":[{"toolId":"t"}]})";
  const std::string results_null = "{" + head + R"(,"errorCount":0,"results":null})";
  // Missing keys are reported in written order, so an empty object names runId and one with only
  // runId names createdAtMs. A present value of the wrong type comes first: with runId 5 the type
  // is reported although nine other keys are missing. Arrays must have exactly ten elements, and
  // the message for a short one gives the number found.
  const Refusal cases[] = {
      {"empty object", "{}", "missing field `runId`"},
      {"only runId", R"({"runId":"r"})", "missing field `createdAtMs`"},
      {"missing results", no_results.c_str(), "missing field `results`"},
      {"wrong present value before a missing key", R"({"runId":5})",
       "invalid type: integer `5`, expected a string"},
      {"duplicate count", dup.c_str(), "", "duplicate field `okCount`"},
      {"count above u32", big.c_str(), "invalid value: integer `4294967296`, expected u32"},
      {"negative count", neg.c_str(), "invalid value: integer `-1`, expected u32"},
      {"count with a fraction", flt.c_str(), "invalid type: floating point `2.0`, expected u32"},
      {"count with an exponent", exp.c_str(), "invalid type: floating point `1000.0`, expected u32"},
      {"results null", results_null.c_str(), "invalid type: null, expected a sequence"},
      {"an entry of results refused", bad_result.c_str(), "missing field `toolName`"},
      {"not a record", R"("run")", R"(invalid type: string "run", expected struct AutoMeasurementBatchResult)"},
      {"null", "null", "invalid type: null, expected struct AutoMeasurementBatchResult"},
      {"array of 9", R"(["r",1,[2,3],0,0,0,0,0,0])",
       "invalid length 9, expected struct AutoMeasurementBatchResult with 10 elements"},
      {"empty array", "[]", "invalid length 0, expected struct AutoMeasurementBatchResult with 10 elements"},
      {"array of 11", R"(["r",1,[2,3],0,0,0,0,0,0,[],7])", "invalid length 11, expected fewer elements in array",
       "trailing characters"},
      {"frame size too short", R"(["r",1,[2],0,0,0,0,0,0,[]])",
       "invalid length 1, expected struct Size with 2 elements"},
  };
  expect_all_refused<AutoMeasurementBatchResult>(cases);
}

TEST(AutoMeasurementToolResultRefusals, EveryReadPath) {
  // Only the quality and diagnostics are taken from this valid result. They are long and not under
  // test, so the cases below borrow them as text.
  const auto ok = width_ok();
  const std::string quality = json::write_compact(ok.quality);
  const std::string diagnostics = json::write_compact(ok.diagnostics);
  // Builds an object around two variable pieces: head supplies the type, mode and status, tail the
  // values and geometry. Everything else is valid, so a refusal comes from one of the pieces. The
  // pieces carry no leading or trailing comma, because the lambda adds those.
  auto tool = [&](std::string_view head, std::string_view tail) {
    return std::string(R"({"toolId":"t","toolName":"n",)") + std::string(head) + R"(,"quality":)" + quality +
           R"(,"message":"m",)" + std::string(tail) + R"(,"diagnostics":)" + diagnostics + "}";
  };
  // Enumeration names are matched with their case, so the capital W is enough to be refused.
  const std::string bad_type = tool(R"("toolType":"Width","evaluationMode":"measure-only","status":"ok")",
                                    R"("values":[],"geometry":{"type":"none"})");
  // The accepted spelling uses a hyphen, and the underscore form is not taken as another name for
  // it.
  const std::string bad_status = tool(R"("toolType":"width","evaluationMode":"measure-only","status":"not_run")",
                                      R"("values":[],"geometry":{"type":"none"})");
  const std::string status_number = tool(R"("toolType":"width","evaluationMode":"measure-only","status":3)",
                                         R"("values":[],"geometry":{"type":"none"})");
  // The unknown key takes the place of the geometry. It is skipped and does not count as the
  // missing key. A geometry without data has to be written with the tag none and may not be left
  // out.
  const std::string no_geometry =
      tool(R"("toolType":"width","evaluationMode":"measure-only","status":"ok")", R"("values":[],"x":1)");
  // Both millimeters and tolerance are absent from this value. Only tolerance is reported, because
  // absent millimetres are allowed.
  const std::string bad_value = tool(R"("toolType":"width","evaluationMode":"measure-only","status":"ok")",
                                     R"("values":[{"label":"Width","pixels":1,"value":1,"unit":"px"}],)"
                                     R"("geometry":{"type":"none"})");
  // All elements but the last, the diagnostics. Each one is valid, so the reader gets as far as
  // the length check.
  const std::string nine = R"(["t","n","width","measure-only","ok",)" + quality + R"(,"m",[],{"type":"none"}])";
  // Elements are checked as they are reached, ahead of the length: the array with an empty quality
  // has only nine elements, yet the refusal is for the missing level inside the sixth. Objects
  // behave alike, as a wrong message is reported before the absent toolType.
  const Refusal cases[] = {
      {"empty object", "{}", "missing field `toolId`"},
      {"message not a string", R"({"toolId":"t","toolName":"n","message":false})",
       "invalid type: boolean `false`, expected a string"},
      {"tool type refused by its enumeration", bad_type.c_str(),
       "unknown variant `Width`, expected one of `edge-distance`, `width`, `height`, `gap`, `circle-diameter`, "
       "`edge-angle`, `rectangle-width-height`"},
      {"status string", bad_status.c_str(),
       "unknown variant `not_run`, expected one of `not-run`, `not-supported`, `measured`, `ok`, `ng`, `warning`, "
       "`error`, `not-evaluated`"},
      {"status of the wrong type", status_number.c_str(), "invalid type: integer `3`, expected string or map",
       "expected value"},
      {"geometry missing", no_geometry.c_str(), "missing field `geometry`"},
      {"a value without tolerance", bad_value.c_str(), "missing field `tolerance`"},
      {"array with an empty quality", R"(["t","n","width","measure-only","ok",{},"m",[],{"type":"none"}])",
       "missing field `level`"},
      {"array of 9", nine.c_str(), "invalid length 9, expected struct AutoMeasurementToolResult with 10 elements"},
      {"array of 4", R"(["t","n","width","measure-only"])",
       "invalid length 4, expected struct AutoMeasurementToolResult with 10 elements"},
      {"a number", "7", "invalid type: integer `7`, expected struct AutoMeasurementToolResult"},
  };
  expect_all_refused<AutoMeasurementToolResult>(cases);
}

// ---------------------------------------------------------------------------
// Values and tolerance results

TEST(AutoMeasurementToleranceNotConfigured, WithAndWithoutASetting) {
  // Without a setting there is no mode to take over, so it stays absent and the unit falls back to
  // mm.
  const auto none = AutoMeasurementToleranceResult::not_configured(nullptr);
  EXPECT_EQ(json::write_compact(none),
            R"({"configured":false,"status":"not-evaluated","mode":null,"lowerLimit":null,"upperLimit":null,)"
            R"("unit":"mm","message":"Tolerance is not configured."})");

  // Only mode and unit are taken: not `enabled`, not the limits.
  AutoMeasurementTolerance px{true, AutoMeasurementToleranceMode::MinMax, 5.0, 1.0, 1.0, 2.0, 9.0, "px"};
  // The setting is enabled and has limits, yet the result still says configured false and has null
  // limits. The function does not judge the setting; the caller decides that the tolerance does
  // not count and asks for this result.
  const auto with = AutoMeasurementToleranceResult::not_configured(&px);
  EXPECT_EQ(json::write_compact(with),
            R"({"configured":false,"status":"not-evaluated","mode":"min-max","lowerLimit":null,"upperLimit":null,)"
            R"("unit":"px","message":"Tolerance is not configured."})");
  // Changes the setting after the first result was made. The new unit is taken as spelled, in
  // capitals, and a disabled setting still passes on its mode. The earlier result must keep its
  // own unit.
  px.unit = "PX";
  px.enabled = false;
  px.mode = AutoMeasurementToleranceMode::TargetPlusMinus;
  const auto changed = AutoMeasurementToleranceResult::not_configured(&px);
  EXPECT_EQ(changed.mode, AutoMeasurementToleranceMode::TargetPlusMinus);
  EXPECT_EQ(changed.unit, "PX");
  EXPECT_EQ(with.unit, "px");  // a copy, not a view of the setting
}

TEST(AutoMeasurementValueForms, MillimetresAbsentOrPresent) {
  // With pixels as the unit, value repeats the pixel figure and the millimetres are absent. They
  // are written as null and keep their key, unlike the edge pair of the quality further down.
  const AutoMeasurementValue px{"Gap", 12.0, std::nullopt, 12.0, "px",
                                AutoMeasurementToleranceResult::not_configured(nullptr)};
  const std::string tol = json::write_compact(px.tolerance);
  EXPECT_EQ(json::write_compact(px),
            R"({"label":"Gap","pixels":12.0,"millimeters":null,"value":12.0,"unit":"px","tolerance":)" + tol + "}");
  // An object may leave out the millimetres key altogether, and integers are accepted for floating
  // point figures, so 12 equals 12.0.
  expect_reads(R"({"label":"Gap","pixels":12,"value":12,"unit":"px","tolerance":)" + tol + "}", px);
  // An array has no keys to tell the elements apart, so the absent millimetres must hold their
  // place with null.
  expect_reads(R"(["Gap",12,null,12.0,"px",)" + tol + "]", px);
  // The tolerance may be an array as well: the configured flag, status, mode, the two limits, unit
  // and message, with null for the absent three.
  expect_reads(R"(["Gap",12,null,12.0,"px",[false,"not-evaluated",null,null,null,"mm",)"
               R"("Tolerance is not configured."]])",
               px);
}

TEST(AutoMeasurementValueRefusals, EveryReadPath) {
  // In an array, leaving out the millimetres shifts what follows: in ["W",1,1,"px",{}] the second
  // 1 is read as millimetres and "px" lands on the value, hence the complaint about f64 and not
  // about the length. In an object, the mode and limits of a tolerance may be absent without
  // complaint, so the one without a message is refused for the message alone.
  const Refusal cases[] = {
      {"value without tolerance", R"({"label":"W","pixels":1,"value":1,"unit":"px"})", "missing field `tolerance`"},
      {"empty value", "{}", "missing field `label`"},
      {"value array of 5", R"(["W",1,null,1,"px"])",
       "invalid length 5, expected struct AutoMeasurementValue with 6 elements"},
      {"value array of 5 missing millimetres", R"(["W",1,1,"px",{}])",
       R"(invalid type: string "px", expected f64)"},
      {"pixels null", R"({"label":"W","pixels":null})", "invalid type: null, expected f64"},
      {"value a string", R"("W")", R"(invalid type: string "W", expected struct AutoMeasurementValue)"},
      {"tolerance too short", R"(["W",1,null,1,"px",[true,"ok",null,null,null,"mm"]])",
       "invalid length 6, expected struct AutoMeasurementToleranceResult with 7 elements"},
      {"tolerance not a record", R"(["W",1,null,1,"px",true])",
       "invalid type: boolean `true`, expected struct AutoMeasurementToleranceResult"},
      {"tolerance mode unknown", R"(["W",1,null,1,"px",[true,"ok","plus-minus",null,null,"mm","m"]])",
       "unknown variant `plus-minus`, expected `target-plus-minus` or `min-max`"},
      {"tolerance without message", R"(["W",1,null,1,"px",{"configured":true,"status":"ok","unit":"mm"}])",
       "missing field `message`"},
  };
  expect_all_refused<AutoMeasurementValue>(cases);
}

// ---------------------------------------------------------------------------
// Fit quality: the edge-pair part is the one key of the quality left out

constexpr const char* kQualityHead =
    R"("level":"good","score":0.5,"message":"m","pointCount":4,"supportRatio":1.0,"residualPixels":null,)"
    R"("coverage":null)";
// One edge is found and the other is not, so a swap of the A and B keys would show. The B point
// count is 4294967295, the largest a u32 holds, and has to pass unchanged; one more is refused
// below.
constexpr const char* kEdgePair =
    R"({"edgeAPresent":false,"edgeBPresent":true,"edgeAScore":0.0,"edgeBScore":0.8,"edgeAPointCount":0,)"
    R"("edgeBPointCount":4294967295,"edgeAOutlierRatio":1.0,"edgeBOutlierRatio":0.25})";

// The three empty braces at the end leave the residual, the coverage and the edge pair absent. The
// non-finite test also compares against this record.
AutoMeasurementQuality quality_without_pair() { return {Level::Good, 0.5, "m", 4, 1.0, {}, {}, {}}; }

// Absent optional parts are written in two ways within one record: the residual and coverage as
// null, the edge pair by dropping its key. Reading accepts both a missing key and null for the
// edge pair.
TEST(AutoMeasurementQualityForms, EdgePairLeftOutOnlyWhenAbsent) {
  const auto without = quality_without_pair();
  auto with = without;
  // These figures match kEdgePair one by one and in the same order; change both together.
  with.edge_pair = AutoMeasurementEdgePairQuality{false, true, 0.0, 0.8, 0, 4294967295u, 1.0, 0.25};
  const std::string head = kQualityHead;
  EXPECT_EQ(json::write_compact(without), "{" + head + "}");
  EXPECT_EQ(json::write_compact(with), "{" + head + R"(,"edgePair":)" + kEdgePair + "}");
  EXPECT_EQ(json::write_pretty(without),
            "{\n  \"level\": \"good\",\n  \"score\": 0.5,\n  \"message\": \"m\",\n  \"pointCount\": 4,\n"
            "  \"supportRatio\": 1.0,\n  \"residualPixels\": null,\n  \"coverage\": null\n}");

  // The expected record is held by reference, so the two records above must outlive the table.
  struct Case {
    const char* label;
    std::string input;
    const AutoMeasurementQuality& expected;
  };
  // The first seven elements with the bracket left open, so that each case can close it at once or
  // add an eighth.
  const std::string arr = R"(["good",0.5,"m",4,1,null,null)";
  // The edge pair comes last, which lets an array stop after seven elements. Seven elements, or
  // eight with null at the end, give the same record as an object without the key.
  const Case cases[] = {
      {"object without the key", "{" + head + "}", without},
      {"object with null", "{" + head + R"(,"edgePair":null})", without},
      {"object with the part", "{" + head + R"(,"edgePair":)" + kEdgePair + "}", with},
      {"array of 7", arr + "]", without},
      {"array of 8 ending in null", arr + ",null]", without},
      {"array of 8 with the part as an array", arr + ",[false,true,0,0.8,0,4294967295,1,0.25]]", with},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_reads(c.input, c.expected);
  }
  // Read back with null, it is written without the key again.
  auto back = json::read_stream<AutoMeasurementQuality>("{" + head + R"(,"edgePair":null})");
  // Stops the test here if the read failed, because the next line dereferences the result.
  ASSERT_TRUE(back);
  EXPECT_EQ(json::write_compact(*back), "{" + head + "}");
}

TEST(AutoMeasurementQualityRefusals, EveryReadPath) {
  const std::string head = kQualityHead;
  const std::string pair_string = "{" + head + R"(,"edgePair":"none"})";
  // Seven of the eight elements, so the outlier ratio of edge B is missing. Unlike the quality,
  // the edge pair has no element that an array may drop.
  const std::string pair_short = "{" + head + R"(,"edgePair":[true,true,1,1,2,2,0]})";
  const std::string pair_missing = "{" + head + R"(,"edgePair":{"edgeAPresent":true}})";
  // The fifth element is the point count of edge A, here one above the u32 range.
  const std::string count_big = "{" + head + R"(,"edgePair":[true,true,1,1,4294967296,2,0,0]})";
  // A repeated key is refused for being repeated, even when both values are null and would change
  // nothing.
  const std::string dup_pair = "{" + head + R"(,"edgePair":null,"edgePair":null})";
  // Only the eighth element may be left out of the array: six are too few even though the seventh,
  // the coverage, could have been null. The message asks for 8 elements all the same, not for 7.
  const Refusal cases[] = {
      {"array of 6", R"(["good",0.5,"m",4,1,null])",
       "invalid length 6, expected struct AutoMeasurementQuality with 8 elements"},
      {"array of 0", "[]", "invalid length 0, expected struct AutoMeasurementQuality with 8 elements"},
      {"array of 9", R"(["good",0.5,"m",4,1,null,null,null,null])",
       "invalid length 9, expected fewer elements in array", "trailing characters"},
      {"point count above u32", R"(["good",0.5,"m",4294967296,1,null,null])",
       "invalid value: integer `4294967296`, expected u32"},
      {"edge pair a string", pair_string.c_str(),
       R"(invalid type: string "none", expected struct AutoMeasurementEdgePairQuality)"},
      {"edge pair array of 7", pair_short.c_str(),
       "invalid length 7, expected struct AutoMeasurementEdgePairQuality with 8 elements"},
      {"edge pair missing keys", pair_missing.c_str(), "missing field `edgeBPresent`"},
      {"edge pair count above u32", count_big.c_str(), "invalid value: integer `4294967296`, expected u32"},
      {"duplicate edge pair", dup_pair.c_str(), "", "duplicate field `edgePair`"},
      {"missing support ratio", R"({"level":"good","score":0,"message":"m","pointCount":0})",
       "missing field `supportRatio`"},
      {"level refused", R"({"level":"Good"})",
       "unknown variant `Good`, expected one of `good`, `fair`, `poor`, `invalid`"},
      {"a boolean", "true", "invalid type: boolean `true`, expected struct AutoMeasurementQuality"},
  };
  expect_all_refused<AutoMeasurementQuality>(cases);
}

// ---------------------------------------------------------------------------
// Geometry

TEST(AutoMeasurementGeometryForms, TagFirstLinesLeftOutWhenAbsent) {
  // The empty braces are the two lines and the two point lists. An absent line leaves no key in
  // the text, while an empty point list is still written as [].
  const AutoMeasurementGeometry bare =
      AutoMeasurementEdgePairGeometry{AutoMeasurementDirection::Vertical, 10.0, 20.5, {}, {}, {}, {}};
  const std::string bare_text =
      R"({"type":"edge-pair","direction":"vertical","firstPosition":10.0,"secondPosition":20.5,)"
      R"("edgePointsA":[],"edgePointsB":[]})";
  EXPECT_EQ(json::write_compact(bare), bare_text);
  EXPECT_EQ(json::write_pretty(bare),
            "{\n  \"type\": \"edge-pair\",\n  \"direction\": \"vertical\",\n  \"firstPosition\": 10.0,\n"
            "  \"secondPosition\": 20.5,\n  \"edgePointsA\": [],\n  \"edgePointsB\": []\n}");

  // Only the second line is present, which shows that each line is left out on its own. One point
  // in list A and none in list B also tells the two lists apart.
  AutoMeasurementEdgePairGeometry one_line{AutoMeasurementDirection::Any, 1.0, 2.0, std::nullopt,
                                          AutoMeasurementCandidateLine{1, 2, 3, 4, 45.0, 0.5},
                                          {point(1, 2, 3)}, {}};
  const AutoMeasurementGeometry none = AutoMeasurementNoGeometry{};
  const AutoMeasurementGeometry rect = AutoMeasurementRectangleGeometry{10, 20, 110, 80};
  EXPECT_EQ(json::write_compact(none), R"({"type":"none"})");
  EXPECT_EQ(json::write_compact(AutoMeasurementGeometry{one_line}),
            R"({"type":"edge-pair","direction":"any","firstPosition":1.0,"secondPosition":2.0,)"
            R"("secondEdge":{"x1":1.0,"y1":2.0,"x2":3.0,"y2":4.0,"angleDegrees":45.0,"score":0.5},)"
            R"("edgePointsA":[{"x":1.0,"y":2.0,"strength":3.0}],"edgePointsB":[]})");

  struct Case {
    const char* label;
    const char* input;
    const AutoMeasurementGeometry& expected;
  };
  // The table refers to geometries, while one_line is the plain edge pair struct, so it is wrapped
  // in the variant once here.
  const AutoMeasurementGeometry one = one_line;
  // The tag is written first but may be read from any place in an object, so the reader cannot
  // rely on knowing the variant when it meets the other keys. Keys the chosen variant does not
  // have are ignored without a look at their type: none accepts "bottom":"x", which a rectangle
  // would refuse. In an array the tag must be the first element, and absent lines need null.
  const Case cases[] = {
      {"written text", bare_text.c_str(), bare},
      {"lines given as null, tag last",
       R"({"direction":"vertical","firstPosition":10,"secondPosition":20.5,"firstEdge":null,"secondEdge":null,)"
       R"("edgePointsA":[],"edgePointsB":[],"type":"edge-pair"})",
       bare},
      {"array with null lines", R"(["edge-pair","vertical",10,20.5,null,null,[],[]])", bare},
      {"array with one line and a point array",
       R"(["edge-pair","any",1,2,null,{"score":0.5,"x1":1,"y1":2,"x2":3,"y2":4,"angleDegrees":45},[[1,2,3]],[]])",
       one},
      {"none alone", R"({"type":"none"})", none},
      {"none ignores other keys", R"({"left":1,"type":"none","bottom":"x"})", none},
      {"none array", R"(["none"])", none},
      {"rectangle tag last", R"({"left":10,"top":20,"right":110,"bottom":80,"type":"rectangle"})", rect},
      {"rectangle array of integers", R"(["rectangle",10,20,110,80])", rect},
      {"rectangle keys of other variants ignored",
       R"({"type":"rectangle","centerX":1,"left":10,"top":20,"right":110,"bottom":80})", rect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_reads(c.input, c.expected);
  }
}

TEST(AutoMeasurementGeometryRefusals, EveryReadPath) {
  // Array lengths are counted without the tag: ["none",1] has length 1, and an edge pair needs
  // seven elements after its tag. Null may not be dropped for absent lines: in
  // ["edge-pair","vertical",1,2,[],[]] the first [] lands on the first line and is refused as a
  // line with 0 elements. An empty array lacks the tag itself, so it gives the missing type and
  // not a length.
  const Refusal cases[] = {
      {"no tag", R"({"left":1})", "missing field `type`"},
      {"empty array", "[]", "missing field `type`"},
      {"unknown tag", R"({"type":"line"})",
       "unknown variant `line`, expected one of `none`, `edge-pair`, `circle`, `rectangle`"},
      {"tag in another case", R"({"type":"Rectangle","left":1,"top":2,"right":3,"bottom":4})",
       "unknown variant `Rectangle`, expected one of `none`, `edge-pair`, `circle`, `rectangle`"},
      {"tag not a string", R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
      {"tag null in an array", R"([null])", "invalid type: null, expected variant identifier"},
      {"a string", R"("none")", R"(invalid type: string "none", expected internally tagged enum AutoMeasurementGeometry)"},
      {"null", "null", "invalid type: null, expected internally tagged enum AutoMeasurementGeometry"},
      {"a number", "1", "invalid type: integer `1`, expected internally tagged enum AutoMeasurementGeometry"},
      {"a boolean", "false",
       "invalid type: boolean `false`, expected internally tagged enum AutoMeasurementGeometry"},
      {"duplicate tag", R"({"type":"none","type":"none"})", "", "duplicate field `type`"},
      {"rectangle without bottom", R"({"type":"rectangle","left":1,"top":2,"right":3})", "missing field `bottom`"},
      {"none array with a value", R"(["none",1])", "invalid length 1, expected 0 elements in sequence"},
      {"edge pair array of 6", R"(["edge-pair","vertical",1,2,null,null,[]])",
       "invalid length 6, expected struct variant AutoMeasurementGeometry::EdgePair with 7 elements"},
      {"edge pair array of 8", R"(["edge-pair","vertical",1,2,null,null,[],[],1])",
       "invalid length 8, expected 7 elements in sequence"},
      {"lines left out of the array", R"(["edge-pair","vertical",1,2,[],[]])",
       "invalid length 0, expected struct AutoMeasurementCandidateLine with 6 elements"},
      {"circle array of 3", R"(["circle",1,2,3])",
       "invalid length 3, expected struct variant AutoMeasurementGeometry::Circle with 4 elements"},
      {"circle array of 5", R"(["circle",1,2,3,[],[]])", "invalid length 5, expected 4 elements in sequence"},
      {"rectangle array of 3", R"(["rectangle",1,2,3])",
       "invalid length 3, expected struct variant AutoMeasurementGeometry::Rectangle with 4 elements"},
      {"rectangle array of 5", R"(["rectangle",1,2,3,4,5])", "invalid length 5, expected 4 elements in sequence"},
      {"direction refused", R"({"type":"edge-pair","direction":"diagonal"})",
       "unknown variant `diagonal`, expected one of `horizontal`, `vertical`, `any`"},
      {"point list null", R"(["circle",1,2,3,null])", "invalid type: null, expected a sequence"},
      {"coordinate null", R"(["rectangle",1,null,3,4])", "invalid type: null, expected f64"},
      {"coordinate a string", R"({"type":"rectangle","left":"1"})", R"(invalid type: string "1", expected f64)"},
      {"point too short", R"(["circle",1,2,3,[[1,2]]])",
       "invalid length 2, expected struct AutoMeasurementEdgePoint with 3 elements"},
      {"point too long", R"(["circle",1,2,3,[[1,2,3,4]]])", "invalid length 4, expected 3 elements in sequence"},
      {"point missing strength", R"({"type":"circle","centerX":1,"centerY":2,"radiusPixels":3,"edgePoints":[{"x":1,"y":2}]})",
       "missing field `strength`"},
      {"point not a record", R"(["circle",1,2,3,[5]])",
       "invalid type: integer `5`, expected struct AutoMeasurementEdgePoint"},
      {"line too short", R"(["edge-pair","vertical",1,2,[1,2,3,4,5],null,[],[]])",
       "invalid length 5, expected struct AutoMeasurementCandidateLine with 6 elements"},
      {"line too long", R"(["edge-pair","vertical",1,2,[1,2,3,4,5,6,7],null,[],[]])",
       "invalid length 7, expected 6 elements in sequence"},
      {"line not a record", R"(["edge-pair","vertical",1,2,"line",null,[],[]])",
       R"(invalid type: string "line", expected struct AutoMeasurementCandidateLine)"},
      {"line missing score", R"({"type":"edge-pair","firstEdge":{"x1":1,"y1":1,"x2":1,"y2":1,"angleDegrees":0}})",
       "missing field `score`"},
  };
  // Several objects above stop early on purpose: a bad direction, or a line without its score, is
  // reported before the missing keys around it, so those inputs need not be complete.
  expect_all_refused<AutoMeasurementGeometry>(cases);
}

// ---------------------------------------------------------------------------
// Non-finite figures: written as null; required ones refused on reading,
// optional ones read back absent.

TEST(AutoMeasurementNonFinite, RequiredRefusedOptionalAbsent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  // One NaN and one negative infinity, because JSON has no number for either and both must come
  // out as null.
  const AutoMeasurementGeometry rect = AutoMeasurementRectangleGeometry{1.0, nan, 3.0, -inf};
  const std::string rect_text = json::write_compact(rect);
  EXPECT_EQ(rect_text, R"({"type":"rectangle","left":1.0,"top":null,"right":3.0,"bottom":null})");
  // The writer does not fail on such a figure, but its own text can no longer be read. Required
  // coordinates must therefore be finite before writing if the text is to be read again.
  test::expect_refused<AutoMeasurementGeometry>(
      {"rectangle with NaN", rect_text.c_str(), "invalid type: null, expected f64"});

  // Starts from a record whose residual and coverage are absent, so that after the round trip it
  // can be compared with that same starting record.
  AutoMeasurementQuality q = quality_without_pair();
  q.residual_pixels = inf;
  q.coverage = nan;
  const std::string q_text = json::write_pretty(q);
  // Both keys must still be there, next to each other, with null as their value.
  EXPECT_NE(q_text.find("\"residualPixels\": null,\n  \"coverage\": null"), std::string::npos);
  auto back = json::read_stream<AutoMeasurementQuality>(q_text);
  ASSERT_TRUE(back) << back.error().message;
  // The record read back equals the one without the two figures, not the one that was written:
  // infinity and NaN are lost and become absent.
  EXPECT_EQ(*back, quality_without_pair());

  // Puts a required figure, pixels, and an optional one, millimetres, in the same record. Both are
  // written as null, so only the reader tells them apart.
  auto value = AutoMeasurementValue{"Width", nan, inf, 1.0, "mm", AutoMeasurementToleranceResult::not_configured(nullptr)};
  const std::string v_text = json::write_compact(value);
  EXPECT_EQ(v_text, R"({"label":"Width","pixels":null,"millimeters":null,"value":1.0,"unit":"mm","tolerance":)" +
                        json::write_compact(value.tolerance) + "}");
  test::expect_refused<AutoMeasurementValue>({"value with NaN pixels", v_text.c_str(), "invalid type: null, expected f64"});
  // With finite pixels the infinite millimetres are the only bad figure left, and the value
  // becomes readable. This read goes through a parsed tree, while the quality above was read
  // straight from text.
  value.pixels = 2.0;
  auto v_back = json::read_tree<AutoMeasurementValue>(*json::parse(json::write_compact(value)));
  ASSERT_TRUE(v_back);
  EXPECT_FALSE(v_back->millimeters.has_value());
}

// ---------------------------------------------------------------------------
// Equality: key by key, floats numerically, absent only equal to absent.

TEST(AutoMeasurementResultEquality, KeyByKey) {
  // The changes below need a full record: an edge pair geometry with a first line and points in
  // list B, an edge pair quality, millimetres and a tolerance mode. If one of the optional parts
  // were already absent, resetting it would change nothing and the records would stay equal.
  const auto base = width_ok();
  const double nan = std::numeric_limits<double>::quiet_NaN();

  // The change is a plain function pointer, so the lambdas in the table must not capture anything.
  struct Case {
    const char* label;
    void (*change)(AutoMeasurementToolResult&);
  };
  // Each entry alters one thing, at depths from the status at the top to the strength of a single
  // point, so an equality that skips a nested key is caught by the entry for that key.
  const Case unequal[] = {
      {"last edge point strength",
       [](AutoMeasurementToolResult& r) {
         std::get<AutoMeasurementEdgePairGeometry>(r.geometry).edge_points_b.back().strength += 0.25;
       }},
      {"one edge point fewer",
       [](AutoMeasurementToolResult& r) {
         // The remaining points are all equal, so this fails if the lists are compared only up to
         // the shorter length.
         std::get<AutoMeasurementEdgePairGeometry>(r.geometry).edge_points_b.pop_back();
       }},
      {"edge pair part absent", [](AutoMeasurementToolResult& r) { r.quality.edge_pair.reset(); }},
      {"a line absent",
       [](AutoMeasurementToolResult& r) { std::get<AutoMeasurementEdgePairGeometry>(r.geometry).first_edge.reset(); }},
      {"another variant", [](AutoMeasurementToolResult& r) { r.geometry = AutoMeasurementNoGeometry{}; }},
      {"millimetres absent", [](AutoMeasurementToolResult& r) { r.values[0].millimeters.reset(); }},
      {"tolerance mode", [](AutoMeasurementToolResult& r) { r.values[0].tolerance.mode.reset(); }},
      {"trustworthiness next action",
       [](AutoMeasurementToolResult& r) { r.diagnostics.trustworthiness.next_action += "."; }},
      {"repeatability present",
       [](AutoMeasurementToolResult& r) {
         // A summary holding only defaults still counts as present and differs from an absent one.
         r.diagnostics.repeatability = AutoMeasurementRepeatabilitySummary{};
       }},
      {"status", [](AutoMeasurementToolResult& r) { r.status = Status::Measured; }},
  };
  for (const auto& c : unequal) {
    SCOPED_TRACE(c.label);
    // A fresh copy for each case, so that changes do not add up and hide one that has no effect.
    auto changed = base;
    c.change(changed);
    // Both orders are checked, since a comparison could treat a present and an absent part
    // differently depending on the side.
    EXPECT_FALSE(changed == base);
    EXPECT_FALSE(base == changed);
  }

  // A single NaN deep in the quality makes the whole result unequal to itself. The comparison may
  // not take a shortcut for the same object, and a record with NaN cannot be checked with
  // EXPECT_EQ.
  auto with_nan = base;
  with_nan.quality.score = nan;
  EXPECT_FALSE(with_nan == with_nan);  // NaN equals nothing, itself included

  // 0.0 and -0.0 compare equal as numbers although their bits differ, so the comparison may not
  // work on raw bytes.
  auto zero = base;
  auto negative_zero = base;
  zero.quality.support_ratio = 0.0;
  negative_zero.quality.support_ratio = -0.0;
  EXPECT_TRUE(zero == negative_zero);
  // The texts differ although the records are equal: compare records, not text.
  EXPECT_NE(json::write_compact(zero), json::write_compact(negative_zero));

  // Swapping two results leaves all the counts and the set of results as they were, so only their
  // order can make the batches differ. The first two results must themselves be different for this
  // to hold.
  auto batch = golden_batch();
  auto other = batch;
  std::swap(other.results[0], other.results[1]);
  EXPECT_FALSE(batch == other);  // lists compare in order
}

}  // namespace
}  // namespace orvanel
