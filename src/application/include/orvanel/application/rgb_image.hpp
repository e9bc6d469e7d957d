#pragma once

// A packed 8-bit RGB image: row-major, three bytes per pixel, no gap between
// rows, pixel (x, y) at byte (width × y + x) × 3.

#include <cstdint>
#include <vector>

namespace orvanel {

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const RgbImage&) const = default;
};

}  // namespace orvanel
