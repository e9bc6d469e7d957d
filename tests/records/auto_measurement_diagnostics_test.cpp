// The status and level enumerations in their three text forms, the ROI and
// image quality and ROI guidance sections, confidence, trustworthiness, the
// placeholder diagnostics and the repeatability summary.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/measurement.hpp"
#include "orvanel/records/reference_inspection.hpp"
#include "record_checks.hpp"

namespace orvanel {
namespace {

using test::expect_all_refused;
using test::expect_enum_table;
using test::expect_reads;
using test::golden;
using test::Refusal;
using Diag = AutoMeasurementDiagnosticStatus;

// ---------------------------------------------------------------------------
// Enumerations

TEST(AutoMeasurementEnumerationTexts, ThreeFormsOfEveryValue) {
  using S = AutoMeasurementResultStatus;
  using Q = AutoMeasurementQualityLevel;
  using C = AutoMeasurementConfidenceLevel;
  using D = ReferenceInspectionDecision;
  using F = AutoMeasurementExportFormat;
  // A row holds the value, its JSON string, its variant name and that name in lower case. Two-word
  // values tell the second and fourth forms apart: NotRun is `not-run` in JSON but `notrun` when
  // lowered. For one-word values such as `ok` the two are the same, so they cannot show a mix-up.
  expect_enum_table<S>({{S::NotRun, "not-run", "NotRun", "notrun"},
                        {S::NotSupported, "not-supported", "NotSupported", "notsupported"},
                        {S::Measured, "measured", "Measured", "measured"},
                        {S::Ok, "ok", "Ok", "ok"},
                        {S::Ng, "ng", "Ng", "ng"},
                        {S::Warning, "warning", "Warning", "warning"},
                        {S::Error, "error", "Error", "error"},
                        {S::NotEvaluated, "not-evaluated", "NotEvaluated", "notevaluated"}});
  expect_enum_table<Q>({{Q::Good, "good", "Good", "good"},
                        {Q::Fair, "fair", "Fair", "fair"},
                        {Q::Poor, "poor", "Poor", "poor"},
                        {Q::Invalid, "invalid", "Invalid", "invalid"}});
  // Good and Poor are also quality levels, but Unknown and Check belong to confidence alone, as
  // Fair and Invalid belong to quality. A word that reads as one level may therefore be refused as
  // the other.
  expect_enum_table<C>({{C::Unknown, "unknown", "Unknown", "unknown"},
                        {C::Good, "good", "Good", "good"},
                        {C::Check, "check", "Check", "check"},
                        {C::Poor, "poor", "Poor", "poor"}});
  expect_enum_table<Diag>({{Diag::NotEvaluated, "not-evaluated", "NotEvaluated", "notevaluated"},
                           {Diag::Good, "good", "Good", "good"},
                           {Diag::Warning, "warning", "Warning", "warning"},
                           {Diag::Poor, "poor", "Poor", "poor"}});
  // The decision's lower-cased variant name equals its JSON string.
  expect_enum_table<D>({{D::Ok, "ok", "Ok", "ok"}, {D::Ng, "ng", "Ng", "ng"}, {D::Failed, "failed", "Failed", "failed"}});
  expect_enum_table<F>({{F::Json, "json", "Json", "json"}, {F::Csv, "csv", "Csv", "csv"}});

  // The calibration level is only written; text lines print its display name.
  using L = CalibrationQualityLevel;
  const std::pair<L, const char*> levels[] = {
      {L::Unknown, "Unknown"}, {L::Good, "Good"}, {L::Check, "Check"}, {L::Poor, "Poor"}};
  // The check is an EXPECT, so the loop goes on after a wrong name and the remaining levels are
  // still compared.
  for (const auto& [level, name] : levels) EXPECT_EQ(display_name(level), name);
  // The same value has a capital in its display name, `Check`, and none in its JSON string, so the
  // two texts are not interchangeable.
  EXPECT_EQ(json::write_compact(L::Check), R"("check")");
  EXPECT_EQ(json::write_compact(AutoMeasurementResultStatus::NotEvaluated), R"("not-evaluated")");
}

// The names stand in the order of the rows in the table test above. The text is spelled out by
// hand rather than built from the enumeration, so it has to follow when a status is added, renamed
// or moved.
constexpr const char* kStatusList =
    "`not-run`, `not-supported`, `measured`, `ok`, `ng`, `warning`, `error`, `not-evaluated`";

// A spelling must match exactly: case, separator and surrounding blanks all count. Input of a
// usable shape with a wrong word gets an unknown-variant message that lists the choices, while
// input of the wrong JSON type gets a message about the type.
TEST(AutoMeasurementEnumerationTexts, RefusedSpellingsAndTypes) {
  // The rows below take `c_str()` of these strings, so each one is a named local that lives as
  // long as the array does. A temporary built inside the initialiser would be gone before the rows
  // are used.
  const std::string status = std::string("expected one of ") + kStatusList;
  const std::string status_ok = "unknown variant `Ok`, " + status;
  const std::string status_upper = "unknown variant `OK`, " + status;
  const std::string status_underscore = "unknown variant `not_run`, " + status;
  const std::string status_lowered = "unknown variant `notrun`, " + status;
  const std::string status_space = "unknown variant `ok `, " + status;
  const std::string status_empty = "unknown variant ``, " + status;
  // A row is a label, the input and the expected message, with a second message where a fourth
  // string is given. `{"ok":1}` gets past the key, since `ok` is a known status, and fails on the
  // value, which must be null; `{"Ok":null}` already fails on the key.
  const Refusal statuses[] = {
      {"variant name", R"("Ok")", status_ok.c_str()},
      {"upper case", R"("OK")", status_upper.c_str()},
      {"underscore", R"("not_run")", status_underscore.c_str()},
      {"lower-cased variant name", R"("notrun")", status_lowered.c_str()},
      {"untrimmed", R"("ok ")", status_space.c_str()},
      {"empty", R"("")", status_empty.c_str()},
      {"object with an unknown key", R"({"Ok":null})", status_ok.c_str()},
      {"a number", "3", "invalid type: integer `3`, expected string or map", "expected value"},
      {"null", "null", "invalid type: null, expected string or map", "expected value"},
      {"an array", R"(["ok"])", "invalid type: sequence, expected string or map", "expected value"},
      {"object with a value", R"({"ok":1})", "invalid type: integer `1`, expected unit"},
      {"empty object", "{}", "invalid value: map, expected map with a single key", "expected value"},
      {"object with two keys", R"({"ok":null,"ng":null})", "invalid value: map, expected map with a single key",
       "expected value"},
  };
  expect_all_refused<AutoMeasurementResultStatus>(statuses);

  const Refusal quality[] = {{"quality level", R"("Good")",
                              "unknown variant `Good`, expected one of `good`, `fair`, `poor`, `invalid`"}};
  expect_all_refused<AutoMeasurementQualityLevel>(quality);
  // `fair` is a valid quality level, so this row shows that the two enumerations do not accept
  // each other's words.
  const Refusal confidence[] = {{"confidence level", R"("fair")",
                                 "unknown variant `fair`, expected one of `unknown`, `good`, `check`, `poor`"}};
  expect_all_refused<AutoMeasurementConfidenceLevel>(confidence);
  // A blank in place of the hyphen is not taken as the same word.
  const Refusal diagnostic[] = {
      {"diagnostic status", R"("not evaluated")",
       "unknown variant `not evaluated`, expected one of `not-evaluated`, `good`, `warning`, `poor`"}};
  expect_all_refused<AutoMeasurementDiagnosticStatus>(diagnostic);
  const Refusal decision[] = {
      {"decision", R"("OK")", "unknown variant `OK`, expected one of `ok`, `ng`, `failed`"}};
  expect_all_refused<ReferenceInspectionDecision>(decision);
  // With two choices the message reads "`json` or `csv`", without the "one of" that the longer
  // lists have.
  const Refusal format[] = {
      {"format", R"("pdf")", "unknown variant `pdf`, expected `json` or `csv`"},
      {"format upper case", R"("JSON")", "unknown variant `JSON`, expected `json` or `csv`"},
      {"format a number", "1", "invalid type: integer `1`, expected string or map", "expected value"},
  };
  expect_all_refused<AutoMeasurementExportFormat>(format);
}

// ---------------------------------------------------------------------------
// The placeholder diagnostics

TEST(AutoMeasurementPlaceholderDiagnostics, FixedTextsAndAFreshValueEachCall) {
  // This one text serves three checks: the placeholder is written as it, it reads back as the
  // placeholder, and a new placeholder is still written as it after another one has been edited.
  const std::string text = golden("auto_measurement/placeholder_diagnostics.compact.json");
  const auto placeholder = AutoMeasurementDiagnostics::make_default();
  EXPECT_EQ(json::write_compact(placeholder), text);
  expect_reads(text, AutoMeasurementDiagnostics::make_default());
  expect_reads(json::write_pretty(placeholder), AutoMeasurementDiagnostics::make_default());

  // The edits touch three sections of a second instance, a string assignment, a cleared string and
  // a count. If calls handed out shared data, the third instance made afterwards would carry these
  // edits and differ from `placeholder`, which was taken before them.
  auto changed = AutoMeasurementDiagnostics::make_default();
  changed.confidence.message = "changed";
  changed.roi_quality.reason.clear();
  changed.trustworthiness.evaluated_indicator_count = 3;
  EXPECT_EQ(AutoMeasurementDiagnostics::make_default(), placeholder);
  EXPECT_EQ(json::write_compact(AutoMeasurementDiagnostics::make_default()), text);

  // A value-initialised record is not the placeholder.
  EXPECT_NE(AutoMeasurementDiagnostics{}, placeholder);
}

// ---------------------------------------------------------------------------
// ROI quality, image quality, ROI guidance

TEST(AutoMeasurementQualitySections, OptionalFiguresReadEmptyAndWriteNull) {
  // The brightness, contrast and edge figures are left unset. They must still show up in the text
  // as null, since the writer keeps the key of an absent value.
  AutoMeasurementRoiQuality roi;
  roi.status = Diag::Warning;
  roi.message = "Confirm target edges.";
  roi.reason = "ROI contrast is low.";
  // This is 2^32 - 1, the largest u32, so the count is checked at the top of its range.
  roi.edge_point_count = 4294967295u;
  const std::string roi_text =
      R"({"status":"warning","message":"Confirm target edges.","reason":"ROI contrast is low.",)"
      R"("brightnessMean":null,"brightnessMinimum":null,"brightnessMaximum":null,"brightnessRange":null,)"
      R"("contrastScore":null,"edgeQuality":null,"edgePointCount":4294967295})";
  EXPECT_EQ(json::write_compact(roi), roi_text);
  expect_reads(roi_text, roi);
  // Here the keys come in another order, the optional ones are left out and `score` is unknown,
  // yet the record is the same: values are matched by key, and an absent optional key reads like
  // null.
  expect_reads(R"({"edgePointCount":4294967295,"reason":"ROI contrast is low.","status":"warning",)"
               R"("message":"Confirm target edges.","score":1})",
               roi);
  // In the array form the position decides: three leading fields, six nulls from brightnessMean to
  // edgeQuality, then the count as tenth element. An optional figure needs its null here, because
  // leaving it out would shift the ones behind it.
  expect_reads(R"(["warning","Confirm target edges.","ROI contrast is low.",null,null,null,null,null,null,)"
               R"(4294967295])",
               roi);
  // Starting from `roi` means that the expected record differs from the earlier one in just the
  // two figures set here.
  auto figures = roi;
  figures.brightness_mean = 12.0;  // an integer figure reads as the float of the same value
  figures.edge_quality = AutoMeasurementQualityLevel::Fair;
  expect_reads(R"({"status":"warning","message":"Confirm target edges.","reason":"ROI contrast is low.",)"
               R"("brightnessMean":12,"edgeQuality":"fair","edgePointCount":4294967295})",
               figures);

  AutoMeasurementImageQuality image;
  // Only the message is set, so the five `not-evaluated` statuses and the five nulls in the text
  // below come from the record's defaults. A changed default would show up here.
  image.message = "Image quality has not been evaluated.";
  expect_reads(R"({"status":"not-evaluated","message":"Image quality has not been evaluated.",)"
               R"("brightnessStatus":"not-evaluated","contrastStatus":"not-evaluated",)"
               R"("edgeStrengthStatus":"not-evaluated","sharpnessStatus":"not-evaluated","brightnessMean":null,)"
               R"("nearWhiteRatio":null,"contrastStandardDeviation":null,"edgeStrength":null,"sharpness":null})",
               image);

  AutoMeasurementRoiGuidance guidance;
  guidance.status = Diag::Poor;
  guidance.message = "ROI may be too small for stable measurement. Draw a larger Search ROI.";
  guidance.size_status = Diag::Poor;
  // The width is set without the height, which stays null in both texts: the two are separate
  // optional figures and need not come as a pair.
  guidance.roi_width = 12u;
  // The clearance is a signed float and keeps its minus sign, unlike the width and height, which
  // are u32 and refuse negative numbers.
  guidance.target_clearance_pixels = -2.5;
  const std::string guidance_text =
      R"(["poor","ROI may be too small for stable measurement. Draw a larger Search ROI.","poor",)"
      R"("not-evaluated","not-evaluated","not-evaluated",12,null,null,-2.5])";
  expect_reads(guidance_text, guidance);
  // The record was read from an array above and is written as an object here. Both forms follow
  // the same field order, so the seventh element, 12, appears under the seventh key, `roiWidth`.
  EXPECT_EQ(json::write_compact(guidance),
            R"({"status":"poor","message":"ROI may be too small for stable measurement. Draw a larger Search ROI.",)"
            R"("sizeStatus":"poor","boundaryStatus":"not-evaluated","coverageStatus":"not-evaluated",)"
            R"("shapeStatus":"not-evaluated","roiWidth":12,"roiHeight":null,"boundaryClearancePixels":null,)"
            R"("targetClearancePixels":-2.5})");
}

TEST(AutoMeasurementQualitySections, Refusals) {
  // Values are checked as their keys are met, and missing fields are reported after that. So
  // `{"status":"fair"}` is refused for its bad word although other required fields are missing
  // too, while `{}` names `status`, the first field. In the first row the optional figures are
  // missing as well, but just the required count is reported.
  const Refusal roi[] = {
      {"without edgePointCount", R"({"status":"good","message":"m","reason":"r"})",
       "missing field `edgePointCount`"},
      {"empty", "{}", "missing field `status`"},
      {"edgeQuality outside its levels", R"({"edgeQuality":"ok"})",
       "unknown variant `ok`, expected one of `good`, `fair`, `poor`, `invalid`"},
      {"status outside its values", R"({"status":"fair"})",
       "unknown variant `fair`, expected one of `not-evaluated`, `good`, `warning`, `poor`"},
      {"count with a fraction", R"({"edgePointCount":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {"figure a string", R"({"brightnessMean":"dark"})", R"(invalid type: string "dark", expected f64)"},
      {"reason a number", R"({"reason":1})", "invalid type: integer `1`, expected a string"},
      {"array of 9", R"(["good","m","r",null,null,null,null,null,null])",
       "invalid length 9, expected struct AutoMeasurementRoiQuality with 10 elements"},
      {"array of 11", R"(["good","m","r",null,null,null,null,null,null,0,0])",
       "invalid length 11, expected fewer elements in array", "trailing characters"},
      {"a string", R"("good")", R"(invalid type: string "good", expected struct AutoMeasurementRoiQuality)"},
  };
  // The two array rows stand on either side of the one valid length, 10. A short array gets a
  // message naming the struct and its length, a long one a message about expecting fewer elements.
  expect_all_refused<AutoMeasurementRoiQuality>(roi);

  // The first row leaves out the five optional figures and `sharpnessStatus`, and is refused for
  // the status alone. The array of 10 lacks only its last figure, which may be null, and is
  // refused all the same: a place in an array cannot be omitted.
  const Refusal image[] = {
      {"without sharpnessStatus",
       R"({"status":"good","message":"m","brightnessStatus":"good","contrastStatus":"good","edgeStrengthStatus":"good"})",
       "missing field `sharpnessStatus`"},
      {"array of 10", R"(["good","m","good","good","good","good",null,null,null,null])",
       "invalid length 10, expected struct AutoMeasurementImageQuality with 11 elements"},
      {"a number", "0", "invalid type: integer `0`, expected struct AutoMeasurementImageQuality"},
  };
  expect_all_refused<AutoMeasurementImageQuality>(image);

  // Both 4294967296, which is 2^32, and -1 are integers outside the u32 range, so they are refused
  // as an invalid value instead of being wrapped or clamped. A number with a fraction, as in the
  // ROI rows above, is refused as an invalid type.
  const Refusal guidance[] = {
      {"array of 9", R"(["good","m","good","good","good","good",null,null,null])",
       "invalid length 9, expected struct AutoMeasurementRoiGuidance with 10 elements"},
      {"roiWidth above u32", R"(["good","m","good","good","good","good",4294967296,null,null,null])",
       "invalid value: integer `4294967296`, expected u32"},
      {"roiHeight negative", R"(["good","m","good","good","good","good",null,-1,null,null])",
       "invalid value: integer `-1`, expected u32"},
      {"without shapeStatus",
       R"({"status":"good","message":"m","sizeStatus":"good","boundaryStatus":"good","coverageStatus":"good"})",
       "missing field `shapeStatus`"},
      {"null", "null", "invalid type: null, expected struct AutoMeasurementRoiGuidance"},
  };
  expect_all_refused<AutoMeasurementRoiGuidance>(guidance);
}

// ---------------------------------------------------------------------------
// Confidence, trustworthiness, diagnostics

TEST(AutoMeasurementVerdicts, ContentIsNotChecked) {
  // Any calibration word reads; a status where a section is expected does not.
  AutoMeasurementConfidence confidence{AutoMeasurementConfidenceLevel::Poor,
                                       "Recheck calibration.",
                                       "Calibration quality is poor.",
                                       "excellent",
                                       Diag::Good,
                                       AutoMeasurementQualityLevel::Good,
                                       AutoMeasurementResultStatus::Ok};
  // `excellent` passes because `calibrationQuality` is plain text; as `level` the same word is
  // refused in the next test. A poor level beside good ROI and feature quality and an `ok` result
  // also passes, since the sections are not compared with each other.
  const std::string text =
      R"({"level":"poor","message":"Recheck calibration.","reason":"Calibration quality is poor.",)"
      R"("calibrationQuality":"excellent","roiQuality":"good","featureQuality":"good","resultStatus":"ok"})";
  EXPECT_EQ(json::write_compact(confidence), text);
  expect_reads(text, confidence);
  // The known keys are in exactly reverse order behind an unknown one, so the reader can rely
  // neither on the written order nor on a known key coming first.
  expect_reads(R"({"score":0.5,"resultStatus":"ok","featureQuality":"good","roiQuality":"good",)"
               R"("calibrationQuality":"excellent","reason":"Calibration quality is poor.",)"
               R"("message":"Recheck calibration.","level":"poor"})",
               confidence);

  // The initialiser lists the members in the same order as the array form below: status, message,
  // main issue, next action and count.
  AutoMeasurementTrustworthiness trust{Diag::Warning, "m", "-", "n", 4294967295u};
  expect_reads(R"(["warning","m","-","n",4294967295])", trust);
  trust.evaluated_indicator_count = 9;  // above what producers give: read unchanged
  expect_reads(R"({"status":"warning","message":"m","mainIssue":"-","nextAction":"n","evaluatedIndicatorCount":9})",
               trust);

  // The sixth diagnostics element must be present; it may be null.
  const auto placeholder = AutoMeasurementDiagnostics::make_default();
  // Each section is written by its own writer, so the texts built below hold readable sections and
  // what varies is the outer object or array.
  const auto part = [&](const auto& v) { return json::write_compact(v); };
  // The closing bracket is left off on purpose: adding `,null]` gives the six elements that read,
  // and adding `]` gives the five that are refused.
  const std::string five = "[" + part(placeholder.roi_quality) + "," + part(placeholder.image_quality) + "," +
                           part(placeholder.roi_guidance) + "," + part(placeholder.confidence) + "," +
                           part(placeholder.trustworthiness);
  expect_reads(five + ",null]", placeholder);
  // The joined string is a temporary, but it lives until the end of this whole call expression, so
  // its `c_str()` stays valid while the refusal is checked.
  test::expect_refused<AutoMeasurementDiagnostics>(
      {"diagnostics array of 5", (five + "]").c_str(),
       "invalid length 5, expected struct AutoMeasurementDiagnostics with 6 elements"});
  // In the object form `repeatability` may be left out altogether and reads as absent, which the
  // array form does not allow.
  const std::string object_without_repeatability =
      R"({"roiQuality":)" + part(placeholder.roi_quality) + R"(,"imageQuality":)" + part(placeholder.image_quality) +
      R"(,"roiGuidance":)" + part(placeholder.roi_guidance) + R"(,"confidence":)" + part(placeholder.confidence) +
      R"(,"trustworthiness":)" + part(placeholder.trustworthiness) + "}";
  expect_reads(object_without_repeatability, placeholder);
  // Only `repeatability` has that freedom. The other five are required, and leaving out the last
  // of them gives an error that names it.
  const std::string without_trust =
      R"({"roiQuality":)" + part(placeholder.roi_quality) + R"(,"imageQuality":)" + part(placeholder.image_quality) +
      R"(,"roiGuidance":)" + part(placeholder.roi_guidance) + R"(,"confidence":)" + part(placeholder.confidence) + "}";
  test::expect_refused<AutoMeasurementDiagnostics>(
      {"without trustworthiness", without_trust.c_str(), "missing field `trustworthiness`"});
  // The remaining sections are missing too, but the wrong type is met first and decides the
  // message, which names the section's struct and not the outer one.
  const std::string section_as_status = R"({"roiQuality":"good"})";
  test::expect_refused<AutoMeasurementDiagnostics>(
      {"a status where the section stands", section_as_status.c_str(),
       R"(invalid type: string "good", expected struct AutoMeasurementRoiQuality)"});
  // `substr(1, size - 2)` drops the outer braces and keeps the members between them, so the key
  // can be appended twice before the object is closed again. Both values are null, which is
  // allowed, so what is refused is the repetition itself.
  const std::string dup = "{" + object_without_repeatability.substr(1, object_without_repeatability.size() - 2) +
                          R"(,"repeatability":null,"repeatability":null})";
  test::expect_refused<AutoMeasurementDiagnostics>(
      {"repeatability twice", dup.c_str(), "", "duplicate field `repeatability`"});
}

TEST(AutoMeasurementVerdicts, Refusals) {
  // In the arrays the fourth `good` is free text, the fifth a diagnostic status and the sixth a
  // quality level. The array of 6 ends before `resultStatus`, and the array of 8 has one element
  // after it.
  const Refusal confidence[] = {
      {"empty", "{}", "missing field `level`"},
      {"level outside its values", R"({"level":"excellent"})",
       "unknown variant `excellent`, expected one of `unknown`, `good`, `check`, `poor`"},
      {"array of 6", R"(["good","m","r","good","good","good"])",
       "invalid length 6, expected struct AutoMeasurementConfidence with 7 elements"},
      {"array of 8", R"(["good","m","r","good","good","good","ok",1])",
       "invalid length 8, expected fewer elements in array", "trailing characters"},
      {"a string", R"("good")", R"(invalid type: string "good", expected struct AutoMeasurementConfidence)"},
  };
  expect_all_refused<AutoMeasurementConfidence>(confidence);

  // A count must be written as an integer: `2.0` is refused by type although its value is whole.
  // The reverse is allowed, as the integer 12 read into a float figure in an earlier test shows.
  const Refusal trust[] = {
      {"empty", "{}", "missing field `status`"},
      {"count above u32", R"(["good","m","-","n",4294967296])", "invalid value: integer `4294967296`, expected u32"},
      {"negative count", R"(["good","m","-","n",-1])", "invalid value: integer `-1`, expected u32"},
      {"count written as a float", R"(["good","m","-","n",2.0])", "invalid type: floating point `2.0`, expected u32"},
      {"array of 4", R"(["good","m","-","n"])",
       "invalid length 4, expected struct AutoMeasurementTrustworthiness with 5 elements"},
      {"duplicate message", R"({"message":"a","message":"b"})", "", "duplicate field `message`"},
      {"an array in place of a text", R"({"mainIssue":[]})", "invalid type: sequence, expected a string"},
  };
  expect_all_refused<AutoMeasurementTrustworthiness>(trust);

  // An empty object and an empty array fail differently: the object is told the first missing
  // section, the array its length against the six expected.
  const Refusal diagnostics[] = {
      {"empty", "{}", "missing field `roiQuality`"},
      {"empty array", "[]", "invalid length 0, expected struct AutoMeasurementDiagnostics with 6 elements"},
      {"a boolean", "true", "invalid type: boolean `true`, expected struct AutoMeasurementDiagnostics"},
  };
  expect_all_refused<AutoMeasurementDiagnostics>(diagnostics);
}

// ---------------------------------------------------------------------------
// Repeatability summary

AutoMeasurementRepeatabilitySummary width_height_summary() {
  // Builds a record that must match `kWidthHeightSummary` field by field. The average, mean,
  // minimum and maximum are left absent and `values` empty, while the width and height figures are
  // filled. A change here needs the same change in that text.
  AutoMeasurementRepeatabilitySummary s;
  s.tool_id = "tool-body";
  s.tool_name = "Body";
  s.tool_type = AutoMeasurementToolType::RectangleWidthHeight;
  s.source = "Live frames";
  s.runs_requested = 3;
  s.runs_completed = 3;
  s.runs = 3;
  s.valid_runs = 3;
  // This equals the width spread, 200.5 - 200.0 = 0.5, the larger of the two; the height spread is
  // 120.25 - 120.0 = 0.25. The record stores such figures as given and does not work them out from
  // the lists.
  s.range = 0.5;
  s.standard_deviation = 0.25;
  // Both deviation fields have to be set, because neither is filled from the other; without this
  // line `stdDev` would be written as null.
  s.std_dev = 0.25;
  s.unit = "px";
  s.quality = Diag::Warning;
  s.message = "Width or height varies slightly under the current setup.";
  s.width_range = 0.5;
  s.height_range = 0.25;
  s.width_standard_deviation = 0.25;
  s.height_standard_deviation = 0.125;
  // The width and height lists are optional and differ in that from `values`, which is a plain
  // list and is written as `[]` when nothing was put in.
  s.width_values = std::vector<double>{200.0, 200.5, 200.25};
  s.height_values = std::vector<double>{120.0, 120.25, 120.0};
  // The number is far above 2^32, so the timestamp depends on its 64-bit field.
  s.timestamp_ms = 1766049990000;
  return s;
}

// The keys stand in the order of the record's fields, and whole floats carry `.0`, as in 200.0.
// The refusal test cuts its inputs out of this text by searching for exact fragments, so a change
// in wording or spacing reaches those searches too.
constexpr const char* kWidthHeightSummary =
    R"({"toolId":"tool-body","toolName":"Body","toolType":"rectangle-width-height","source":"Live frames",)"
    R"("runsRequested":3,"runsCompleted":3,"runs":3,"validRuns":3,"average":null,"mean":null,"minimum":null,)"
    R"("maximum":null,"range":0.5,"standardDeviation":0.25,"stdDev":0.25,"unit":"px","quality":"warning",)"
    R"("message":"Width or height varies slightly under the current setup.","values":[],"widthRange":0.5,)"
    R"("heightRange":0.25,"widthStandardDeviation":0.25,"heightStandardDeviation":0.125,)"
    R"("widthValues":[200.0,200.5,200.25],"heightValues":[120.0,120.25,120.0],"timestampMs":1766049990000})";

TEST(AutoMeasurementRepeatabilitySummaryForms, PairsAreIndependentFields) {
  const auto s = width_height_summary();
  EXPECT_EQ(json::write_compact(s), kWidthHeightSummary);
  expect_reads(kWidthHeightSummary, s);
  expect_reads(json::write_pretty(s), s);

  // Few valid values: every optional float null, the counts still written.
  AutoMeasurementRepeatabilitySummary few;
  few.tool_id = "t";
  few.tool_name = "Gap";
  few.tool_type = AutoMeasurementToolType::Gap;
  few.source = "Current frame fallback";
  // Ten runs requested against one completed is kept as it is: the counts are not checked against
  // each other.
  few.runs_requested = 10;
  few.runs_completed = 1;
  few.runs = 1;
  few.valid_runs = 1;
  few.unit = "px";
  few.message = "Repeatability could not be evaluated under the current setup.";
  // There is one value in the list, yet average, mean, minimum and maximum stay null in the text,
  // so no statistic is derived from the values on writing or reading. `quality` is not set either
  // and shows its default, `not-evaluated`.
  few.values = {12.5};
  few.timestamp_ms = 7;
  const std::string few_text =
      R"({"toolId":"t","toolName":"Gap","toolType":"gap","source":"Current frame fallback","runsRequested":10,)"
      R"("runsCompleted":1,"runs":1,"validRuns":1,"average":null,"mean":null,"minimum":null,"maximum":null,)"
      R"("range":null,"standardDeviation":null,"stdDev":null,"unit":"px","quality":"not-evaluated",)"
      R"("message":"Repeatability could not be evaluated under the current setup.","values":[12.5],)"
      R"("widthRange":null,"heightRange":null,"widthStandardDeviation":null,"heightStandardDeviation":null,)"
      R"("widthValues":null,"heightValues":null,"timestampMs":7})";
  EXPECT_EQ(json::write_compact(few), few_text);
  expect_reads(few_text, few);

  struct Case {
    const char* label;
    std::string input;
    // A plain function pointer is enough because the lambdas below capture nothing. Each one turns
    // a copy of `few` into the record that its input should give.
    void (*expect)(AutoMeasurementRepeatabilitySummary&);
  };
  // Changes the first occurrence only. If the fragment is not found, `find` gives `npos` and
  // `replace` throws `std::out_of_range`, so an outdated fragment stops the test instead of
  // passing the text on unchanged.
  auto replace = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string base = few_text;
  // The first case nests two edits: the inner one gives `average` 12.5 and removes `mean`, the
  // outer one gives `standardDeviation` 0 and removes `stdDev`. The expected record sets just the
  // two that were given, so the removed partners stay absent. The integer 0 reads as 0.0.
  const Case cases[] = {
      {"average without mean, sd without stdDev",
       replace(replace(base, R"("average":null,"mean":null)", R"("average":12.5)"), R"("standardDeviation":null,"stdDev":null)",
               R"("standardDeviation":0)"),
       [](AutoMeasurementRepeatabilitySummary& s) {
         s.average = 12.5;
         s.standard_deviation = 0.0;
       }},
      {"runs differing from runsCompleted", replace(base, R"("runs":1,)", R"("runs":4,)"),
       [](AutoMeasurementRepeatabilitySummary& s) { s.runs = 4; }},
      {"widthValues missing", replace(base, R"("widthValues":null,)", ""), [](AutoMeasurementRepeatabilitySummary&) {}},
      {"widthValues empty", replace(base, R"("widthValues":null)", R"("widthValues":[])"),
       [](AutoMeasurementRepeatabilitySummary& s) { s.width_values = std::vector<double>{}; }},
      {"heightValues integers", replace(base, R"("heightValues":null)", R"("heightValues":[1,2])"),
       [](AutoMeasurementRepeatabilitySummary& s) { s.height_values = std::vector<double>{1.0, 2.0}; }},
      {"unknown key", replace(base, R"("toolId")", R"("extra":[{}],"toolId")"),
       [](AutoMeasurementRepeatabilitySummary&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case starts from a new copy, so no edit carries over to the next one. An empty lambda
    // means that the input must read as `few` itself.
    auto expected = few;
    c.expect(expected);
    expect_reads(c.input, expected);
  }
  // An empty list stays present and is written back as [].
  auto empty_width = few;
  empty_width.width_values = std::vector<double>{};
  // The fragment takes in the neighbouring key, so it shows an empty list and an absent one side
  // by side: `[]` for the width, null for the height.
  EXPECT_NE(json::write_compact(empty_width).find(R"("widthValues":[],"heightValues":null)"), std::string::npos);
  // An empty list and an absent one are also unequal when records are compared, so neither can
  // stand in for the other.
  EXPECT_NE(empty_width, few);

  // A non-finite deviation is written as null and reads back absent.
  auto nan_sd = s;
  // The result cannot be compared with `nan_sd` as a whole: the field comes back absent, and NaN
  // is unequal even to itself. So single fields are checked below.
  nan_sd.std_dev = std::numeric_limits<double>::quiet_NaN();
  auto back = json::read_stream<AutoMeasurementRepeatabilitySummary>(json::write_pretty(nan_sd));
  // This must be an ASSERT, because the following lines dereference `back`, which holds no record
  // when reading failed.
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_FALSE(back->std_dev.has_value());
  // The partner field keeps its 0.25, so losing one deviation neither clears the other nor is made
  // good from it.
  EXPECT_EQ(back->standard_deviation, 0.25);

  auto other = s;
  // Only one field of the pair is changed, from 0.25 to 0.26, so the inequality shows that
  // `std_dev` takes part in the comparison by itself.
  other.std_dev = 0.26;
  EXPECT_NE(other, s);
}

TEST(AutoMeasurementRepeatabilitySummaryForms, Refusals) {
  auto replace = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each edit starts from a text that reads without error and changes one spot, so the refusal can
  // be put down to that spot.
  const std::string base = kWidthHeightSummary;
  // The comma is removed along with the key, which keeps the JSON well formed. What is left to
  // refuse is the missing list, which is required even though it may be empty.
  const std::string no_values = replace(base, R"("values":[],)", "");
  // For this list null does not count as empty, whereas `widthValues` and `heightValues` accept
  // null.
  const std::string values_null = replace(base, R"("values":[])", R"("values":null)");
  const std::string values_object = replace(base, R"("values":[])", R"("values":{})");
  // The closing quote in the searched key matters: `"runs":` skips `"runsRequested":` and
  // `"runsCompleted":`, which come earlier in the text.
  const std::string runs_string = replace(base, R"("runs":3)", R"("runs":"3")");
  const std::string runs_float = replace(base, R"("runs":3)", R"("runs":2.0)");
  const std::string timestamp_negative = replace(base, R"("timestampMs":1766049990000)", R"("timestampMs":-1)");
  const std::string unit_number = replace(base, R"("unit":"px")", R"("unit":1)");
  const std::string quality_bad = replace(base, R"("quality":"warning")", R"("quality":"fair")");
  // `rectangle` is the beginning of a valid tool type, so the row shows that a prefix is not
  // enough.
  const std::string type_bad = replace(base, R"("toolType":"rectangle-width-height")", R"("toolType":"rectangle")");
  // The first `mean` is null and the second 1. A key that was null still counts as seen, so the
  // later number does not quietly replace it.
  const std::string dup_optional = replace(base, R"("mean":null,)", R"("mean":null,"mean":1,)");
  // The fragment ends inside the list, so the rest stays in place and the input becomes
  // `["200",200.5,200.25]`: one string among numbers is enough for a refusal, and digits in quotes
  // are not converted.
  const std::string value_string = replace(base, R"("widthValues":[200.0)", R"("widthValues":["200")");
  // In the last array rows the array of 25 stops before the timestamp and the array of 27 has one
  // more element after it. The empty object names `toolId`, the first field.
  const Refusal cases[] = {
      {"without values", no_values.c_str(), "missing field `values`"},
      {"values null", values_null.c_str(), "invalid type: null, expected a sequence"},
      {"values an object", values_object.c_str(), "invalid type: map, expected a sequence"},
      {"a count as a string", runs_string.c_str(), R"(invalid type: string "3", expected u32)"},
      {"a count as 2.0", runs_float.c_str(), "invalid type: floating point `2.0`, expected u32"},
      {"negative timestamp", timestamp_negative.c_str(), "invalid value: integer `-1`, expected u64"},
      {"unit a number", unit_number.c_str(), "invalid type: integer `1`, expected a string"},
      {"quality outside its values", quality_bad.c_str(),
       "unknown variant `fair`, expected one of `not-evaluated`, `good`, `warning`, `poor`"},
      {"tool type outside its values", type_bad.c_str(),
       "unknown variant `rectangle`, expected one of `edge-distance`, `width`, `height`, `gap`, "
       "`circle-diameter`, `edge-angle`, `rectangle-width-height`"},
      {"an optional key twice", dup_optional.c_str(), "", "duplicate field `mean`"},
      {"a list element not a number", value_string.c_str(), R"(invalid type: string "200", expected f64)"},
      {"empty object", "{}", "missing field `toolId`"},
      {"array of 25",
       R"(["t","n","gap","s",2,2,2,2,null,null,null,null,null,null,null,"px","good","m",[],null,null,null,null,null,null])",
       "invalid length 25, expected struct AutoMeasurementRepeatabilitySummary with 26 elements"},
      {"array of 27",
       R"(["t","n","gap","s",2,2,2,2,null,null,null,null,null,null,null,"px","good","m",[],null,null,null,null,null,null,1,1])",
       "invalid length 27, expected fewer elements in array", "trailing characters"},
      {"a number", "26", "invalid type: integer `26`, expected struct AutoMeasurementRepeatabilitySummary"},
  };
  expect_all_refused<AutoMeasurementRepeatabilitySummary>(cases);

  // The 26-element array reads.
  AutoMeasurementRepeatabilitySummary s;
  s.tool_id = "t";
  s.tool_name = "n";
  s.tool_type = AutoMeasurementToolType::Gap;
  s.source = "s";
  // The four counts fill the fifth to eighth places of the array below.
  s.runs_requested = s.runs_completed = s.runs = s.valid_runs = 2;
  s.unit = "px";
  s.quality = Diag::Good;
  s.message = "m";
  s.timestamp_ms = 1;
  // The places add up as four leading fields, four counts, seven null figures, then unit, quality
  // and message, the empty list, six null width and height fields and the timestamp: 4 + 4 + 7 + 3
  // + 1 + 6 + 1 = 26. A field added to the record changes this sum and both length messages above.
  expect_reads(
      R"(["t","n","gap","s",2,2,2,2,null,null,null,null,null,null,null,"px","good","m",[],null,null,null,null,null,null,1])",
      s);
}

}  // namespace
}  // namespace orvanel
