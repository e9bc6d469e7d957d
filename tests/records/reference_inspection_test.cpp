// Reference inspection records: the request, the per-ROI and overall results
// with their exact forms, the defaulted first key, refusals on every read
// path and equality.

#include "orvanel/records/reference_inspection.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "record_checks.hpp"

namespace orvanel {
namespace {

using test::expect_all_refused;
using test::expect_reads;
using test::golden;
using test::Refusal;
using Decision = ReferenceInspectionDecision;

// Builds one ROI result by position, so the argument order must follow the record's 16 fields. The
// field after the percentage is fixed at 2.5 for each ROI.
ReferenceRoiInspectionResult roi_result(std::string id, std::string name, Roi roi, std::int32_t ax, std::int32_t ay,
                                        std::int32_t lx, std::int32_t ly, std::optional<double> score,
                                        std::string status, double percent, std::uint64_t diff, bool out,
                                        std::optional<std::string> reason, Decision decision) {
  // The total pixel count is worked out from the rectangle, 200 x 100 = 20000 for roi-a. Widening
  // the width first makes the product 64-bit.
  return {std::move(id), std::move(name), roi,  ax,   ay,       lx,  ly, score, std::move(status),
          percent,       2.5,             diff, std::uint64_t{roi.width} * roi.height, out, std::move(reason), decision};
}

// The numbers agree with each other, so change them together. Differences add up to 150 + 120 + 0
// = 270. Inspected pixels are 20000 + 2000 = 22000, leaving out the 600 of the out-of-bounds
// roi-c, and 270 / 22000 gives the 1.227... percent. Aligned positions are origin plus global
// offset plus local offset: roi-a has x = 100 - 12 + 1 = 89 and y = 100 + 4 - 2 = 102. The golden
// files hold the same values, so an edit here needs one there too.
ReferenceInspectionResult golden_result() {
  ReferenceInspectionResult r;
  r.evidence_context_id = "4f1c2d3e4a5b6c7d8e9f00112233aabb";
  r.reference_id = "reference-0a1b2c3d4e5f60718293a4b5c6d7e8f9";
  r.frame_size = {1280, 720};
  r.decision = Decision::Failed;
  r.difference_percent = 1.2272727272727273;
  r.difference_pixels = 270;
  r.inspected_pixels = 22000;
  r.roi_count = 3;
  r.ng_count = 1;
  r.failed_count = 1;
  r.comparison = {2.5, 25, true};
  r.alignment_status = "success";
  r.alignment_offset_x = -12;
  r.alignment_offset_y = 4;
  r.alignment_score = 0.964;
  r.roi_results = {
      roi_result("roi-a", "Label", {100, 100, 200, 100}, 89, 102, 1, -2, 0.93, "success", 0.75, 150, false,
                 std::nullopt, Decision::Ok),
      roi_result("roi-b", "Connector", {400, 200, 50, 40}, 388, 204, 0, 0, 0.41, "failed", 6.0, 120, false,
                 "Local refinement failed; global alignment was used.", Decision::Ng),
      roi_result("roi-c", "Edge tab", {5, 600, 20, 30}, -7, 604, 0, 0, std::nullopt, "failed", 0.0, 0, true,
                 "Aligned ROI is out of image bounds.", Decision::Failed),
  };
  r.message = "1 of 3 ROI results failed.";
  return r;
}

// The 16 values of the "ok" ROI result in key order.
constexpr const char* kRoiArray =
    R"(["roi-a","Label",[100,100,200,100],89,102,1,-2,0.93,"success",0.75,2.5,150,20000,false,null,"ok"])";

// Compares whole texts, so key order, number formatting and whitespace all count, not just the
// values.
TEST(ReferenceInspectionResultForms, WritesTheGoldenTexts) {
  const auto result = golden_result();
  EXPECT_EQ(json::write_compact(result), golden("reference_inspection/inspection_result.compact.json"));
  EXPECT_EQ(json::write_pretty(result), golden("reference_inspection/inspection_result.pretty.json"));
}

TEST(ReferenceInspectionResultForms, ReadsBackEqualOnEveryPath) {
  const auto result = golden_result();
  expect_reads(golden("reference_inspection/inspection_result.compact.json"), result);
  expect_reads(golden("reference_inspection/inspection_result.pretty.json"), result);
  // The three ROIs cover different mixes of optional values: roi-a has a score and no reason,
  // roi-b has both, and roi-c has a reason and no score.
  for (const auto& roi : result.roi_results) {
    expect_reads(json::write_compact(roi), roi);
    expect_reads(json::write_pretty(roi), roi);
  }
}

// Only the first ROI stays, so each ROI key occurs once in the text and the erasures below hit the
// intended one. roi_count remains 3 and the result must still read back equal, so the counts are
// taken as stored and not checked against the list.
TEST(ReferenceInspectionResultForms, DefaultedFirstKeyAndOptionalValues) {
  auto result = golden_result();
  result.evidence_context_id.clear();
  result.alignment_score.reset();
  result.roi_results.resize(1);
  const std::string roi_array = kRoiArray;
  // Elements 4 to 14 of the array form, from the decision to the vertical offset. With three
  // elements before them and the score, ROI list and message after them, the array has 17.
  const std::string tail = R"("failed",1.2272727272727273,270,22000,3,1,1,[2.5,25,true],"success",-12,4)";

  // In the array form the defaulted first element is still needed.
  const std::string array17 = R"(["","reference-0a1b2c3d4e5f60718293a4b5c6d7e8f9",[1280,720],)" + tail + ",null,[" +
                              roi_array + R"(],"1 of 3 ROI results failed."])";
  expect_reads(array17, result);

  const std::string written = json::write_compact(result);
  // The 23 characters are the opening brace, the quoted key, the colon and the two quotes. They
  // show that an empty id is written rather than left out, and that it comes first.
  EXPECT_EQ(written.substr(0, 23), R"({"evidenceContextId":"")");
  EXPECT_NE(written.find(R"("alignmentScore":null,)"), std::string::npos);
  EXPECT_NE(written.find(R"("failureReason":null,)"), std::string::npos);

  // A stored result without the id, and optional values missing or null.
  std::string without_id = written;
  // Erasing starts at 1 to keep the opening brace; the erased text includes the comma, so what
  // remains is valid JSON.
  without_id.erase(1, std::string(R"("evidenceContextId":"",)").size());
  expect_reads(without_id, result);
  std::string missing_optionals = without_id;
  // If the text is not found, find gives npos and erase throws, so a changed output format fails
  // the test instead of leaving the input unaltered.
  missing_optionals.erase(missing_optionals.find(R"("alignmentScore":null,)"),
                          std::string(R"("alignmentScore":null,)").size());
  // Unlike the two null keys, this one held a value, 0.93. Dropping it changes the record, which
  // is why the expected copy has its local score reset.
  missing_optionals.erase(missing_optionals.find(R"("localMatchScore":0.93,)"),
                          std::string(R"("localMatchScore":0.93,)").size());
  missing_optionals.erase(missing_optionals.find(R"("failureReason":null,)"),
                          std::string(R"("failureReason":null,)").size());
  auto no_local = result;
  no_local.roi_results[0].local_match_score.reset();
  expect_reads(missing_optionals, no_local);

  // Signed coordinates and offsets.
  std::string negative = roi_array;
  // The 11 is the length of the text being replaced and must change with it.
  negative.replace(negative.find("89,102,1,-2"), 11, "-12,102,1,-12");
  auto neg = result.roi_results[0];
  neg.aligned_x = -12;
  neg.local_offset_y = -12;
  expect_reads(negative, neg);
}

TEST(ReferenceInspectionResultRefusals, EveryReadPath) {
  const std::string written = json::write_compact(golden_result());
  // Replaces the first match only. The result's own keys such as decision are written before the
  // ROI list, so a text found in both places is changed at the top level. A text that does not
  // occur makes replace throw.
  auto swap = [&](std::string_view from, std::string_view to) {
    std::string s = written;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Decision names must match in exact lower case; a number is no substitute for the name.
  const std::string decision_upper = swap(R"("decision":"failed")", R"("decision":"Failed")");
  const std::string decision_number = swap(R"("decision":"failed")", R"("decision":2)");
  const std::string pixels_negative = swap(R"("differencePixels":270)", R"("differencePixels":-1)");
  // A whole value written with a decimal point is still a floating point number and is refused for
  // an integer field.
  const std::string pixels_float = swap(R"("differencePixels":270)", R"("differencePixels":2.0)");
  // The range cases sit one step outside the type: 4294967296 is 2^32, just above the u32 maximum,
  // and 2147483648 is 2^31, just above the i32 maximum.
  const std::string roi_count_big = swap(R"("roiCount":3)", R"("roiCount":4294967296)");
  const std::string offset_big = swap(R"("alignmentOffsetX":-12)", R"("alignmentOffsetX":2147483648)");
  const std::string offset_small = swap(R"("alignmentOffsetX":-12)", R"("alignmentOffsetX":-2147483649)");
  const std::string duplicate = swap(R"("ngCount":1,)", R"("ngCount":1,"ngCount":1,)");
  // The second occurrence is null, so this checks that the repeat is noticed by key and not by
  // whether a value was given.
  const std::string dup_optional = swap(R"("alignmentScore":0.964,)", R"("alignmentScore":0.964,"alignmentScore":null,)");
  const std::string pixel_threshold = swap(R"("pixelThreshold":25)", R"("pixelThreshold":256)");
  // Puts a two-element array inside an object-form result, since each nested record may be in
  // either form. The refusal then names the nested struct, not the outer one.
  const std::string comparison_short = swap(R"({"differenceThresholdPercent":2.5,"pixelThreshold":25,"noiseReductionEnabled":true})",
                                            "[2.5,25]");
  const std::string roi_decision = swap(R"("decision":"ok")", R"("decision":"OK")");
  const std::string roi_aligned = swap(R"("alignedX":89)", R"("alignedX":2147483648)");
  const std::string roi_short = swap(R"({"x":100,"y":100,"width":200,"height":100})", "[100,100,200]");
  const std::string no_message = swap(R"(,"message":"1 of 3 ROI results failed.")", "");
  // Stops after the empty ROI list, so only the message is missing. The next text has the message
  // plus one element too many.
  const std::string sixteen = R"(["e","r",[1,1],"ok",0,0,0,0,0,0,[1,1,false],"disabled",0,0,null,[]])";
  const std::string eighteen = R"(["e","r",[1,1],"ok",0,0,0,0,0,0,[1,1,false],"disabled",0,0,null,[],"m",1])";
  // Each row holds a label, the input and the expected error text; a fourth string gives a second
  // wording where the refusal is not the same on both read paths. The duplicate key rows leave the
  // third string empty and give only the fourth. For an empty array the length reported is 1, not
  // 0: the first element has a default, so the first position that cannot be filled is index 1,
  // referenceId.
  const Refusal cases[] = {
      {"empty object names the first key without a default", "{}", "missing field `referenceId`"},
      {"empty array: position of referenceId", "[]",
       "invalid length 1, expected struct ReferenceInspectionResult with 17 elements"},
      {"array of 1", R"(["e"])", "invalid length 1, expected struct ReferenceInspectionResult with 17 elements"},
      {"array of 16", sixteen.c_str(), "invalid length 16, expected struct ReferenceInspectionResult with 17 elements"},
      {"array of 18", eighteen.c_str(), "invalid length 18, expected fewer elements in array", "trailing characters"},
      {"without message", no_message.c_str(), "missing field `message`"},
      {"decision in another case", decision_upper.c_str(),
       "unknown variant `Failed`, expected one of `ok`, `ng`, `failed`"},
      {"decision a number", decision_number.c_str(), "invalid type: integer `2`, expected string or map",
       "expected value"},
      {"difference pixels negative", pixels_negative.c_str(), "invalid value: integer `-1`, expected u64"},
      {"difference pixels 2.0", pixels_float.c_str(), "invalid type: floating point `2.0`, expected u64"},
      {"roi count above u32", roi_count_big.c_str(), "invalid value: integer `4294967296`, expected u32"},
      {"offset above i32", offset_big.c_str(), "invalid value: integer `2147483648`, expected i32"},
      {"offset below i32", offset_small.c_str(), "invalid value: integer `-2147483649`, expected i32"},
      {"a key twice", duplicate.c_str(), "", "duplicate field `ngCount`"},
      {"an optional key twice", dup_optional.c_str(), "", "duplicate field `alignmentScore`"},
      {"pixel threshold above u8", pixel_threshold.c_str(), "invalid value: integer `256`, expected u8"},
      {"comparison too short", comparison_short.c_str(),
       "invalid length 2, expected struct ReferenceComparisonSettings with 3 elements"},
      {"an ROI decision", roi_decision.c_str(), "unknown variant `OK`, expected one of `ok`, `ng`, `failed`"},
      {"an ROI aligned x above i32", roi_aligned.c_str(), "invalid value: integer `2147483648`, expected i32"},
      {"an ROI rectangle too short", roi_short.c_str(), "invalid length 3, expected struct Roi with 4 elements"},
      {"a string", R"("result")", R"(invalid type: string "result", expected struct ReferenceInspectionResult)"},
  };
  expect_all_refused<ReferenceInspectionResult>(cases);

  std::string roi15 = kRoiArray;
  // Cuts from the last comma through the closing bracket, which is then put back, leaving 15
  // elements without the decision.
  roi15.erase(roi15.rfind(",\"ok\""));
  roi15 += "]";
  std::string roi17 = kRoiArray;
  // Inserts before the closing bracket, so the array stays well formed with a 17th element.
  roi17.insert(roi17.size() - 1, ",1");
  const Refusal roi_cases[] = {
      {"empty object", "{}", "missing field `roiId`"},
      {"array of 15", roi15.c_str(), "invalid length 15, expected struct ReferenceRoiInspectionResult with 16 elements"},
      {"array of 17", roi17.c_str(), "invalid length 17, expected fewer elements in array", "trailing characters"},
      {"decision null", R"({"decision":null})", "invalid type: null, expected string or map", "expected value"},
      {"a boolean", "true", "invalid type: boolean `true`, expected struct ReferenceRoiInspectionResult"},
  };
  expect_all_refused<ReferenceRoiInspectionResult>(roi_cases);
}

// Each block changes one thing in a copy of the same base, so a failure points to the field that
// equality treats wrongly.
TEST(ReferenceInspectionResultEquality, KeyByKey) {
  const auto base = golden_result();
  auto a = base;
  auto b = base;
  // Doubles are compared exactly, with no tolerance: a difference in the seventh decimal place,
  // inside a nested ROI, makes the results unequal.
  a.roi_results[0].difference_percent = 2.381;
  b.roi_results[0].difference_percent = 2.3810001;
  EXPECT_FALSE(a == b);

  auto absent = base;
  absent.roi_results[1].failure_reason.reset();
  EXPECT_FALSE(absent == base);
  auto empty_reason = base;
  empty_reason.roi_results[1].failure_reason = "";
  EXPECT_FALSE(empty_reason == absent);  // absent equals only absent

  auto reordered = base;
  // The list holds the same ROIs in another order, so equality depends on position.
  std::swap(reordered.roi_results[0], reordered.roi_results[1]);
  EXPECT_FALSE(reordered == base);

  auto nan = base;
  nan.alignment_score = std::numeric_limits<double>::quiet_NaN();
  // NaN is unequal to itself, so a result holding one does not even equal its own copy. Do not use
  // equality to check a round trip of such a value.
  EXPECT_FALSE(nan == nan);
  // A NaN score is written as null and reads back absent.
  auto back = json::read_stream<ReferenceInspectionResult>(json::write_pretty(nan));
  // Must stop the test on a failed read, because the next line dereferences the result.
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->alignment_score.has_value());

  // Zero and negative zero compare equal as doubles, so equality is by value and not by bit
  // pattern.
  auto zero = base;
  auto negative_zero = base;
  zero.difference_percent = 0.0;
  negative_zero.difference_percent = -0.0;
  EXPECT_TRUE(zero == negative_zero);

  auto comparison = base;
  comparison.comparison.noise_reduction_enabled = false;
  EXPECT_FALSE(comparison == base);
}

// ---------------------------------------------------------------------------
// Request

constexpr const char* kAsset =
    R"({"id":"reference-1","createdAtMs":1766040000000,"cameraName":"Cam","requestedResolution":"1280x720",)"
    R"("frameSize":[1280,720],"rawImageRelativePath":"reference-1/reference_raw.jpg","rawImageSha256":"ab",)"
    R"("annotatedImageRelativePath":"reference-1/reference_annotated.jpg",)"
    R"("metadataRelativePath":"reference-1/reference_meta.json","rois":[["roi-a","Label",[1,2,30,40],true]]})";
// The same ROI that the asset above holds in array form, here as an object. Both must read to one
// equal NamedRoi.
constexpr const char* kRois = R"([{"id":"roi-a","name":"Label","rect":{"x":1,"y":2,"width":30,"height":40},"isAlignmentRoi":true}])";
// The percentage is written as the integer 2 and must be accepted for a double field, giving 2.0.
// The threshold of 0 is the lowest u8 value.
constexpr const char* kComparison = R"({"differenceThresholdPercent":2,"pixelThreshold":0,"noiseReductionEnabled":false})";
constexpr const char* kAlignment =
    R"([true,"roi-a",40,0.7,true,8,0.6])";

// The values are positional and mirror the JSON constants above, so edit both together. One ROI is
// used in the asset and in the request's own list.
ReferenceInspectionRequest expected_request() {
  ReferenceInspectionRequest r;
  const NamedRoi roi{"roi-a", "Label", {1, 2, 30, 40}, true};
  r.reference = {"reference-1",
                 1766040000000,
                 "Cam",
                 "1280x720",
                 {1280, 720},
                 "reference-1/reference_raw.jpg",
                 "ab",
                 "reference-1/reference_annotated.jpg",
                 "reference-1/reference_meta.json",
                 {roi}};
  r.rois = {roi};
  r.comparison = {2.0, 0, false};
  r.alignment = {true, "roi-a", 40, 0.7, true, 8, 0.6};
  return r;
}

TEST(ReferenceInspectionRequestReading, FormsAndNestedRefusals) {
  const std::string a = kAsset, rois = kRois, c = kComparison, al = kAlignment;
  const auto expected = expected_request();
  // Keys come in reverse order with an unknown one at the end: order must not matter and the extra
  // key is ignored.
  expect_reads(R"({"alignment":)" + al + R"(,"comparison":)" + c + R"(,"rois":)" + rois + R"(,"reference":)" + a +
                   R"(,"other":1})",
               expected);
  // The array form has no names, so the four parts must come in the order reference, rois,
  // comparison, alignment.
  expect_reads("[" + a + "," + rois + "," + c + "," + al + "]", expected);

  // The asset is read whole with its own defaults: a nine-element asset array
  // takes the empty ROI list.
  auto nine = expected;
  nine.reference.rois.clear();
  // The camera name is given as an empty string in the array below, so this is a value read, not a
  // default. Only the ROI list is left out.
  nine.reference.camera_name = "";
  expect_reads(R"([["reference-1",1766040000000,"","1280x720",[1280,720],"reference-1/reference_raw.jpg","ab",)"
                   R"("reference-1/reference_annotated.jpg","reference-1/reference_meta.json"],)" +
                   rois + "," + c + "," + al + "]",
               nine);

  const std::string three = "[" + a + "," + rois + "," + c + "]";
  const std::string five = "[" + a + "," + rois + "," + c + "," + al + ",1]";
  // Two elements are given but the reported length is 4: positions 2 and 3, the camera name and
  // resolution, have defaults, so the first that cannot be filled is index 4, the frame size.
  const std::string asset_short = R"([["reference-1",1],)" + rois + "," + c + "," + al + "]";
  // The same rule further on: index 6, the image hash, has a default, so six elements are reported
  // as length 7, where the annotated image path is needed.
  const std::string asset_six = R"([["r",1,"","",[1,1],"p"],)" + rois + "," + c + "," + al + "]";
  // The null in second place is accepted as an absent ROI id; the refusal comes from the missing
  // fourth element.
  const std::string alignment_short = "[" + a + "," + rois + "," + c + R"(,[true,null,40]])";
  const std::string roi_missing = "[" + a + R"(,[{"id":"x","name":"y","rect":[1,2,3,4]}],)" + c + "," + al + "]";
  const std::string roi_short = "[" + a + R"(,[["x","y",[1,2,3,4]]],)" + c + "," + al + "]";
  // A default stands in for a missing key, not for an explicit null. The null is reported even
  // though later required keys such as frameSize are missing as well.
  const std::string asset_null_default = R"([{"id":"r","createdAtMs":1,"cameraName":null},)" + rois + "," + c + "," + al + "]";
  // The empty ROI list is accepted here, so the refusal is about the absent alignment alone.
  const std::string no_alignment = R"({"reference":)" + a + R"(,"rois":[],"comparison":)" + c + "}";
  // Comparison and alignment are missing too, yet the expected text is about the null list: a bad
  // value is reported before absent keys are checked.
  const std::string rois_null = R"({"reference":)" + a + R"(,"rois":null})";
  const Refusal cases[] = {
      {"empty object", "{}", "missing field `reference`"},
      {"without alignment", no_alignment.c_str(),
       "missing field `alignment`"},
      {"array of 3", three.c_str(), "invalid length 3, expected struct ReferenceInspectionRequest with 4 elements"},
      {"array of 5", five.c_str(), "invalid length 5, expected fewer elements in array"},
      // The nested records' own texts, unchanged.
      {"asset of 2 elements", asset_short.c_str(), "invalid length 4, expected struct ReferenceAsset with 10 elements"},
      {"asset of 6 elements", asset_six.c_str(), "invalid length 7, expected struct ReferenceAsset with 10 elements"},
      {"asset default refuses null", asset_null_default.c_str(), "invalid type: null, expected a string"},
      {"alignment too short", alignment_short.c_str(), "invalid length 3, expected struct AlignmentSettings with 7 elements"},
      {"an ROI without isAlignmentRoi", roi_missing.c_str(), "missing field `isAlignmentRoi`"},
      {"an ROI too short", roi_short.c_str(), "invalid length 3, expected struct NamedRoi with 4 elements"},
      {"rois null", rois_null.c_str(), "invalid type: null, expected a sequence"},
      {"a number", "4", "invalid type: integer `4`, expected struct ReferenceInspectionRequest"},
  };
  expect_all_refused<ReferenceInspectionRequest>(cases);
}

}  // namespace
}  // namespace orvanel
