#pragma once

// The small image operations the automatic measurement tools share: the byte
// count check of an RGB frame, the gray conversion, the ROI crop with optional
// 3 x 3 smoothing, the 5 x 5 Gaussian blur and the Sobel gradients at one
// pixel or over a whole image. Pixels outside an image are read by reflection
// without repeating the edge pixel.

#include <cstdint>
#include <span>
#include <vector>

#include "orvanel/domain/expected.hpp"
#include "orvanel/records/common.hpp"

namespace orvanel::auto_measurement::image {

// Fatal when width x height x 3 overflows 64 bits; recoverable when the byte
// count is not exactly width x height x 3.
Checked validate_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height);

// (77 R + 150 G + 29 B) >> 8 per whole 3-byte pixel; trailing bytes ignored.
std::vector<std::uint8_t> rgb_to_gray(std::span<const std::uint8_t> rgb);

// The ROI's pixels, row-major; smoothed by the 3 x 3 binomial filter when asked
// and both sides are at least 2. The ROI must fit the frame.
std::vector<std::uint8_t> processed_crop(std::span<const std::uint8_t> gray, std::uint32_t frame_width,
                                         std::uint32_t frame_height, const Roi& roi, bool smoothing);

std::vector<std::uint8_t> gaussian_blur_5_x_5_sigma_1_2(std::span<const std::uint8_t> gray, std::uint32_t width,
                                                        std::uint32_t height);

// Gradients at (x, y), x < width and y < height; 0 when a side is below 2.
double sobel_x(std::span<const std::uint8_t> gray, std::uint32_t width, std::uint32_t height, std::uint32_t x,
               std::uint32_t y);
double sobel_y(std::span<const std::uint8_t> gray, std::uint32_t width, std::uint32_t height, std::uint32_t x,
               std::uint32_t y);

// sobel_x and sobel_y at every pixel, row-major, as the integers they are
// (-1020 .. 1020); equal to the per-pixel gradients everywhere, borders
// included. gx and gy hold at least width x height values.
void sobel_xy_image(std::span<const std::uint8_t> gray, std::uint32_t width, std::uint32_t height,
                    std::span<std::int16_t> gx, std::span<std::int16_t> gy);

}  // namespace orvanel::auto_measurement::image
