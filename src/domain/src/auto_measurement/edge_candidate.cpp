/*
 * Turns scattered edge points into scored lines and judges two such lines as a pair. Points are
 * first sorted and thinned, then fitted by medians that tolerate outliers and refined by least
 * squares on the points that remain. build_edge_candidate scores that fit, align_edge_pair gives
 * overlapping lines a shared slope, and build_edge_pair_quality grades the pair and picks the
 * message. Lines are kept as across = intercept + slope * along, where along runs with the edge,
 * so an edge near its expected orientation has a slope near zero.
 */
#include "orvanel/domain/auto_measurement/edge_candidate.hpp"

#include <algorithm>
#include <cmath>

#include "orvanel/domain/numeric.hpp"

namespace orvanel::auto_measurement::edge_candidate {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
// Caps the pairwise slopes at 64 * 63 / 2 = 2016, however many points there are.
constexpr std::size_t kSlopeSample = 64;

// Vertical is the direction of measurement, not of the edge: the edge itself then runs mainly
// along x.
double along(const AutoMeasurementEdgePoint& p, bool vertical) { return vertical ? p.x : p.y; }
double across(const AutoMeasurementEdgePoint& p, bool vertical) { return vertical ? p.y : p.x; }

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// |c - (intercept + slope a)| with the line value fused.
double residual_of(const AutoMeasurementEdgePoint& p, bool vertical, double slope, double intercept) {
  return std::fabs(across(p, vertical) - std::fma(slope, along(p, vertical), intercept));
}

// The line's ends over its along extent and their angle.
void place_line(EdgeLineCandidate& c, bool vertical) {
  // The stored line is derived from slope, intercept and extent, so this has to run again after
  // any of them changes. Angle and end points would otherwise describe the old line.
  const double c_start = std::fma(c.slope, c.along_start, c.intercept);
  const double c_end = std::fma(c.slope, c.along_end, c.intercept);
  auto& l = c.line;
  if (vertical) {
    l.x1 = c.along_start;
    l.y1 = c_start;
    l.x2 = c.along_end;
    l.y2 = c_end;
  } else {
    l.x1 = c_start;
    l.y1 = c.along_start;
    l.x2 = c_end;
    l.y2 = c.along_end;
  }
  l.angle_degrees = std::atan2(l.y2 - l.y1, l.x2 - l.x1) * kDegreesPerRadian;
}

// Deviation of a line from horizontal, 0 .. 90 degrees.
double deviation_from_horizontal(double angle_degrees) {
  // Lines have no sense of direction, so angles 180 degrees apart count as equal: 170 gives 10,
  // and -100 becomes 80.
  double r = std::fmod(angle_degrees, 180.0);
  if (r < 0.0) r += 180.0;
  return std::min(r, 180.0 - r);
}

const char* level_message(AutoMeasurementQualityLevel level) {
  switch (level) {
    case AutoMeasurementQualityLevel::Good:
      return "Edge pair is stable.";
    case AutoMeasurementQualityLevel::Fair:
      return "Edge pair is usable; review Search ROI and lighting.";
    case AutoMeasurementQualityLevel::Poor:
      return "Edge pair is unstable. Adjust Search ROI or lighting.";
    case AutoMeasurementQualityLevel::Invalid:
      break;
  }
  return "No stable edge pair found.";
}

}  // namespace

// Sorts by position along the edge, then across it, then with the stronger point first, so the
// input order does not decide which points survive. At most maximum points are returned.
std::vector<AutoMeasurementEdgePoint> select_longitudinal_edge_points(std::vector<AutoMeasurementEdgePoint> points,
                                                                      bool vertical, std::uint32_t maximum) {
  numeric::stable_sort(points.begin(), points.end(), [vertical](const auto& l, const auto& r) {
    if (const int a = numeric::total_compare(along(l, vertical), along(r, vertical)); a != 0) return a < 0;
    if (const int c = numeric::total_compare(across(l, vertical), across(r, vertical)); c != 0) return c < 0;
    return numeric::total_less(r.strength, l.strength);
  });
  const std::size_t n = points.size();
  if (n <= maximum) return points;
  if (maximum == 0) return {};
  // Handled apart because the spacing formula below would divide by zero.
  if (maximum == 1) return {points[n / 2]};
  std::vector<AutoMeasurementEdgePoint> kept;
  kept.reserve(maximum);
  // Picks evenly spaced indices and keeps both ends, so thinning does not shorten the edge: 10
  // points cut to 4 use indices 0, 3, 6 and 9.
  for (std::size_t k = 0; k < maximum; ++k) kept.push_back(points[k * (n - 1) / (maximum - 1)]);
  return kept;
}

