/*
 * Generates gray test frames whose pixels depend only on the arguments. The texture mixes two
 * layers of value noise, each interpolated between hashed lattice points, and a shift moves the
 * sampling position instead of copying pixels. Integer arithmetic throughout makes the same
 * arguments give the same frame on every platform.
 */
#include "inspection_frames.hpp"

#include <algorithm>

namespace orvanel::test {

namespace {

// A value in 0..255 for lattice point (i, j), from an integer hash.
std::uint32_t lattice(std::int64_t i, std::int64_t j, std::uint32_t seed) {
  // The casts to unsigned make negative lattice coordinates wrap in a defined way, so they hash
  // like any others.
  std::uint64_t h = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull ^
                    static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full ^ (std::uint64_t{seed} << 32 | seed);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 33;
  return static_cast<std::uint32_t>(h & 0xFF);
}

// Plain division truncates toward zero; this rounds down, so floor_div(-1, 16) is -1 and not 0.
// Offsets within a cell then stay in 0..cell-1 left of and above the origin, which positive shifts
// reach.
std::int64_t floor_div(std::int64_t a, std::int64_t d) { return a / d - ((a % d != 0 && a < 0) ? 1 : 0); }

// Bilinear value noise with cells of `cell` pixels, 0..255, in integers.
std::uint32_t octave(std::int64_t x, std::int64_t y, std::int64_t cell, std::uint32_t seed) {
  const std::int64_t i = floor_div(x, cell);
  const std::int64_t j = floor_div(y, cell);
  const std::int64_t fx = x - i * cell;
  const std::int64_t fy = y - j * cell;
  const std::int64_t a = lattice(i, j, seed);
  const std::int64_t b = lattice(i + 1, j, seed);
  const std::int64_t c = lattice(i, j + 1, seed);
  const std::int64_t d = lattice(i + 1, j + 1, seed);
  // Weights add up to `cell`, and the division waits until the end to round only once: cell 16, fx
  // 4, a 0 and b 160 give 640, which is 40 times 16.
  const std::int64_t top = a * (cell - fx) + b * fx;
  const std::int64_t bottom = c * (cell - fx) + d * fx;
  return static_cast<std::uint32_t>((top * (cell - fy) + bottom * fy) / (cell * cell));
}

}  // namespace

RgbFrame textured_frame(std::uint32_t width, std::uint32_t height, std::uint32_t seed, std::int64_t shift_x,
                        std::int64_t shift_y) {
  RgbFrame frame = constant_frame(width, height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::int64_t u = std::int64_t{x} - shift_x;
      const std::int64_t v = std::int64_t{y} - shift_y;
      const std::uint32_t coarse = octave(u, v, 16, seed);
      const std::uint32_t fine = octave(u, v, 5, seed + 7919);
      // The weighted sum peaks at 3 * 255 = 765, which maps to 40 + 175 = 215; a sum of 0 gives
      // 40.
      frame.set_gray(x, y, static_cast<std::uint8_t>(40 + (coarse * 2 + fine) * 175 / (3 * 255)));
    }
  }
  return frame;
}

RgbFrame striped_frame(std::uint32_t width, std::uint32_t height, std::uint32_t period, std::uint8_t dark,
                       std::uint8_t light) {
  RgbFrame frame = constant_frame(width, height, light);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // An odd period rounds the dark part down: period 5 has 2 dark and 3 light columns. The
      // period must not be 0.
      if (x % period < period / 2) frame.set_gray(x, y, dark);
    }
  }
  return frame;
}

void add_defect(RgbFrame& frame, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, int delta) {
  // Patches reaching past the right or bottom border are clipped, and one starting outside changes
  // nothing.
  const std::uint32_t x1 = std::min<std::uint32_t>(x + w, frame.width);
  const std::uint32_t y1 = std::min<std::uint32_t>(y + h, frame.height);
  for (std::uint32_t yy = y; yy < y1; ++yy) {
    for (std::uint32_t xx = x; xx < x1; ++xx) {
      const int v = std::clamp(int{frame.gray_at(xx, yy)} + delta, 0, 255);
      frame.set_gray(xx, yy, static_cast<std::uint8_t>(v));
    }
  }
}

}  // namespace orvanel::test
