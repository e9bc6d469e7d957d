/*
 * Locates an axis-aligned rectangle in a grey image and turns its width and height into a tool
 * result. detect_rectangle crops the search ROI, reduces the gradients to one smoothed profile per
 * axis and takes the strongest peak in each outer half as a boundary. The four candidates are then
 * checked against the crop: support tells how much of a boundary shows a gradient, and rotation
 * estimates its tilt. Positions stay relative to the crop until the geometry is filled in.
 * measure_rectangle runs the detection first, then applies calibration and tolerances to the pixel
 * sizes.
 */
#include "orvanel/domain/auto_measurement/rectangle.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "orvanel/domain/auto_measurement/image.hpp"
#include "orvanel/domain/auto_measurement/support.hpp"
#include "orvanel/domain/auto_measurement/tolerance.hpp"
#include "orvanel/domain/numeric.hpp"

namespace orvanel::auto_measurement::rectangle {

namespace {

// Both ROI sides must reach this before any other work, which also keeps the peak ranges in
// detect_rectangle valid: at 24 they are 2..10 and 14..21, so no unsigned subtraction wraps.
constexpr std::uint32_t kSmallestSide = 24;
constexpr double kDegreesPerRadian = 57.29577951308232;
// Samples are taken at every second position, so eight need a boundary at least 15 long; the
// shortest accepted side, 24, offers twelve.
constexpr std::size_t kMinimumTiltSamples = 8;

constexpr const char* kTooSmall = "Search ROI is too small. Use a larger ROI around the rectangular target.";
constexpr const char* kNoBoundaries = "Could not find reliable rectangular boundaries.";
constexpr const char* kTooNarrow = "Detected width or height is too small. Draw a clearer ROI around the target.";
constexpr const char* kTight = "ROI may be too tight. Include more area around the object.";
constexpr const char* kRotated = "Target may be rotated. Width / Height uses axis-aligned boundaries.";
constexpr const char* kUncertain = "Width / Height detection is uncertain. Check ROI, lighting, focus, or background.";
constexpr const char* kMeasured = "Width and height measured under the current setup.";

// The index range centre - reach .. centre + reach clipped to 0 .. n - 1;
// empty (lo > hi) when the centre lies beyond the last index by more than
// the reach.
struct Band {
  std::int64_t lo;
  std::int64_t hi;
};

// Works in signed 64 bits because centre - reach would wrap near zero in unsigned arithmetic.
// Centre 1 with reach 2 and n = 24 gives 0..3.
Band band_around(std::uint32_t centre, std::uint32_t reach, std::uint32_t n) {
  return Band{std::max<std::int64_t>(std::int64_t{centre} - reach, 0),
              std::min<std::int64_t>(std::int64_t{centre} + reach, std::int64_t{n} - 1)};
}

// Gradient magnitude across a boundary that runs along the columns (vertical
// boundary: |sobel_x|) or along the rows (|sobel_y|). `along` indexes the
// boundary's length, `across` the position across it.
double across_gradient(std::span<const std::uint8_t> crop, std::uint32_t width, std::uint32_t height, bool vertical,
                       std::int64_t across, std::uint32_t along) {
  if (vertical) return std::fabs(image::sobel_x(crop, width, height, static_cast<std::uint32_t>(across), along));
  return std::fabs(image::sobel_y(crop, width, height, along, static_cast<std::uint32_t>(across)));
}

// Returns the fraction of positions along the boundary where some gradient within two lines of it
// reaches the threshold, so a slightly slanted or ragged edge still counts. With 40 rows of which
// 30 pass, the result is 0.75.
double support(std::span<const std::uint8_t> crop, std::uint32_t width, std::uint32_t height, bool vertical,
               std::uint32_t boundary, double threshold) {
  const std::uint32_t length = vertical ? height : width;
  if (length == 0) return 0.0;
  const Band band = band_around(boundary, 2, vertical ? width : height);
  std::uint32_t supported = 0;
  for (std::uint32_t along = 0; along < length; ++along) {
    double strength = 0.0;
    for (std::int64_t across = band.lo; across <= band.hi; ++across) {
      strength = std::max(strength, across_gradient(crop, width, height, vertical, across, along));
    }
    if (strength >= threshold) ++supported;
  }
  return static_cast<double>(supported) / static_cast<double>(length);
}

// Estimates the tilt in degrees away from the boundary's own axis, or nothing when too few
// positions are strong enough. Each sample is the strongest gradient within four lines of the
// boundary, and the tilt is the slope of a least-squares line through them. A drift of 1 pixel
// across per 10 along gives about 5.7 degrees.
std::optional<double> rotation(std::span<const std::uint8_t> crop, std::uint32_t width, std::uint32_t height,
                               bool vertical, std::uint32_t boundary, double threshold) {
  const std::uint32_t length = vertical ? height : width;
  const Band window = band_around(boundary, 4, vertical ? width : height);
  // Samples (position along the boundary, position across it).
  std::vector<std::pair<double, double>> samples;
  // The 64-bit counter cannot wrap when stepping by two past a length near the 32-bit limit.
  for (std::uint64_t along = 0; along < length; along += 2) {
    double best = 0.0;
    std::int64_t best_across = boundary;
    for (std::int64_t across = window.lo; across <= window.hi; ++across) {
      const double g = across_gradient(crop, width, height, vertical, across, static_cast<std::uint32_t>(along));
      if (g > best) {
        best = g;
        best_across = across;
      }
    }
    if (best >= threshold) samples.emplace_back(static_cast<double>(along), static_cast<double>(best_across));
  }
  if (samples.size() < kMinimumTiltSamples) return std::nullopt;
  const double count = static_cast<double>(samples.size());
  double sum_along = 0.0;
  double sum_across = 0.0;
  for (const auto& [a, c] : samples) {
    sum_along += a;
    sum_across += c;
  }
  const double mean_along = sum_along / count;
  const double mean_across = sum_across / count;
  double var = 0.0;
  double cov = 0.0;
  for (const auto& [a, c] : samples) {
    var += (a - mean_along) * (a - mean_along);
    cov += (a - mean_along) * (c - mean_across);
  }
  if (var <= 0.0) return std::nullopt;
  // The absolute slope drops the direction of the lean, so one limit serves both.
  return std::atan(std::fabs(cov / var)) * kDegreesPerRadian;
}

}  // namespace

// Five-entry moving average whose window shortens at the ends instead of being padded. For 0, 10,
// 20, 30 the first output is 30 / 3 = 10 and the second 60 / 4 = 15. An empty profile gives an
// empty result.
std::vector<double> smooth_projection(std::span<const double> profile) {
  const std::size_t n = profile.size();
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i >= 2 ? i - 2 : 0;
    const std::size_t hi = std::min(i + 2, n - 1);
    double sum = 0.0;
    for (std::size_t k = lo; k <= hi; ++k) sum += profile[k];
    out[i] = sum / static_cast<double>(hi - lo + 1);
  }
  return out;
}

