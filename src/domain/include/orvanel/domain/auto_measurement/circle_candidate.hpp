#pragma once

// Circle candidates among edge contours: contour candidates (the smallest
// circle enclosing a contour's convex hull) and fragmented hypotheses (circles
// through three pool points judged by the pool points near them), each with a
// score and a class.

#include <cstdint>
#include <optional>
#include <vector>

#include "orvanel/domain/auto_measurement/circle_edge.hpp"

namespace orvanel::auto_measurement::circle_candidate {

using circle_edge::CirclePoint;

struct Circle {
  double center_x = 0.0;
  double center_y = 0.0;
  double radius = 0.0;
  bool operator==(const Circle&) const = default;
};

struct CircleCandidate {
  std::vector<CirclePoint> points;  // a contour in tracing order, or inliers in angle order
  double center_x = 0.0;
  double center_y = 0.0;
  double radius = 0.0;
  double residual = 0.0;
  double coverage = 0.0;
  double circularity = 0.0;
  double score = 0.0;
  bool inside = false;
  bool fragmented = false;
};

inline constexpr std::size_t kMinimumPoints = 20;
inline constexpr std::size_t kPoolCapacity = 4096;
inline constexpr std::size_t kPointsPerContour = 96;
inline constexpr int kHypothesisIterations = 4096;

std::uint64_t xorshift64(std::uint64_t s);

// Appends a contour's share of points to the pool (at most 96, evenly spaced).
void feed_point_pool(std::vector<CirclePoint>& pool, const std::vector<CirclePoint>& contour);

std::vector<CirclePoint> convex_hull(const std::vector<CirclePoint>& points);
std::optional<Circle> minimum_enclosing_circle(std::vector<CirclePoint> points);
std::optional<Circle> circle_through_three_points(const CirclePoint& a, const CirclePoint& b, const CirclePoint& c);
double angular_coverage(const std::vector<CirclePoint>& points, double center_x, double center_y);
double polygon_circularity(const std::vector<CirclePoint>& points);

std::optional<CircleCandidate> evaluate_contour_candidate(const std::vector<CirclePoint>& contour, std::uint32_t width,
                                                          std::uint32_t height);
std::optional<CircleCandidate> evaluate_fragmented_hypothesis(const std::vector<CirclePoint>& pool,
                                                              const Circle& circle, std::uint32_t width,
                                                              std::uint32_t height);
// The best hypothesis of the seeded three-point search over a pool of at
// least 20 points.
std::optional<CircleCandidate> fragmented_search(const std::vector<CirclePoint>& pool, std::uint32_t width,
                                                 std::uint32_t height);

int candidate_class(const CircleCandidate& c);
bool candidate_is_better(const CircleCandidate& a, const CircleCandidate& b);

}  // namespace orvanel::auto_measurement::circle_candidate
