#include "orvanel/domain/auto_measurement/image.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "orvanel/domain/format.hpp"

#include "orvanel/domain/numeric.hpp"

namespace orvanel::auto_measurement::image {

namespace {

constexpr double kBlurWeights[5] = {0.08562916395501295, 0.2426675962986938, 0.3434064794925865,
                                    0.2426675962986938, 0.08562916395501295};

constexpr double kTwoPow52 = 4503599627370496.0;

// Border index for the common case of a step of one outside the image.
inline std::uint32_t near_index(std::int64_t i, std::uint32_t n) {
  return static_cast<std::uint32_t>(numeric::reflect_index(i, n));
}

// The whole-image loops below are written so that the compiler vectorises
// them; each is also built for AVX2 and picked at load time where the
// processor has it. Every lane performs the same integer or IEEE operations
// in the same order as the per-pixel rule, so the results are the same bytes.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORV_KERNEL_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define ORV_KERNEL_CLONES
#endif

ORV_KERNEL_CLONES void gray_pixels(const std::uint8_t* __restrict rgb, std::uint8_t* __restrict gray, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // At most 256 x 255: the sum fits 16 bits.
    const auto sum = static_cast<std::uint16_t>(77u * rgb[3 * i] + 150u * rgb[3 * i + 1] + 29u * rgb[3 * i + 2]);
    gray[i] = static_cast<std::uint8_t>(sum >> 8);
  }
}

// Horizontal blur pass of one row (width >= 3). The rule sums from 0.0; every
// product is +0 or positive, so 0.0 + first product is that product and the
// chain may start from it.
ORV_KERNEL_CLONES void blur_row(const std::uint8_t* __restrict row, double* __restrict pixels,
                                double* __restrict out, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) pixels[x] = row[x];
  auto at = [&](std::int64_t x) {
    double v = kBlurWeights[0] * pixels[near_index(x - 2, width)];
    for (int k = -1; k <= 2; ++k) v += kBlurWeights[k + 2] * pixels[near_index(x + k, width)];
    return v;
  };
  const std::uint32_t ends = 2;
  for (std::uint32_t x = 0; x < ends; ++x) out[x] = at(x);
  for (std::uint32_t x = 2; x + 2 < width; ++x) {
    out[x] = kBlurWeights[0] * pixels[x - 2] + kBlurWeights[1] * pixels[x - 1] + kBlurWeights[2] * pixels[x] +
             kBlurWeights[3] * pixels[x + 1] + kBlurWeights[4] * pixels[x + 2];
  }
  for (std::uint32_t x = std::max<std::uint32_t>(width - 2, ends); x < width; ++x) out[x] = at(x);
}

// Vertical blur pass and the one rounding (ties to even) of one output row.
ORV_KERNEL_CLONES void blur_column(const double* const* rows, std::uint8_t* __restrict out, std::uint32_t width) {
  const double* __restrict r0 = rows[0];
  const double* __restrict r1 = rows[1];
  const double* __restrict r2 = rows[2];
  const double* __restrict r3 = rows[3];
  const double* __restrict r4 = rows[4];
  for (std::uint32_t x = 0; x < width; ++x) {
    const double v = kBlurWeights[0] * r0[x] + kBlurWeights[1] * r1[x] + kBlurWeights[2] * r2[x] +
                     kBlurWeights[3] * r3[x] + kBlurWeights[4] * r4[x];
    // v >= 0 (non-negative weights and pixels) and far below 2^52: adding and
    // removing 2^52 rounds to the nearest integer, ties to even, exactly as
    // nearbyint does in the default rounding mode.
    const double r = std::min((v + kTwoPow52) - kTwoPow52, 255.0);
    out[x] = static_cast<std::uint8_t>(static_cast<std::int32_t>(r));
  }
}

