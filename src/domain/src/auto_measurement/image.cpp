#include "orvanel/domain/auto_measurement/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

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

// The whole-image loops below are written so that the compiler vectorises
// them; each is also built for AVX2 and AVX-512 and picked at load time where
// the processor has it. The gray and Sobel lanes perform the same integer
// operations as the per-pixel rules; the blur's lanes work in single
// precision and hand every doubtful pixel to the rule (below), so all give
// the rules' bytes.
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

// The blur runs in single precision and falls back to the double-precision
// rule for the few pixels whose value lies near a rounding boundary. It runs
// the vertical pass first, over the five byte rows of an output row, then the
// horizontal pass over that one row of column sums: everything a row needs
// stays in the first-level cache. (The order of the passes does not matter
// for the bound below; the rule itself keeps its own order.)
//
// Error bound. Every operand is non-negative, so each rounding of a product
// or a sum changes a term by a relative 2^-24 at most, and a sum of
// non-negative terms is off by at most the largest relative error of its
// terms times its value. A term of the single-precision value meets at most
// 9 roundings (the weight, the product and the two sums of the vertical pass,
// whose pixel pair sums are exact integers; the column pair sum, the weight,
// the product and the two sums of the horizontal pass). The value is below
// 256, so it lies within 256 x 9 x 2^-24 < 1.4e-4 of the exact real value,
// and the rule's double-precision sums lie within 256 x 10 x 2^-53 of it.
// When the single-precision value lies farther than that bound from every
// half-integer (kNearHalf), both round to the same integer; otherwise the
// pixel is recomputed by the rule.
constexpr float kBlurWeightsF[3] = {static_cast<float>(kBlurWeights[0]), static_cast<float>(kBlurWeights[1]),
                                    static_cast<float>(kBlurWeights[2])};
constexpr float kTwoPow23 = 8388608.0f;
// |value - nearest integer| above this: the value lies within 2^-12 (2.4e-4,
// 1.7 times the error bound) of a half-integer.
constexpr float kNearHalf = 0.5f - 0.000244140625f;

// The blur's loops are inlined into a 512-bit build and into the usual
// clones; every build performs the same IEEE operations per pixel.
#if defined(__x86_64__) && defined(__clang__)
#define ORV_WIDE_KERNEL __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq"), min_vector_width(512)))
#elif defined(__x86_64__) && defined(__GNUC__)
#define ORV_WIDE_KERNEL \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,prefer-vector-width=512")))
#endif
#define ORV_BLUR_KERNEL [[gnu::always_inline]] inline

// Vertical pass of one output row over its five source rows (already
// reflected), single precision: the pixel pair sums (at most 510) are exact.
ORV_BLUR_KERNEL void blur_vertical(const std::uint8_t* const* rows, float* __restrict out, std::uint32_t width) {
  const std::uint8_t* __restrict r0 = rows[0];
  const std::uint8_t* __restrict r1 = rows[1];
  const std::uint8_t* __restrict r2 = rows[2];
  const std::uint8_t* __restrict r3 = rows[3];
  const std::uint8_t* __restrict r4 = rows[4];
  for (std::uint32_t x = 0; x < width; ++x) {
    // The pair sums in 16 bits: half as many widenings of the bytes.
    const auto outer = static_cast<float>(static_cast<std::uint16_t>(r0[x] + r4[x]));
    const auto inner = static_cast<float>(static_cast<std::uint16_t>(r1[x] + r3[x]));
    const auto centre = static_cast<float>(r2[x]);
    out[x] = kBlurWeightsF[0] * outer + kBlurWeightsF[1] * inner + kBlurWeightsF[2] * centre;
  }
}

// The rounding of one single-precision value: the byte, and whether the value
// lies near a rounding boundary.
ORV_BLUR_KERNEL std::uint8_t blur_round(float v, std::uint8_t& is_near) {
  const float r = (v + kTwoPow23) - kTwoPow23;  // 0 <= v < 2^22: the nearest integer
  // Exact: v and r differ by at most a half and r / 2 <= v <= 2 r.
  is_near = std::fabs(v - r) > kNearHalf ? 1 : 0;
  const std::int32_t i = static_cast<std::int32_t>(r);
  return static_cast<std::uint8_t>(i < 255 ? i : 255);
}

