#pragma once

// Frames for the reference comparison: a seeded smooth texture that can be
// shifted, a periodic pattern that matches itself at many positions, and
// square defect patches. All pixels are gray RGB (R = G = B = v), so both
// gray conversions of the inspection code return v.

#include <cstdint>

#include "synthetic_frames.hpp"

namespace orvanel::test {

// Smooth value noise in 40..215, seeded; pixel (x, y) shows the texture at
// (x - shift_x, y - shift_y), so a shifted frame is the same content moved by
// (shift_x, shift_y) with no gap at the borders.
RgbFrame textured_frame(std::uint32_t width, std::uint32_t height, std::uint32_t seed, std::int64_t shift_x = 0,
                        std::int64_t shift_y = 0);

// Vertical stripes: columns [0, period / 2) of every period dark, the rest
// light. Any window matches the positions one period away equally well.
RgbFrame striped_frame(std::uint32_t width, std::uint32_t height, std::uint32_t period, std::uint8_t dark = 40,
                       std::uint8_t light = 200);

// Adds `delta` (saturating at 0 and 255) to the gray value of every pixel of
// columns [x, x + w) x rows [y, y + h).
void add_defect(RgbFrame& frame, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, int delta);

}  // namespace orvanel::test
