#include "orvanel/domain/auto_measurement/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "orvanel/domain/format.hpp"

#include "orvanel/domain/numeric.hpp"

namespace orvanel::auto_measurement::image {

namespace {

constexpr double kBlurWeights[5] = {0.08562916395501295, 0.2426675962986938, 0.3434064794925865,
                                    0.2426675962986938, 0.08562916395501295};

// Border index for the common case of a step of one or two outside the
// image: inside, or one reflection away, without the general rule's
// divisions (both give the same index).
inline std::uint32_t near_index(std::int64_t i, std::uint32_t n) {
  if (i >= 0 && i < n) return static_cast<std::uint32_t>(i);
  const std::int64_t once = i < 0 ? -i : 2 * std::int64_t{n} - 2 - i;
  if (once >= 0 && once < n) return static_cast<std::uint32_t>(once);
  return static_cast<std::uint32_t>(numeric::reflect_index(i, n));
}

// The whole-image loops below are written so that the compiler vectorises
// them; each is also built for AVX2 and AVX-512 and picked at load time where
// the processor has it. The gray and Sobel lanes perform the same integer
// operations as the per-pixel rules; the blur's lanes work in single
// precision and hand every doubtful pixel to the rule (below), so all give
// the rules' bytes.
// A ThreadSanitizer build keeps one version: the load-time pick runs before
// the sanitizer's runtime starts.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORV_NO_LOAD_TIME_PICK 1
#endif
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__SANITIZE_THREAD__) && \
    !defined(ORV_NO_LOAD_TIME_PICK)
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORV_AVX2_GRAY 1
// The gray rule with 256-bit integer lanes, 32 pixels at a time. Each pixel
// becomes the bytes R, B, G, 0; one multiply-add of byte pairs gives the
// words 77 R + 29 B and 75 G (both below 2^15), a second one of word pairs
// adds them as 77 R + 29 B + 2 x 75 G, the rule's sum, exactly. Eight pixels
// come from two loads, the first four from the group's start and the last
// four from 8 bytes on, so the loads read the group's bytes and no others.
__attribute__((target("avx2"))) inline __m256i gray_eight(const std::uint8_t* p) {
  constexpr char z = -128;
  const __m256i spread = _mm256_setr_epi8(0, 2, 1, z, 3, 5, 4, z, 6, 8, 7, z, 9, 11, 10, z,  //
                                          4, 6, 5, z, 7, 9, 8, z, 10, 12, 11, z, 13, 15, 14, z);
  const __m256i byte_weights = _mm256_set1_epi32(0x004b1d4d);  // 77, 29, 75, 0
  const __m256i word_weights = _mm256_set1_epi32(0x00020001);  // 1, 2
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  const __m256i bytes = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1), spread);
  const __m256i sums = _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, byte_weights), word_weights);
  return _mm256_srli_epi32(sums, 8);
}

// Converts the first pixels, a multiple of 32; returns how many.
__attribute__((target("avx2"))) std::size_t gray_pixels_avx2(const std::uint8_t* __restrict rgb,
                                                              std::uint8_t* __restrict gray, std::size_t n) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const std::uint8_t* p = rgb + 3 * i;
    const __m256i low = _mm256_packs_epi32(gray_eight(p), gray_eight(p + 24));
    const __m256i high = _mm256_packs_epi32(gray_eight(p + 48), gray_eight(p + 72));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(gray + i), bytes);
  }
  return i;
}
#endif

// The blur runs in single precision and falls back to the double-precision
// rule for the few pixels whose value lies near a rounding boundary.
//
// Error bound. Every operand is non-negative, so each rounding of a product
// or a sum changes a term by a relative 2^-24 at most, and a sum of
// non-negative terms is off by at most the largest relative error of its
// terms times its value. A term of the single-precision value meets at most
// 9 roundings (the weight, the product and the two sums of the horizontal
// pass; the row pair sum, the weight, the product and the two sums of the
// vertical pass; the pixel pair sums are exact integers). The value is below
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

// Horizontal pass of one row (width >= 3), single precision, through the
// row's pixels as floats: the pixel pair sums (at most 510) are then exact.
ORV_BLUR_KERNEL void blur_row(const std::uint8_t* __restrict row, float* __restrict pixels, float* __restrict out,
                              std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) pixels[x] = static_cast<float>(row[x]);
  const auto value = [&](std::uint32_t xl2, std::uint32_t xl1, std::uint32_t x, std::uint32_t xr1,
                         std::uint32_t xr2) {
    return kBlurWeightsF[0] * (pixels[xl2] + pixels[xr2]) + kBlurWeightsF[1] * (pixels[xl1] + pixels[xr1]) +
           kBlurWeightsF[2] * pixels[x];
  };
  const auto at = [&](std::uint32_t x) {
    const std::int64_t i = x;
    return value(near_index(i - 2, width), near_index(i - 1, width), x, near_index(i + 1, width),
                 near_index(i + 2, width));
  };
  for (std::uint32_t x = 0; x < 2; ++x) out[x] = at(x);
  for (std::uint32_t x = 2; x + 2 < width; ++x) out[x] = value(x - 2, x - 1, x, x + 1, x + 2);
  for (std::uint32_t x = std::max<std::uint32_t>(width - 2, 2); x < width; ++x) out[x] = at(x);
}

