/*
 * Turns an RGB frame and one measuring tool into the edge preview to display: points, lines,
 * counts, a status and a message. The entry function checks the frame and the tool's search area,
 * converts to gray, then looks for a pair of opposite edges when the direction is settled. If that
 * yields no points, or the direction is Any, it collects gradient points inside the search area
 * and draws one candidate line through them. Both routes and the failure route start from the same
 * base result, so a caller reads one form whatever happened. No state is kept between calls.
 */
#include "orvanel/domain/auto_measurement/preview.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "orvanel/domain/auto_measurement/edge.hpp"
#include "orvanel/domain/auto_measurement/image.hpp"
#include "orvanel/domain/auto_measurement/support.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/numeric.hpp"
#include "orvanel/domain/roi.hpp"

namespace orvanel::auto_measurement::preview {
namespace {

using Status = AutoMeasurementResultStatus;
using Direction = AutoMeasurementDirection;

// Floor for the sum of squared x deviations in the line fit; below it the points share one column
// and the slope would divide by almost zero.
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kDegreesPerRadian = 57.29577951308232;

// A stored threshold of 0 means 30, and the result reports that substituted value. Without it,
// flat pixels with zero gradient would pass the strength test in the single-line search.
std::uint8_t effective_threshold(const AutoMeasurementTool& tool) {
  return tool.edge_settings.threshold == 0 ? std::uint8_t{30} : tool.edge_settings.threshold;
}

// Single-line mode sends at most this many points.
std::size_t point_limit(const AutoMeasurementEdgeSettings& s) {
  // Zero has to be tested before the clamp, which would otherwise turn it into 20 instead of 200.
  // Other settings are bounded: 5 becomes 20 and 5000 becomes 2000.
  return s.maximum_edge_points == 0 ? 200u : std::clamp(s.maximum_edge_points, 20u, 2000u);
}

// The fields every form of the result shares.
AutoMeasurementEdgePreviewResult result_for(const AutoMeasurementTool& tool, Direction direction) {
  // The search ROI may be absent, because failures are built through here too; the id is then
  // empty and a generic name is used. Quality starts as Invalid and only the pair route replaces
  // it, so single-line results keep Invalid even when their status is Measured.
  AutoMeasurementEdgePreviewResult r;
  r.tool_id = tool.id;
  r.search_roi_id = tool.search_roi ? tool.search_roi->id : std::string{};
  r.roi_name = tool.search_roi ? tool.search_roi->name : std::string{"Search ROI"};
  r.tool_type = tool.tool_type;
  r.direction = direction;
  r.polarity = edge::effective_polarity(tool);
  r.threshold = effective_threshold(tool);
  r.edge_quality = AutoMeasurementQualityLevel::Invalid;
  return r;
}

struct BandLabels {
  const char* first;
  const char* second;
  const char* first_lower;
  const char* second_lower;
};

// Horizontal means measuring along x, so its two edges stand left and right; any other direction
// gets top and bottom. The pair route never passes Any.
BandLabels band_labels(Direction direction) {
  if (direction == Direction::Horizontal) return {"Left", "Right", "left", "right"};
  return {"Top", "Bottom", "top", "bottom"};
}

std::string pair_message(const edge::EdgePairDetection& d, std::uint32_t a, std::uint32_t b, Direction direction) {
  const auto labels = band_labels(direction);
  const auto counts = [&](std::string_view head, std::string_view tail) {
    return fmt::format("{}{}: {} pts | {}: {} pts.{}", head, labels.first, a, labels.second, b, tail);
  };
  if (d.first_edge && d.second_edge) {
    // Held in 64 bits so that multiplying a 32-bit count by four below cannot wrap.
    const std::uint64_t minimum = d.minimum_points;
    if (a < minimum || b < minimum) return counts("Not enough points on one edge. ", "");
    // With a minimum of 10, counts of 12 and 60 ask to confirm the first edge, since 48 < 60;
    // counts of 15 and 60 do not, since 60 is not below 60.
    const std::uint64_t larger = std::max(a, b);
    const std::uint64_t smaller = std::min(a, b);
    // smaller < 0.25 x larger, in integers.
    if (larger >= 4 * minimum && 4 * smaller < larger) {
      return counts("Pair found. ", fmt::format(" Confirm {} edge.", a < b ? labels.first_lower : labels.second_lower));
    }
    return counts("Pair found. ", "");
  }
  if (d.first_edge || d.second_edge) return counts("Only one edge found. ", "");
  return "No stable pair found. Try lower threshold.";
}

// Takes the detection by value so its point lists can be moved into the result at the end. The
// merged list is a sorted copy that loses the split between edges, which is why both separate
// lists are handed over as well.
AutoMeasurementEdgePreviewResult pair_preview(const AutoMeasurementTool& tool, Direction direction,
                                              edge::EdgePairDetection d) {
  auto r = result_for(tool, direction);
  r.uses_pair_preview = true;
  r.edge_points = d.first_points;
  r.edge_points.insert(r.edge_points.end(), d.second_points.begin(), d.second_points.end());
  sort_points_for_display(r.edge_points);
  r.edge_point_count = saturating_u32(r.edge_points.size());
  // A fitted edge counts its inliers, an unfitted one its raw points, so the two counts need not
  // add up to the merged total.
  const auto count = [](const auto& edge, const auto& points) {
    return edge ? edge->inlier_count : saturating_u32(points.size());
  };
  r.edge_point_count_a = count(d.first_edge, d.first_points);
  r.edge_point_count_b = count(d.second_edge, d.second_points);
  if (d.first_edge) r.first_edge = support::finite_or_absent(std::optional{d.first_edge->line});
  if (d.second_edge) r.second_edge = support::finite_or_absent(std::optional{d.second_edge->line});
  r.edge_quality = d.quality.level;
  // Needs both edges fitted with enough inliers. Lopsided counts change the message only, not this
  // status.
  const bool both = d.first_edge && d.second_edge && d.first_edge->inlier_count >= d.minimum_points &&
                    d.second_edge->inlier_count >= d.minimum_points;
  r.status = both ? Status::Measured : Status::Warning;
  r.message = pair_message(d, r.edge_point_count_a, r.edge_point_count_b, direction);
  r.edge_points_a = std::move(d.first_points);
  r.edge_points_b = std::move(d.second_points);
  return r;
}

AutoMeasurementEdgePreviewResult single_line_preview(std::span<const std::uint8_t> gray, std::uint32_t width,
                                                     std::uint32_t height, const AutoMeasurementTool& tool,
                                                     const Roi& rect, Direction direction) {
  auto r = result_for(tool, direction);
  const auto crop = image::processed_crop(gray, width, height, rect, tool.edge_settings.smoothing_enabled);
  auto points = collect_preview_points(crop, rect, direction, r.polarity, r.threshold);
  // Strongest first, by swapping the arguments. Stability keeps equal strengths in row-by-row scan
  // order, so the cut below picks the same points on each run.
  numeric::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) {
    return numeric::total_less(b.strength, a.strength);
  });
  // The cut must come before the display sort; afterwards it would keep the topmost points rather
  // than the strongest. The candidate line is therefore fitted to the kept points alone.
  points.resize(std::min(points.size(), point_limit(tool.edge_settings)));
  sort_points_for_display(points);
  r.candidate_line = support::finite_or_absent(preview_candidate_line(points, direction));
  r.edge_point_count = saturating_u32(points.size());
  r.status = points.empty() ? Status::Warning : Status::Measured;
  r.message = points.empty() ? std::string{"No edge points found. Try lowering threshold or checking lighting."}
                             : fmt::format("Candidate points found: {}.", points.size());
  r.edge_points = std::move(points);
  return r;
}

}  // namespace

