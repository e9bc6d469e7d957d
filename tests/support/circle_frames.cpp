/*
 * Draws test frames whose measurements follow from their geometry. The disc and ring painters hand
 * `paint` a predicate that chooses pixels by their distance from a centre, and the frame builders
 * start from a constant background and paint over it. The blob frame instead visits a small box of
 * pixels around each centre. The six-tool scene combines blocks and a disc with the tools that
 * measure them, both laid out from one unit so that they stay aligned.
 */
#include "circle_frames.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "shape_frames.hpp"
#include "tool_builders.hpp"

namespace orvanel::test {

void paint_disc(RgbFrame& frame, double cx, double cy, double radius, std::uint8_t value) {
  paint(frame, value, [&](double x, double y) { return std::hypot(x - cx, y - cy) <= radius; });
}

void paint_ring(RgbFrame& frame, double cx, double cy, double inner, double outer, std::uint8_t value,
                unsigned gap_count, double gap_degrees, double phase_degrees) {
  // The angle is folded into one gap period, then measured to the nearer gap centre. With 4 gaps
  // of 10 degrees at phase 0 the period is 90: a pixel at 88 degrees folds to 88, mirrors to 2,
  // and is left unpainted because 2 is not above 5.
  paint(frame, value, [&](double x, double y) {
    const double d = std::hypot(x - cx, y - cy);
    if (d < inner || d > outer) return false;
    if (gap_count == 0) return true;
    const double degrees = std::atan2(y - cy, x - cx) * 180.0 / std::numbers::pi - phase_degrees;
    const double period = 360.0 / gap_count;
    // Angular distance to the nearest gap centre.
    double offset = std::fmod(degrees + 720.0, period);
    if (offset > period / 2.0) offset = period - offset;
    return offset > gap_degrees / 2.0;
  });
}

RgbFrame disc_frame(std::uint32_t width, std::uint32_t height, double cx, double cy, double radius,
                    std::uint8_t disc, std::uint8_t background) {
  RgbFrame frame = constant_frame(width, height, background);
  paint_disc(frame, cx, cy, radius, disc);
  return frame;
}

RgbFrame lower_half_disc_frame(std::uint32_t width, std::uint32_t height, double cx, double cy, double radius,
                               std::uint8_t disc, std::uint8_t background) {
  RgbFrame frame = constant_frame(width, height, background);
  paint(frame, disc, [&](double x, double y) { return y >= cy && std::hypot(x - cx, y - cy) <= radius; });
  return frame;
}

RgbFrame disc_crossing_roi_frame(std::uint32_t width, std::uint32_t height, const Roi& roi, double radius,
                                 double fraction, std::uint8_t disc, std::uint8_t background) {
  // The disc's rightmost point is its centre plus the radius, which leaves right + fraction *
  // radius. With right = 300, radius 40 and fraction 0.25 the centre is at 270 and the disc ends
  // at 310.
  const double right = static_cast<double>(roi.x) + roi.width;
  const double cy = roi.y + roi.height / 2.0;
  return disc_frame(width, height, right - radius + fraction * radius, cy, radius, disc, background);
}

RgbFrame blobs_on_texture_frame(std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                                std::uint32_t spacing, double blob_radius) {
  RgbFrame frame = texture_frame(width, height, seed, 90, 170);
  // Centres start half a spacing in, so a spacing of 10 gives 5, 15, 25 and so on. The spacing
  // must not be 0, since both loops advance by it.
  for (std::uint32_t y = spacing / 2; y < height; y += spacing) {
    for (std::uint32_t x = spacing / 2; x < width; x += spacing) {
      // Only the pixels near this blob: painting the whole frame per blob
      // would be quadratic.
      const double r = blob_radius;
      // Clamped at 0 before the cast, because a negative double has no valid unsigned value.
      const auto x0 = static_cast<std::uint32_t>(std::max(0.0, x - r - 1));
      const auto y0 = static_cast<std::uint32_t>(std::max(0.0, y - r - 1));
      for (std::uint32_t py = y0; py < height && py <= y + r + 1; ++py) {
        for (std::uint32_t px = x0; px < width && px <= x + r + 1; ++px) {
          if (std::hypot(px + 0.5 - x, py + 0.5 - y) <= r) frame.set_gray(px, py, 20);
        }
      }
    }
  }
  return frame;
}

SixToolScene six_tool_scene(std::uint32_t width, std::uint32_t height) {
  SixToolScene scene;
  const std::uint32_t u = height / 12;
  scene.unit = u;
  scene.frame = constant_frame(width, height, 200);
  fill_block(scene.frame, 0, 2 * u, 4 * u, 4 * u, 50);
  fill_block(scene.frame, 6 * u, 0, 8 * u, 6 * u, 50);
  paint_disc(scene.frame, width - 4.0 * u, 3.5 * u, 2.0 * u, 50);
  fill_block(scene.frame, 2 * u, 8 * u, 8 * u, 11 * u, 50);

  using Type = AutoMeasurementToolType;
  // Each ROI reaches half a unit past both edges of its bar. At height 480, u is 40: the first
  // covers rows 60 to 180 around the bar's 80 to 160. An even u keeps these halves exact in
  // integer division.
  const Roi across_first{u, 3 * u / 2, 2 * u, 3 * u};
  const Roi across_second{11 * u / 2, u, 3 * u, 2 * u};
  struct Entry {
    Type type;
    Roi roi;
    AutoMeasurementDirection direction;
  };
  const Entry entries[] = {
      {Type::EdgeDistance, across_first, AutoMeasurementDirection::Vertical},
      {Type::Width, across_second, AutoMeasurementDirection::Any},
      {Type::Height, across_first, AutoMeasurementDirection::Any},
      {Type::Gap, across_second, AutoMeasurementDirection::Horizontal},
      {Type::CircleDiameter, Roi{width - 7 * u, u / 2, 6 * u, 6 * u}, AutoMeasurementDirection::Any},
      {Type::RectangleWidthHeight, Roi{u, 7 * u, 8 * u, 9 * u / 2}, AutoMeasurementDirection::Any},
  };
  unsigned n = 0;
  for (const auto& e : entries) {
    AutoMeasurementTool tool = tool_with_search_roi(e.type, e.roi);
    ++n;
    tool.id = "tool-" + std::to_string(n);
    tool.name = "Tool " + std::to_string(n);
    tool.search_roi->id = "roi-" + std::to_string(n);
    // Copied from the tool's id, so it has to follow the numbering above.
    tool.search_roi->linked_tool_id = tool.id;
    tool.search_roi->direction = e.direction;
    scene.tools.push_back(std::move(tool));
  }
  return scene;
}

}  // namespace orvanel::test
