#include "orvanel/domain/auto_measurement/image.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace orvanel::auto_measurement::image {
namespace {

TEST(ValidateRgb, RefusesAWrongCountAndOverflowingDimensions) {
  const std::vector<std::uint8_t> bytes(11);
  auto r = validate_rgb(bytes, 2, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::recoverable("invalid_rgb_frame", "Expected 12 RGB bytes, received 11."));
  r = validate_rgb(bytes, std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::fatal("invalid_rgb_frame", "Invalid RGB frame dimensions."));
  EXPECT_TRUE(validate_rgb(std::vector<std::uint8_t>(12), 2, 2));
}

TEST(RgbToGray, UsesTheIntegerWeightsAndIgnoresTrailingBytes) {
  const std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 9, 9};
  EXPECT_EQ(rgb_to_gray(rgb), (std::vector<std::uint8_t>{76, 149, 28, 255, 0}));
}

TEST(Sobel, StepGivesFullGradientOnBothSidesAndZeroAtTheBorders) {
  const std::uint32_t w = 20;
  const std::uint32_t h = 4;
  std::vector<std::uint8_t> gray(w * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 10; x < w; ++x) gray[y * w + x] = 255;
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      EXPECT_EQ(sobel_x(gray, w, h, x, y), (x == 9 || x == 10) ? 1020.0 : 0.0) << x << "," << y;
      EXPECT_EQ(sobel_y(gray, w, h, x, y), 0.0);
    }
  }
  // Two columns wide: the left and right neighbours reflect to the same column.
  const std::vector<std::uint8_t> narrow = {0, 255, 0, 255, 0, 255};
  EXPECT_EQ(sobel_x(narrow, 2, 3, 0, 1), 0.0);
  EXPECT_EQ(sobel_x(narrow, 2, 3, 1, 1), 0.0);
  EXPECT_EQ(sobel_x(narrow, 1, 6, 0, 0), 0.0);
}

TEST(Smoothing, CropAndBlurOfABrightPixelNextToACorner) {
  // 4 x 4 crop with one 160 at (1, 0); its reflected neighbours are read twice.
  std::vector<std::uint8_t> frame(6 * 6, 0);
  frame[1 * 6 + 2] = 160;  // frame pixel (2, 1) is crop pixel (1, 0) of the ROI at (1, 1)
  const auto crop = processed_crop(frame, 6, 6, Roi{1, 1, 4, 4}, true);
  // Row 0 of the crop: columns -1 and 1 of pixel (0, 0) both read the 160
  // (weights 2 + 2 -> (640 + 8) >> 4 = 40); pixel (1, 0) has it at the centre
  // (4 -> 40); pixel (2, 0) on its left (2 -> 20). Row 1 sees it with the
  // weights 1 2 1: 20, 20, 10. Rows 2 and 3 never reach row 0.
  const std::vector<std::uint8_t> want = {40, 40, 20, 0, 20, 20, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(crop, want);
  EXPECT_EQ(processed_crop(frame, 6, 6, Roi{1, 1, 4, 4}, false),
            (std::vector<std::uint8_t>{0, 160, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // One row high: never smoothed.
  EXPECT_EQ(processed_crop(frame, 6, 6, Roi{1, 1, 4, 1}, true), (std::vector<std::uint8_t>{0, 160, 0, 0}));

  // Blur of a single 255 at (0, 0) of a 5 x 5 image: along row 0 only the
  // taps that land on column 0 count (no reflected tap does), and down the
  // column only the centre tap, so pixel (x, 0) = w(0) x w(-x) x 255:
  // 30.07 -> 30, 21.25 -> 21, 7.499 -> 7.
  std::vector<std::uint8_t> dot(25, 0);
  dot[0] = 255;
  const auto blurred = gaussian_blur_5_x_5_sigma_1_2(dot, 5, 5);
  EXPECT_EQ(blurred[0], 30);
  EXPECT_EQ(blurred[1], 21);
  EXPECT_EQ(blurred[2], 7);
  EXPECT_EQ(blurred[3], 0);
  EXPECT_EQ(gaussian_blur_5_x_5_sigma_1_2(std::vector<std::uint8_t>{1, 2, 3, 4}, 2, 2),
            (std::vector<std::uint8_t>{1, 2, 3, 4}));
  const std::vector<std::uint8_t> flat(7 * 5, 93);
  EXPECT_EQ(gaussian_blur_5_x_5_sigma_1_2(flat, 7, 5), flat);
  EXPECT_EQ(processed_crop(flat, 7, 5, Roi{0, 0, 7, 5}, true), flat);
}

}  // namespace
}  // namespace orvanel::auto_measurement::image
