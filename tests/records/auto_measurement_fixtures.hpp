/*
 * Builds six tool results with fixed figures and gathers them into one batch that the tests
 * compare with stored text and read back. Small helpers assemble points, tolerance verdicts and
 * millimetre values, and good_diagnostics fills the sections shared by the tools that measured
 * well. The other results start from the default diagnostics and overwrite what differs. The
 * records are filled by position, so the order of the values must follow the order of the fields.
 * The figures agree with each other at 0.05 mm per pixel, so a changed length must also be changed
 * in its geometry, value and verdict.
 */
#pragma once

// The auto-measurement results of the golden files, built field by field.

#include <optional>
#include <string>

#include "orvanel/records/auto_measurement.hpp"

namespace orvanel::fixtures {

using Diag = AutoMeasurementDiagnosticStatus;
using Level = AutoMeasurementQualityLevel;
using Status = AutoMeasurementResultStatus;

inline AutoMeasurementEdgePoint point(double x, double y, double strength) { return {x, y, strength}; }

// The leading true marks a tolerance that was evaluated, in contrast to the results made with
// not_configured. The status is taken as given and not worked out from the limits, so the caller
// must keep it consistent: 12.525 within 12.4 to 12.6 is passed as Ok, 6.0 below 6.1 as Ng.
inline AutoMeasurementToleranceResult judged(Status status, AutoMeasurementToleranceMode mode, double lower, double upper,
                                      std::string message) {
  return {true, status, mode, lower, upper, "mm", std::move(message)};
}

// The millimetre figure is stored twice, the second time beside its unit. Nothing converts the
// pixels here, so callers pass both figures already matched, such as 250.5 pixels and 12.525 mm at
// 0.05 mm per pixel.
inline AutoMeasurementValue mm_value(std::string label, double pixels, double mm, AutoMeasurementToleranceResult tol) {
  return {std::move(label), pixels, mm, mm, "mm", std::move(tol)};
}

// The numbers that differ between good results, kept apart from the fixed texts. Callers fill it
// with one braced list, so inserting or moving a member silently shifts the numbers behind it. In
// these fixtures range is max minus min and contrast is range over 255, rounded: 240 - 12 = 228,
// and 228 / 255 gives 0.894.
struct Figures {
  double mean, min, max, range, contrast;
  double near_white, std_dev, edge_strength, sharpness;
  std::uint32_t roi_w, roi_h;
  double boundary;
  std::optional<double> target;
};

// The diagnostics of an evaluated tool whose sections are all good.
inline AutoMeasurementDiagnostics good_diagnostics(const std::string& tool_name, Status result_status, std::uint32_t points,
                                            const Figures& f, bool width_height) {
  // Starting from the defaults keeps defined values in the sections not assigned below,
  // repeatability among them, which height_with_repeatability fills in afterwards.
  AutoMeasurementDiagnostics d = AutoMeasurementDiagnostics::make_default();
  d.roi_quality = {Diag::Good,
                   "Ready to measure.",
                   "ROI brightness, contrast, and detected feature quality look suitable.",
                   f.mean,
                   f.min,
                   f.max,
                   f.range,
                   f.contrast,
                   Level::Good,
                   points};
  d.image_quality = {Diag::Good,
                     width_height ? "Image quality looks suitable for Width / Height measurement."
                                  : "Image quality looks suitable for measurement.",
                     Diag::Good,
                     Diag::Good,
                     Diag::Good,
                     Diag::Good,
                     f.mean,
                     f.near_white,
                     f.std_dev,
                     f.edge_strength,
                     f.sharpness};
  d.roi_guidance = {Diag::Good,
                    width_height ? "ROI looks suitable for Width / Height measurement."
                                 : "ROI looks suitable for this measurement.",
                    Diag::Good,
                    Diag::Good,
                    Diag::Good,
                    Diag::Good,
                    f.roi_w,
                    f.roi_h,
                    f.boundary,
                    f.target};
  // The sections stay good whatever the tool's own verdict is; only the last field carries it.
  // body_ng passes Ng here: the measurement is reliable although the measured part is out of
  // tolerance.
  d.confidence = {AutoMeasurementConfidenceLevel::Good,
                  "Ready to measure.",
                  "Measurement setup looks reliable.",
                  "good",
                  Diag::Good,
                  Level::Good,
                  result_status};
  // The tool name opens the sentence, so it must equal the tool_name of the result. The count of 5
  // holds without repeatability; height_with_repeatability raises it to 6.
  d.trustworthiness = {Diag::Good, tool_name + " looks trustworthy under the current setup.", "-",
                       "Continue or export results.", 5};
  return d;
}

inline AutoMeasurementToolResult width_ok() {
  AutoMeasurementToolResult r;
  r.tool_id = "tool-width";
  r.tool_name = "Width";
  r.tool_type = AutoMeasurementToolType::Width;
  r.evaluation_mode = AutoMeasurementEvaluationMode::ToleranceCheck;
  r.status = Status::Ok;
  // The figures fit together: 48 points on each edge make the 96, and 0.935 is the mean of the
  // edge scores 0.94 and 0.93.
  r.quality = {Level::Good, 0.935, "Edge pair is stable.", 96, 0.9375, 0.42, 0.98,
               AutoMeasurementEdgePairQuality{true, true, 0.94, 0.93, 48, 48, 0.0625, 0.0417}};
  r.message = "Measured value is inside tolerance.";
  r.values = {mm_value("Width", 250.5, 12.525,
                       judged(Status::Ok, AutoMeasurementToleranceMode::TargetPlusMinus, 12.4, 12.6,
                              "Measured value is inside tolerance."))};
  // The edge positions are the middles of the two lines, (515.0 + 515.5) / 2 = 515.25 and likewise
  // 765.75, and their distance is the 250.5 pixels reported above. Each line leans by half a pixel
  // over 120 rows, which gives the angle of 89.76 degrees.
  r.geometry = AutoMeasurementEdgePairGeometry{
      AutoMeasurementDirection::Horizontal,
      515.25,
      765.75,
      AutoMeasurementCandidateLine{515.0, 300.0, 515.5, 420.0, 89.76, 0.94},
      AutoMeasurementCandidateLine{765.5, 300.0, 766.0, 420.0, 89.76, 0.93},
      {point(515.0, 310.0, 62.5), point(515.5, 410.0, 58.0)},
      {point(765.5, 310.0, 60.25), point(766.0, 410.0, 57.75)}};
  r.diagnostics = good_diagnostics("Width", Status::Ok, 96,
                                   {128.5, 12.0, 240.0, 228.0, 0.894, 0.0125, 41.75, 18.5, 220.25, 400, 120, 300.0,
                                    35.25},
                                   false);
  return r;
}

// Only one edge found: the edge-pair part stays, the geometry is None.
inline AutoMeasurementToolResult gap_warning() {
  // One text serves the quality, the result and the trustworthiness section, so the three cannot
  // drift apart.
  const std::string message = "Only one edge was found. Adjust the Search ROI or lighting.";
  AutoMeasurementToolResult r;
  r.tool_id = "tool-gap";
  r.tool_name = "Gap";
  r.tool_type = AutoMeasurementToolType::Gap;
  r.evaluation_mode = AutoMeasurementEvaluationMode::MeasureOnly;
  r.status = Status::Warning;
  // The edge-pair part tells the two sides apart: the first was found with 38 points, the second
  // was not, though 3 points were seen. Together they make the 41 repeated in the diagnostics. No
  // values are assigned, as one edge gives no distance.
  r.quality = {Level::Invalid, 0.0, message, 41, 0.0, 0.75, std::nullopt,
               AutoMeasurementEdgePairQuality{true, false, 0.81, 0.0, 38, 3, 0.1, 1.0}};
  r.message = message;
  r.geometry = AutoMeasurementNoGeometry{};
  // The assignment yields r.diagnostics itself, and d is a reference to it, so the sections set
  // below land in the result and not in a copy.
  auto& d = r.diagnostics = AutoMeasurementDiagnostics::make_default();
  d.roi_quality = {Diag::Poor, "Adjust Search ROI.", "Only one edge was found.", 96.0, 20.0, 180.0, 160.0, 0.627,
                   Level::Invalid, 41};
  d.image_quality = {Diag::Good, "Image quality looks suitable for measurement.",
                     Diag::Good, Diag::Good, Diag::Good, Diag::Good, 96.0, 0.0, 30.5, 9.25, 64.0};
  d.roi_guidance = {Diag::Good, "ROI looks suitable for this measurement.",
                    Diag::Good, Diag::Good, Diag::NotEvaluated, Diag::Good, 160u, 90u, 40.0, std::nullopt};
  d.confidence = {AutoMeasurementConfidenceLevel::Unknown,
                  "Run Auto Measurement.",
                  "Measurement result is not available.",
                  "good",
                  Diag::Poor,
                  Level::Invalid,
                  Status::Warning};
  d.trustworthiness = {Diag::NotEvaluated, "Measurement cannot run with the current setup.", message,
                       "Check the Search ROI and current image, then run again.", 0};
  return r;
}

inline AutoMeasurementToolResult hole_measured() {
  AutoMeasurementToolResult r;
  r.tool_id = "tool-hole";
  r.tool_name = "Hole";
  r.tool_type = AutoMeasurementToolType::CircleDiameter;
  r.evaluation_mode = AutoMeasurementEvaluationMode::MeasureOnly;
  r.status = Status::Measured;
  r.quality = {Level::Fair, 0.72, "Circle fit is usable; review Search ROI and lighting.", 180, 0.85, 1.25, 0.9,
               std::nullopt};
  r.message = "Measured.";
  // The null pointer stands for a tool that has no tolerance at all. The height fixture covers the
  // other way to be unjudged, a tolerance that exists but is switched off.
  r.values = {mm_value("Diameter", 150.5, 7.525, AutoMeasurementToleranceResult::not_configured(nullptr))};
  // The radius of 75.25 doubles to the 150.5 pixels of the diameter. The three points lie exactly
  // on the circle, at its right, top and left: 320.25 + 75.25 = 395.5, 240.75 - 75.25 = 165.5 and
  // 320.25 - 75.25 = 245.0.
  r.geometry = AutoMeasurementCircleGeometry{
      320.25, 240.75, 75.25, {point(395.5, 240.75, 44.0), point(320.25, 165.5, 41.5), point(245.0, 240.75, 39.25)}};
  auto& d = r.diagnostics = AutoMeasurementDiagnostics::make_default();
  d.roi_quality = {Diag::Warning, "Confirm target edges.", "Detected feature quality needs attention.",
                   140.0, 35.0, 230.0, 195.0, 0.765, Level::Fair, 180};
  d.image_quality = {Diag::Good, "Image quality looks suitable for measurement.",
                     Diag::Good, Diag::Good, Diag::Good, Diag::Good, 140.0, 0.02, 38.0, 12.5, 150.0};
  d.roi_guidance = {Diag::Good, "ROI looks suitable for this measurement.",
                    Diag::Good, Diag::Good, Diag::Good, Diag::Good, 200u, 200u, 140.0, 24.75};
  d.confidence = {AutoMeasurementConfidenceLevel::Check,
                  "Review the detected feature.",
                  "Measurement confidence needs attention.",
                  "good",
                  Diag::Warning,
                  Level::Fair,
                  Status::Measured};
  d.trustworthiness = {Diag::Warning, "Measurement may need attention. Review the guidance.",
                       "ROI quality needs attention.", "Detected feature quality needs attention.", 5};
  return r;
}

inline AutoMeasurementToolResult body_ng() {
  AutoMeasurementToolResult r;
  r.tool_id = "tool-body";
  r.tool_name = "Body";
  r.tool_type = AutoMeasurementToolType::RectangleWidthHeight;
  r.evaluation_mode = AutoMeasurementEvaluationMode::ToleranceCheck;
  // One failing value decides the whole tool: the width of 10.0 lies within 9.9 to 10.1, but the
  // height of 6.0 is below 6.1, so the result is Ng and its message repeats that of the height.
  // The two values also cover both tolerance modes.
  r.status = Status::Ng;
  r.quality = {Level::Good, 0.91, "Rectangle boundaries are stable.", 320, 0.95, std::nullopt, std::nullopt,
               std::nullopt};
  r.message = "Measured value is below lower limit.";
  r.values = {mm_value("Width", 200.0, 10.0,
                       judged(Status::Ok, AutoMeasurementToleranceMode::TargetPlusMinus, 9.9, 10.1,
                              "Measured value is inside tolerance.")),
              mm_value("Height", 120.0, 6.0,
                       judged(Status::Ng, AutoMeasurementToleranceMode::MinMax, 6.1, 6.5,
                              "Measured value is below lower limit."))};
  // The corners give the sizes above: 740 - 540 = 200 and 420 - 300 = 120 pixels.
  r.geometry = AutoMeasurementRectangleGeometry{540.0, 300.0, 740.0, 420.0};
  r.diagnostics = good_diagnostics(
      "Body", Status::Ng, 320, {110.0, 8.0, 250.0, 242.0, 0.949, 0.05, 70.0, 22.0, 310.5, 280, 200, 200.0, 40.0},
      true);
  return r;
}

inline AutoMeasurementToolResult angle_not_supported() {
  const std::string message = "Edge angle tools are not supported.";
  AutoMeasurementToolResult r;
  r.tool_id = "tool-angle";
  r.tool_name = "Chamfer angle";
  r.tool_type = AutoMeasurementToolType::EdgeAngle;
  r.evaluation_mode = AutoMeasurementEvaluationMode::MeasureOnly;
  r.status = Status::NotSupported;
  r.quality = {Level::Poor, 0.0, message, 0, 0.0, std::nullopt, std::nullopt, std::nullopt};
  r.message = message;
  r.geometry = AutoMeasurementNoGeometry{};
  // Nothing was evaluated, so the diagnostics stay at their defaults and no values are assigned.
  // This is the one fixture that shows the untouched defaults in the stored text.
  r.diagnostics = AutoMeasurementDiagnostics::make_default();
  return r;
}

inline AutoMeasurementRepeatabilitySummary height_summary() {
  AutoMeasurementRepeatabilitySummary s;
  s.tool_id = "tool-height";
  s.tool_name = "Height";
  s.tool_type = AutoMeasurementToolType::Height;
  s.source = "Current frame fallback";
  // Counts, mean and deviation are each held under two names, and both members of a pair must
  // change together.
  s.runs_requested = 5;
  s.runs_completed = 5;
  s.runs = 5;
  s.valid_runs = 5;
  s.average = 4.01;
  s.mean = 4.01;
  s.minimum = 4.0;
  s.maximum = 4.02;
  s.range = 0.02;
  // The deviation divides by the number of runs, not by one less: the squares sum to 0.0002, a
  // fifth of that is 0.00004, and its root is 0.0063 when rounded. Dividing by 4 would give
  // 0.0071.
  s.standard_deviation = 0.0063;
  s.std_dev = 0.0063;
  s.unit = "mm";
  s.quality = Diag::Good;
  s.message = "Repeatability is stable under the current setup.";
  s.values = {4.0, 4.02, 4.01, 4.01, 4.01};
  s.timestamp_ms = 1766049990000;
  return s;
}

inline AutoMeasurementToolResult height_with_repeatability() {
  AutoMeasurementToolResult r;
  r.tool_id = "tool-height";
  r.tool_name = "Height";
  r.tool_type = AutoMeasurementToolType::Height;
  r.evaluation_mode = AutoMeasurementEvaluationMode::MeasureOnly;
  r.status = Status::Measured;
  r.quality = {Level::Good, 0.97, "Edge pair is stable.", 64, 1.0, 4e-6, 1.0,
               AutoMeasurementEdgePairQuality{true, true, 0.97, 0.97, 32, 32, 0.0, 0.0}};
  r.message = "Measured.";
  // The limits are filled but the tolerance is disabled. 4.01 lies between 3.9 and 4.1, yet the
  // status stays Measured and not Ok, because no verdict is given.
  AutoMeasurementTolerance disabled{false, AutoMeasurementToleranceMode::MinMax, {}, {}, {}, 3.9, 4.1, "mm"};
  r.values = {mm_value("Height", 80.2, 4.01, AutoMeasurementToleranceResult::not_configured(&disabled))};
  r.geometry = AutoMeasurementEdgePairGeometry{AutoMeasurementDirection::Vertical,
                                               300.0,
                                               380.2,
                                               AutoMeasurementCandidateLine{900.0, 300.0, 1000.0, 300.0, 0.0, 0.97},
                                               AutoMeasurementCandidateLine{900.0, 380.2, 1000.0, 380.2, 0.0, 0.97},
                                               {point(950.0, 300.0, 80.0)},
                                               {point(950.0, 380.2, 78.5)}};
  r.diagnostics = good_diagnostics("Height", Status::Measured, 64,
                                   {100.0, 10.0, 220.0, 210.0, 0.824, 0.0, 50.0, 20.0, 250.0, 120, 160, 260.0, 39.8},
                                   false);
  // Both lines must follow good_diagnostics, whose assignment replaces the whole diagnostics
  // record and would discard them.
  r.diagnostics.trustworthiness.evaluated_indicator_count = 6;
  r.diagnostics.repeatability = height_summary();
  return r;
}

inline AutoMeasurementBatchResult golden_batch() {
  AutoMeasurementBatchResult b;
  b.run_id = "run-20261218-0001";
  b.created_at_ms = 1766050000000;
  b.frame_size = {1280, 720};
  b.tool_count = 6;
  // Measured counts the results that carry values, whatever their verdict: width, hole, body and
  // height. Ok and Ng are subsets of it, so the total of 6 is 4 measured, 1 warning (gap) and 1
  // error (the unsupported angle), not the sum of all counts.
  b.measured_count = 4;
  b.ok_count = 1;
  b.ng_count = 1;
  b.warning_count = 1;
  b.error_count = 1;
  // The stored files hold the results in this order, and the counts above are written by hand, so
  // adding or replacing a result means updating both.
  b.results = {width_ok(), gap_warning(), hole_measured(), body_ng(), angle_not_supported(),
               height_with_repeatability()};
  return b;
}

}  // namespace orvanel::fixtures
