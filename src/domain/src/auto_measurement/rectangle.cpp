#include "orvanel/domain/auto_measurement/rectangle.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "orvanel/domain/auto_measurement/image.hpp"
#include "orvanel/domain/numeric.hpp"

namespace orvanel::auto_measurement::rectangle {

namespace {

constexpr std::uint32_t kSmallestSide = 24;
constexpr double kDegreesPerRadian = 57.29577951308232;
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

std::optional<double> rotation(std::span<const std::uint8_t> crop, std::uint32_t width, std::uint32_t height,
                               bool vertical, std::uint32_t boundary, double threshold) {
  const std::uint32_t length = vertical ? height : width;
  const Band window = band_around(boundary, 4, vertical ? width : height);
  // Samples (position along the boundary, position across it).
  std::vector<std::pair<double, double>> samples;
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
  return std::atan(std::fabs(cov / var)) * kDegreesPerRadian;
}

}  // namespace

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

}  // namespace orvanel::auto_measurement::rectangle
