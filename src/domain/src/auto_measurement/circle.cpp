/*
 * Measures the diameter of the best circle found inside a Search ROI. The crop becomes an edge map
 * and then contours; each long enough contour is tried as a whole circle, and points pooled from
 * the contours are searched for a circle broken into pieces. The better candidate by class and
 * score wins, its class becomes the quality level, and the level decides whether a diameter is
 * reported at all. Candidates are in crop coordinates until the geometry is built, where the ROI
 * origin is added.
 */
#include "orvanel/domain/auto_measurement/circle.hpp"

#include <algorithm>
#include <utility>

#include "orvanel/domain/auto_measurement/circle_edge.hpp"
#include "orvanel/domain/auto_measurement/image.hpp"
#include "orvanel/domain/auto_measurement/support.hpp"
#include "orvanel/domain/auto_measurement/tolerance.hpp"

namespace orvanel::auto_measurement::circle {

namespace {

using circle_candidate::CircleCandidate;

// Upper limit on the edge points copied into the result geometry; the quality figures still use
// the full set.
constexpr std::size_t kMaximumEdgePoints = 240;

// Classes come from candidate_class: 2 is best, and everything other than 1 or 2 is Poor.
AutoMeasurementQualityLevel level_of(int candidate_class) {
  switch (candidate_class) {
    case 2:
      return AutoMeasurementQualityLevel::Good;
    case 1:
      return AutoMeasurementQualityLevel::Fair;
    default:
      return AutoMeasurementQualityLevel::Poor;
  }
}

}  // namespace

// Shifts centre and points from crop to frame coordinates; the radius needs no shift.
AutoMeasurementGeometry circle_geometry(const CircleCandidate& winner, const Roi& roi) {
  AutoMeasurementCircleGeometry g;
  g.center_x = winner.center_x + roi.x;
  g.center_y = winner.center_y + roi.y;
  g.radius_pixels = winner.radius;
  const std::size_t n = winner.points.size();
  // Thins long point lists: 480 points give step 2 and 240 kept points. The division rounds down,
  // so 1000 points give step 4 and would yield 250, which is why the loop also checks the limit.
  // The minimum of 1 keeps the loop advancing for short lists.
  const std::size_t step = std::max<std::size_t>(n / kMaximumEdgePoints, 1);
  for (std::size_t i = 0; i < n && g.edge_points.size() < kMaximumEdgePoints; i += step) {
    g.edge_points.push_back({winner.points[i].x + roi.x, winner.points[i].y + roi.y, 1.0});
  }
  return g;
}

AutoMeasurementToolResult measure_circle(std::span<const std::uint8_t> gray, std::uint32_t frame_width,
                                         std::uint32_t frame_height, const std::optional<CalibrationInfo>& calibration,
                                         const AutoMeasurementTool& tool, const Roi& search_roi) {
  const std::uint32_t w = search_roi.width;
  const std::uint32_t h = search_roi.height;
  const auto crop = image::processed_crop(gray, frame_width, frame_height, search_roi, false);
  const auto map = circle_edge::circle_edge_map(crop, w, h, tool.edge_settings.threshold);
  // Without an edge map there are no contours, the pool stays empty and the tool ends with "Circle
  // not found."
  const auto contours = map ? circle_edge::trace_edge_contours(*map, w, h) : std::vector<circle_edge::Contour>{};

  std::optional<CircleCandidate> best;
  std::vector<circle_edge::CirclePoint> pool;
  for (const auto& contour : contours) {
    // Comes before the length test on purpose of the pool: contours too short to stand alone can
    // still be arcs of a broken circle.
    circle_candidate::feed_point_pool(pool, contour);
    if (contour.size() < circle_candidate::kMinimumPoints) continue;
    auto candidate = circle_candidate::evaluate_contour_candidate(contour, w, h);
    if (candidate && (!best || circle_candidate::candidate_is_better(*candidate, *best))) best = std::move(candidate);
  }
  // Tried even when a contour has already given a candidate. On a tie the contour candidate stays,
  // because the comparison is strict.
  if (pool.size() >= circle_candidate::kMinimumPoints) {
    auto hypothesis = circle_candidate::fragmented_search(pool, w, h);
    if (hypothesis && (!best || circle_candidate::candidate_is_better(*hypothesis, *best))) {
      best = std::move(hypothesis);
    }
  }
  if (!best) return support::failure(tool, AutoMeasurementResultStatus::Warning, "Circle not found.");

  const CircleCandidate& c = *best;
  const AutoMeasurementQualityLevel level = level_of(circle_candidate::candidate_class(c));
  // Below Good, the text names coverage as the cause when under three quarters of the circle is
  // seen. Coverage 0.6 gives "Circle edge coverage limited.", while 0.9 with another shortcoming
  // gives "Circle quality check."
  const char* detection = level == AutoMeasurementQualityLevel::Good ? "Circle measured."
                          : c.coverage < 0.75                        ? "Circle edge coverage limited."
                                                                     : "Circle quality check.";
  AutoMeasurementToolResult result;
  result.tool_id = tool.id;
  result.tool_name = tool.name;
  result.tool_type = tool.tool_type;
  result.evaluation_mode = tool.evaluation_mode;
  result.quality.level = level;
  result.quality.score = c.score;
  result.quality.message = detection;
  result.quality.point_count = saturating_u32(c.points.size());
  result.quality.support_ratio = c.coverage;
  result.quality.residual_pixels = c.residual;
  result.quality.coverage = c.coverage;
  result.geometry = circle_geometry(c, search_roi);
  result.diagnostics = AutoMeasurementDiagnostics::make_default();
  // A Poor circle keeps its geometry and quality figures but gets no diameter value, so no
  // tolerance is judged on it.
  if (level == AutoMeasurementQualityLevel::Poor) {
    result.status = AutoMeasurementResultStatus::Warning;
    result.message = detection;
    return support::finite_or_failure(tool, std::move(result));
  }
  const bool tolerance_check = tool.evaluation_mode == AutoMeasurementEvaluationMode::ToleranceCheck;
  result.values.push_back(
      tolerance::build_value("Diameter", calibration, tolerance_check, tool.tolerance, 2.0 * c.radius));
  // Derived from the values, so the diameter has to be added first. That entry also makes the
  // front() call below valid.
  result.status = tolerance::result_status(result.values);
  // A Fair circle without a tolerance check keeps its detection text, so the limited quality stays
  // visible in the message.
  if (level == AutoMeasurementQualityLevel::Fair && !tolerance_check) {
    result.message = std::string(detection) + " Tolerance is not configured.";
  } else {
    result.message = tolerance::result_message(result.status, result.values.front().tolerance, level);
  }
  return support::finite_or_failure(tool, std::move(result));
}

}  // namespace orvanel::auto_measurement::circle