// Gradients of one row (width >= 2) from the rows above and below (already
// reflected). across = top + 2 mid + bottom and down = bottom - top per
// column; sobel_x = across[xr] - across[xl] and sobel_y = down[xl] + 2 down[x]
// + down[xr], the per-pixel sums regrouped (integers, so exact).
ORV_KERNEL_CLONES void sobel_row(const std::uint8_t* __restrict top, const std::uint8_t* __restrict mid,
                                 const std::uint8_t* __restrict bottom, std::int16_t* __restrict across,
                                 std::int16_t* __restrict down, std::int16_t* __restrict gx,
                                 std::int16_t* __restrict gy, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    across[x] = static_cast<std::int16_t>(top[x] + 2 * mid[x] + bottom[x]);
    down[x] = static_cast<std::int16_t>(bottom[x] - top[x]);
  }
  for (std::uint32_t x = 1; x + 1 < width; ++x) {
    gx[x] = static_cast<std::int16_t>(across[x + 1] - across[x - 1]);
    gy[x] = static_cast<std::int16_t>(down[x - 1] + 2 * down[x] + down[x + 1]);
  }
  // The first and last columns read the same neighbour on both sides.
  const std::uint32_t last = width - 1;
  gx[0] = 0;
  gy[0] = static_cast<std::int16_t>(2 * down[1] + 2 * down[0]);
  gx[last] = 0;
  gy[last] = static_cast<std::int16_t>(2 * down[last - 1] + 2 * down[last]);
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
  gray_pixels(rgb.data(), gray.data(), n);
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
  std::vector<std::uint8_t> blurred(n);
  // Horizontal rows are kept for the rows a window of five reads. Those lie
  // within five consecutive rows (reflection only folds the window back onto
  // itself), so eight slots indexed by row % 8 never evict a row still needed.
  constexpr std::uint32_t kSlots = 8;
  std::vector<double> pixels(width);
  std::vector<double> horizontal(std::size_t{kSlots} * width);
  std::uint32_t slot_row[kSlots];
  std::fill(std::begin(slot_row), std::end(slot_row), UINT32_MAX);
  for (std::uint32_t y = 0; y < height; ++y) {
    const double* rows[5];
    for (int k = -2; k <= 2; ++k) {
      const std::uint32_t r = near_index(std::int64_t{y} + k, height);
      double* out = horizontal.data() + std::size_t{r % kSlots} * width;
      if (slot_row[r % kSlots] != r) {
        blur_row(gray.data() + std::size_t{r} * width, pixels.data(), out, width);
        slot_row[r % kSlots] = r;
      }
      rows[k + 2] = out;
    }
    blur_column(rows, blurred.data() + std::size_t{y} * width, width);
  }
  return blurred;
}

void sobel_xy_image(std::span<const std::uint8_t> gray, std::uint32_t width, std::uint32_t height,
                    std::span<std::int16_t> gx, std::span<std::int16_t> gy) {
  const std::size_t n = std::size_t{width} * height;
  if (width < 2 || height < 2) {
    std::fill(gx.begin(), gx.begin() + std::ptrdiff_t(n), std::int16_t{0});
    std::fill(gy.begin(), gy.begin() + std::ptrdiff_t(n), std::int16_t{0});
    return;
  }
  std::vector<std::int16_t> across(width);
  std::vector<std::int16_t> down(width);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* top = gray.data() + std::size_t{near_index(std::int64_t{y} - 1, height)} * width;
    const std::uint8_t* mid = gray.data() + std::size_t{y} * width;
    const std::uint8_t* bottom = gray.data() + std::size_t{near_index(std::int64_t{y} + 1, height)} * width;
    sobel_row(top, mid, bottom, across.data(), down.data(), gx.data() + std::size_t{y} * width,
              gy.data() + std::size_t{y} * width, width);
  }
}

namespace {

// The 3 x 3 neighbourhood of (x, y), borders reflected.
struct Neighbourhood {
  std::span<const std::uint8_t> gray;
  std::uint32_t width;
  std::uint32_t xl, x, xr, yt, y, yb;

  Neighbourhood(std::span<const std::uint8_t> g, std::uint32_t w, std::uint32_t h, std::uint32_t px,
                std::uint32_t py)
      : gray(g),
        width(w),
        xl(near_index(std::int64_t{px} - 1, w)),
        x(px),
        xr(near_index(std::int64_t{px} + 1, w)),
        yt(near_index(std::int64_t{py} - 1, h)),
        y(py),
        yb(near_index(std::int64_t{py} + 1, h)) {}

  int p(std::uint32_t c, std::uint32_t r) const { return int{gray[std::size_t{r} * width + c]}; }
};

}  // namespace

double sobel_x(std::span<const std::uint8_t> gray, std::uint32_t width, std::uint32_t height, std::uint32_t x,
               std::uint32_t y) {
  if (width < 2 || height < 2) return 0.0;
  const Neighbourhood n(gray, width, height, x, y);
  return static_cast<double>(n.p(n.xr, n.yb) + n.p(n.xr, n.yt) + 2 * (n.p(n.xr, n.y) - n.p(n.xl, n.y)) -
                             n.p(n.xl, n.yb) - n.p(n.xl, n.yt));
}

double sobel_y(std::span<const std::uint8_t> gray, std::uint32_t width, std::uint32_t height, std::uint32_t x,
               std::uint32_t y) {
  if (width < 2 || height < 2) return 0.0;
  const Neighbourhood n(gray, width, height, x, y);
  return static_cast<double>(n.p(n.xr, n.yb) + n.p(n.xl, n.yb) + 2 * (n.p(n.x, n.yb) - n.p(n.x, n.yt)) -
                             n.p(n.xr, n.yt) - n.p(n.xl, n.yt));
}

}  // namespace orvanel::auto_measurement::image