// Searches start..end with both ends included. Bounds past the profile are clamped, and an end
// before start leaves just the start entry. The lowest index wins a tie; an empty profile gives a
// default ProjectionPeak.
ProjectionPeak projection_peak(std::span<const double> profile, std::size_t start, std::size_t end) {
  if (profile.empty()) return {};
  const std::size_t last = profile.size() - 1;
  const std::size_t s = std::min(start, last);
  const std::size_t e = std::min(std::max(end, s), last);
  ProjectionPeak peak{s, profile[s]};
  for (std::size_t i = s + 1; i <= e; ++i) {
    if (profile[i] > peak.value) peak = ProjectionPeak{i, profile[i]};
  }
  return peak;
}

double support_vertical(std::span<const std::uint8_t> crop, std::uint32_t width, std::uint32_t height,
                        std::uint32_t column, double threshold) {
  return support(crop, width, height, true, column, threshold);
}

double support_horizontal(std::span<const std::uint8_t> crop, std::uint32_t width, std::uint32_t height,
                          std::uint32_t row, double threshold) {
  return support(crop, width, height, false, row, threshold);
}

std::optional<double> estimate_vertical_rotation(std::span<const std::uint8_t> crop, std::uint32_t width,
                                                 std::uint32_t height, std::uint32_t column, double threshold) {
  return rotation(crop, width, height, true, column, threshold);
}

std::optional<double> estimate_horizontal_rotation(std::span<const std::uint8_t> crop, std::uint32_t width,
                                                   std::uint32_t height, std::uint32_t row, double threshold) {
  return rotation(crop, width, height, false, row, threshold);
}

