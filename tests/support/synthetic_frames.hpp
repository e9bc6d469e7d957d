#pragma once

// Packed RGB frames built in memory whose answers follow from their geometry.
// Pixels are gray RGB (R = G = B = v), so the measurement gray value is v.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::test {

struct RgbFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // width x height x 3 bytes

  std::uint8_t gray_at(std::uint32_t x, std::uint32_t y) const { return rgb[(std::size_t{y} * width + x) * 3]; }
  void set_gray(std::uint32_t x, std::uint32_t y, std::uint8_t v);
};

RgbFrame constant_frame(std::uint32_t width, std::uint32_t height, std::uint8_t value);

// Sets every pixel whose centre (x + 0.5, y + 0.5) passes `inside` to `value`.
void paint(RgbFrame& frame, std::uint8_t value, const std::function<bool(double, double)>& inside);

// Fills columns [x0, x1) x rows [y0, y1) (clipped to the frame).
void fill_block(RgbFrame& frame, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                std::uint8_t value);

// Binary PPM (P6, maxval 255) of the frame.
std::string ppm_bytes(const RgbFrame& frame);
bool write_ppm(const RgbFrame& frame, const std::string& path);

// A named frame for the shell tests; empty frame (width 0) for an unknown name.
RgbFrame named_frame(std::string_view name, std::uint32_t width, std::uint32_t height);
std::vector<std::string> frame_names();

}  // namespace orvanel::test