// Horizontal pass and rounding of one output row (width >= 3) from its column
// sums, single precision. Marks in `near` the pixels that lie near a rounding
// boundary and returns how many.
ORV_BLUR_KERNEL std::uint32_t blur_horizontal(const float* __restrict columns, std::uint8_t* __restrict out,
                                              std::uint8_t* __restrict near, std::uint32_t width) {
  const auto value = [&](std::uint32_t xl2, std::uint32_t xl1, std::uint32_t x, std::uint32_t xr1,
                         std::uint32_t xr2) {
    return kBlurWeightsF[0] * (columns[xl2] + columns[xr2]) + kBlurWeightsF[1] * (columns[xl1] + columns[xr1]) +
           kBlurWeightsF[2] * columns[x];
  };
  const auto at = [&](std::uint32_t x) {
    const std::int64_t i = x;
    return value(near_index(i - 2, width), near_index(i - 1, width), x, near_index(i + 1, width),
                 near_index(i + 2, width));
  };
  std::uint32_t count = 0;
  for (std::uint32_t x = 0; x < 2; ++x) {
    out[x] = blur_round(at(x), near[x]);
    count += near[x];
  }
  for (std::uint32_t x = 2; x + 2 < width; ++x) {
    std::uint8_t is_near;
    out[x] = blur_round(value(x - 2, x - 1, x, x + 1, x + 2), is_near);
    near[x] = is_near;
    count += is_near;
  }
  for (std::uint32_t x = std::max<std::uint32_t>(width - 2, 2); x < width; ++x) {
    out[x] = blur_round(at(x), near[x]);
    count += near[x];
  }
  return count;
}

ORV_KERNEL_CLONES void blur_vertical_clones(const std::uint8_t* const* rows, float* __restrict out,
                                            std::uint32_t width) {
  blur_vertical(rows, out, width);
}
ORV_KERNEL_CLONES std::uint32_t blur_horizontal_clones(const float* __restrict columns, std::uint8_t* __restrict out,
                                                       std::uint8_t* __restrict near, std::uint32_t width) {
  return blur_horizontal(columns, out, near, width);
}

struct BlurKernels {
  void (*vertical)(const std::uint8_t* const*, float*, std::uint32_t);
  std::uint32_t (*horizontal)(const float*, std::uint8_t*, std::uint8_t*, std::uint32_t);
};

#if defined(ORV_WIDE_KERNEL)
// The same loops with 512-bit vectors, which the compilers do not choose on
// their own.
ORV_WIDE_KERNEL void blur_vertical_wide(const std::uint8_t* const* rows, float* __restrict out, std::uint32_t width) {
  blur_vertical(rows, out, width);
}
ORV_WIDE_KERNEL std::uint32_t blur_horizontal_wide(const float* __restrict columns, std::uint8_t* __restrict out,
                                                   std::uint8_t* __restrict near, std::uint32_t width) {
  return blur_horizontal(columns, out, near, width);
}
#endif

const BlurKernels& blur_kernels() {
  static const BlurKernels kernels = [] {
#if defined(ORV_WIDE_KERNEL)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq")) {
      return BlurKernels{blur_vertical_wide, blur_horizontal_wide};
    }
#endif
    return BlurKernels{blur_vertical_clones, blur_horizontal_clones};
  }();
  return kernels;
}

// The rule itself at (x, y): both passes in double precision, summed from
// 0.0 for k = -2 .. 2 in that order, one rounding with ties to even.
std::uint8_t blur_pixel(std::span<const std::uint8_t> gray, std::uint32_t width, std::uint32_t height,
                        std::uint32_t x, std::uint32_t y) {
  std::uint32_t columns[5];
  std::size_t rows[5];
  for (int k = -2; k <= 2; ++k) {
    columns[k + 2] = near_index(std::int64_t{x} + k, width);
    rows[k + 2] = std::size_t{near_index(std::int64_t{y} + k, height)} * width;
  }
  double v = 0.0;
  for (int j = 0; j < 5; ++j) {
    double h = 0.0;
    for (int k = 0; k < 5; ++k) h += kBlurWeights[k] * gray[rows[j] + columns[k]];
    v += kBlurWeights[j] * h;
  }
  return static_cast<std::uint8_t>(std::clamp(numeric::round_ties_even(v), 0.0, 255.0));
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
  std::vector<float> columns(width);
  std::vector<std::uint8_t> near(width);
  const BlurKernels& kernels = blur_kernels();
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* rows[5];
    for (int k = -2; k <= 2; ++k) {
      rows[k + 2] = gray.data() + std::size_t{near_index(std::int64_t{y} + k, height)} * width;
    }
    kernels.vertical(rows, columns.data(), width);
    std::uint8_t* out = blurred.data() + std::size_t{y} * width;
    std::uint32_t count = kernels.horizontal(columns.data(), out, near.data(), width);
    for (const std::uint8_t* p = near.data(); count > 0; ++p, --count) {
      p = static_cast<const std::uint8_t*>(std::memchr(p, 1, static_cast<std::size_t>(near.data() + width - p)));
      const auto x = static_cast<std::uint32_t>(p - near.data());
      out[x] = blur_pixel(gray, width, height, x, y);
    }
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
