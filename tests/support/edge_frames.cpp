/*
 * Paints bars over a constant frame. Both public functions share one helper and differ only in the
 * axis along which it fills its bands.
 */
#include "edge_frames.hpp"

namespace orvanel::test {
namespace {

RgbFrame bar_frame(std::uint32_t width, std::uint32_t height, std::uint8_t background, const Bar& bar,
                   bool horizontal) {
  RgbFrame frame = constant_frame(width, height, background);
  const auto band = [&](std::uint32_t from, std::uint32_t to, std::uint8_t value) {
    if (horizontal) {
      fill_block(frame, 0, from, width, to, value);
    } else {
      fill_block(frame, from, 0, to, height, value);
    }
  };
  if (bar.fringe) {
    if (bar.first > 0) band(bar.first - 1, bar.first, *bar.fringe);
    band(bar.first + bar.size, bar.first + bar.size + 1, *bar.fringe);
  }
  band(bar.first, bar.first + bar.size, bar.value);
  return frame;
}

}  // namespace

RgbFrame horizontal_bar(std::uint32_t width, std::uint32_t height, std::uint8_t background, const Bar& bar) {
  return bar_frame(width, height, background, bar, true);
}

RgbFrame vertical_bar(std::uint32_t width, std::uint32_t height, std::uint8_t background, const Bar& bar) {
  return bar_frame(width, height, background, bar, false);
}

}  // namespace orvanel::test