// Only a buffer that does not match the dimensions comes back as an error. Problems with the tool
// or its ROI are ordinary results carrying a status and a message.
Expected<AutoMeasurementEdgePreviewResult> preview_auto_measurement_edges(std::span<const std::uint8_t> rgb,
                                                                          std::uint32_t width, std::uint32_t height,
                                                                          AutoMeasurementTool tool) {
  if (auto valid = image::validate_rgb(rgb, width, height); !valid) return fail(std::move(valid.error()));
  if (!tool.search_roi) return edge_preview_failure(tool, Status::Warning, "Search ROI is missing.");
  if (tool.search_roi->roi_type != AutoMeasurementSearchRoiType::EdgeDistance) {
    return edge_preview_failure(tool, Status::NotSupported, "Edge Preview supports Edge Distance Search ROI tools.");
  }
  // Must be validated before any cropping, since processed_crop forms pointers from the rectangle
  // without bounds checks.
  const Roi rect = tool.search_roi->rect;
  if (auto valid = roi::validate_roi(rect, width, height); !valid) {
    return edge_preview_failure(tool, Status::Warning, std::move(valid.error().message));
  }
  const auto gray = image::rgb_to_gray(rgb);
  const Direction direction = edge::resolved_direction(tool);
  if (direction != Direction::Any) {
    auto d = edge::detect_edge_pair(gray, width, height, tool, rect, direction == Direction::Vertical);
    // Points on one side are enough to stay with the pair form, which then warns; the single-line
    // search runs only when both sides are empty.
    if (!d.first_points.empty() || !d.second_points.empty()) return pair_preview(tool, direction, std::move(d));
  }
  return single_line_preview(gray, width, height, tool, rect, direction);
}