// Takes a copy because it sorts. An even count averages the middle two, so {1, 2, 4, 10} gives 3,
// and an empty list gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end(), numeric::total_less);
  const std::size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

// Returns nullopt with fewer than two points, when no two sampled points differ in along position,
// or when fewer than two inliers remain. Large inputs are sampled by index, so the points should
// already be sorted along the edge for the sample to span it.
std::optional<LineFit> robust_line_fit(const std::vector<AutoMeasurementEdgePoint>& points, bool vertical) {
  const std::size_t n = points.size();
  if (n < 2) return std::nullopt;
  std::vector<std::size_t> sample;
  if (n <= kSlopeSample) {
    for (std::size_t i = 0; i < n; ++i) sample.push_back(i);
  } else {
    for (std::size_t k = 0; k < kSlopeSample; ++k) sample.push_back(k * (n - 1) / (kSlopeSample - 1));
  }
  std::vector<double> slopes;
  for (std::size_t i = 0; i < sample.size(); ++i) {
    const auto& pi = points[sample[i]];
    for (std::size_t j = i + 1; j < sample.size(); ++j) {
      const auto& pj = points[sample[j]];
      const double da = along(pj, vertical) - along(pi, vertical);
      // Two points at the same along position have no usable slope. The negated test also skips
      // NaN differences.
      if (!(std::fabs(da) > kEpsilon)) continue;
      slopes.push_back((across(pj, vertical) - across(pi, vertical)) / da);
    }
  }
  if (slopes.empty()) return std::nullopt;
  LineFit fit;
  // The median of all pairwise slopes stays near the true edge even when a fair share of the
  // points lie elsewhere, which a plain least-squares fit would not.
  fit.slope = median(std::move(slopes));
  std::vector<double> values;
  values.reserve(n);
  for (const auto& p : points) values.push_back(across(p, vertical) - fit.slope * along(p, vertical));
  fit.intercept = median(values);

  values.clear();
  for (const auto& p : points) values.push_back(residual_of(p, vertical, fit.slope, fit.intercept));
  // The cut follows the scatter but does not go below 2 pixels. A median residual of 0.3 still
  // allows 2 pixels, while 1.5 allows 4.5. Without the floor, a nearly perfect edge would lose
  // good points over tiny deviations.
  const double tolerance = std::max(3.0 * median(values), 2.0);
  for (std::size_t i = 0; i < n; ++i)
    if (values[i] <= tolerance) fit.inliers.push_back(points[i]);
  const std::size_t m = fit.inliers.size();
  if (m < 2) return std::nullopt;

  double sum_a = 0.0;
  double sum_c = 0.0;
  for (const auto& p : fit.inliers) {
    sum_a += along(p, vertical);
    sum_c += across(p, vertical);
  }
  const double mean_a = sum_a / static_cast<double>(m);
  const double mean_c = sum_c / static_cast<double>(m);
  double var = 0.0;
  double cov = 0.0;
  for (const auto& p : fit.inliers) {
    const double da = along(p, vertical) - mean_a;
    var += da * da;
    cov += (across(p, vertical) - mean_c) * da;
  }
  // Refines the line by least squares on the inliers alone. If they have almost no spread along
  // the edge, the division would be unstable and the median fit is kept.
  if (var > kEpsilon) {
    fit.slope = cov / var;
    fit.intercept = mean_c - mean_a * fit.slope;
  }
  values.clear();
  // The residuals are measured again because the line has moved; the inlier set itself is not
  // chosen anew.
  for (const auto& p : fit.inliers) values.push_back(residual_of(p, vertical, fit.slope, fit.intercept));
  fit.residual = median(std::move(values));
  return fit;
}

