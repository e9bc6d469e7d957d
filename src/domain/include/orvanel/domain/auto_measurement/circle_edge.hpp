#pragma once

// The edges a circle search looks at: a thin binary edge map of a Search ROI
// crop (5 x 5 blur, L1 Sobel magnitude, non-maximum suppression along the
// gradient, double threshold with hysteresis), and the borders of its edge
// pixels as ordered contours (Suzuki-Abe border following).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvanel::auto_measurement::circle_edge {

// One edge pixel in crop coordinates (whole numbers).
struct CirclePoint {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const CirclePoint&) const = default;
};

using Contour = std::vector<CirclePoint>;

// Pixel classes of the edge map.
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kWeak = 1;
inline constexpr std::uint8_t kStrong = 2;
inline constexpr std::uint8_t kEdge = 3;

struct Thresholds {
  double low = 0.0;
  double high = 0.0;
};

// low = 30 for t = 0, else t clamped to 10 .. 180; high = min(3 low, 255).
Thresholds edge_thresholds(std::uint8_t threshold);

// The class image (W x H, edge pixels 3), or none for a crop below 3 x 3.
std::optional<std::vector<std::uint8_t>> circle_edge_map(std::span<const std::uint8_t> crop, std::uint32_t width,
                                                         std::uint32_t height, std::uint8_t threshold);

// The borders of the class-3 pixels, in the raster order of their start pixels.
std::vector<Contour> trace_edge_contours(std::span<const std::uint8_t> classes, std::uint32_t width,
                                         std::uint32_t height);

}  // namespace orvanel::auto_measurement::circle_edge