// Expects a crop of exactly the ROI's size. Gradients are read at crop coordinates, and the ROI
// origin is added so the points are in frame coordinates.
std::vector<AutoMeasurementEdgePoint> collect_preview_points(std::span<const std::uint8_t> crop, const Roi& roi,
                                                             AutoMeasurementDirection direction,
                                                             AutoMeasurementEdgePolarity polarity, double threshold) {
  std::vector<AutoMeasurementEdgePoint> points;
  const std::uint32_t w = roi.width;
  const std::uint32_t h = roi.height;
  // The outermost pixels are skipped, so a side below 3 leaves nothing to examine.
  if (w < 3 || h < 3) return points;
  for (std::uint32_t y = 1; y + 1 < h; ++y) {
    for (std::uint32_t x = 1; x + 1 < w; ++x) {
      const double gx = image::sobel_x(crop, w, h, x, y);
      const double gy = image::sobel_y(crop, w, h, x, y);
      double strength = 0.0;
      double judged = 0.0;
      switch (direction) {
        case Direction::Horizontal:
          strength = std::fabs(gx);
          judged = gx;
          break;
        case Direction::Vertical:
          strength = std::fabs(gy);
          judged = gy;
          break;
        case Direction::Any:
          // Strength uses both components, but polarity needs a sign, taken from the larger one,
          // with gx winning ties. For gx = 30 and gy = -40 the strength is 50 and the judged value
          // is -40.
          strength = std::hypot(gx, gy);
          judged = std::fabs(gx) >= std::fabs(gy) ? gx : gy;
          break;
      }
      if (strength >= threshold && edge::polarity_accepts(polarity, judged)) {
        points.push_back(AutoMeasurementEdgePoint{static_cast<double>(roi.x) + x, static_cast<double>(roi.y) + y,
                                                  strength});
      }
    }
  }
  return points;
}

std::optional<AutoMeasurementCandidateLine> preview_candidate_line(const std::vector<AutoMeasurementEdgePoint>& points,
                                                                   AutoMeasurementDirection direction) {
  if (points.size() < 2) return std::nullopt;
  const double n = static_cast<double>(points.size());
  double sum_x = 0.0;
  double sum_y = 0.0;
  double sum_strength = 0.0;
  double min_x = points.front().x;
  double max_x = min_x;
  double min_y = points.front().y;
  double max_y = min_y;
  for (const auto& p : points) {
    sum_x += p.x;
    sum_y += p.y;
    sum_strength += p.strength;
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  const double mean_x = sum_x / n;
  const double mean_y = sum_y / n;
  AutoMeasurementCandidateLine line;
  line.score = sum_strength / n;
  // Upright line at the mean x, spanning the points' y range; also serves the fit below when its
  // slope is undefined.
  const auto up_and_down = [&] {
    line.x1 = mean_x;
    line.y1 = min_y;
    line.x2 = mean_x;
    line.y2 = max_y;
    line.angle_degrees = 90.0;
  };
  if (direction == Direction::Horizontal) {
    up_and_down();
    return line;
  }
  if (direction == Direction::Vertical) {
    line.x1 = min_x;
    line.y1 = mean_y;
    line.x2 = max_x;
    line.y2 = mean_y;
    line.angle_degrees = 0.0;
    return line;
  }
  // Least squares of y on x. Points (0, 1) and (2, 5) give sxx = 2 and sxy = 4, so slope 2,
  // intercept 1 and an angle of about 63.4 degrees.
  double sxx = 0.0;
  double sxy = 0.0;
  for (const auto& p : points) {
    sxx += (p.x - mean_x) * (p.x - mean_x);
    sxy += (p.x - mean_x) * (p.y - mean_y);
  }
  if (sxx < kEpsilon) {
    up_and_down();
    return line;
  }
  const double slope = sxy / sxx;
  const double intercept = mean_y - mean_x * slope;
  line.x1 = min_x;
  line.y1 = slope * min_x + intercept;
  line.x2 = max_x;
  line.y2 = slope * max_x + intercept;
  // x2 exceeds x1 here, so the angle stays between -90 and 90; positive means y grows to the
  // right.
  line.angle_degrees = std::atan2(line.y2 - line.y1, line.x2 - line.x1) * kDegreesPerRadian;
  return line;
}

// Rows first, then x within a row.
void sort_points_for_display(std::vector<AutoMeasurementEdgePoint>& points) {
  numeric::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) {
    const int by_y = numeric::total_compare(a.y, b.y);
    return by_y != 0 ? by_y < 0 : numeric::total_less(a.x, b.x);
  });
}

// Resolves the direction itself because failures can arise before the caller has done so.
AutoMeasurementEdgePreviewResult edge_preview_failure(const AutoMeasurementTool& tool,
                                                      AutoMeasurementResultStatus status, std::string message) {
  auto r = result_for(tool, edge::resolved_direction(tool));
  r.status = status;
  r.message = std::move(message);
  return r;
}

}  // namespace orvanel::auto_measurement::preview
