// The Search ROI figures and the three quality records built from them: the
// ROI quality, the image quality and the ROI placement guidance.

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

#include "orvanel/domain/auto_measurement.hpp"
#include "orvanel/domain/auto_measurement/edge.hpp"

namespace orvanel::auto_measurement {
namespace {

using Status = AutoMeasurementDiagnosticStatus;
using Quality = AutoMeasurementQualityLevel;
using Type = AutoMeasurementToolType;

// The edge-pair tools' required points per band, as the tools apply them.
std::uint32_t required_edge_points(const AutoMeasurementEdgeSettings& settings) {
  // The raw settings go through effective_settings first, so the count used here is the effective
  // one and may differ from the number stored in the tool.
  return edge::effective_settings(settings).minimum_points;
}

// Sets the status with its two texts.
void rate(AutoMeasurementRoiQuality& q, Status status, const char* message, const char* reason) {
  // Status, message and reason change together, so a later call replaces the whole verdict. The
  // order of the checks in the callers therefore decides which reason survives.
  q.status = status;
  q.message = message;
  q.reason = reason;
}

// kAdjust accompanies the Poor ratings and kConfirm the Warning ratings below.
constexpr const char* kAdjust = "Adjust Search ROI.";
constexpr const char* kConfirm = "Confirm target edges.";

// Steps 1 to 4 of the ROI rating; false when the edge-pair check ended it.
bool rate_roi_until_edge_pair(AutoMeasurementRoiQuality& q, const SearchRoiStatistics& s,
                              const AutoMeasurementTool& tool, const AutoMeasurementQuality& quality) {
  // Brightness, glare, contrast and edge pair are checked in that order. A Poor finding may
  // replace whatever stands, while a Warning must not lower an earlier Poor; keep that guard when
  // adding a check.
  const double m = s.mean;
  // This first ladder sets a status in every branch, so the later checks have one to compare with.
  // A mean of 18 starts as a Warning, a mean of exactly 25 as Good.
  if (m < 10.0) {
    rate(q, Status::Poor, kAdjust, "ROI is too dark.");
  } else if (m >= 25.0) {
    rate(q, Status::Good, "Ready to measure.", "ROI brightness, contrast, and detected feature quality look suitable.");
  } else {
    rate(q, Status::Warning, kConfirm, "ROI is slightly dark.");
  }
  // Glare counts by share as well as by mean: with 65% near-white pixels the ROI is Poor even if
  // the rest is dark. The m >= 10 test in the second branch keeps the too-dark Poor from becoming
  // a Warning.
  if (m > 250.0 || s.near_white_ratio > 0.6) {
    rate(q, Status::Poor, kAdjust, "ROI is overexposed.");
  } else if (m >= 10.0 && (s.near_white_ratio > 0.4 || m > 245.0)) {
    rate(q, Status::Warning, kConfirm, "ROI is bright.");
  }
  // The range is maximum minus minimum, so a few extreme pixels are enough to raise it. A range of
  // 20 is a Warning, unless brightness was already Poor.
  if (s.range < 15.0) {
    rate(q, Status::Poor, kAdjust, "ROI contrast is too low.");
  } else if (s.range < 30.0 && q.status != Status::Poor) {
    rate(q, Status::Warning, kConfirm, "ROI contrast is low.");
  }
  // Tools that deliver no edge pair skip this block and are rated on the image figures and the
  // later steps.
  if (const auto& pair = quality.edge_pair) {
    const std::uint32_t required = required_edge_points(tool.edge_settings);
    // This must come before the next check: once both flags are known to be equal, testing edge A
    // alone tells whether the pair is missing.
    if (pair->edge_a_present != pair->edge_b_present) {
      rate(q, Status::Poor, kAdjust, "Only one edge was found.");
      return false;
    }
    if (!pair->edge_a_present) {
      rate(q, Status::Poor, kAdjust, "Edge pair was not found.");
      return false;
    }
    // Each edge has to reach the required count by itself; a strong edge does not make up for a
    // thin one.
    if (pair->edge_a_point_count < required || pair->edge_b_point_count < required) {
      rate(q, Status::Poor, kAdjust, "Not enough edge points were found.");
      return false;
    }
    // One edge with more than 60% outliers ends the rating. Between 50% and 60% the worse edge
    // only causes the Warning below, and the remaining steps still run.
    if (pair->edge_a_outlier_ratio > 0.6 || pair->edge_b_outlier_ratio > 0.6) {
      rate(q, Status::Poor, kAdjust, "Edge points are unstable.");
      return false;
    }
    if (q.status != Status::Poor && std::max(pair->edge_a_outlier_ratio, pair->edge_b_outlier_ratio) > 0.5) {
      rate(q, Status::Warning, kConfirm, "Edge points are unstable.");
    }
  }
  // True means only that the pair check did not stop the rating; the status may already be Poor
  // from brightness or contrast.
  return true;
}

// Rates the ROI from the image figures and the tool's result. After the shared steps come feature
// quality, edge balance and outright failure, each able to overwrite the text before it. The
// figures at the end are copied on both paths, so they are filled in even when the edge pair ended
// the rating early.
AutoMeasurementRoiQuality roi_quality(const SearchRoiStatistics& s, const AutoMeasurementTool& tool,
                                      const AutoMeasurementToolResult& result) {
  AutoMeasurementRoiQuality q;
  const AutoMeasurementQuality& quality = result.quality;
  // When the pair check ended the rating, its specific reason must stay, so the more general texts
  // below are skipped.
  if (rate_roi_until_edge_pair(q, s, tool, quality)) {
    if (quality.level == Quality::Poor || quality.level == Quality::Invalid) {
      rate(q, Status::Poor, kAdjust, "Detected feature quality is poor.");
    } else if (quality.level == Quality::Fair && q.status != Status::Poor) {
      rate(q, Status::Warning, kConfirm, "Detected feature quality needs attention.");
    }
    if (const auto& pair = quality.edge_pair) {
      // Held in 64 bits so that 4 * required below cannot wrap.
      const std::uint64_t required = required_edge_points(tool.edge_settings);
      const std::uint32_t lo = std::min(pair->edge_a_point_count, pair->edge_b_point_count);
      const std::uint32_t hi = std::max(pair->edge_a_point_count, pair->edge_b_point_count);
      // Balance is judged only when the stronger edge has at least four times the required points.
      // With 20 required, counts of 20 and 100 give 0.2 and a Warning, while 25 and 100 give
      // exactly 0.25 and pass.
      if (lo >= required && hi >= 4 * required && q.status != Status::Poor &&
          static_cast<double>(lo) / static_cast<double>(hi) < 0.25) {
        rate(q, Status::Warning, kConfirm, "Edge balance needs attention.");
      }
    }
    const auto st = result.status;
    // Runs last so that its text wins over the earlier ones. Both conditions are needed: a result
    // with one of these statuses that still carries values keeps its rating.
    if (result.values.empty() && (st == AutoMeasurementResultStatus::NotSupported ||
                                  st == AutoMeasurementResultStatus::Warning ||
                                  st == AutoMeasurementResultStatus::Error)) {
      rate(q, Status::Poor, kAdjust, "Measurement failed under the current setup.");
    }
  }
  q.brightness_mean = s.mean;
  q.brightness_minimum = s.minimum;
  q.brightness_maximum = s.maximum;
  q.brightness_range = s.range;
  // 255 is the widest range 8-bit pixels can have, so the score lies between 0 and 1; a range of
  // 51 scores 0.2.
  q.contrast_score = std::clamp(s.range / 255.0, 0.0, 1.0);
  q.edge_quality = quality.level;
  q.edge_point_count = quality.point_count;
  return q;
}

// poor below `poor_below`, warning below `good_from`, else good.
Status three_way(double v, double poor_below, double good_from) {
  // Both limits belong to the better side: with 4 and 12, a value of 4 is a Warning and 12 is
  // Good.
  return v < poor_below ? Status::Poor : (v < good_from ? Status::Warning : Status::Good);
}

// Rates the picture itself, without looking at the measurement result; the tool type only changes
// the wording. Four partial statuses are set first and then combined into one.
AutoMeasurementImageQuality image_quality(const SearchRoiStatistics& s, const AutoMeasurementTool& tool) {
  AutoMeasurementImageQuality q;
  const double m = s.mean;
  const double r = s.near_white_ratio;
  // These limits are not those of roi_quality. A near-white share of 0.62 is overexposed and Poor
  // there, but only a Warning here, so changing one function does not adjust the other.
  if (m < 10.0 || r > 0.65 || m > 250.0) {
    q.brightness_status = Status::Poor;
  } else if (m >= 25.0 && m <= 240.0 && r <= 0.4) {
    q.brightness_status = Status::Good;
  } else {
    q.brightness_status = Status::Warning;
  }
  q.contrast_status = three_way(s.standard_deviation, 4.0, 12.0);
  q.edge_strength_status = three_way(s.edge_strength, 2.0, 7.0);
  q.sharpness_status = three_way(s.sharpness, 3.0, 12.0);
  // Weak edges or poor sharpness alone lower the total to a Warning; only both together make it
  // Poor. Brightness and contrast each suffice by themselves.
  if (q.brightness_status == Status::Poor || q.contrast_status == Status::Poor ||
      (q.sharpness_status == Status::Poor && q.edge_strength_status == Status::Poor)) {
    q.status = Status::Poor;
  } else if (q.brightness_status == Status::Good && q.contrast_status == Status::Good &&
             q.edge_strength_status == Status::Good && q.sharpness_status == Status::Good) {
    q.status = Status::Good;
  } else {
    q.status = Status::Warning;
  }
  const bool rectangle = tool.tool_type == Type::RectangleWidthHeight;
  // The message names the first problem in the order dark, bright, low contrast, soft. Its limits
  // are the Good limits used above, so the "suitable" text appears exactly when q.status is Good.
  // Change both places together.
  if (m < 25.0) {
    q.message = "ROI is too dark. Improve lighting or exposure.";
  } else if (m > 240.0 || r > 0.4) {
    q.message = "ROI may be overexposed. Reduce glare or brightness.";
  } else if (s.standard_deviation < 12.0) {
    q.message = "ROI contrast is low. Improve lighting, focus, or background.";
  } else if (s.edge_strength < 7.0 || s.sharpness < 12.0) {
    q.message = rectangle ? "Boundary appears weak or soft. Check focus, lighting, or ROI."
                          : "Edge appears weak or soft. Check focus, lighting, or ROI position.";
  } else {
    q.message = rectangle ? "Image quality looks suitable for Width / Height measurement."
                          : "Image quality looks suitable for measurement.";
  }
  q.brightness_mean = m;
  q.near_white_ratio = r;
  q.contrast_standard_deviation = s.standard_deviation;
  q.edge_strength = s.edge_strength;
  q.sharpness = s.sharpness;
  return q;
}

// Whether a narrow ROI still suits the search direction.
Status edge_shape_status(const Roi& rect, const AutoMeasurementTool& tool) {
  // The search ROI's own direction goes first, and Any falls back to the tool's direction. If that
  // is Any as well, the width is tested as for a horizontal search.
  AutoMeasurementDirection direction = tool.search_roi ? tool.search_roi->direction : tool.direction;
  if (direction == AutoMeasurementDirection::Any) direction = tool.direction;
  // Widened to 64 bits so that four times a side cannot wrap. For a horizontal search, 40 x 200
  // gives 160 < 200 and a Warning; 50 x 200 just passes.
  const std::uint64_t w = rect.width;
  const std::uint64_t h = rect.height;
  // 4 x side >= other side is "side >= other side / 4" without rounding.
  const bool good = direction == AutoMeasurementDirection::Vertical ? 4 * h >= w : 4 * w >= h;
  return good ? Status::Good : Status::Warning;
}

// The smallest distance of the detected target to the ROI's sides and the
// limit it must exceed; nothing without a geometry.
struct TargetClearance {
  // Negative when the target reaches past a side of the ROI.
  double clearance = 0.0;
  double limit = 0.0;
};

// Picks the distances that matter for the geometry held in the result. `side` is the ROI's shorter
// side and serves only the rectangle's limit. Every limit is at least 3 pixels, so small targets
// still need a margin.
std::optional<TargetClearance> target_clearance(const Roi& rect, const AutoMeasurementGeometry& geometry,
                                                double side) {
  const double x = rect.x;
  const double y = rect.y;
  const double w = rect.width;
  const double h = rect.height;
  // Only the axis of the edge positions counts: y for Vertical, x otherwise. A span of 400 gives a
  // limit of 6, a span of 100 would give 1.5 and is raised to 3.
  if (const auto* pair = std::get_if<AutoMeasurementEdgePairGeometry>(&geometry)) {
    const bool vertical = pair->direction == AutoMeasurementDirection::Vertical;
    const double start = vertical ? y : x;
    const double span = vertical ? h : w;
    const double end = start + span;
    const double a = pair->first_position;
    const double b = pair->second_position;
    return TargetClearance{std::min({a - start, end - a, b - start, end - b}), std::max(span * 0.015, 3.0)};
  }
  // Measures from the circle's outermost points, not its centre. Radius 50 centred in a 200 x 200
  // ROI leaves 50 on each side against a limit of 4.
  if (const auto* c = std::get_if<AutoMeasurementCircleGeometry>(&geometry)) {
    const double r = c->radius_pixels;
    return TargetClearance{
        std::min({(c->center_x - r) - x, (c->center_y - r) - y, (x + w) - c->center_x - r, (y + h) - c->center_y - r}),
        std::max(r * 0.08, 3.0)};
  }
  if (const auto* box = std::get_if<AutoMeasurementRectangleGeometry>(&geometry)) {
    return TargetClearance{std::min({box->left - x, box->top - y, (x + w) - box->right, (y + h) - box->bottom}),
                           std::max(side * 0.03, 3.0)};
  }
  // The caller then decides from the result's values how to rate the coverage.
  return std::nullopt;
}

}  // namespace

// Computes the figures used by both quality ratings. The first pass gathers mean, extremes and
// near-white count, the second the deviation, and a last one over the interior pixels gives edge
// strength and sharpness. `pixels` must hold at least width x height bytes, row after row without
// padding; the size is not checked here.
SearchRoiStatistics SearchRoiStatistics::compute(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                 std::uint32_t height) {
  SearchRoiStatistics s;
  s.pixel_count = std::uint64_t{width} * height;
  // Returning here also keeps the divisions by n below from dividing by zero.
  if (s.pixel_count == 0) return s;
  const double n = static_cast<double>(s.pixel_count);
  std::uint64_t sum = 0;
  // The extremes start at opposite ends, so the first pixel sets both.
  std::uint8_t lo = 255;
  std::uint8_t hi = 0;
  for (std::uint64_t i = 0; i < s.pixel_count; ++i) {
    const std::uint8_t v = pixels[i];
    sum += v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    if (v > 244) ++s.near_white_count;
  }
  s.mean = static_cast<double>(sum) / n;
  s.minimum = lo;
  s.maximum = hi;
  s.range = s.maximum - s.minimum;
  s.near_white_ratio = static_cast<double>(s.near_white_count) / n;
  // Needs the finished mean, hence a second pass. The sum is divided by n, not n - 1.
  double squares = 0.0;
  for (std::uint64_t i = 0; i < s.pixel_count; ++i) {
    const double d = pixels[i] - s.mean;
    squares += d * d;
  }
  s.standard_deviation = std::sqrt(squares / n);

  // The 3 x 3 neighbourhoods below need a pixel on every side. A thinner ROI keeps the initial
  // edge strength and sharpness, and width - 2 cannot wrap afterwards.
  if (width < 3 || height < 3) return s;
  const std::uint64_t interior = std::uint64_t{width - 2} * (height - 2);
  // The values are kept because their spread can only be taken once their mean is known.
  std::vector<std::int32_t> laplacian;
  laplacian.reserve(interior);
  double magnitudes = 0.0;
  std::int64_t laplacian_sum = 0;
  const std::size_t stride = width;
  for (std::size_t y = 1; y + 1 < height; ++y) {
    const std::uint8_t* up = pixels.data() + (y - 1) * stride;
    const std::uint8_t* row = up + stride;
    const std::uint8_t* down = row + stride;
    for (std::size_t x = 1; x + 1 < width; ++x) {
      // Sobel gradients: the weighted right column minus the left, and below the lower row minus
      // the upper. Each lies within 4 x 255 = 1020 either way, so the sum of squares fits 32 bits.
      const std::int32_t gx = up[x + 1] + 2 * row[x + 1] + down[x + 1] - up[x - 1] - 2 * row[x - 1] - down[x - 1];
      const std::int32_t gy = down[x - 1] + 2 * down[x] + down[x + 1] - up[x - 1] - 2 * up[x] - up[x + 1];
      magnitudes += std::sqrt(static_cast<double>(gx * gx + gy * gy));
      // The four-neighbour Laplacian is zero on flat areas and even ramps: neighbours 10, 30, 20
      // and 20 around 20 give 80 - 80 = 0. It responds where brightness bends, as at a crisp edge.
      const std::int32_t lap = row[x + 1] + row[x - 1] + down[x] + up[x] - 4 * row[x];
      laplacian.push_back(lap);
      laplacian_sum += lap;
    }
  }
  const double count = static_cast<double>(interior);
  s.edge_strength = magnitudes / count;
  const double mean_laplacian = static_cast<double>(laplacian_sum) / count;
  double spread = 0.0;
  for (const std::int32_t lap : laplacian) {
    const double d = lap - mean_laplacian;
    spread += d * d;
  }
  // This is the variance of the Laplacian, not its square root, so the sharpness limits in
  // image_quality are in squared units.
  s.sharpness = spread / count;
  return s;
}

// Both records come from the same statistics, but only the ROI record takes the measurement result
// into account, so the two may disagree.
RoiQualityRatings evaluate_roi_quality(const SearchRoiStatistics& statistics, const AutoMeasurementTool& tool,
                                       const AutoMeasurementToolResult& result) {
  return RoiQualityRatings{roi_quality(statistics, tool, result), image_quality(statistics, tool)};
}

// Rates size, distance to the frame, shape and target coverage separately, then reports one of
// them. The partial statuses stay in the record, so a problem hidden behind a more urgent message
// can still be read there.
AutoMeasurementRoiGuidance evaluate_roi_guidance(const Roi& rect, std::uint32_t frame_width,
                                                 std::uint32_t frame_height, const AutoMeasurementTool& tool,
                                                 const AutoMeasurementToolResult& result) {
  AutoMeasurementRoiGuidance g;
  const Type type = tool.tool_type;
  const bool circle = type == Type::CircleDiameter;
  const bool rectangle = type == Type::RectangleWidthHeight;
  const std::uint32_t side = std::min(rect.width, rect.height);
  // Circles and rectangles need a larger ROI than the other tools: a shorter side of 36 is a
  // Warning for them and Good otherwise.
  const std::uint32_t too_small = circle || rectangle ? 24 : 16;
  const std::uint32_t small = circle || rectangle ? 40 : 32;
  g.size_status = side < too_small ? Status::Poor : (side < small ? Status::Warning : Status::Good);

  // Signed 64-bit arithmetic lets a ROI that sticks out of the frame give a negative distance
  // instead of wrapping. With frame width 640, x = 600 and width 60, the right side yields -20.
  const std::int64_t clearance =
      std::min({std::int64_t{rect.x}, std::int64_t{rect.y},
                std::int64_t{frame_width} - (std::int64_t{rect.x} + rect.width),
                std::int64_t{frame_height} - (std::int64_t{rect.y} + rect.height)});
  // One percent of the shorter frame side, but at least 3. A 640 x 480 frame gives 4.8, so a
  // clearance of 5 is Good and 4 is a Warning.
  const double boundary_limit = std::max(0.01 * std::min(frame_width, frame_height), 3.0);
  g.boundary_status = static_cast<double>(clearance) > boundary_limit ? Status::Good : Status::Warning;
  g.boundary_clearance_pixels = static_cast<double>(clearance);

  if (rectangle) {
    g.shape_status = Status::Good;
  } else if (circle) {
    // A circle needs a roughly square ROI: 100 x 50 gives 0.5 and a Warning.
    const double ratio = static_cast<double>(side) / static_cast<double>(std::max(rect.width, rect.height));
    g.shape_status = ratio >= 0.55 ? Status::Good : Status::Warning;
  } else {
    g.shape_status = edge_shape_status(rect, tool);
  }

  if (const auto target = target_clearance(rect, result.geometry, side)) {
    g.coverage_status = target->clearance > target->limit ? Status::Good : Status::Warning;
    g.target_clearance_pixels = target->clearance;
  } else {
    // Without a usable geometry the distance is unknown. If there are no values either, coverage
    // is NotEvaluated and does not affect the overall status; if there are values, it is a
    // Warning.
    g.coverage_status = result.values.empty() ? Status::NotEvaluated : Status::Warning;
  }

  // The first problem in the order size, frame, coverage, shape sets status and message. Only size
  // can make the guidance Poor.
  if (g.size_status == Status::Poor) {
    g.status = Status::Poor;
    g.message = rectangle ? "ROI may be too small for stable Width / Height measurement."
                          : "ROI may be too small for stable measurement. Draw a larger Search ROI.";
  } else if (g.size_status == Status::Warning) {
    g.status = Status::Warning;
    g.message = "ROI may be small. Use a larger ROI if measurement is unstable.";
  } else if (g.boundary_status == Status::Warning) {
    g.status = Status::Warning;
    g.message = "ROI is close to the frame edge. Keep the target away from the image boundary.";
  } else if (g.coverage_status == Status::Warning) {
    g.status = Status::Warning;
    g.message = circle      ? "Detected circle is close to the ROI boundary. Include more area around the circle."
                : rectangle ? "ROI may be too tight. Include more area around the object."
                            : "Detected edge is close to the ROI boundary. Include more area around the edge.";
  } else if (g.shape_status == Status::Warning) {
    g.status = Status::Warning;
    g.message = circle ? "ROI should fully cover the circular edge."
                       : "ROI shape may be narrow for the selected search direction.";
  } else {
    g.status = Status::Good;
    g.message = rectangle ? "ROI looks suitable for Width / Height measurement." : "ROI looks suitable for this measurement.";
  }
  g.roi_width = rect.width;
  g.roi_height = rect.height;
  return g;
}

}  // namespace orvanel::auto_measurement
