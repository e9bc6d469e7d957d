/*
 * Creates gray RGB frames, paints into them and writes them out as PPM. Everything that paints
 * goes through one pixel setter, which keeps the three channels equal. A small table maps names to
 * frame makers, so lookup and the list of names share one source.
 */
#include "synthetic_frames.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <map>

namespace orvanel::test {

// No range check: the caller keeps x and y inside the frame. In a frame 4 wide, pixel (1, 2)
// starts at byte (2 * 4 + 1) * 3 = 27.
void RgbFrame::set_gray(std::uint32_t x, std::uint32_t y, std::uint8_t v) {
  const std::size_t i = (std::size_t{y} * width + x) * 3;
  rgb[i] = rgb[i + 1] = rgb[i + 2] = v;
}

RgbFrame constant_frame(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
  return RgbFrame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3, value)};
}

void paint(RgbFrame& frame, std::uint8_t value, const std::function<bool(double, double)>& inside) {
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      if (inside(x + 0.5, y + 0.5)) frame.set_gray(x, y, value);
    }
  }
}

void fill_block(RgbFrame& frame, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                std::uint8_t value) {
  // Only the upper ends need clipping; a start at or past its end leaves the loop empty and paints
  // nothing.
  x1 = std::min(x1, frame.width);
  y1 = std::min(y1, frame.height);
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) frame.set_gray(x, y, value);
  }
}

// The header is text and the pixels follow as raw bytes: a 2 x 1 frame gives 11 header bytes plus
// 6.
std::string ppm_bytes(const RgbFrame& frame) {
  std::string out = "P6\n" + std::to_string(frame.width) + " " + std::to_string(frame.height) + "\n255\n";
  out.append(reinterpret_cast<const char*>(frame.rgb.data()), frame.rgb.size());
  return out;
}

bool write_ppm(const RgbFrame& frame, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const std::string bytes = ppm_bytes(frame);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close comes first in the condition so that it also runs after a short write. It can itself
  // fail when buffered bytes are flushed.
  return std::fclose(f) == 0 && ok;
}

namespace {

using Maker = RgbFrame (*)(std::uint32_t, std::uint32_t);

// The transparent comparator lets a string_view be looked up without building a string. Names come
// out in sorted order.
const std::map<std::string, Maker, std::less<>>& makers() {
  static const std::map<std::string, Maker, std::less<>> m = {
      {"black", [](std::uint32_t w, std::uint32_t h) { return constant_frame(w, h, 0); }},
      {"white", [](std::uint32_t w, std::uint32_t h) { return constant_frame(w, h, 255); }},
      {"gray", [](std::uint32_t w, std::uint32_t h) { return constant_frame(w, h, 128); }},
      // Dark left half, light right half: one vertical step at column w / 2.
      {"vertical-step",
       [](std::uint32_t w, std::uint32_t h) {
         RgbFrame f = constant_frame(w, h, 0);
         // For an odd width the light part is wider: width 5 has dark columns 0 and 1, light
         // columns 2 to 4.
         fill_block(f, w / 2, 0, w, h, 255);
         return f;
       }},
  };
  return m;
}

}  // namespace

RgbFrame named_frame(std::string_view name, std::uint32_t width, std::uint32_t height) {
  const auto it = makers().find(name);
  return it == makers().end() ? RgbFrame{} : it->second(width, height);
}

std::vector<std::string> frame_names() {
  std::vector<std::string> names;
  for (const auto& [name, maker] : makers()) names.push_back(name);
  return names;
}

}  // namespace orvanel::test
