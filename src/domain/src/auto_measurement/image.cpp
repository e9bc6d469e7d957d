#include "orvanel/domain/auto_measurement/image.hpp"

#include <algorithm>
#include "orvanel/domain/format.hpp"

#include "orvanel/domain/numeric.hpp"

namespace orvanel::auto_measurement::image {

namespace {

constexpr double kBlurWeights[5] = {0.08562916395501295, 0.2426675962986938, 0.3434064794925865,
                                    0.2426675962986938, 0.08562916395501295};

// Border index for the common case of a step of one outside the image.
inline std::uint32_t near_index(std::int64_t i, std::uint32_t n) {
  return static_cast<std::uint32_t>(numeric::reflect_index(i, n));
}

}  // namespace

Checked validate_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > UINT64_MAX / 3) {
    return fail(AppError::fatal("invalid_rgb_frame", "Invalid RGB frame dimensions."));
  }
  const std::uint64_t expected = pixels * 3;
  if (rgb.size() == expected) return {};
  return fail(AppError::recoverable("invalid_rgb_frame",
                                    fmt::format("Expected {} RGB bytes, received {}.", expected, rgb.size())));
}

std::vector<std::uint8_t> rgb_to_gray(std::span<const std::uint8_t> rgb) {
  const std::size_t n = rgb.size() / 3;
  std::vector<std::uint8_t> gray(n);
  const std::uint8_t* p = rgb.data();
  for (std::size_t i = 0; i < n; ++i, p += 3) {
    gray[i] = static_cast<std::uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
  }
  return gray;
}

std::vector<std::uint8_t> processed_crop(std::span<const std::uint8_t> gray, std::uint32_t frame_width,
                                         std::uint32_t /*frame_height*/, const Roi& roi, bool smoothing) {
  const std::uint32_t w = roi.width;
  const std::uint32_t h = roi.height;
  std::vector<std::uint8_t> crop(std::size_t{w} * h);
  for (std::uint32_t r = 0; r < h; ++r) {
    const std::uint8_t* src = gray.data() + (std::size_t{roi.y} + r) * frame_width + roi.x;
    std::copy(src, src + w, crop.begin() + std::ptrdiff_t(std::size_t{r} * w));
  }
  if (!smoothing || w < 2 || h < 2) return crop;
  std::vector<std::uint8_t> out(crop.size());
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* rows[3] = {crop.data() + std::size_t{near_index(std::int64_t{y} - 1, h)} * w,
                                   crop.data() + std::size_t{y} * w,
                                   crop.data() + std::size_t{near_index(std::int64_t{y} + 1, h)} * w};
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t xl = near_index(std::int64_t{x} - 1, w);
      const std::uint32_t xr = near_index(std::int64_t{x} + 1, w);
      const std::uint32_t sum = rows[0][xl] + 2u * rows[0][x] + rows[0][xr] + 2u * rows[1][xl] + 4u * rows[1][x] +
                                2u * rows[1][xr] + rows[2][xl] + 2u * rows[2][x] + rows[2][xr];
      out[std::size_t{y} * w + x] = static_cast<std::uint8_t>((sum + 8) >> 4);
    }
  }
  return out;
}

std::vector<std::uint8_t> gaussian_blur_5_x_5_sigma_1_2(std::span<const std::uint8_t> gray, std::uint32_t width,
                                                        std::uint32_t height) {
  const std::size_t n = std::size_t{width} * height;
  if (width < 3 || height < 3) return std::vector<std::uint8_t>(gray.begin(), gray.begin() + std::ptrdiff_t(n));
  std::vector<double> horizontal(n);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = gray.data() + std::size_t{y} * width;
    double* out = horizontal.data() + std::size_t{y} * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      double v = 0.0;
      for (int k = -2; k <= 2; ++k) v += kBlurWeights[k + 2] * row[near_index(std::int64_t{x} + k, width)];
      out[x] = v;
    }
  }
  std::vector<std::uint8_t> blurred(n);
  for (std::uint32_t y = 0; y < height; ++y) {
    const double* rows[5];
    for (int k = -2; k <= 2; ++k) {
      rows[k + 2] = horizontal.data() + std::size_t{near_index(std::int64_t{y} + k, height)} * width;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      double v = 0.0;
      for (int k = 0; k < 5; ++k) v += kBlurWeights[k] * rows[k][x];
      const double r = std::clamp(numeric::round_ties_even(v), 0.0, 255.0);
      blurred[std::size_t{y} * width + x] = static_cast<std::uint8_t>(r);
    }
  }
  return blurred;
}

double sobel_x(std::span<const std::uint8_t> gray, std::uint32_t width, std::uint32_t height, std::uint32_t x,
               std::uint32_t y) {
  if (width < 2 || height < 2) return 0.0;
  const std::uint32_t xl = near_index(std::int64_t{x} - 1, width);
  const std::uint32_t xr = near_index(std::int64_t{x} + 1, width);
  const std::uint32_t yt = near_index(std::int64_t{y} - 1, height);
  const std::uint32_t yb = near_index(std::int64_t{y} + 1, height);
  auto p = [&](std::uint32_t c, std::uint32_t r) { return int{gray[std::size_t{r} * width + c]}; };
  return static_cast<double>(p(xr, yb) + p(xr, yt) + 2 * (p(xr, y) - p(xl, y)) - p(xl, yb) - p(xl, yt));
}

double sobel_y(std::span<const std::uint8_t> gray, std::uint32_t width, std::uint32_t height, std::uint32_t x,
               std::uint32_t y) {
  if (width < 2 || height < 2) return 0.0;
  const std::uint32_t xl = near_index(std::int64_t{x} - 1, width);
  const std::uint32_t xr = near_index(std::int64_t{x} + 1, width);
  const std::uint32_t yt = near_index(std::int64_t{y} - 1, height);
  const std::uint32_t yb = near_index(std::int64_t{y} + 1, height);
  auto p = [&](std::uint32_t c, std::uint32_t r) { return int{gray[std::size_t{r} * width + c]}; };
  return static_cast<double>(p(xr, yb) + p(xl, yb) + 2 * (p(x, yb) - p(x, yt)) - p(xr, yt) - p(xl, yt));
}

}  // namespace orvanel::auto_measurement::image
