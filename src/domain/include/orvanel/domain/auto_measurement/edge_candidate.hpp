#pragma once

// Straight edge lines from the edge points of one band: the points sorted and
// thinned along the edge, a robust line fit with its score, the alignment of
// two lines to one slope and extent, and the quality of the pair.
//
// `vertical` is true when the distance is measured vertically: the edges then
// run left to right, a point's along coordinate is x and its across
// coordinate y, and a line is y = slope x + intercept. Otherwise along is y,
// across is x and a line is x = slope y + intercept.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/recipe.hpp"

namespace orvanel::auto_measurement::edge_candidate {

inline constexpr double kEpsilon = 2.220446049250313e-16;

// The fitted line of one band.
struct EdgeLineCandidate {
  AutoMeasurementCandidateLine line;
  double position = 0.0;  // across coordinate at the middle of the along extent
  std::uint32_t inlier_count = 0;
  double score = 0.0;  // 0 .. 1, equal to line.score
  double outlier_ratio = 0.0;
  double residual = 0.0;  // median absolute across distance of the inliers
  double slope = 0.0;
  double intercept = 0.0;
  double along_start = 0.0;
  double along_end = 0.0;
  bool operator==(const EdgeLineCandidate&) const = default;
};

struct EdgePairAlignment {
  double coverage = 0.0;
  double overlap_ratio = 0.0;
  double angle_difference = 0.0;  // degrees, 0 .. 90
  bool operator==(const EdgePairAlignment&) const = default;
};

// The robust fit of a line through points: slope and intercept, the inliers
// in input order and their median residual.
struct LineFit {
  double slope = 0.0;
  double intercept = 0.0;
  std::vector<AutoMeasurementEdgePoint> inliers;
  double residual = 0.0;
};

// Sorted by along, then across, then strength descending (total order), and
// thinned evenly to at most `maximum` points keeping the first and the last.
std::vector<AutoMeasurementEdgePoint> select_longitudinal_edge_points(std::vector<AutoMeasurementEdgePoint> points,
                                                                      bool vertical, std::uint32_t maximum);

// 0 for no values; the mean of the two middle values for an even count.
double median(std::vector<double> values);

// Median of pairwise slopes over a sample of at most 64 points, median
// intercept, inliers within max(3 x median residual, 2), least-squares refit.
std::optional<LineFit> robust_line_fit(const std::vector<AutoMeasurementEdgePoint>& points, bool vertical);

std::optional<EdgeLineCandidate> build_edge_candidate(const std::vector<AutoMeasurementEdgePoint>& points,
                                                      bool vertical, std::uint32_t minimum_points, double threshold);

// Gives both candidates their mean slope and, when their extents agree, their
// common extent. The figures describe the candidates as they were given.
EdgePairAlignment align_edge_pair(EdgeLineCandidate& first, EdgeLineCandidate& second, bool vertical,
                                  const Roi& search_roi);

AutoMeasurementQuality build_edge_pair_quality(const std::optional<EdgeLineCandidate>& first,
                                               const std::optional<EdgeLineCandidate>& second,
                                               const std::optional<EdgePairAlignment>& alignment,
                                               AutoMeasurementToolType tool_type, std::size_t first_selected,
                                               std::size_t second_selected, std::uint32_t minimum_points);

}  // namespace orvanel::auto_measurement::edge_candidate
