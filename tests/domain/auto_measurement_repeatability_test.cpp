/*
 * Checks how repeated readings of one measuring tool become a repeatability summary, and how that
 * summary is then folded into a tool result. The builders nest: value() makes one reading,
 * sample() wraps readings in a result with a quality level, samples() makes one result per figure,
 * and evaluate() hands them to the evaluator with a fixed source and timestamp. The apply test
 * starts from hand-made summaries instead, so it doesn't depend on the rating limits. Message
 * texts are compared exactly, so changing the wording breaks these tests too.
 */
#include "orvanel/domain/auto_measurement_repeatability.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvanel::auto_measurement_repeatability {
namespace {

AutoMeasurementTool tool(AutoMeasurementToolType type) {
  AutoMeasurementTool t;
  t.id = "tool-1";
  t.name = "Gap A";
  t.tool_type = type;
  return t;
}

// The pixel length defaults to a positive 10.0 whatever the value is, so a reading is eligible
// unless a test passes something else, such as the 0.0 in the width and height test.
AutoMeasurementValue value(std::string label, double v, std::string unit, double pixels = 10.0) {
  AutoMeasurementValue out;
  out.label = std::move(label);
  out.pixels = pixels;
  out.value = v;
  out.unit = std::move(unit);
  return out;
}

AutoMeasurementToolResult sample(std::vector<AutoMeasurementValue> values,
                                 AutoMeasurementQualityLevel level = AutoMeasurementQualityLevel::Good) {
  AutoMeasurementToolResult r;
  r.quality.level = level;
  r.values = std::move(values);
  // Default diagnostics let the apply test set only the fields it is about.
  r.diagnostics = AutoMeasurementDiagnostics::make_default();
  return r;
}

// Keeps the order of the figures, which the comparison of s.values with the input relies on.
std::vector<AutoMeasurementToolResult> samples(const std::vector<double>& figures, const std::string& unit) {
  std::vector<AutoMeasurementToolResult> out;
  for (double f : figures) out.push_back(sample({value("Distance", f, unit)}));
  return out;
}

// The requested count is separate from the number of results, so a test can ask for ten runs and
// supply only five.
AutoMeasurementRepeatabilitySummary evaluate(const std::vector<AutoMeasurementToolResult>& results,
                                             std::uint32_t runs_requested,
                                             AutoMeasurementToolType type = AutoMeasurementToolType::EdgeDistance) {
  return evaluate_auto_measurement_repeatability(tool(type), "Live frames", runs_requested, 1700000000000, results);
}

// The rating depends on maximum minus minimum. At three requested pixel runs, a range of 1 is
// Good, 2.5 (101.5 - 99) is Warning and 3.5 (102 - 98.5) is Poor. The first two cases share a
// range of 0.04 mm, yet five requested runs give Good and ten give Warning.
TEST(Repeatability, RatesTheRangeByUnitAndRequestedRuns) {
  struct Case {
    std::vector<double> figures;
    const char* unit;
    std::uint32_t requested;
    AutoMeasurementDiagnosticStatus quality;
    const char* message;
  } cases[] = {
      {{10.00, 10.02, 9.98, 10.01, 9.99}, "mm", 5, AutoMeasurementDiagnosticStatus::Good,
       "Repeatability is stable under the current setup."},
      {{10.00, 10.02, 9.98, 10.01, 9.99}, "MM", 10, AutoMeasurementDiagnosticStatus::Warning,
       "Measurement varies slightly under the current setup."},
      {{100, 101, 100}, "px", 3, AutoMeasurementDiagnosticStatus::Good,
       "Repeatability is stable under the current setup."},
      {{100, 101.5, 99}, "px", 3, AutoMeasurementDiagnosticStatus::Warning,
       "Measurement varies slightly under the current setup."},
      {{100, 102, 98.5}, "px", 3, AutoMeasurementDiagnosticStatus::Poor,
       "Measurement is unstable under the current setup. Check ROI, focus, lighting, or fixture."},
      {{1.0, 1.2}, "mm", 2, AutoMeasurementDiagnosticStatus::Warning,
       "Measurement varies slightly under the current setup."},  // 0.2 mm is inside the second limit
      {{1.0, 1.0}, "mmm", 2, AutoMeasurementDiagnosticStatus::Good,
       "Repeatability is stable under the current setup."},  // pixel limits for any unit but mm
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto s = evaluate(samples(c.figures, c.unit), c.requested);
    EXPECT_EQ(s.quality, c.quality);
    EXPECT_EQ(s.message, c.message);
    EXPECT_EQ(s.values, c.figures);
    // The unit comes back as the sample spelled it: "MM" is rated as millimetres but isn't
    // rewritten in lower case.
    EXPECT_EQ(s.unit, c.unit);
  }
  const auto s = evaluate(samples({10.00, 10.02, 9.98, 10.01, 9.99}, "mm"), 5);
  EXPECT_NEAR(s.mean.value(), 10.0, 1e-12);
  EXPECT_EQ(s.average, s.mean);
  EXPECT_NEAR(s.range.value(), 0.04, 1e-12);
  // The deviations 0, 0.02, -0.02, 0.01 and -0.01 have squares summing to 0.0010. Dividing by 5
  // rather than 4 makes this the population deviation, about 0.0141.
  EXPECT_NEAR(s.standard_deviation.value(), std::sqrt(0.0010 / 5), 1e-12);
  EXPECT_EQ(s.std_dev, s.standard_deviation);
  // The extremes are picked from the input and not computed, so they can be compared exactly,
  // unlike the mean and the range.
  EXPECT_EQ(s.minimum, 9.98);
  EXPECT_EQ(s.maximum, 10.02);
  EXPECT_EQ(s.runs_completed, 5u);
  EXPECT_EQ(s.runs, 5u);
  EXPECT_EQ(s.valid_runs, 5u);
  EXPECT_EQ(s.source, "Live frames");
  EXPECT_EQ(s.timestamp_ms, 1700000000000u);
  EXPECT_FALSE(s.width_values.has_value());
}

// The order of the samples matters: the first one with a value sets the unit, even if its quality
// rules it out. Here that is "mm" from the second sample, and 5.01 from the Fair sample is the one
// figure left. The 99 beside it is ignored because it isn't the first value.
TEST(Repeatability, UsesOnlyEligibleFirstValuesInTheFirstUnit) {
  std::vector<AutoMeasurementToolResult> results = {
      sample({}, AutoMeasurementQualityLevel::Poor),  // no values: unit comes from the next one
      sample({value("Distance", 5.0, "mm")}, AutoMeasurementQualityLevel::Poor),  // fixes U, not eligible
      sample({value("Distance", 5.01, "mm"), value("Other", 99, "mm")}, AutoMeasurementQualityLevel::Fair),
      sample({value("Distance", 50.0, "px")}),  // another unit
      sample({value("Distance", std::numeric_limits<double>::infinity(), "mm")}),
      sample({value("Distance", 5.02, "mm")}, AutoMeasurementQualityLevel::Invalid),
  };
  auto s = evaluate(results, 6);
  EXPECT_EQ(s.quality, AutoMeasurementDiagnosticStatus::NotEvaluated);
  EXPECT_EQ(s.message, "Repeatability could not be evaluated under the current setup.");
  // The surviving figure is still listed, although one value is too few to give a mean, a range or
  // a rating.
  EXPECT_EQ(s.values, (std::vector<double>{5.01}));
  EXPECT_EQ(s.valid_runs, 1u);
  EXPECT_EQ(s.runs, 6u);
  EXPECT_EQ(s.unit, "mm");
  EXPECT_FALSE(s.mean.has_value());
  EXPECT_FALSE(s.range.has_value());
  // Without any value the unit is "px".
  EXPECT_EQ(evaluate({sample({})}, 2).unit, "px");
}

// Both inputs are finite, but 1.7e308 - (-1.7e308) is 3.4e308, beyond the largest double of about
// 1.8e308. Such figures must be absent rather than infinite.
TEST(Repeatability, HugeValuesLeaveTheirOverflowingFiguresAbsent) {
  const auto s = evaluate(samples({1.7e308, -1.7e308}, "px"), 2);
  EXPECT_EQ(s.mean, 0.0);  // the sum cancels; the range and the squares overflow
  EXPECT_FALSE(s.range.has_value());
  EXPECT_FALSE(s.standard_deviation.has_value());
  EXPECT_EQ(s.minimum, -1.7e308);
  // Two valid values are enough for a rating, so a range that overflows counts as Poor and not as
  // NotEvaluated.
  EXPECT_EQ(s.quality, AutoMeasurementDiagnosticStatus::Poor);
}

TEST(Repeatability, WidthHeightRatesTheLargerRangeOfCompletePairs) {
  // The upper-case "HEIGHT" checks that this label is matched without regard to case. h_pixels
  // affects the height alone, so one half of a pair can be made ineligible.
  auto wh = [](double w, double h, std::string unit = "px", double h_pixels = 10.0) {
    return sample({value("Width", w, unit), value("HEIGHT", h, unit, h_pixels)});
  };
  // Three pairs count. The others drop out for a different unit, a height of zero pixels and a
  // missing height. A pair is dropped whole: 52 must not appear among the widths although its own
  // reading is good.
  std::vector<AutoMeasurementToolResult> results = {wh(50.0, 30.0), wh(50.3, 31.6), wh(50.1, 30.5),
                                                    wh(51, 31, "mm"), wh(52, 33, "px", 0.0),
                                                    sample({value("Width", 50, "px")})};
  auto s = evaluate(results, 6, AutoMeasurementToolType::RectangleWidthHeight);
  // Width spans 50.3 - 50.0 = 0.3 and height 31.6 - 30.0 = 1.6, so the height decides the overall
  // range and the rating.
  EXPECT_NEAR(s.range.value(), 1.6, 1e-9);
  EXPECT_NEAR(s.width_range.value(), 0.3, 1e-9);
  EXPECT_NEAR(s.height_range.value(), 1.6, 1e-9);
  EXPECT_EQ(s.quality, AutoMeasurementDiagnosticStatus::Warning);
  EXPECT_EQ(s.message, "Width or height varies slightly under the current setup.");
  EXPECT_EQ(s.valid_runs, 3u);
  EXPECT_EQ(s.width_values, (std::vector<double>{50.0, 50.3, 50.1}));
  EXPECT_EQ(s.height_values, (std::vector<double>{30.0, 31.6, 30.5}));
  // The single-series fields stay empty for this tool type, since one mean over widths and heights
  // would mix two quantities.
  EXPECT_TRUE(s.values.empty());
  EXPECT_FALSE(s.mean.has_value());
  EXPECT_FALSE(s.average.has_value());
  EXPECT_FALSE(s.minimum.has_value());
  EXPECT_FALSE(s.maximum.has_value());

  s = evaluate({wh(50, 30)}, 3, AutoMeasurementToolType::RectangleWidthHeight);
  EXPECT_EQ(s.quality, AutoMeasurementDiagnosticStatus::NotEvaluated);
  EXPECT_EQ(s.message, "Width / Height repeatability could not be evaluated under the current setup.");
  EXPECT_EQ(s.valid_runs, 1u);
  EXPECT_EQ(s.width_values, (std::vector<double>{50}));
  EXPECT_TRUE(s.values.empty());
}

// A rating can only lower what the result already says, and the texts are replaced only when the
// level drops.
TEST(ApplyRepeatability, LowersConfidenceAndTrustworthinessByRating) {
  AutoMeasurementRepeatabilitySummary poor;
  poor.quality = AutoMeasurementDiagnosticStatus::Poor;
  AutoMeasurementToolResult r = sample({});
  r.diagnostics.trustworthiness.status = AutoMeasurementDiagnosticStatus::Good;
  r.diagnostics.trustworthiness.evaluated_indicator_count = 5;
  r.diagnostics.confidence.level = AutoMeasurementConfidenceLevel::Good;
  apply_repeatability_to_result(r, poor);
  EXPECT_EQ(r.diagnostics.repeatability, poor);
  EXPECT_EQ(r.diagnostics.trustworthiness.evaluated_indicator_count, 6u);
  EXPECT_EQ(r.diagnostics.trustworthiness.status, AutoMeasurementDiagnosticStatus::Poor);
  EXPECT_EQ(r.diagnostics.trustworthiness.main_issue, "Repeatability is poor.");
  EXPECT_EQ(r.diagnostics.confidence.level, AutoMeasurementConfidenceLevel::Poor);
  EXPECT_EQ(r.diagnostics.confidence.reason, "Repeatability is poor under the current setup.");

  // Both levels are already at or below what a Warning would set, so their messages must survive.
  AutoMeasurementRepeatabilitySummary warning;
  warning.quality = AutoMeasurementDiagnosticStatus::Warning;
  AutoMeasurementToolResult checked = sample({});
  checked.diagnostics.confidence.level = AutoMeasurementConfidenceLevel::Check;
  checked.diagnostics.confidence.message = "kept";
  checked.diagnostics.trustworthiness.status = AutoMeasurementDiagnosticStatus::Poor;
  checked.diagnostics.trustworthiness.message = "kept too";
  // This is the largest 32-bit count. It has to stay there, because adding one would wrap it to 0.
  checked.diagnostics.trustworthiness.evaluated_indicator_count = 4294967295u;
  apply_repeatability_to_result(checked, warning);
  EXPECT_EQ(checked.diagnostics.confidence.message, "kept");
  EXPECT_EQ(checked.diagnostics.trustworthiness.message, "kept too");
  EXPECT_EQ(checked.diagnostics.trustworthiness.evaluated_indicator_count, 4294967295u);

  AutoMeasurementToolResult good = sample({});
  good.diagnostics.confidence.level = AutoMeasurementConfidenceLevel::Good;
  apply_repeatability_to_result(good, warning);
  EXPECT_EQ(good.diagnostics.confidence.level, AutoMeasurementConfidenceLevel::Check);
  EXPECT_EQ(good.diagnostics.confidence.message, "Review measurement stability.");
  EXPECT_EQ(good.diagnostics.trustworthiness.status, AutoMeasurementDiagnosticStatus::Warning);
  EXPECT_EQ(good.diagnostics.trustworthiness.next_action,
            "Review the setup or collect another Repeatability Snapshot.");

  // Not evaluated: only the summary is stored.
  AutoMeasurementToolResult untouched = sample({});
  // The copy has to be taken before the call, which edits the result in place.
  const AutoMeasurementDiagnostics before = untouched.diagnostics;
  apply_repeatability_to_result(untouched, AutoMeasurementRepeatabilitySummary{});
  EXPECT_EQ(untouched.diagnostics.trustworthiness, before.trustworthiness);
  EXPECT_EQ(untouched.diagnostics.confidence, before.confidence);
  EXPECT_TRUE(untouched.diagnostics.repeatability.has_value());
}

}  // namespace
}  // namespace orvanel::auto_measurement_repeatability
