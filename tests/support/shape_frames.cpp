/*
 * Draws test shapes by starting from a constant background and painting over it, and makes
 * repeatable noise from a seeded generator. Bars and blocks are filled by whole columns and rows,
 * while rotated rectangles are decided pixel by pixel from the pixel centre. The noise depends on
 * row-major drawing order, so changing a loop changes every expected value derived from it.
 */
#include "shape_frames.hpp"

#include <cmath>
#include <numbers>

namespace orvanel::test {

RgbFrame bar_frame(std::uint32_t width, std::uint32_t height, BarOrientation orientation, std::uint32_t start,
                   std::uint32_t end, std::uint8_t bar, std::uint8_t background) {
  RgbFrame frame = constant_frame(width, height, background);
  if (orientation == BarOrientation::Vertical) {
    fill_block(frame, start, 0, end, height, bar);
  } else {
    fill_block(frame, 0, start, width, end, bar);
  }
  return frame;
}

RgbFrame block_frame(std::uint32_t width, std::uint32_t height, std::uint32_t x0, std::uint32_t y0,
                     std::uint32_t x1, std::uint32_t y1, std::uint8_t block, std::uint8_t background) {
  RgbFrame frame = constant_frame(width, height, background);
  fill_block(frame, x0, y0, x1, y1, block);
  return frame;
}

void paint_rotated_rectangle(RgbFrame& frame, double cx, double cy, double side_x, double side_y,
                             double angle_degrees, std::uint8_t value) {
  const double a = angle_degrees * std::numbers::pi / 180.0;
  const double c = std::cos(a);
  const double s = std::sin(a);
  const double hx = side_x / 2.0;
  const double hy = side_y / 2.0;
  paint(frame, value, [&](double px, double py) {
    // Coordinates of the pixel centre in the rectangle's own axes.
    const double dx = px - cx;
    const double dy = py - cy;
    // Rotates the offset back by the angle. At 90 degrees an offset of (0, 10) gives u = 10, v =
    // 0, so side_x then runs down the screen.
    const double u = dx * c + dy * s;
    const double v = dy * c - dx * s;
    // Centres exactly on the border count as inside: an unrotated side of 4 centred at 10.5 covers
    // five columns, at 10.0 four.
    return std::fabs(u) <= hx && std::fabs(v) <= hy;
  });
}

RgbFrame texture_frame(std::uint32_t width, std::uint32_t height, std::uint32_t seed, std::uint8_t lo,
                       std::uint8_t hi) {
  RgbFrame frame = constant_frame(width, height, lo);
  Lcg lcg(seed);
  // Computed in 32 bits so that 0 to 255 gives 256 instead of wrapping to 0. Needs lo <= hi.
  const std::uint32_t span = std::uint32_t{hi} - lo + 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Drops the weak low bits before the remainder; lo 100 and hi 103 give span 4 and values 100
      // to 103.
      frame.set_gray(x, y, static_cast<std::uint8_t>(lo + (lcg.next() >> 8) % span));
    }
  }
  return frame;
}

std::vector<std::uint8_t> random_gray(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::vector<std::uint8_t> gray(std::size_t{width} * height);
  Lcg lcg(seed);
  for (auto& v : gray) v = lcg.next_byte();
  return gray;
}

std::vector<std::uint8_t> gray_bytes(const RgbFrame& frame) {
  std::vector<std::uint8_t> gray(std::size_t{frame.width} * frame.height);
  for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = frame.rgb[i * 3];
  return gray;
}

}  // namespace orvanel::test
