#pragma once

// The fixed defect disc of the synthetic test frames: radius 28 pixels around
// (820, 355) in a 1280 x 720 frame. The synthetic frame source paints it and
// the synthetic ROI check counts it, both from these definitions.

#include <cstdint>

namespace orvanel::defect_disc {

inline constexpr std::uint32_t frame_width = 1280;
inline constexpr std::uint32_t frame_height = 720;

inline constexpr std::int64_t centre_x = 820;
inline constexpr std::int64_t centre_y = 355;
inline constexpr std::int64_t radius = 28;
// A pixel belongs to the disc when its squared distance from the centre is
// at most this (equivalently, below 785).
inline constexpr std::int64_t squared_radius = 784;

// The disc's bounding square, ends included: 792..848 x 327..383.
inline constexpr std::int64_t min_x = centre_x - radius;
inline constexpr std::int64_t max_x = centre_x + radius;
inline constexpr std::int64_t min_y = centre_y - radius;
inline constexpr std::int64_t max_y = centre_y + radius;

// Squared distance of pixel (x, y) from the centre, in signed arithmetic.
inline constexpr std::int64_t squared_distance(std::int64_t x, std::int64_t y) {
  const std::int64_t dx = x - centre_x;
  const std::int64_t dy = y - centre_y;
  return dx * dx + dy * dy;
}

// Whether pixel (x, y) lies in the disc.
inline constexpr bool contains(std::int64_t x, std::int64_t y) { return squared_distance(x, y) <= squared_radius; }

static_assert(contains(820, 355) && contains(792, 355) && contains(848, 355) && !contains(792, 327));
static_assert(squared_distance(820 + 28, 355) == 784 && !contains(820 + 20, 355 + 20));

}  // namespace orvanel::defect_disc
