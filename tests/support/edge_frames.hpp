#pragma once

// Frames with straight edges for the edge-pair tools: a bar across a
// constant background, optionally with a one-line fringe of an intermediate
// gray on each side that moves the edge by a fraction of a pixel.

#include <cstdint>
#include <optional>

#include "synthetic_frames.hpp"

namespace orvanel::test {

struct Bar {
  std::uint32_t first = 0;  // first row (horizontal bar) or column (vertical bar)
  std::uint32_t size = 0;   // rows or columns
  std::uint8_t value = 0;
  std::optional<std::uint8_t> fringe;  // gray of the line just outside each side
};

// A bar running left to right (rows first .. first + size - 1).
RgbFrame horizontal_bar(std::uint32_t width, std::uint32_t height, std::uint8_t background, const Bar& bar);
// A bar running top to bottom (columns first .. first + size - 1).
RgbFrame vertical_bar(std::uint32_t width, std::uint32_t height, std::uint8_t background, const Bar& bar);

}  // namespace orvanel::test