// Vertical pass and rounding of one output row, single precision. Marks in
// `near` the pixels that lie near a rounding boundary and returns how many.
ORV_BLUR_KERNEL std::uint32_t blur_column(const float* const* rows, std::uint8_t* __restrict out,
                                            std::uint8_t* __restrict near, std::uint32_t width) {
  const float* __restrict r0 = rows[0];
  const float* __restrict r1 = rows[1];
  const float* __restrict r2 = rows[2];
  const float* __restrict r3 = rows[3];
  const float* __restrict r4 = rows[4];
  std::uint32_t count = 0;
  for (std::uint32_t x = 0; x < width; ++x) {
    const float v = kBlurWeightsF[0] * (r0[x] + r4[x]) + kBlurWeightsF[1] * (r1[x] + r3[x]) + kBlurWeightsF[2] * r2[x];
    const float r = (v + kTwoPow23) - kTwoPow23;  // 0 <= v < 2^22: the nearest integer
    // Exact: v and r differ by at most a half and r / 2 <= v <= 2 r.
    const std::uint8_t is_near = std::fabs(v - r) > kNearHalf ? 1 : 0;
    near[x] = is_near;
    count += is_near;
    const std::int32_t i = static_cast<std::int32_t>(r);
    out[x] = static_cast<std::uint8_t>(i < 255 ? i : 255);
  }
  return count;
}

ORV_KERNEL_CLONES void blur_row_clones(const std::uint8_t* __restrict row, float* __restrict pixels,
                                       float* __restrict out, std::uint32_t width) {
  blur_row(row, pixels, out, width);
}
ORV_KERNEL_CLONES std::uint32_t blur_column_clones(const float* const* rows, std::uint8_t* __restrict out,
                                                   std::uint8_t* __restrict near, std::uint32_t width) {
  return blur_column(rows, out, near, width);
}

struct BlurKernels {
  void (*row)(const std::uint8_t*, float*, float*, std::uint32_t);
  std::uint32_t (*column)(const float* const*, std::uint8_t*, std::uint8_t*, std::uint32_t);
};

#if defined(ORV_WIDE_KERNEL)
// The same loops with 512-bit vectors, which the compilers do not choose on
// their own.
ORV_WIDE_KERNEL void blur_row_wide(const std::uint8_t* __restrict row, float* __restrict pixels,
                                   float* __restrict out, std::uint32_t width) {
  blur_row(row, pixels, out, width);
}
ORV_WIDE_KERNEL std::uint32_t blur_column_wide(const float* const* rows, std::uint8_t* __restrict out,
                                               std::uint8_t* __restrict near, std::uint32_t width) {
  return blur_column(rows, out, near, width);
}
#endif

const BlurKernels& blur_kernels() {
  static const BlurKernels kernels = [] {
#if defined(ORV_WIDE_KERNEL)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq")) {
      return BlurKernels{blur_row_wide, blur_column_wide};
    }
#endif
    return BlurKernels{blur_row_clones, blur_column_clones};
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
  std::size_t done = 0;
#if defined(ORV_AVX2_GRAY)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) done = gray_pixels_avx2(rgb.data(), gray.data(), n);
#endif
  gray_pixels(rgb.data() + 3 * done, gray.data() + done, n - done);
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
  std::vector<float> horizontal(std::size_t{kSlots} * width);
  std::vector<std::uint8_t> near(width);
  std::vector<float> pixels(width);
  const BlurKernels& kernels = blur_kernels();
  std::uint32_t slot_row[kSlots];
  std::fill(std::begin(slot_row), std::end(slot_row), UINT32_MAX);
  for (std::uint32_t y = 0; y < height; ++y) {
    const float* rows[5];
    for (int k = -2; k <= 2; ++k) {
      const std::uint32_t r = near_index(std::int64_t{y} + k, height);
      float* out = horizontal.data() + std::size_t{r % kSlots} * width;
      if (slot_row[r % kSlots] != r) {
        kernels.row(gray.data() + std::size_t{r} * width, pixels.data(), out, width);
        slot_row[r % kSlots] = r;
      }
      rows[k + 2] = out;
    }
    std::uint8_t* out = blurred.data() + std::size_t{y} * width;
    std::uint32_t count = kernels.column(rows, out, near.data(), width);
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