// Returns at the first check that fails, with only failure set. The order matters, because later
// steps rely on the size and peak checks having passed.
RectangleDetection detect_rectangle(std::span<const std::uint8_t> gray, std::uint32_t frame_width,
                                    std::uint32_t frame_height, const Roi& search_roi) {
  RectangleDetection found;
  const std::uint32_t w = search_roi.width;
  const std::uint32_t h = search_roi.height;
  if (w < kSmallestSide || h < kSmallestSide) {
    found.failure = kTooSmall;
    return found;
  }
  const std::vector<std::uint8_t> crop = image::processed_crop(gray, frame_width, frame_height, search_roi, true);

  // Column and row profiles of the gradient magnitudes. Every term is an
  // integer and every sum stays far below 2^53, so the sums are exact.
  std::vector<std::int16_t> gx(crop.size());
  std::vector<std::int16_t> gy(crop.size());
  image::sobel_xy_image(crop, w, h, gx, gy);
  std::vector<double> columns(w, 0.0);
  std::vector<double> rows(h, 0.0);
  // A vertical boundary raises |gx| all down one column, so columns add up |gx|, while rows add up
  // |gy|.
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::int16_t* across = gx.data() + std::size_t{y} * w;
    const std::int16_t* down = gy.data() + std::size_t{y} * w;
    std::int64_t row_sum = 0;
    for (std::uint32_t x = 0; x < w; ++x) {
      columns[x] += std::abs(across[x]);
      row_sum += std::abs(down[x]);
    }
    rows[y] = static_cast<double>(row_sum);
  }
  // Turns the sums into a mean gradient per pixel, so the fixed limits below do not depend on the
  // ROI's size.
  for (auto& v : columns) v /= static_cast<double>(h);
  for (auto& v : rows) v /= static_cast<double>(w);
  columns = smooth_projection(columns);
  rows = smooth_projection(rows);

  // The gap around the middle keeps left below right and top below bottom. Indices 2 and w - 3 are
  // the first and last whose smoothed value averages a full five entries.
  const ProjectionPeak left = projection_peak(columns, 2, w / 2 - 2);
  const ProjectionPeak right = projection_peak(columns, w / 2 + 2, w - 3);
  const ProjectionPeak top = projection_peak(rows, 2, h / 2 - 2);
  const ProjectionPeak bottom = projection_peak(rows, h / 2 + 2, h - 3);

  // A peak must reach 1.35 times the mean of its own profile, and at least 6. A mean of 10 asks
  // for 13.5; a mean of 2 would ask for 2.7, so 6 applies.
  auto peak_threshold = [](const std::vector<double>& profile) {
    double sum = 0.0;
    for (double v : profile) sum += v;
    const double mean = sum / static_cast<double>(std::max<std::size_t>(profile.size(), 1));
    return std::max(mean * 1.35, 6.0);
  };
  const double column_threshold = peak_threshold(columns);
  const double row_threshold = peak_threshold(rows);
  // Passing this means all four peaks are at least 6, which also keeps the balance divisions below
  // from dividing by zero.
  if (left.value < column_threshold || right.value < column_threshold || top.value < row_threshold ||
      bottom.value < row_threshold) {
    found.failure = kNoBoundaries;
    return found;
  }

  const double width = static_cast<double>(right.index) - static_cast<double>(left.index);
  const double height = static_cast<double>(bottom.index) - static_cast<double>(top.index);
  // A side must span a tenth of the ROI and at least 8 pixels: 8 for a 24-pixel ROI, 20 for a
  // 200-pixel one.
  if (std::max(w * 0.1, 8.0) > width || std::max(h * 0.1, 8.0) > height) {
    found.failure = kTooNarrow;
    return found;
  }

  const auto left_x = static_cast<std::uint32_t>(left.index);
  const auto right_x = static_cast<std::uint32_t>(right.index);
  const auto top_y = static_cast<std::uint32_t>(top.index);
  const auto bottom_y = static_cast<std::uint32_t>(bottom.index);
  // Single pixels are held to 35 percent of the weaker peak, but no less than 20. Peaks of 100 and
  // 80 give 28; peaks of 50 and 40 would give 14, so 20 is used.
  const double vertical_threshold = std::max(std::min(left.value, right.value) * 0.35, 20.0);
  // The weaker side counts, so one strong boundary cannot make up for a missing opposite one.
  const double vertical_support = std::min(support_vertical(crop, w, h, left_x, vertical_threshold),
                                           support_vertical(crop, w, h, right_x, vertical_threshold));
  const double horizontal_threshold = std::max(std::min(top.value, bottom.value) * 0.35, 20.0);
  const double horizontal_support = std::min(support_horizontal(crop, w, h, top_y, horizontal_threshold),
                                             support_horizontal(crop, w, h, bottom_y, horizontal_threshold));
  if (vertical_support < 0.12 || horizontal_support < 0.12) {
    found.failure = kNoBoundaries;
    return found;
  }

  const double support_ratio = std::min(vertical_support, horizontal_support);
  const double balance = std::min(std::min(left.value, right.value) / std::max(left.value, right.value),
                                  std::min(top.value, bottom.value) / std::max(top.value, bottom.value));
  // Support 0.5 and balance 0.8 give 0.325 + 0.28 = 0.605.
  const double score = std::clamp(support_ratio * 0.65 + balance * 0.35, 0.0, 1.0);
  // Distance from the box to the nearest crop edge; it cannot wrap, since the peak ranges end at w
  // - 3 and h - 3.
  const std::uint32_t margin = std::min({left_x, w - 1 - right_x, top_y, h - 1 - bottom_y});

  std::string message;
  bool uncertain = false;
  // The margin must exceed both 3 pixels and 3 percent of the shorter side, so a 200 by 300 ROI
  // needs more than 6. A tight ROI skips the tilt estimate.
  if (std::max(std::min(w, h) * 0.03, 3.0) >= static_cast<double>(margin)) {
    uncertain = true;
    message = kTight;
  } else {
    double tilt = 0.0;
    for (const auto& t : {estimate_vertical_rotation(crop, w, h, left_x, vertical_threshold),
                          estimate_vertical_rotation(crop, w, h, right_x, vertical_threshold),
                          estimate_horizontal_rotation(crop, w, h, top_y, horizontal_threshold),
                          estimate_horizontal_rotation(crop, w, h, bottom_y, horizontal_threshold)}) {
      // Boundaries without an estimate are skipped; if none has one, the tilt stays 0.
      if (t) tilt = std::max(tilt, *t);
    }
    // Support from 0.12 up to 0.22 is accepted but marked uncertain. A tilt above 6 degrees gets
    // its own text ahead of the general one.
    uncertain = support_ratio < 0.22 || balance < 0.45 || tilt > 6.0;
    message = tilt > 6.0 ? kRotated : (uncertain ? kUncertain : kMeasured);
  }

  found.geometry = AutoMeasurementRectangleGeometry{
      static_cast<double>(left_x) + search_roi.x, static_cast<double>(top_y) + search_roi.y,
      static_cast<double>(right_x) + search_roi.x, static_cast<double>(bottom_y) + search_roi.y};
  found.width = width;
  found.height = height;
  found.uncertain = uncertain;
  found.quality.level = uncertain ? AutoMeasurementQualityLevel::Fair : AutoMeasurementQualityLevel::Good;
  found.quality.score = score;
  found.quality.message = message;
  // Applies the weaker fraction to both sides of a pair. With w = 100, h = 80, vertical support
  // 0.5 and horizontal support 0.75, it is 80 + 150 = 230.
  found.quality.point_count =
      numeric::round_half_away_u32(2.0 * vertical_support * h + 2.0 * horizontal_support * w);
  found.quality.support_ratio = support_ratio;
  return found;
}

