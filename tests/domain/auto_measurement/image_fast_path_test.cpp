// The whole-image kernels against plain transcriptions of their per-pixel
// rules on seeded random images, tiny and odd sizes included.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "orvanel/domain/auto_measurement/image.hpp"
#include "orvanel/domain/numeric.hpp"
#include "shape_frames.hpp"

namespace orvanel::auto_measurement::image {
namespace {

constexpr double kWeights[5] = {0.08562916395501295, 0.2426675962986938, 0.3434064794925865, 0.2426675962986938,
                                0.08562916395501295};

std::size_t reflect(std::int64_t i, std::uint32_t n) { return static_cast<std::size_t>(numeric::reflect_index(i, n)); }

std::vector<std::uint8_t> plain_gray(const std::vector<std::uint8_t>& rgb) {
  std::vector<std::uint8_t> gray;
  for (std::size_t i = 0; i + 3 <= rgb.size(); i += 3) {
    gray.push_back(static_cast<std::uint8_t>((77u * rgb[i] + 150u * rgb[i + 1] + 29u * rgb[i + 2]) >> 8));
  }
  return gray;
}

std::vector<std::uint8_t> plain_blur(const std::vector<std::uint8_t>& gray, std::uint32_t w, std::uint32_t h) {
  if (w < 3 || h < 3) return gray;
  std::vector<double> horizontal(gray.size());
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      double v = 0.0;
      for (int k = -2; k <= 2; ++k) v += kWeights[k + 2] * gray[std::size_t{y} * w + reflect(std::int64_t{x} + k, w)];
      horizontal[std::size_t{y} * w + x] = v;
    }
  }
  std::vector<std::uint8_t> out(gray.size());
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      double v = 0.0;
      for (int k = -2; k <= 2; ++k) v += kWeights[k + 2] * horizontal[reflect(std::int64_t{y} + k, h) * w + x];
      out[std::size_t{y} * w + x] = static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0));
    }
  }
  return out;
}

const std::vector<std::pair<std::uint32_t, std::uint32_t>> kSizes = {
    {1, 1}, {1, 7}, {7, 1}, {2, 2}, {2, 9}, {9, 2}, {3, 3}, {3, 8}, {4, 4}, {5, 3},
    {6, 5}, {17, 13}, {31, 2}, {64, 48}, {65, 33}, {127, 9}, {200, 101}};

TEST(ImageFastPath, EqualsThePlainRulesOnRandomImages) {
  std::uint32_t seed = 7;
  for (const auto& [w, h] : kSizes) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    const auto gray = test::random_gray(w, h, ++seed);
    EXPECT_EQ(gaussian_blur_5_x_5_sigma_1_2(gray, w, h), plain_blur(gray, w, h));

    std::vector<std::int16_t> gx(gray.size(), 7);
    std::vector<std::int16_t> gy(gray.size(), 7);
    sobel_xy_image(gray, w, h, gx, gy);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        ASSERT_EQ(gx[std::size_t{y} * w + x], sobel_x(gray, w, h, x, y)) << x << "," << y;
        ASSERT_EQ(gy[std::size_t{y} * w + x], sobel_y(gray, w, h, x, y)) << x << "," << y;
      }
    }

    // Three bytes a pixel plus up to two trailing bytes.
    const auto rgb = test::random_gray(w * 3 + w % 3, h, seed);
    EXPECT_EQ(rgb_to_gray(rgb), plain_gray(rgb));
  }
}

TEST(ImageFastPath, BlurOfExtremeImagesEqualsThePlainRule) {
  // Saturated and two-level images put many values exactly on integers and
  // near the ends of the byte range.
  for (const std::uint8_t hi : {std::uint8_t{255}, std::uint8_t{1}}) {
    std::vector<std::uint8_t> gray = test::random_gray(41, 23, 99);
    for (auto& v : gray) v = v < 128 ? 0 : hi;
    EXPECT_EQ(gaussian_blur_5_x_5_sigma_1_2(gray, 41, 23), plain_blur(gray, 41, 23));
  }
  const std::vector<std::uint8_t> white(50 * 7, 255);
  EXPECT_EQ(gaussian_blur_5_x_5_sigma_1_2(white, 50, 7), white);
}

TEST(ImageFastPath, BlurDecidesValuesNearAHalfByTheDoubleSums) {
  // The centre of this window blurs to 146.500007 by the rule's double sums:
  // 147. Summed in single precision it comes out just below the half.
  const std::vector<std::uint8_t> gray = {57,  60,  168, 132, 161, 165, 111, 60,  52,  170, 17,  222, 123,
                                          222, 149, 83,  231, 212, 183, 126, 131, 45,  249, 49,  191};
  const auto blurred = gaussian_blur_5_x_5_sigma_1_2(gray, 5, 5);
  EXPECT_EQ(blurred[12], 147);
  EXPECT_EQ(blurred, plain_blur(gray, 5, 5));
}

TEST(ImageFastPath, BlurOfImpulsesOfEveryValueEqualsThePlainRule) {
  // A pixel of value v on 0 blurs to v x w_j x w_k around it: 256 values times
  // six weight products put some blurred values within a hair of a half,
  // where only the double-precision sums decide. A second pixel of 255 - v
  // two columns away mixes the products.
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    std::vector<std::uint8_t> gray(11 * 9, 0);
    gray[4 * 11 + 4] = static_cast<std::uint8_t>(v);
    gray[5 * 11 + 6] = static_cast<std::uint8_t>(255 - v);
    ASSERT_EQ(gaussian_blur_5_x_5_sigma_1_2(gray, 11, 9), plain_blur(gray, 11, 9));
  }
}

}  // namespace
}  // namespace orvanel::auto_measurement::image