// The minimum point count only lowers the score here and does not reject the edge, so callers have
// to check inlier_count themselves. Returns nullopt when there is no fit or the inliers span no
// length along the edge.
std::optional<EdgeLineCandidate> build_edge_candidate(const std::vector<AutoMeasurementEdgePoint>& points,
                                                      bool vertical, std::uint32_t minimum_points, double threshold) {
  auto fit = robust_line_fit(points, vertical);
  if (!fit) return std::nullopt;
  EdgeLineCandidate c;
  c.slope = fit->slope;
  c.intercept = fit->intercept;
  c.residual = fit->residual;
  c.along_start = along(fit->inliers.front(), vertical);
  c.along_end = c.along_start;
  double strength_sum = 0.0;
  for (const auto& p : fit->inliers) {
    c.along_start = std::min(c.along_start, along(p, vertical));
    c.along_end = std::max(c.along_end, along(p, vertical));
    strength_sum += p.strength;
  }
  if (!std::isfinite(c.along_start) || !std::isfinite(c.along_end) || c.along_start >= c.along_end) {
    return std::nullopt;
  }
  const std::size_t m = fit->inliers.size();
  const double md = static_cast<double>(m);
  c.inlier_count = saturating_u32(m);
  c.outlier_ratio = 1.0 - md / static_cast<double>(points.size());
  // The four scores reach zero or full marks at fixed points: outliers reach zero at two thirds of
  // the points, support is full at twice the minimum count, the residual reaches zero at 6 pixels,
  // and strength is full at four times the threshold.
  const double outlier_score = clamp01(1.0 - 1.5 * c.outlier_ratio);
  const double support_score = clamp01(std::min(md / (2.0 * minimum_points), 1.0));
  const double residual_score = clamp01(1.0 - c.residual / 6.0);
  const double strength_score = clamp01(strength_sum / md / std::max(4.0 * threshold, 1.0));
  // The weights add up to 1. With 12 of 15 points kept, a minimum of 8, a residual of 0.6 and a
  // mean strength of 90 at threshold 30, the parts are 0.7, 0.75, 0.9 and 0.75, and the score is
  // 0.775.
  c.score = strength_score * 0.2 + (residual_score * 0.25 + (outlier_score * 0.25 + support_score * 0.3));
  place_line(c, vertical);
  c.line.score = c.score;
  // The position is the across value at the middle of the edge's own extent; align_edge_pair moves
  // it to the middle of the shared extent.
  c.position = c.intercept + c.slope * (c.along_start + c.along_end) * 0.5;
  return c;
}

// Changes both edges when they overlap. The returned figures describe them as they were before
// that. Without overlap the edges stay as they are, and coverage and overlap ratio come out zero
// or negative, as they are capped only from above.
EdgePairAlignment align_edge_pair(EdgeLineCandidate& first, EdgeLineCandidate& second, bool vertical,
                                  const Roi& search_roi) {
  const double overlap_start = std::max(first.along_start, second.along_start);
  const double overlap_end = std::min(first.along_end, second.along_end);
  const double overlap = overlap_end - overlap_start;
  const std::int64_t side = vertical ? search_roi.width : search_roi.height;
  // Scan lines run from 1 to side - 2, so the longest possible extent is side - 3: 97 for a side
  // of 100. The floor of 1 keeps the division below valid.
  const double usable = std::max(static_cast<double>(std::max<std::int64_t>(side - 3, 0)), 1.0);

  EdgePairAlignment result;
  result.coverage = std::min(overlap / usable, 1.0);
  const double first_extent = first.along_end - first.along_start;
  const double second_extent = second.along_end - second.along_start;
  result.overlap_ratio = std::min(overlap / std::max(std::min(first_extent, second_extent), 1.0), 1.0);
  const double d = std::fmod(std::fabs(first.line.angle_degrees - second.line.angle_degrees), 180.0);
  // Has to be taken before the slopes are averaged, or it would be zero for every overlapping
  // pair. Angles of 179 and 1 differ by 178, which folds to 2 degrees.
  result.angle_difference = std::min(d, 180.0 - d);

  if (overlap > 0.0) {
    const double mid = (overlap_start + overlap_end) * 0.5;
    const double common_slope = (first.slope + second.slope) * 0.5;
    for (EdgeLineCandidate* c : {&first, &second}) {
      c->position = c->intercept + mid * c->slope;
      // Turns each line about its own point at the middle of the overlap, so the gap between the
      // edges there is unchanged while slopes of 0.02 and 0.04 both become 0.03.
      c->intercept = c->position - mid * common_slope;
      c->slope = common_slope;
      place_line(*c, vertical);
    }
    // Ends that nearly match, within 5 percent of the usable length or 2 pixels, are trimmed to
    // the shared extent. Larger differences are left visible in the drawn lines.
    const double tolerance = std::max(0.05 * usable, 2.0);
    if (std::fabs(first.along_start - second.along_start) <= tolerance &&
        std::fabs(first.along_end - second.along_end) <= tolerance) {
      for (EdgeLineCandidate* c : {&first, &second}) {
        c->along_start = overlap_start;
        c->along_end = overlap_end;
        c->position = c->intercept + mid * common_slope;
        place_line(*c, vertical);
      }
    }
  }
  return result;
}