AutoMeasurementToolResult measure_rectangle(std::span<const std::uint8_t> gray, std::uint32_t frame_width,
                                            std::uint32_t frame_height,
                                            const std::optional<CalibrationInfo>& calibration,
                                            const AutoMeasurementTool& tool, const Roi& search_roi) {
  RectangleDetection found = detect_rectangle(gray, frame_width, frame_height, search_roi);
  if (found.failure) return support::failure(tool, AutoMeasurementResultStatus::Warning, *found.failure);
  const bool check = tool.evaluation_mode == AutoMeasurementEvaluationMode::ToleranceCheck;
  AutoMeasurementToolResult result;
  result.tool_id = tool.id;
  result.tool_name = tool.name;
  result.tool_type = tool.tool_type;
  result.evaluation_mode = tool.evaluation_mode;
  result.values.push_back(tolerance::build_value("Width", calibration, check, tool.width_tolerance, found.width));
  result.values.push_back(tolerance::build_value("Height", calibration, check, tool.height_tolerance, found.height));
  result.status = tolerance::result_status(result.values);
  // The detector's own text is used only for an uncertain result outside tolerance checking, and
  // is read before found.quality is moved from below.
  result.message = found.uncertain && !check
                       ? found.quality.message + " Tolerance is not configured."
                       : tolerance::composite_result_message(result.status, result.values, found.uncertain);
  result.quality = std::move(found.quality);
  result.geometry = found.geometry;
  result.diagnostics = AutoMeasurementDiagnostics::make_default();
  return support::finite_or_failure(tool, std::move(result));
}

}  // namespace orvanel::auto_measurement::rectangle
