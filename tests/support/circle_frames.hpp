#pragma once

// Round targets with answers known from their geometry: filled discs and
// annuli drawn by the pixel-centre distance test at any centre (fractions
// allowed), rings broken by angular gaps, a disc cut to its lower half, a disc
// crossing a ROI's border, many small blobs on texture; and a frame with one
// target for each runnable tool type with the tools that measure them.

#include <cstdint>
#include <vector>

#include "orvanel/records/common.hpp"
#include "orvanel/records/recipe.hpp"
#include "synthetic_frames.hpp"

namespace orvanel::test {

// Pixels whose centre lies within `radius` of (cx, cy) take `value`.
void paint_disc(RgbFrame& frame, double cx, double cy, double radius, std::uint8_t value);

// Pixels whose centre distance d satisfies inner <= d <= outer take `value`,
// except inside `gap_count` angular gaps of `gap_degrees` each, centred at
// phase, phase + 360 / gap_count, ... degrees (angle atan2(dy, dx) with y
// downward).
void paint_ring(RgbFrame& frame, double cx, double cy, double inner, double outer, std::uint8_t value,
                unsigned gap_count = 0, double gap_degrees = 0.0, double phase_degrees = 0.0);

RgbFrame disc_frame(std::uint32_t width, std::uint32_t height, double cx, double cy, double radius,
                    std::uint8_t disc, std::uint8_t background);

// Only the disc's pixels whose centre lies at or below the row y = cy.
RgbFrame lower_half_disc_frame(std::uint32_t width, std::uint32_t height, double cx, double cy, double radius,
                               std::uint8_t disc, std::uint8_t background);

// A disc centred on the ROI's middle row that passes the ROI's right side by
// `fraction` x radius.
RgbFrame disc_crossing_roi_frame(std::uint32_t width, std::uint32_t height, const Roi& roi, double radius,
                                 double fraction, std::uint8_t disc, std::uint8_t background);

// Texture of 90 .. 170 from Lcg(seed) with dark discs of `blob_radius` every
// `spacing` pixels in both directions: many small closed contours.
RgbFrame blobs_on_texture_frame(std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                                std::uint32_t spacing, double blob_radius);

// One target per runnable tool type at 50 on 200, laid out in units of
// u = height / 12 (height a multiple of 24, width at least 16 u): a bar across
// rows [2u, 4u), a bar down columns [6u, 8u), a disc of radius 2u at
// (width - 4u, 3.5u) and a block of columns [2u, 8u) x rows [8u, 11u).
struct SixToolScene {
  RgbFrame frame;
  std::uint32_t unit = 0;
  // Edge distance and height across the first bar (2u), width and gap across
  // the second (2u), circle diameter (4u), width and height of the block
  // (6u x 3u); each measure-only with its own Search ROI.
  std::vector<AutoMeasurementTool> tools;
};
SixToolScene six_tool_scene(std::uint32_t width, std::uint32_t height);

}  // namespace orvanel::test
