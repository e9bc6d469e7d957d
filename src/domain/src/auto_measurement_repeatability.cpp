/*
 * Judges how far repeated results of one tool scatter, and carries that verdict into the
 * diagnostics of the latest result. evaluate_auto_measurement_repeatability is the general way in
 * and hands rectangle tools to evaluate_width_height. Both settle on a unit, keep the usable
 * values in that unit, take their Statistics and fill in a record begun by empty_summary, which
 * stays NotEvaluated with fewer than two values. apply_repeatability_to_result is a separate step
 * on a finished summary; each evaluated summary should be applied once, since every call raises
 * the indicator count.
 */
#include "orvanel/domain/auto_measurement_repeatability.hpp"

#include <algorithm>
#include <cmath>

namespace orvanel::auto_measurement_repeatability {

namespace {

using Status = AutoMeasurementDiagnosticStatus;

// Works on the ASCII letters alone, independent of the locale; other bytes pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ascii_ignoring_case(std::string_view a, std::string_view b) {
  // Equal lengths are required first, so the loop may index both views with the same i.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Results of other quality levels are left out of the statistics but still count as completed
// runs.
bool eligible(const AutoMeasurementToolResult& r) {
  return r.quality.level == AutoMeasurementQualityLevel::Good || r.quality.level == AutoMeasurementQualityLevel::Fair;
}

// Finite inputs can still overflow when combined: 1e308 minus -1e308 is infinite. Such a figure is
// left empty rather than reported.
std::optional<double> finite(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

// The pointer leads into r.values and holds only while that vector is unchanged. With duplicate
// labels the first one wins; null means the label is absent.
const AutoMeasurementValue* first_labelled(const AutoMeasurementToolResult& r, std::string_view label) {
  for (const auto& v : r.values) {
    if (same_ascii_ignoring_case(v.label, label)) return &v;
  }
  return nullptr;
}

}  // namespace

// One value shows no scatter, so at least two are required. That check also lets the minimum and
// maximum be dereferenced below.
std::optional<Statistics> Statistics::from_values(const std::vector<double>& values) {
  if (values.size() < 2) return std::nullopt;
  const double n = static_cast<double>(values.size());
  Statistics s;
  double sum = 0.0;
  for (double v : values) sum += v;
  s.mean = sum / n;
  s.minimum = *std::min_element(values.begin(), values.end());
  s.maximum = *std::max_element(values.begin(), values.end());
  s.range = s.maximum - s.minimum;
  double squares = 0.0;
  for (double v : values) squares += (v - s.mean) * (v - s.mean);
  // Divides by n, not n - 1: 10.0 and 10.2 give a mean of 10.1 and a deviation of 0.1.
  s.standard_deviation = std::sqrt(squares / n);
  return s;
}

// Common starting point of both evaluators. It fills in identity, counts and the given message but
// no statistics, so a caller can return it as it is when there are too few values.
AutoMeasurementRepeatabilitySummary empty_summary(const AutoMeasurementTool& tool, std::string_view source,
                                                  std::uint32_t runs_requested, std::size_t result_count,
                                                  std::vector<double> values, std::string unit,
                                                  std::uint64_t timestamp_ms, std::string message) {
  AutoMeasurementRepeatabilitySummary s;
  s.tool_id = tool.id;
  s.tool_name = tool.name;
  s.tool_type = tool.tool_type;
  s.source = std::string(source);
  s.runs_requested = runs_requested;
  // Counts every result handed in, usable or not; valid_runs below counts only the values kept.
  s.runs_completed = saturating_u32(result_count);
  s.runs = s.runs_completed;
  // Must be read before `values` is moved into the record further down.
  s.valid_runs = saturating_u32(values.size());
  s.unit = std::move(unit);
  s.quality = Status::NotEvaluated;
  s.message = std::move(message);
  s.values = std::move(values);
  s.timestamp_ms = timestamp_ms;
  return s;
}

// Grades the range by unit: up to 0.05 is Good and up to 0.2 a Warning for millimetres, 1.0 and
// 3.0 for every other unit. A range of 0.12 is thus a Warning in mm but Good in px. An infinite
// range fails both comparisons and is Poor.
AutoMeasurementDiagnosticStatus repeatability_quality(std::string_view unit, std::size_t values_used,
                                                      std::uint32_t runs_requested, double range) {
  const bool millimetres = same_ascii_ignoring_case(unit, "mm");
  const double good_limit = millimetres ? 0.05 : 1.0;
  const double warning_limit = millimetres ? 0.2 : 3.0;
  Status status = range <= good_limit ? Status::Good : (range <= warning_limit ? Status::Warning : Status::Poor);
  // A small range from too few runs does not earn Good: 8 usable values out of 10 requested give a
  // Warning. Warning and Poor stay as they are.
  if (status == Status::Good && values_used < runs_requested) status = Status::Warning;
  return status;
}

// Uses only the first value of each result; further values in the same result play no part.
AutoMeasurementRepeatabilitySummary evaluate_auto_measurement_repeatability(
    const AutoMeasurementTool& tool, std::string_view source, std::uint32_t runs_requested, std::uint64_t timestamp_ms,
    const std::vector<AutoMeasurementToolResult>& tool_results) {
  if (tool.tool_type == AutoMeasurementToolType::RectangleWidthHeight) {
    return evaluate_width_height(tool, source, runs_requested, timestamp_ms, tool_results);
  }
  std::string unit = "px";
  // The first result that has values sets the unit, whatever its quality, and values in other
  // units are then skipped. With no values at all it remains px.
  for (const auto& r : tool_results) {
    if (!r.values.empty()) {
      unit = r.values.front().unit;
      break;
    }
  }
  std::vector<double> values;
  for (const auto& r : tool_results) {
    if (!eligible(r) || r.values.empty()) continue;
    const auto& first = r.values.front();
    if (same_ascii_ignoring_case(first.unit, unit) && std::isfinite(first.value)) values.push_back(first.value);
  }
  // Taken before `values` is moved into the summary on the next statement.
  const auto stats = Statistics::from_values(values);
  AutoMeasurementRepeatabilitySummary s =
      empty_summary(tool, source, runs_requested, tool_results.size(), std::move(values), unit, timestamp_ms,
                    "Repeatability could not be evaluated under the current setup.");
  // The summary already holds the collected values and the could-not-be-evaluated text.
  if (!stats) return s;
  s.average = s.mean = finite(stats->mean);
  s.minimum = stats->minimum;
  s.maximum = stats->maximum;
  s.range = finite(stats->range);
  s.standard_deviation = s.std_dev = finite(stats->standard_deviation);
  // Counts s.values because the local vector has been moved from by now. The raw range is passed,
  // so an overflowed one still grades as Poor although s.range is empty.
  s.quality = repeatability_quality(unit, s.values.size(), runs_requested, stats->range);
  s.message = s.quality == Status::Good      ? "Repeatability is stable under the current setup."
              : s.quality == Status::Warning ? "Measurement varies slightly under the current setup."
                                             : "Measurement is unstable under the current setup. Check ROI, focus, "
                                               "lighting, or fixture.";
  return s;
}

// Handles width and height as pairs: a result contributes both numbers or neither, so entry i of
// the two lists comes from the same result.
AutoMeasurementRepeatabilitySummary evaluate_width_height(const AutoMeasurementTool& tool, std::string_view source,
                                                          std::uint32_t runs_requested, std::uint64_t timestamp_ms,
                                                          const std::vector<AutoMeasurementToolResult>& tool_results) {
  std::string unit = "px";
  for (const auto& r : tool_results) {
    // Here the unit comes from the first eligible result, not merely the first one with values.
    if (eligible(r) && !r.values.empty()) {
      unit = r.values.front().unit;
      break;
    }
  }
  std::vector<double> widths;
  std::vector<double> heights;
  for (const auto& r : tool_results) {
    if (!eligible(r) || r.values.empty()) continue;
    const AutoMeasurementValue* w = first_labelled(r, "width");
    const AutoMeasurementValue* h = first_labelled(r, "height");
    if (w == nullptr || h == nullptr) continue;
    if (!same_ascii_ignoring_case(w->unit, unit) || !same_ascii_ignoring_case(h->unit, unit)) continue;
    // Written as negated comparisons so that a NaN pixel size is rejected along with zero and
    // negative ones.
    if (!(w->pixels > 0.0) || !(h->pixels > 0.0) || !std::isfinite(w->value) || !std::isfinite(h->value)) continue;
    widths.push_back(w->value);
    heights.push_back(h->value);
  }
  const std::size_t pairs = widths.size();
  // Passes no values, because the pairs go into their own lists; valid_runs is therefore set by
  // hand right after.
  AutoMeasurementRepeatabilitySummary s =
      empty_summary(tool, source, runs_requested, tool_results.size(), {}, unit, timestamp_ms,
                    "Width / Height repeatability could not be evaluated under the current setup.");
  s.valid_runs = saturating_u32(pairs);
  const auto width_stats = Statistics::from_values(widths);
  const auto height_stats = Statistics::from_values(heights);
  s.width_values = std::move(widths);
  s.height_values = std::move(heights);
  if (!width_stats || !height_stats) return s;
  // The less steady of the two dimensions decides. Width varying by 0.03 mm and height by 0.12 mm
  // gives 0.12 and a Warning.
  const double range = std::max(width_stats->range, height_stats->range);
  s.range = finite(range);
  s.standard_deviation = s.std_dev =
      finite(std::max(width_stats->standard_deviation, height_stats->standard_deviation));
  s.width_range = finite(width_stats->range);
  s.height_range = finite(height_stats->range);
  s.width_standard_deviation = finite(width_stats->standard_deviation);
  s.height_standard_deviation = finite(height_stats->standard_deviation);
  s.quality = repeatability_quality(unit, pairs, runs_requested, range);
  s.message = s.quality == Status::Good      ? "Width / Height repeatability is stable under the current setup."
              : s.quality == Status::Warning ? "Width or height varies slightly under the current setup."
                                             : "Width / Height is unstable under the current setup. Check ROI, "
                                               "focus, lighting, or fixture.";
  return s;
}

// Only ever lowers the confidence and trust ratings. A Good summary is stored and counted as an
// indicator, but raises nothing.
void apply_repeatability_to_result(AutoMeasurementToolResult& latest, const AutoMeasurementRepeatabilitySummary& summary) {
  auto& diagnostics = latest.diagnostics;
  diagnostics.repeatability = summary;
  // The summary is attached even when it could not be evaluated, yet it then leaves the ratings
  // and the count alone.
  if (summary.quality == Status::NotEvaluated) return;
  auto& trust = diagnostics.trustworthiness;
  trust.evaluated_indicator_count = saturating_add_u32(trust.evaluated_indicator_count, 1);
  auto& confidence = diagnostics.confidence;
  if (summary.quality == Status::Warning) {
    // A level other than Good keeps its own message and reason, so a more serious finding is not
    // covered up.
    if (confidence.level == AutoMeasurementConfidenceLevel::Good) {
      confidence.level = AutoMeasurementConfidenceLevel::Check;
      confidence.message = "Review measurement stability.";
      confidence.reason = "Repeatability varies slightly under the current setup.";
    }
    // An existing Warning has its texts replaced by the repeatability ones; only Poor is left
    // untouched.
    if (trust.status != Status::Poor) {
      trust.status = Status::Warning;
      trust.message = "Measurement varies slightly under the current setup.";
      trust.main_issue = "Repeatability needs attention.";
      trust.next_action = "Review the setup or collect another Repeatability Snapshot.";
    }
  } else if (summary.quality == Status::Poor) {
    // Poor repeatability overrides whatever stood before, including the texts of an earlier Poor.
    confidence.level = AutoMeasurementConfidenceLevel::Poor;
    confidence.message = "Review measurement stability.";
    confidence.reason = "Repeatability is poor under the current setup.";
    trust.status = Status::Poor;
    trust.message = "Measurement is unstable under the current setup.";
    trust.main_issue = "Repeatability is poor.";
    trust.next_action = "Check ROI, focus, lighting, and fixture, then test again.";
  }
}

}  // namespace orvanel::auto_measurement_repeatability