// Grades the pair from the edge scores, then lowers the grade for poor geometry. When it is called
// after alignment, the angles of overlapping edges are the common ones.
AutoMeasurementQuality build_edge_pair_quality(const std::optional<EdgeLineCandidate>& first,
                                               const std::optional<EdgeLineCandidate>& second,
                                               const std::optional<EdgePairAlignment>& alignment,
                                               AutoMeasurementToolType tool_type, std::size_t first_selected,
                                               std::size_t second_selected, std::uint32_t minimum_points) {
  using Level = AutoMeasurementQualityLevel;
  AutoMeasurementQuality q;
  AutoMeasurementEdgePairQuality pair;
  pair.edge_a_present = first.has_value();
  pair.edge_b_present = second.has_value();
  pair.edge_a_score = first ? first->score : 0.0;
  pair.edge_b_score = second ? second->score : 0.0;
  // For a missing edge this is the number of points that were selected for it, as there are no
  // inliers to count; its outlier ratio is then 1.
  pair.edge_a_point_count = first ? first->inlier_count : saturating_u32(first_selected);
  pair.edge_b_point_count = second ? second->inlier_count : saturating_u32(second_selected);
  pair.edge_a_outlier_ratio = first ? first->outlier_ratio : 1.0;
  pair.edge_b_outlier_ratio = second ? second->outlier_ratio : 1.0;
  q.point_count = saturating_add_u32(pair.edge_a_point_count, pair.edge_b_point_count);
  q.edge_pair = pair;

  if (!first || !second) {
    q.level = Level::Invalid;
    q.score = 0.0;
    q.support_ratio = 0.0;
    if (!first && !second) {
      q.message = "No stable edge pair found.";
    } else {
      q.message = "Only one edge found.";
      q.residual_pixels = first ? first->residual : second->residual;
    }
    return q;
  }

  q.score = clamp01((first->score + second->score) * 0.5);
  const bool low_support = first->inlier_count < minimum_points || second->inlier_count < minimum_points;
  const double dev_a = deviation_from_horizontal(first->line.angle_degrees);
  const double dev_b = deviation_from_horizontal(second->line.angle_degrees);
  bool misoriented = false;
  // Width expects edges closer to upright and Height edges closer to level. Exactly 45 degrees
  // passes both, and other tools have no such limit.
  if (tool_type == AutoMeasurementToolType::Width) misoriented = dev_a < 45.0 || dev_b < 45.0;
  if (tool_type == AutoMeasurementToolType::Height) misoriented = dev_a > 45.0 || dev_b > 45.0;
  Level base = Level::Good;
  bool weak = false;
  if (alignment) {
    // Two sets of limits apply: an overlap ratio of 0.9 with 5 degrees of difference caps the pair
    // at Fair, while a ratio of 0.5 or 9 degrees makes it Poor.
    weak = alignment->overlap_ratio < 0.6 || alignment->angle_difference > 8.0;
    base = alignment->overlap_ratio >= 0.85 && alignment->angle_difference <= 3.0 ? Level::Good : Level::Fair;
  }
  if (low_support) {
    q.level = Level::Poor;
  } else {
    q.level = q.score >= 0.75 ? base : q.score >= 0.5 ? Level::Fair : q.score >= 0.25 ? Level::Poor : Level::Invalid;
    // Bad orientation or weak alignment takes precedence over the level from the score, so strong,
    // clean edges are still Poor when they do not belong together.
    if (misoriented || weak) q.level = Level::Poor;
  }

  // The order decides which cause is reported when several apply: too few points first, then
  // orientation, then angle, then overlap. measure_edge_pair shows this text when the level is
  // Poor or Invalid.
  if (low_support) {
    q.message = "Not enough points on one edge.";
  } else if (tool_type == AutoMeasurementToolType::Width && misoriented) {
    q.message = "Width requires edges at least 45 degrees from horizontal.";
  } else if (tool_type == AutoMeasurementToolType::Height && misoriented) {
    q.message = "Height requires edges at most 45 degrees from horizontal.";
  } else if (!alignment) {
    q.message = level_message(q.level);
  } else if (alignment->angle_difference > 8.0) {
    q.message = "Detected edges are not parallel enough.";
  } else if (alignment->overlap_ratio < 0.6) {
    q.message = "Detected edges do not share enough overlapping support.";
  } else {
    q.message = level_message(q.level);
  }
  // The weaker edge sets the support, so one good edge cannot hide a bad one.
  q.support_ratio = std::min(1.0 - first->outlier_ratio, 1.0 - second->outlier_ratio);
  q.residual_pixels = (first->residual + second->residual) * 0.5;
  if (alignment) q.coverage = alignment->coverage;
  return q;
}

}  // namespace orvanel::auto_measurement::edge_candidate
