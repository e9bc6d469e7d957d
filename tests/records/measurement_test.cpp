// Manual measurement and calibration records: the two requests, the
// calibration quality answer, and the manual measurement result with its
// tagged metrics.

#include "orvanel/records/measurement.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "record_checks.hpp"

namespace orvanel {
namespace {

using test::expect_all_refused;
using test::expect_reads;
using test::golden;
using test::Refusal;

// The result is taken by value, so the caller's object keeps its empty frame keys and only the
// returned copy carries the five filled ones. The values are fixed because the golden texts
// contain them; changing one here means changing the golden files as well.
ManualMeasurementResult stamped(ManualMeasurementResult r) {
  r.evidence_id = "0123456789abcdef0123456789abcdef";
  r.frame_source = "Synthetic camera";
  r.frame_sequence = 42;
  r.captured_at_ms = 1766050000123;
  r.frame_hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  return r;
}

// The metrics are typed in by hand, not computed, and their millimetre figures agree with a scale
// of 0.05 millimetres per pixel. A changed geometry therefore needs new figures here and new
// golden files. The order of the returned vector is part of the golden texts, and
// FrameIdentityDefaultsOnlyWhenMissing relies on the line being element 0.
std::vector<ManualMeasurementResult> golden_results() {
  // The points lie 300 pixels apart in x and 400 in y, so the distance is 500.0 pixels, and 500 x
  // 0.05 gives 25.0 millimetres. The five trailing initializers are the frame keys that stamped()
  // fills in later.
  ManualMeasurementResult line{"m-line", "Slot length", LineGeometry{{100, 200}, {400, 600}},
                               ManualLineMetrics{500.0, 25.0}, {}, {}, 0, 0, {}};
  // Not stamped: the five frame keys keep their empty values.
  ManualMeasurementResult rect{"m-rect",
                               "Panel",
                               RectangleGeometry{{0, 0, 80000, 60000}},
                               ManualRectangleMetrics{80000, 60000, 4800000000ull, 4000.0, 3000.0, 12000000.0},
                               {},
                               {},
                               0,
                               0,
                               {}};
  // Both arms leave the vertex (0, 0) along an axis, one to (10, 0) and one to (0, 10), hence 90.0
  // degrees. An angle does not depend on the scale, so its metrics hold a single figure.
  ManualMeasurementResult angle{"m-angle", "Corner", AngleGeometry{{10, 0}, {0, 0}, {0, 10}}, ManualAngleMetrics{90.0},
                                {}, {}, 0, 0, {}};
  // The three points are each 10 pixels away from (10, 10), which gives the centre and the radius.
  // At 0.05 the radius is 0.5 and the diameter 1.0 millimetres, so the circumference is pi x 1.0
  // and the area pi x 0.25. These two also put figures with a long fraction into the texts, and
  // they must read back to equal values.
  ManualMeasurementResult circle{"m-circle",
                                 "Hole",
                                 CircleGeometry{{20, 10}, {10, 0}, {0, 10}},
                                 ManualCircleMetrics{10.0, 10.0, 10.0, 0.5, 1.0, std::numbers::pi, std::numbers::pi / 4},
                                 {},
                                 {},
                                 0,
                                 0,
                                 {}};
  // A right triangle with sides 40, 30 and 50: the perimeter is 120 pixels and the area 40 x 30 /
  // 2 = 600. Lengths scale by 0.05 to 6.0, areas by 0.05 squared to 1.5.
  ManualMeasurementResult polygon{"m-poly",
                                  "Gusset",
                                  PolygonGeometry{{{0, 0}, {40, 0}, {40, 30}}},
                                  ManualPolygonMetrics{3, 120.0, 600.0, 6.0, 1.5},
                                  {},
                                  {},
                                  0,
                                  0,
                                  {}};
  // One unstamped result among stamped ones puts both empty and filled frame keys into the same
  // golden text.
  return {stamped(line), rect, stamped(angle), stamped(circle), stamped(polygon)};
}

// ---------------------------------------------------------------------------
// Manual measurement result

TEST(ManualMeasurementResultForms, WritesTheGoldenTexts) {
  // One list is checked in both directions: written, it must match the golden text, and the golden
  // text must read to equal records. Checking only a write and a read of the same text would let a
  // mistake shared by writer and reader pass.
  const auto results = golden_results();
  EXPECT_EQ(json::write_compact(results), golden("measurement/manual_results.compact.json"));
  EXPECT_EQ(json::write_pretty(results), golden("measurement/manual_results.pretty.json"));
  expect_reads(golden("measurement/manual_results.compact.json"), results);
  expect_reads(golden("measurement/manual_results.pretty.json"), results);
}

// A result may leave out its frame keys, in an object by omitting them and in an array by ending
// early. The four remaining members have no default. A null is not an omission: ParsedArgument
// below shows it refused for such keys.
TEST(ManualMeasurementResultForms, FrameIdentityDefaultsOnlyWhenMissing) {
  const auto line = golden_results()[0];
  // Clearing the stamped line gives the values a reader must fill in when the frame keys are
  // absent: empty texts and zero counts.
  ManualMeasurementResult bare = line;
  bare.evidence_id.clear();
  bare.frame_source.clear();
  bare.frame_sequence = 0;
  bare.captured_at_ms = 0;
  bare.frame_hash.clear();
  // One point is an object and the other an array, so the two forms are shown to mix inside one
  // geometry. The metrics below carry their tag last and spell f64 figures as integers, which must
  // read as 25.0 and 500.0.
  const std::string geometry = R"({"type":"line","point1":{"x":100,"y":200},"point2":[400,600]})";
  const std::string metrics = R"({"lengthMillimeters":25,"pixelDistance":500,"type":"line"})";
  // An array of six ends after the frame source, so the first two frame keys are given and the
  // last three take their defaults.
  auto with_source = bare;
  with_source.evidence_id = "e";
  with_source.frame_source = "Camera 1";
  // The expected record is held by reference, so the rows may name only objects that outlive the
  // loop, as bare and with_source do.
  struct Case {
    const char* label;
    std::string input;
    const ManualMeasurementResult& expected;
  };
  const Case cases[] = {
      {"object with the four required keys",
       R"({"metrics":)" + metrics + R"(,"geometry":)" + geometry + R"(,"label":"Slot length","measurementId":"m-line"})",
       bare},
      {"array of 4", R"(["m-line","Slot length",)" + geometry + "," + metrics + "]", bare},
      {"array of 6", R"(["m-line","Slot length",)" + geometry + "," + metrics + R"(,"e","Camera 1"])", with_source},
      {"geometry and metrics in array form",
       R"(["m-line","Slot length",["line",[100,200],[400,600]],["line",500,25.0]])", bare},
  };
  for (const auto& c : cases) {
    // The trace adds the row's label to a failure raised inside expect_reads, which otherwise
    // would not tell which row it came from.
    SCOPED_TRACE(c.label);
    expect_reads(c.input, c.expected);
  }
  // Always written with all nine keys.
  EXPECT_EQ(json::write_compact(bare),
            R"({"measurementId":"m-line","label":"Slot length","geometry":{"type":"line","point1":{"x":100,"y":200},)"
            R"("point2":{"x":400,"y":600}},"metrics":{"type":"line","pixelDistance":500.0,"lengthMillimeters":25.0},)"
            R"("evidenceId":"","frameSource":"","frameSequence":0,"capturedAtMs":0,"frameHash":""})");
}

// The exact error text is expected, since wording, counted length and type name are all part of
// what the caller gets. The composed inputs are named strings because the table takes c_str()
// pointers from them, and these must stay valid until expect_all_refused returns.
TEST(ManualMeasurementResultRefusals, ParsedArgument) {
  const std::string geometry = R"(["line",[1,2],[3,4]])";
  const std::string metrics = R"(["line",1,2])";
  const std::string three = R"(["m","l",)" + geometry + "]";
  // Ten elements are one more than the nine members; the surplus 0 at the end is what must be
  // refused, as the nine before it are well formed.
  const std::string ten = R"(["m","l",)" + geometry + "," + metrics + R"(,"e","s",1,2,"h",0])";
  const std::string null_sequence = R"({"measurementId":"m","label":"l","geometry":)" + geometry +
                                    R"(,"metrics":)" + metrics + R"(,"frameSequence":null})";
  const std::string null_evidence = R"(["m","l",)" + geometry + "," + metrics + ",null]";
  // The tag does not count towards the length: the array holds "line" and one point, and the
  // refusal reports length 1 against the 2 elements of the variant.
  const std::string bad_geometry = R"(["m","l",["line",[1,2]],)" + metrics + "]";
  const std::string big_point = R"(["m","l",["line",[1,2],[3,4,5]],)" + metrics + "]";
  const Refusal cases[] = {
      {"empty object", "{}", "missing field `measurementId`"},
      {"without metrics", R"({"measurementId":"m","label":"l","geometry":{"type":"angle","pointA":[0,0],"vertex":[0,0],"pointC":[0,0]}})",
       "missing field `metrics`"},
      {"array of 3", three.c_str(), "invalid length 3, expected struct ManualMeasurementResult with 9 elements"},
      {"array of 10", ten.c_str(), "invalid length 10, expected fewer elements in array"},
      {"null for a defaulted count", null_sequence.c_str(), "invalid type: null, expected u64"},
      {"null for a defaulted text", null_evidence.c_str(), "invalid type: null, expected a string"},
      {"a string", R"("m")", R"(invalid type: string "m", expected struct ManualMeasurementResult)"},
      // The nested geometry's own refusals pass through unchanged.
      {"geometry too short", bad_geometry.c_str(),
       "invalid length 1, expected struct variant ManualMeasurementGeometry::Line with 2 elements"},
      {"geometry point too long", big_point.c_str(), "invalid length 3, expected 2 elements in sequence"},
  };
  expect_all_refused<ManualMeasurementResult>(cases);
}

// The tag may stand anywhere in an object but must come first in an array, and the writer puts it
// first. The area 70000 x 70000 = 4900000000 is above the u32 maximum of 4294967295, so it shows
// that the area is kept as u64 while the sides are u32.
TEST(ManualMeasurementMetricsForms, TagAnywhereWrittenFirst) {
  const ManualMeasurementMetrics rect = ManualRectangleMetrics{70000, 70000, 4900000000ull, 3.5, 3.5, 12.25};
  const std::string text =
      R"({"type":"rectangle","widthPixels":70000,"heightPixels":70000,"areaPixelsSquared":4900000000,)"
      R"("widthMillimeters":3.5,"heightMillimeters":3.5,"areaMillimetersSquared":12.25})";
  EXPECT_EQ(json::write_compact(rect), text);
  expect_reads(text, rect);
  // Here the tag comes last, after the fields it decides about, so they cannot be matched to a
  // variant until the whole object is known. The angleDegrees key belongs to another variant and
  // is passed over like an unknown key.
  expect_reads(R"({"widthPixels":70000,"heightPixels":70000,"areaPixelsSquared":4900000000,"widthMillimeters":3.5,)"
               R"("heightMillimeters":3.5,"areaMillimetersSquared":12.25,"angleDegrees":1,"type":"rectangle"})",
               rect);
  expect_reads(R"(["rectangle",70000,70000,4900000000,3.5,3.5,12.25])", rect);
  // The point count is the largest u32, written and read without loss.
  const ManualMeasurementMetrics polygon = ManualPolygonMetrics{4294967295u, 10.0, 6.0, 0.5, 0.25};
  expect_reads(R"(["polygon",4294967295,10,6,0.5,0.25])", polygon);
  EXPECT_EQ(json::write_compact(polygon),
            R"({"type":"polygon","pointCount":4294967295,"perimeterPixels":10.0,"areaPixelsSquared":6.0,)"
            R"("perimeterMillimeters":0.5,"areaMillimetersSquared":0.25})");
}

TEST(ManualMeasurementMetricsRefusals, ParsedArgument) {
  // Lengths are counted after the tag: ["angle"] is length 0 and ["line",1] is length 1. An empty
  // array has no tag at all, so it is reported as a missing type and not as a length. Too few
  // elements name the variant, too many give only the expected count. Tags are compared with case,
  // and a negative or too large integer is a wrong value while a fraction is a wrong type.
  const Refusal cases[] = {
      {"no tag", R"({"pixelDistance":1,"lengthMillimeters":2})", "missing field `type`"},
      {"empty array", "[]", "missing field `type`"},
      {"unknown tag", R"({"type":"ellipse"})",
       "unknown variant `ellipse`, expected one of `line`, `rectangle`, `angle`, `circle`, `polygon`"},
      {"tag with a capital", R"(["Line",1,2])",
       "unknown variant `Line`, expected one of `line`, `rectangle`, `angle`, `circle`, `polygon`"},
      {"geometry tag", R"({"type":"edge-pair"})",
       "unknown variant `edge-pair`, expected one of `line`, `rectangle`, `angle`, `circle`, `polygon`"},
      {"tag not a string", R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {"a string", R"("line")", R"(invalid type: string "line", expected internally tagged enum ManualMeasurementMetrics)"},
      {"null", "null", "invalid type: null, expected internally tagged enum ManualMeasurementMetrics"},
      {"line short", R"(["line",1])", "invalid length 1, expected struct variant ManualMeasurementMetrics::Line with 2 elements"},
      {"rectangle short", R"(["rectangle",1,2,3,4,5])",
       "invalid length 5, expected struct variant ManualMeasurementMetrics::Rectangle with 6 elements"},
      {"angle short", R"(["angle"])", "invalid length 0, expected struct variant ManualMeasurementMetrics::Angle with 1 element"},
      {"circle short", R"(["circle",1,2,3,4,5,6])",
       "invalid length 6, expected struct variant ManualMeasurementMetrics::Circle with 7 elements"},
      {"polygon short", R"(["polygon",3,1,1,1])",
       "invalid length 4, expected struct variant ManualMeasurementMetrics::Polygon with 5 elements"},
      {"line long", R"(["line",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
      {"angle long", R"(["angle",1,2])", "invalid length 2, expected 1 element in sequence"},
      {"rectangle area with a fraction", R"(["rectangle",1,1,2.0,1,1,1])",
       "invalid type: floating point `2.0`, expected u64"},
      {"rectangle width negative", R"(["rectangle",-1,1,1,1,1,1])", "invalid value: integer `-1`, expected u32"},
      {"rectangle width above u32", R"(["rectangle",4294967296,1,1,1,1,1])",
       "invalid value: integer `4294967296`, expected u32"},
      {"angle missing", R"({"type":"angle"})", "missing field `angleDegrees`"},
      {"millimetres null", R"({"type":"line","pixelDistance":1,"lengthMillimeters":null})",
       "invalid type: null, expected f64"},
  };
  expect_all_refused<ManualMeasurementMetrics>(cases);

  // A non-finite value is written as null and does not read back.
  const ManualMeasurementMetrics nan_line = ManualLineMetrics{std::numeric_limits<double>::quiet_NaN(), 1.0};
  // JSON has no spelling for NaN, so the writer gives null, and null is refused where an f64 is
  // required. Such a record can be written but its text cannot be read again.
  const std::string text = json::write_compact(nan_line);
  EXPECT_EQ(text, R"({"type":"line","pixelDistance":null,"lengthMillimeters":1.0})");
  test::expect_refused<ManualMeasurementMetrics>({"NaN written", text.c_str(), "invalid type: null, expected f64"});
  // NaN is unequal to itself and the metrics compare by value, so a record holding one does not
  // even equal itself. Comparing records cannot be used to check this case; the text is compared
  // instead.
  EXPECT_FALSE(nan_line == nan_line);
}

// ---------------------------------------------------------------------------
// Requests

TEST(CalibrationRequestReading, FormsAndRefusals) {
  // The members stand in the order of the array form: evidence, two points, distance, frame size,
  // time. Both texts below must read to this one request.
  const CalibrationRequest request{"0123456789abcdef0123456789abcdef", {10, 20}, {110, 20}, 50.0, {1280, 720},
                                   1766050000000};
  // The keys are in reverse order, the points use both forms, the distance is the integer 50, and
  // the unknown key x is ignored.
  expect_reads(R"({"createdAtMs":1766050000000,"frameSize":{"width":1280,"height":720},"realDistanceMillimeters":50,)"
               R"("point2":{"x":110,"y":20},"point1":[10,20],"evidenceId":"0123456789abcdef0123456789abcdef","x":1})",
               request);
  expect_reads(R"(["0123456789abcdef0123456789abcdef",[10,20],[110,20],50.0,[1280,720],1766050000000])", request);

  // No member of the request has a default, so five elements are refused. The time shows the two
  // kinds of refusal: -8 is an integer outside u64, a wrong value, while 8.5 is a wrong type.
  const Refusal cases[] = {
      {"empty object", "{}", "missing field `evidenceId`"},
      {"array of 5", R"(["e",[1,2],[3,4],5,[6,7]])", "invalid length 5, expected struct CalibrationRequest with 6 elements"},
      {"array of 7", R"(["e",[1,2],[3,4],5,[6,7],8,9])", "invalid length 7, expected fewer elements in array"},
      {"time negative", R"(["e",[1,2],[3,4],5,[6,7],-8])", "invalid value: integer `-8`, expected u64"},
      {"time with a fraction", R"(["e",[1,2],[3,4],5,[6,7],8.5])", "invalid type: floating point `8.5`, expected u64"},
      {"distance a string", R"(["e",[1,2],[3,4],"5",[6,7],8])", R"(invalid type: string "5", expected f64)"},
      {"distance null", R"(["e",[1,2],[3,4],null,[6,7],8])", "invalid type: null, expected f64"},
      {"point too short", R"(["e",[1],[3,4],5,[6,7],8])", "invalid length 1, expected struct ImagePoint with 2 elements"},
      {"point negative", R"(["e",[1,-2],[3,4],5,[6,7],8])", "invalid value: integer `-2`, expected u32"},
      {"frame size too short", R"(["e",[1,2],[3,4],5,[6],8])", "invalid length 1, expected struct Size with 2 elements"},
      {"a number", "6", "invalid type: integer `6`, expected struct CalibrationRequest"},
  };
  expect_all_refused<CalibrationRequest>(cases);
}

TEST(ManualMeasurementEvaluationRequestReading, FormsAndRefusals) {
  // The calibration is the only optional member. It sits in third place, before the required frame
  // size, so an array must spell it as null to leave it out.
  const ManualMeasurementEvaluationRequest bare{"e", {"m", "Slot", LineGeometry{{1, 2}, {3, 4}}}, std::nullopt, {640, 480}};
  auto calibrated = bare;
  // The figures agree with each other: the points are 100 pixels apart and stand for 5.0
  // millimetres, which gives 0.05 per pixel. The array text in cal repeats them in member order.
  calibrated.calibration = CalibrationInfo{{0, 0}, {100, 0}, 0.05, 5.0, 100.0, {640, 480}, 9};
  const std::string definition = R"({"id":"m","label":"Slot","geometry":{"type":"line","point1":[1,2],"point2":[3,4]}})";
  const std::string cal = R"([[0,0],[100,0],0.05,5,100,[640,480],9])";
  struct Case {
    const char* label;
    std::string input;
    const ManualMeasurementEvaluationRequest& expected;
  };
  const Case cases[] = {
      {"object without calibration", R"({"evidenceId":"e","definition":)" + definition + R"(,"frameSize":[640,480]})",
       bare},
      {"object with null calibration",
       R"({"evidenceId":"e","definition":)" + definition + R"(,"calibration":null,"frameSize":[640,480]})", bare},
      {"array: evidence, definition, calibration, frame size", R"(["e",)" + definition + ",null,[640,480]]", bare},
      {"array with a calibration", R"(["e",)" + definition + "," + cal + ",[640,480]]", calibrated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_reads(c.input, c.expected);
  }

  const std::string three = R"(["e",)" + definition + ",null]";
  const std::string five = R"(["e",)" + definition + ",null,[640,480],1]";
  // With the calibration left out, [640,480] falls into the calibration's place. Its first element
  // should be a point, so the refusal names the integer 640 and comes before the length of 3 is
  // ever reported.
  const std::string size_third = R"(["e",)" + definition + ",[640,480]]";
  // Here [640,480] is read as the definition, whose first element is the id, so the same integer
  // 640 is refused for not being a string.
  const std::string size_second = R"(["e",[640,480],)" + definition + ",null]";
  const std::string short_calibration = R"(["e",)" + definition + R"(,[[0,0]],[640,480]])";
  const Refusal refusals[] = {
      {"array of 3", three.c_str(),
       "invalid length 3, expected struct ManualMeasurementEvaluationRequest with 4 elements"},
      {"array of 5", five.c_str(), "invalid length 5, expected fewer elements in array"},
      {"frame size in second place", size_second.c_str(), "invalid type: integer `640`, expected a string"},
      {"calibration left out of the array", size_third.c_str(),
       "invalid type: integer `640`, expected struct ImagePoint"},
      {"definition too short", R"(["e",["m","Slot"],null,[1,1]])",
       "invalid length 2, expected struct ManualMeasurementDefinition with 3 elements"},
      {"calibration too short", short_calibration.c_str(),
       "invalid length 1, expected struct CalibrationInfo with 7 elements"},
      {"without frame size", R"({"evidenceId":"e","definition":["m","l",["angle",[0,0],[0,0],[0,0]]]})",
       "missing field `frameSize`"},
      {"null", "null", "invalid type: null, expected struct ManualMeasurementEvaluationRequest"},
  };
  expect_all_refused<ManualMeasurementEvaluationRequest>(refusals);
}

// ---------------------------------------------------------------------------
// Calibration quality

TEST(CalibrationQualityInfoForms, CompactAnswer) {
  // Without a calibration the distance, the scale and the saved frame size are empty, while the
  // current frame size is still given.
  const CalibrationQualityInfo uncalibrated{CalibrationQualityLevel::Unknown, "Not calibrated.", "Not calibrated.", {},
                                            {}, {}, Size{1280, 720}, false};
  EXPECT_EQ(json::write_compact(uncalibrated), golden("measurement/calibration_quality_uncalibrated.compact.json"));

  // The opposite case: the saved size is known and the current one is not. The empty size must be
  // written as null and not dropped, so the answer has the same eight keys each time.
  const CalibrationQualityInfo changed{CalibrationQualityLevel::Check,
                                       "Frame size changed.",
                                       "Frame size changed. Recheck calibration.",
                                       250.0,
                                       0.02,
                                       Size{1920, 1080},
                                       std::nullopt,
                                       false};
  EXPECT_EQ(json::write_compact(changed),
            R"({"quality":"check","message":"Frame size changed.","reason":"Frame size changed. Recheck calibration.",)"
            R"("pixelDistance":250.0,"millimetersPerPixel":0.02,"savedFrameSize":{"width":1920,"height":1080},)"
            R"("currentFrameSize":null,"isFrameSizeMatched":false})");
}

}  // namespace
}  // namespace orvanel
