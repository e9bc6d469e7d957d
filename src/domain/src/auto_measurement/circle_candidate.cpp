/*
 * Finds, scores and ranks circle candidates among edge points in crop coordinates. A closed
 * contour is fitted with its minimum enclosing circle; scattered points are fitted by drawing
 * random triples, taking the circle through each and collecting the pool points near it. Both
 * paths apply the same radius limits and end in finish, which computes the figures used for class
 * and score. The random sequences start from fixed constants mixed with the point count, so equal
 * input gives equal results.
 */
#include "orvanel/domain/auto_measurement/circle_candidate.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "orvanel/domain/numeric.hpp"

namespace orvanel::auto_measurement::circle_candidate {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Slack for points that lie on the circle by construction; without it, rounding could put a
// defining point outside its own circle.
constexpr double kEnclosingTolerance = 1e-7;
// Limit on the value of determinant, below which three points count as lying on one line and
// dividing by it would be unstable.
constexpr double kCollinearLimit = 1e-9;
constexpr std::uint64_t kShuffleSeed = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kHypothesisSeed = 0xD1B54A32D192ED03ull;
// Each bin spans 10 degrees, so coverage moves in steps of 1/36.
constexpr int kCoverageBins = 36;

double distance(const CirclePoint& p, double cx, double cy) { return std::hypot(p.x - cx, p.y - cy); }

// An empty circle contains nothing, which lets the enclosing-circle loop start without a special
// case.
bool contains(const std::optional<Circle>& c, const CirclePoint& p) {
  return c.has_value() && distance(p, c->center_x, c->center_y) <= c->radius + kEnclosingTolerance;
}

Circle diameter_circle(const CirclePoint& a, const CirclePoint& b) {
  const double mx = (a.x + b.x) / 2.0;
  const double my = (a.y + b.y) / 2.0;
  return Circle{mx, my, std::hypot(a.x - mx, a.y - my)};
}

// Four times the signed triangle area, and zero when the points are collinear or two coincide.
// (0,0), (4,0), (0,3) give 24 for an area of 6.
double determinant(const CirclePoint& a, const CirclePoint& b, const CirclePoint& c) {
  return 2.0 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
}

// d must be the determinant of the same points in the same order, and not near zero. For (0,0),
// (4,0), (0,3) with d = 24 the centre is (48/24, 36/24) = (2, 1.5) and the radius 2.5.
Circle circumcircle(const CirclePoint& a, const CirclePoint& b, const CirclePoint& c, double d) {
  const double a2 = a.x * a.x + a.y * a.y;
  const double b2 = b.x * b.x + b.y * b.y;
  const double c2 = c.x * c.x + c.y * c.y;
  const double cx = (a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d;
  const double cy = (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d;
  return Circle{cx, cy, std::hypot(a.x - cx, a.y - cy)};
}

// The radius range and the allowed overhang beyond the crop.
bool passes_radius_tests(const Circle& c, std::uint32_t width, std::uint32_t height) {
  // In a 100 x 80 crop the radius may run from 4 to 46.4. A circle of radius 40 may stick out by
  // 4.8, so its centre x can be as low as 35.2. The lower limit also keeps later divisions by the
  // radius away from zero.
  const double r = c.radius;
  const double overhang = 0.12 * r;
  const double w = width;
  const double h = height;
  return !(r < 4.0 || r > 0.58 * std::min(w, h) || c.center_x - r < -overhang || c.center_y - r < -overhang ||
           c.center_x + r > w + overhang || c.center_y + r > h + overhang);
}

// Stricter than the overhang test, with a one pixel margin, but it does not reject: failing it
// lowers the score and rules out class 2.
bool is_inside(const Circle& c, std::uint32_t width, std::uint32_t height) {
  return c.center_x - c.radius >= 1.0 && c.center_y - c.radius >= 1.0 && c.center_x + c.radius <= width - 1.0 &&
         c.center_y + c.radius <= height - 1.0;
}

// The points must not be empty, or this divides zero by zero. An empty contour yields no circle
// and so does not get this far.
double rms_residual(const std::vector<CirclePoint>& points, const Circle& c) {
  double sum = 0.0;
  for (const auto& p : points) {
    const double e = distance(p, c.center_x, c.center_y) - c.radius;
    sum += e * e;
  }
  return std::sqrt(sum / static_cast<double>(points.size()));
}

// The weights add up to 1: point count 0.1, fit 0.3, coverage 0.3, circularity 0.2, inside 0.1.
// With 140 points, a residual of 3 % of the radius (fit 0.8), coverage 0.9, circularity 0.85 and
// the circle inside, the score is 0.1 + 0.24 + 0.27 + 0.2 + 0.1 = 0.91.
double score(const CircleCandidate& c) {
  const double fit = std::clamp(1.0 - (c.residual / c.radius) / 0.15, 0.0, 1.0);
  const double circularity = std::clamp(c.circularity / 0.85, 0.0, 1.0);
  const double count = std::min(static_cast<double>(c.points.size()) / 140.0, 1.0);
  const double inside = c.inside ? 0.1 : 0.05500000000000001;
  return count * 0.1 + (fit * 0.3 + c.coverage * 0.3 + circularity * 0.2) + inside;
}

// Removes a repeat only when it directly follows its equal, so the callers sort first.
void remove_consecutive_duplicates(std::vector<CirclePoint>& points) {
  points.erase(std::unique(points.begin(), points.end()), points.end());
}

// Fills in everything but the points, centre and radius.
CircleCandidate finish(std::vector<CirclePoint> points, const Circle& circle, std::uint32_t width,
                       std::uint32_t height, bool fragmented) {
  CircleCandidate c;
  c.center_x = circle.center_x;
  c.center_y = circle.center_y;
  c.radius = circle.radius;
  c.residual = rms_residual(points, circle);
  c.coverage = angular_coverage(points, circle.center_x, circle.center_y);
  c.circularity = polygon_circularity(points);
  c.inside = is_inside(circle, width, height);
  c.fragmented = fragmented;
  // Moved in after the figures above have read the points, and before score, which reads the count
  // from the candidate.
  c.points = std::move(points);
  c.score = score(c);
  return c;
}

}  // namespace

// The state must not be zero, since zero maps to itself and the sequence would stand still.
std::uint64_t xorshift64(std::uint64_t s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

void feed_point_pool(std::vector<CirclePoint>& pool, const std::vector<CirclePoint>& contour) {
  if (pool.size() >= kPoolCapacity || contour.empty()) return;
  const std::size_t quota = std::min(kPoolCapacity - pool.size(), kPointsPerContour);
  const std::size_t n = contour.size();
  // Rounded up so that the samples spread over the whole contour and stay within the quota: 250
  // points with a quota of 100 give step 3 and 84 samples.
  const std::size_t step = (n + quota - 1) / quota;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < n && taken < quota; i += step, ++taken) pool.push_back(contour[i]);
}

// Sorts by x, then y, and joins a lower and an upper chain. Fewer than three distinct points are
// returned as they are, and an empty input gives an empty hull.
std::vector<CirclePoint> convex_hull(const std::vector<CirclePoint>& points) {
  std::vector<CirclePoint> sorted = points;
  numeric::stable_sort(sorted.begin(), sorted.end(), [](const CirclePoint& a, const CirclePoint& b) {
    const int by_x = numeric::total_compare(a.x, b.x);
    return by_x != 0 ? by_x < 0 : numeric::total_less(a.y, b.y);
  });
  remove_consecutive_duplicates(sorted);
  if (sorted.size() < 3) return sorted;
  // Positive for a left turn from o over a to b. The chain drops its last point on a right turn or
  // a straight line, so collinear points between corners do not stay in the hull.
  auto cross = [](const CirclePoint& o, const CirclePoint& a, const CirclePoint& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  auto chain = [&](auto begin, auto end) {
    std::vector<CirclePoint> c;
    for (auto it = begin; it != end; ++it) {
      while (c.size() >= 2 && cross(c[c.size() - 2], c.back(), *it) <= 0.0) c.pop_back();
      c.push_back(*it);
    }
    // The last point is also the first of the opposite chain; keeping it would put both end points
    // into the hull twice.
    c.pop_back();
    return c;
  };
  std::vector<CirclePoint> hull = chain(sorted.begin(), sorted.end());
  const std::vector<CirclePoint> upper = chain(sorted.rbegin(), sorted.rend());
  hull.insert(hull.end(), upper.begin(), upper.end());
  return hull;
}

// Incremental construction on a private copy, which it may reorder. Returns no circle for an empty
// input and radius 0 for a single point.
std::optional<Circle> minimum_enclosing_circle(std::vector<CirclePoint> q) {
  const std::size_t n = q.size();
  if (n > 1) {
    std::uint64_t s = static_cast<std::uint64_t>(n) ^ kShuffleSeed;
    // Shuffles from the back. The order does not matter for correctness, but a sorted hull could
    // force the nested loops to restart often; shuffling keeps the expected work about linear.
    for (std::size_t k = n; k >= 2; --k) {
      s = xorshift64(s);
      const std::size_t j = static_cast<std::size_t>(s % k);
      std::swap(q[k - 1], q[j]);
    }
  }
  std::optional<Circle> c;
  // After each round the circle holds q[0] to q[i]. A point outside must lie on the boundary of
  // the new circle, so the inner loops rebuild it with one, then two fixed points. For (0,0),
  // (4,0), (0,3) in this order, the third point falls outside the circle at (2,0) with radius 2,
  // and the rebuild ends at (2,1.5) with radius 2.5.
  for (std::size_t i = 0; i < n; ++i) {
    if (contains(c, q[i])) continue;
    c = Circle{q[i].x, q[i].y, 0.0};
    for (std::size_t j = 0; j < i; ++j) {
      if (contains(c, q[j])) continue;
      c = diameter_circle(q[i], q[j]);
      for (std::size_t k = 0; k < j; ++k) {
        if (contains(c, q[k])) continue;
        c = circle_through_three_points(q[i], q[j], q[k]);
      }
    }
  }
  return c;
}

// For points nearly on a line it takes the smallest two-point circle that holds all three, or
// none. (0,0), (2,0), (6,0) give the centre (3,0) and radius 3, as the other two pairs each leave
// a point outside.
std::optional<Circle> circle_through_three_points(const CirclePoint& a, const CirclePoint& b, const CirclePoint& c) {
  const double d = determinant(a, b, c);
  if (std::fabs(d) >= kCollinearLimit) return circumcircle(a, b, c, d);
  std::optional<Circle> best;
  for (const Circle& candidate : {diameter_circle(a, b), diameter_circle(a, c), diameter_circle(b, c)}) {
    const std::optional<Circle> held = candidate;
    if (!contains(held, a) || !contains(held, b) || !contains(held, c)) continue;
    if (!best || numeric::total_less(candidate.radius, best->radius)) best = candidate;
  }
  return best;
}

// The share of 10 degree sectors, seen from the centre, that hold at least one point; many points
// in one sector count once. Points along half the circle give about 0.5, and no points give 0.
double angular_coverage(const std::vector<CirclePoint>& points, double center_x, double center_y) {
  bool marked[kCoverageBins] = {};
  for (const auto& p : points) {
    const double v = (std::atan2(p.y - center_y, p.x - center_x) + std::numbers::pi) / kTwoPi * kCoverageBins;
    const double bin = v < 0.0 ? 0.0 : std::floor(v);
    // An angle of exactly pi maps to 36, one past the last bin, and is put into bin 35.
    marked[bin >= kCoverageBins - 1 ? kCoverageBins - 1 : static_cast<int>(bin)] = true;
  }
  return static_cast<double>(std::count(std::begin(marked), std::end(marked), true)) / kCoverageBins;
}

// Four pi times area over perimeter squared: near 1 for a circle, 0.785 for a 10 x 10 square (200
// x 2 pi / 1600). The points must be in order around the outline, and the last is joined to the
// first.
double polygon_circularity(const std::vector<CirclePoint>& p) {
  const std::size_t n = p.size();
  if (n < 2) return 0.0;
  double perimeter = 0.0;
  double twice_area = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const CirclePoint& a = p[k];
    const CirclePoint& b = p[(k + 1) % n];
    perimeter += std::hypot(b.x - a.x, b.y - a.y);
    twice_area += a.x * b.y - a.y * b.x;
  }
  // Reached when all points coincide; avoids a division by zero.
  if (perimeter <= 0.0) return 0.0;
  return std::min(std::fabs(twice_area) * kTwoPi / (perimeter * perimeter), 1.0);
}

std::optional<CircleCandidate> evaluate_contour_candidate(const std::vector<CirclePoint>& contour, std::uint32_t width,
                                                          std::uint32_t height) {
  // The hull is enough here because the interior points cannot affect the enclosing circle. The
  // quality figures are then taken over the full contour, so dents and stray branches still count
  // against it.
  const auto circle = minimum_enclosing_circle(convex_hull(contour));
  if (!circle || !passes_radius_tests(*circle, width, height)) return std::nullopt;
  return finish(contour, *circle, width, height, false);
}

std::optional<CircleCandidate> evaluate_fragmented_hypothesis(const std::vector<CirclePoint>& pool,
                                                              const Circle& circle, std::uint32_t width,
                                                              std::uint32_t height) {
  if (!passes_radius_tests(circle, width, height)) return std::nullopt;
  // The allowed distance from the circle grows with the radius within limits: radius 20 gives 1.5,
  // radius 60 gives 2.1 and radius 200 gives 3.5 pixels.
  const double band = std::clamp(0.035 * circle.radius, 1.5, 3.5);
  std::vector<CirclePoint> inliers;
  for (const auto& p : pool) {
    if (std::fabs(distance(p, circle.center_x, circle.center_y) - circle.radius) <= band) inliers.push_back(p);
  }
  if (inliers.size() < kMinimumPoints) return std::nullopt;
  std::vector<std::pair<double, CirclePoint>> by_angle;
  by_angle.reserve(inliers.size());
  // Pool order follows the contours, not the circle. Sorting by angle turns the inliers into an
  // outline, which the circularity figure needs.
  for (const auto& p : inliers) by_angle.emplace_back(std::atan2(p.y - circle.center_y, p.x - circle.center_x), p);
  numeric::stable_sort(by_angle.begin(), by_angle.end(),
                   [](const auto& a, const auto& b) { return numeric::total_less(a.first, b.first); });
  for (std::size_t i = 0; i < by_angle.size(); ++i) inliers[i] = by_angle[i].second;
  remove_consecutive_duplicates(inliers);
  // Checked again because removing duplicates can take the count below the minimum.
  if (inliers.size() < kMinimumPoints) return std::nullopt;
  // 12 of 36 sectors (0.333) are rejected and 13 (0.361) pass, the same limit that class 1
  // requires.
  if (angular_coverage(inliers, circle.center_x, circle.center_y) < 0.35) return std::nullopt;
  return finish(std::move(inliers), circle, width, height, true);
}

std::optional<CircleCandidate> fragmented_search(const std::vector<CirclePoint>& pool, std::uint32_t width,
                                                 std::uint32_t height) {
  const std::size_t n = pool.size();
  std::optional<CircleCandidate> best;
  // Also keeps the modulo operations below from dividing by zero on an empty pool.
  if (n < kMinimumPoints) return best;
  std::uint64_t s = static_cast<std::uint64_t>(n) ^ kHypothesisSeed;
  for (int iteration = 0; iteration < kHypothesisIterations; ++iteration) {
    const std::uint64_t r1 = xorshift64(s);
    const std::uint64_t r2 = xorshift64(r1);
    const std::uint64_t r3 = xorshift64(r2);
    s = r3;
    const std::size_t ia = static_cast<std::size_t>(r1 % n);
    const std::size_t ib = static_cast<std::size_t>(r2 % n);
    const std::size_t ic = static_cast<std::size_t>(r3 % n);
    // A repeated index uses up its iteration without a new draw, so the loop length stays fixed.
    if (ib == ic || ia == ib || ia == ic) continue;
    const double d = determinant(pool[ia], pool[ib], pool[ic]);
    // Unlike circle_through_three_points, there is no fallback to a two-point circle; a nearly
    // straight triple is simply skipped.
    if (std::fabs(d) < kCollinearLimit) continue;
    auto hypothesis =
        evaluate_fragmented_hypothesis(pool, circumcircle(pool[ia], pool[ib], pool[ic], d), width, height);
    if (hypothesis && (!best || candidate_is_better(*hypothesis, *best))) best = std::move(hypothesis);
  }
  return best;
}

// Class 2 asks more of a circle assembled from fragments: coverage of at least 0.9 (33 of 36
// sectors) instead of 0.75 (27). With coverage 0.8 and all else good, a contour reaches class 2
// and a fragmented circle class 1.
int candidate_class(const CircleCandidate& c) {
  const double ratio = c.residual / c.radius;
  if (c.score >= 0.82 && ratio <= 0.04 && c.coverage >= 0.75 && c.circularity >= 0.72 && c.inside &&
      (c.coverage >= 0.9 || !c.fragmented)) {
    return 2;
  }
  if (c.score >= 0.5 && c.coverage >= 0.35 && c.circularity >= 0.3 && ratio <= 0.12) return 1;
  return 0;
}

// Class goes before score: a class 2 circle scoring 0.83 beats a class 1 circle scoring 0.9 that
// touches the crop border. Equal candidates return false, so the one found first is kept.
bool candidate_is_better(const CircleCandidate& a, const CircleCandidate& b) {
  const int ca = candidate_class(a);
  const int cb = candidate_class(b);
  if (ca != cb) return ca > cb;
  return numeric::total_compare(a.score, b.score) > 0;
}

}  // namespace orvanel::auto_measurement::circle_candidate
