#pragma once

// Shapes with answers known from their geometry, drawn into the kit's gray RGB
// frames: full-length bars, filled blocks, rectangles rotated about their
// centre, and a deterministic texture.

#include <cstdint>
#include <vector>

#include "synthetic_frames.hpp"

namespace orvanel::test {

enum class BarOrientation {
  Vertical,    // the bar spans every row over columns [start, end)
  Horizontal,  // the bar spans every column over rows [start, end)
};

// A bar of `bar` on `background`: dark-on-light with bar < background,
// light-on-dark with bar > background.
RgbFrame bar_frame(std::uint32_t width, std::uint32_t height, BarOrientation orientation, std::uint32_t start,
                   std::uint32_t end, std::uint8_t bar, std::uint8_t background);

// A filled block of columns [x0, x1) x rows [y0, y1) on a constant background.
RgbFrame block_frame(std::uint32_t width, std::uint32_t height, std::uint32_t x0, std::uint32_t y0,
                     std::uint32_t x1, std::uint32_t y1, std::uint8_t block, std::uint8_t background);

// Paints the rectangle of side lengths `side_x` x `side_y` centred at (cx, cy),
// turned by `angle_degrees` (clockwise on screen, y pointing down): a pixel
// takes `value` when its centre lies inside.
void paint_rotated_rectangle(RgbFrame& frame, double cx, double cy, double side_x, double side_y,
                             double angle_degrees, std::uint8_t value);

// Linear congruential generator (Numerical Recipes constants) seeded with a
// fixed value: the same sequence on every platform.
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_;
  }
  // A byte from the upper bits (the low bits of an LCG have short periods).
  std::uint8_t next_byte() { return static_cast<std::uint8_t>(next() >> 24); }

 private:
  std::uint32_t state_;
};

// Every pixel an independent value in lo .. hi from Lcg(seed).
RgbFrame texture_frame(std::uint32_t width, std::uint32_t height, std::uint32_t seed, std::uint8_t lo,
                       std::uint8_t hi);

// Bytes of gray images (one per pixel) from Lcg(seed), for the kernel checks.
std::vector<std::uint8_t> random_gray(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

// The gray value of every pixel, row-major (the R byte of each gray RGB pixel).
std::vector<std::uint8_t> gray_bytes(const RgbFrame& frame);

}  // namespace orvanel::test
