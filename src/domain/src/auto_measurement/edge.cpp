/*
 * Measures the distance between two roughly parallel edges inside a search region.
 * measure_edge_pair settles the direction, has detect_edge_pair scan inwards from both ends of the
 * region, and turns the two fitted lines into one value or a warning. Each scan line gives at most
 * one sub-pixel peak per band, and the peaks of a band are thinned and fitted to a line by the
 * edge_candidate functions. Aligning the pair rewrites both lines, so it has to happen before the
 * quality is judged and the distance is taken.
 */
#include "orvanel/domain/auto_measurement/edge.hpp"

#include <algorithm>
#include <cmath>

#include "orvanel/domain/auto_measurement/image.hpp"
#include "orvanel/domain/auto_measurement/support.hpp"
#include "orvanel/domain/auto_measurement/tolerance.hpp"
#include "orvanel/domain/numeric.hpp"

namespace orvanel::auto_measurement::edge {
namespace {

using edge_candidate::EdgeLineCandidate;
using Status = AutoMeasurementResultStatus;

// One band of a scan line: `count` indices from `first` in steps of `step`.
struct Band {
  std::int64_t first = 0;
  std::int64_t step = 1;
  std::int64_t count = 0;
  bool second = false;
};

// The sub-pixel position of the first gradient peak in scan order, with its
// strength.
template <class Gradient>
std::optional<std::pair<double, double>> first_peak(const Band& band, const Gradient& gradient,
                                                    AutoMeasurementEdgePolarity polarity, double threshold) {
  bool open = false;
  std::int64_t start = 0;
  std::int64_t end = 0;
  double strength = 0.0;
  bool positive = false;
  double before = 0.0;
  double previous = 0.0;
  for (std::int64_t k = 0; k < band.count; ++k) {
    const std::int64_t index = band.first + k * band.step;
    const double g = gradient(index);
    const bool passes = polarity_accepts(polarity, g);
    const double a = std::fabs(g);
    const bool previous_same_sign = k > 0 && (positive ? previous > 0.0 : previous < 0.0);
    if (!open) {
      if (passes && a >= threshold) {
        open = true;
        start = end = index;
        strength = a;
        positive = g > 0.0;
        // The sign was set just above, so the previous sample has to be tested again;
        // previous_same_sign was computed with the old sign.
        before = k > 0 && (positive ? previous > 0.0 : previous < 0.0) ? std::fabs(previous) : 0.0;  // this sign
      }
    } else {
      const bool same_sign = positive ? g > 0.0 : g < 0.0;
      if (passes && same_sign && a > strength) {
        start = end = index;
        strength = a;
        before = previous_same_sign ? std::fabs(previous) : 0.0;
      } else if (passes && same_sign && a == strength) {
        // Equal samples widen the peak, and its position becomes the middle: a plateau on 10 and
        // 11 gives 10.5.
        end = index;
      } else {
        const double after = passes && same_sign ? a : 0.0;
        double position = static_cast<double>(start + end) * 0.5;
        // Fits a parabola through the peak and its two neighbours in scan order. With 40, 100, 80
        // the curvature is -80 and the offset 0.25 towards the stronger neighbour. A plateau skips
        // this step and keeps its middle.
        const double d = before - 2.0 * strength + after;
        if (start == end && d < 0.0) {
          const double offset = std::clamp((before - after) * 0.5 / d, -0.5, 0.5);
          // The second band runs towards lower indices, so an offset along the scan is subtracted:
          // a peak at 50 with offset 0.25 becomes 49.75, where the first band would give 50.25.
          position = band.second ? position - offset : position + offset;
        }
        return std::pair{position, strength};
      }
    }
    previous = g;
  }
  // The band ended on the peak, so there is no sample after it to interpolate with and the plain
  // middle is used.
  if (open) return std::pair{static_cast<double>(start + end) * 0.5, strength};
  return std::nullopt;
}

const char* value_label(AutoMeasurementToolType type) {
  switch (type) {
    case AutoMeasurementToolType::Width:
      return "Width";
    case AutoMeasurementToolType::Height:
      return "Height";
    case AutoMeasurementToolType::Gap:
      return "Gap";
    default:
      return "Distance";
  }
}

// Both edges must be present, since they are dereferenced unchecked. The point lists are all
// points selected for the fit, including those the fit rejected as outliers.
AutoMeasurementEdgePairGeometry pair_geometry(const EdgePairDetection& d) {
  AutoMeasurementEdgePairGeometry g;
  g.direction = d.vertical ? AutoMeasurementDirection::Vertical : AutoMeasurementDirection::Horizontal;
  g.first_position = d.first_edge->position;
  g.second_position = d.second_edge->position;
  g.first_edge = d.first_edge->line;
  g.second_edge = d.second_edge->line;
  g.edge_points_a = d.first_points;
  g.edge_points_b = d.second_points;
  return g;
}

// Copies the tool's identity into a new result; callers still have to set status, message, quality
// and geometry.
AutoMeasurementToolResult tool_result(const AutoMeasurementTool& tool) {
  AutoMeasurementToolResult r;
  r.tool_id = tool.id;
  r.tool_name = tool.name;
  r.tool_type = tool.tool_type;
  r.evaluation_mode = tool.evaluation_mode;
  r.diagnostics = AutoMeasurementDiagnostics::make_default();
  return r;
}

}  // namespace

// Replaces zero settings with defaults and limits most others. The threshold is taken as given
// unless it is zero.
EdgePairSettings effective_settings(const AutoMeasurementEdgeSettings& s) {
  EdgePairSettings e;
  e.threshold = s.threshold == 0 ? 30.0 : s.threshold;
  e.smoothing = s.smoothing_enabled;
  e.band_ratio = s.edge_band_ratio > 0.0 ? std::clamp(s.edge_band_ratio, 0.05, 0.45) : 0.25;
  e.minimum_points = s.minimum_edge_points_per_band == 0 ? 8u : std::clamp(s.minimum_edge_points_per_band, 3u, 200u);
  // The setting counts points for both edges together, so half goes to each: 2000 allows 1000 per
  // edge. The default of 100 is already per edge.
  e.maximum_points = s.maximum_edge_points == 0 ? 100u : std::clamp(s.maximum_edge_points, 20u, 2000u) / 2;
  // The limit must not fall below the required minimum, or thinning alone would make an edge fail.
  // A setting of 20 with a minimum of 50 gives 10, which is raised to 50.
  e.maximum_points = std::max(e.maximum_points, e.minimum_points);
  return e;
}

// A definite direction on the search region beats the one on the tool. If both leave it open, only
// Width and Height imply one; other tools keep Any, which measure_edge_pair turns into a warning.
AutoMeasurementDirection resolved_direction(const AutoMeasurementTool& tool) {
  auto direction = tool.direction;
  if (tool.search_roi && tool.search_roi->direction != AutoMeasurementDirection::Any) {
    direction = tool.search_roi->direction;
  }
  if (direction == AutoMeasurementDirection::Any) {
    if (tool.tool_type == AutoMeasurementToolType::Width) return AutoMeasurementDirection::Horizontal;
    if (tool.tool_type == AutoMeasurementToolType::Height) return AutoMeasurementDirection::Vertical;
  }
  return direction;
}

// Unlike the direction, the region's polarity replaces the tool's even when it is Any.
AutoMeasurementEdgePolarity effective_polarity(const AutoMeasurementTool& tool) {
  return tool.search_roi ? tool.search_roi->polarity : tool.polarity;
}

// The sign is that of the gradient in image coordinates. It is not flipped for the second band,
// although that band is scanned backwards.
bool polarity_accepts(AutoMeasurementEdgePolarity polarity, double gradient) {
  switch (polarity) {
    case AutoMeasurementEdgePolarity::DarkToLight:
      return gradient > 0.0;
    case AutoMeasurementEdgePolarity::LightToDark:
      return gradient < 0.0;
    case AutoMeasurementEdgePolarity::Any:
      break;
  }
  return true;
}

// With vertical set, scan lines are columns and positions are y values; otherwise they are rows
// and x values. Either edge may be missing in the result, and the quality then says so.
EdgePairDetection detect_edge_pair(std::span<const std::uint8_t> gray, std::uint32_t width, std::uint32_t height,
                                   const AutoMeasurementTool& tool, const Roi& search_roi, bool vertical) {
  const EdgePairSettings s = effective_settings(tool.edge_settings);
  const auto polarity = effective_polarity(tool);
  const auto crop = image::processed_crop(gray, width, height, search_roi, s.smoothing);
  const std::uint32_t w = search_roi.width;
  const std::uint32_t h = search_roi.height;
  const std::int64_t n = vertical ? h : w;
  // The outermost rows and columns are left out, both as scan lines and as positions, because the
  // Sobel operator needs a neighbour on every side. A side of 2 or less gives no scan lines or
  // empty bands.
  const std::int64_t lines = vertical ? std::int64_t{w} - 2 : std::int64_t{h} - 2;

  std::int64_t u = static_cast<std::int64_t>(numeric::round_ties_even(s.band_ratio * static_cast<double>(n)));
  // For a side of 100 and a ratio of 0.25, u is 25: the first band covers 1 to 25 and the second
  // runs from 98 down to 75. Both go from the outside in, so each finds the outermost edge on its
  // side. On very short sides the bands can share a pixel.
  u = u < 2 ? 2 : std::min(u, std::max<std::int64_t>(n - 2, 2));
  const Band first_band{1, 1, std::max<std::int64_t>(std::min(n - 2, u), 0), false};
  const std::int64_t second_last = std::max<std::int64_t>(n - u, 1);
  const Band second_band{n - 2, -1, std::max<std::int64_t>(n - 2 - second_last + 1, 0), true};

  std::vector<AutoMeasurementEdgePoint> first_points;
  std::vector<AutoMeasurementEdgePoint> second_points;
  for (std::int64_t line = 1; line <= lines; ++line) {
    const auto gradient = [&](std::int64_t index) {
      const auto l = static_cast<std::uint32_t>(line);
      const auto i = static_cast<std::uint32_t>(index);
      return vertical ? image::sobel_y(crop, w, h, l, i) : image::sobel_x(crop, w, h, i, l);
    };
    for (const Band* band : {&first_band, &second_band}) {
      const auto peak = first_peak(*band, gradient, polarity, s.threshold);
      if (!peak) continue;
      const double l = static_cast<double>(line);
      // Adding the region's origin turns crop coordinates into those of the whole image, which the
      // fitted lines and the reported geometry then use.
      const AutoMeasurementEdgePoint p =
          vertical ? AutoMeasurementEdgePoint{search_roi.x + l, search_roi.y + peak->first, peak->second}
                   : AutoMeasurementEdgePoint{search_roi.x + peak->first, search_roi.y + l, peak->second};
      (band->second ? second_points : first_points).push_back(p);
    }
  }

  EdgePairDetection d;
  d.minimum_points = s.minimum_points;
  d.vertical = vertical;
  d.first_points = edge_candidate::select_longitudinal_edge_points(std::move(first_points), vertical, s.maximum_points);
  d.second_points =
      edge_candidate::select_longitudinal_edge_points(std::move(second_points), vertical, s.maximum_points);
  d.first_edge = edge_candidate::build_edge_candidate(d.first_points, vertical, s.minimum_points, s.threshold);
  d.second_edge = edge_candidate::build_edge_candidate(d.second_points, vertical, s.minimum_points, s.threshold);
  std::optional<edge_candidate::EdgePairAlignment> alignment;
  if (d.first_edge && d.second_edge) {
    // Changes both candidates in place, giving them a common slope when they overlap, so the
    // quality below sees the aligned angles.
    alignment = edge_candidate::align_edge_pair(*d.first_edge, *d.second_edge, vertical, search_roi);
  }
  d.quality = edge_candidate::build_edge_pair_quality(d.first_edge, d.second_edge, alignment, tool.tool_type,
                                                      d.first_points.size(), d.second_points.size(),
                                                      s.minimum_points);
  return d;
}

AutoMeasurementToolResult warning_with_detection(const AutoMeasurementTool& tool, std::string message,
                                                 const AutoMeasurementQuality& quality,
                                                 const EdgePairDetection& detection) {
  auto r = tool_result(tool);
  r.status = Status::Warning;
  r.quality = quality;
  // The message is copied into the quality first, because the next line moves it away.
  r.quality.message = message;
  r.message = std::move(message);
  if (detection.first_edge && detection.second_edge) {
    r.geometry = pair_geometry(detection);
  } else {
    r.geometry = AutoMeasurementNoGeometry{};
  }
  return support::finite_or_failure(tool, std::move(r));
}

// Checks run from the most specific cause to the general quality level, so the user sees the most
// helpful warning. Every outcome after detection passes through support::finite_or_failure.
AutoMeasurementToolResult measure_edge_pair(std::span<const std::uint8_t> gray, std::uint32_t width,
                                            std::uint32_t height, const std::optional<CalibrationInfo>& calibration,
                                            const AutoMeasurementTool& tool, const Roi& search_roi) {
  const auto direction = resolved_direction(tool);
  if (direction == AutoMeasurementDirection::Any) {
    return support::failure(tool, Status::Warning, "Edge pair distance requires Horizontal or Vertical direction.");
  }
  const bool vertical = direction == AutoMeasurementDirection::Vertical;
  const auto d = detect_edge_pair(gray, width, height, tool, search_roi, vertical);
  const auto warn = [&](std::string message) { return warning_with_detection(tool, std::move(message), d.quality, d); };
  if (!d.first_edge) {
    return warn(d.second_edge ? "Only one edge found. Adjust Search ROI or threshold." : "No stable edge pair found.");
  }
  if (!d.second_edge) return warn("Only one edge found. Adjust Search ROI or threshold.");
  // A candidate can exist with fewer inliers than required, because the fit needs only two and
  // drops outliers after the points were selected.
  if (d.first_edge->inlier_count < d.minimum_points || d.second_edge->inlier_count < d.minimum_points) {
    return warn("Not enough points on one edge.");
  }
  const auto& a = d.first_edge->line;
  const auto& b = d.second_edge->line;
  const double length = std::hypot(b.x2 - b.x1, b.y2 - b.y1);
  // Written as a negated comparison so that a NaN length is caught as well.
  if (!(length > edge_candidate::kEpsilon) || !std::isfinite(length)) {
    return warn("No stable parallel edge pair found.");
  }
  // Distance from the start of line a to the endless line through b. For b from (50, 0) to (50,
  // 100) and a starting at (20, 0) this is |-100 * -30| / 100 = 30 pixels. After alignment the
  // lines are parallel, so the choice of point on a does not matter; without overlap they may
  // still differ in slope.
  const double distance = std::fabs((b.x2 - b.x1) * (a.y1 - b.y1) - (b.y2 - b.y1) * (a.x1 - b.x1)) / length;
  if (!std::isfinite(distance)) return warn("No stable parallel edge pair found.");
  if (distance == 0.0) return warn("No stable edge pair found.");
  if (d.quality.level == AutoMeasurementQualityLevel::Poor || d.quality.level == AutoMeasurementQualityLevel::Invalid) {
    return warn(d.quality.message);
  }

  auto r = tool_result(tool);
  r.values.push_back(tolerance::build_value(value_label(tool.tool_type), calibration,
                                            tool.evaluation_mode == AutoMeasurementEvaluationMode::ToleranceCheck,
                                            tool.tolerance, distance));
  r.status = tolerance::result_status(r.values);
  // The front element exists because exactly one value was pushed above.
  r.message = tolerance::result_message(r.status, r.values.front().tolerance, d.quality.level);
  r.quality = d.quality;
  r.geometry = pair_geometry(d);
  return support::finite_or_failure(tool, std::move(r));
}

}  // namespace orvanel::auto_measurement::edge
