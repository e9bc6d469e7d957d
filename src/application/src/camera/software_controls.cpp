#include "orvanel/application/camera/software_controls.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "orvanel/application/jpeg.hpp"
#include "orvanel/domain/format.hpp"

namespace orvanel::camera {
namespace {

CameraControlDescriptor software_descriptor(std::string id, std::string name, CameraControlValueKind kind, double value,
                                            double minimum, double maximum, double step, double default_value) {
  CameraControlDescriptor d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.scope = CameraControlScope::Software;
  d.value_kind = kind;
  d.value = value;
  d.minimum = minimum;
  d.maximum = maximum;
  d.step = step;
  d.bounded = true;
  d.default_value = default_value;
  d.read_only = false;
  d.read_only_reason = std::nullopt;
  d.automatic = false;
  return d;
}

CameraFailure invalid_frame(std::string message) { return CameraFailure{"invalid_camera_frame", std::move(message)}; }

// The settings as plain values, so that the pixel loop keeps them in
// registers (the output bytes may alias anything).
struct PixelPass {
  double brightness;
  double contrast;
  double saturation;

  std::uint8_t channel(double c, double luma) const {
    const double v = brightness + ((luma + (c - luma) * saturation - 128.0) * contrast + 128.0);
    // Clamping before rounding gives the same byte as rounding first: both
    // bounds are whole numbers and rounding is monotone.
    return round_clamped_byte(std::clamp(v, 0.0, 255.0));
  }
};

// One output row from one input row: pixels reversed when mirrored, each
// adjusted from the luma of its own values. This is the pass as written, in
// double precision; the fast pass below falls back to it.
template <bool Mirror, bool Adjust>
void write_row(const std::uint8_t* in_row, std::uint8_t* out_row, std::size_t width, const PixelPass& pass) {
  for (std::size_t k = 0; k < width; ++k) {
    const std::uint8_t* in = in_row + (Mirror ? width - 1 - k : k) * 3;
    std::uint8_t* out = out_row + k * 3;
    if constexpr (Adjust) {
      const double red = in[0];
      const double green = in[1];
      const double blue = in[2];
      const double luma = red * 0.299 + green * 0.587 + blue * 0.114;
      out[0] = pass.channel(red, luma);
      out[1] = pass.channel(green, luma);
      out[2] = pass.channel(blue, luma);
    } else {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
    }
  }
}

// The fast pixel pass. Written out, a channel value is linear in the three
// bytes of its pixel:
//   v = brightness + 128 - 128 * contrast + contrast * (1 - saturation) * luma
//       + contrast * saturation * c,
// so every output byte n of a row is a 5-tap filter over the row's bytes
// n - 2 .. n + 2 whose weights repeat with the channel (period 3; 24 bytes,
// three 8-lane vectors, make one whole period). A mirrored row is the same
// filter over the byte-reversed row with the channel weights permuted. The
// filter runs in single precision; its distance to the exact value of the
// formula stays below a bound worked out from the settings, and every byte
// whose value lies within that bound of a rounding boundary (a half) is
// recomputed by the double-precision pass above. All other bytes round the
// same way in both, so the result is the double pass's, byte for byte.
using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));
using Byte8 = std::uint8_t __attribute__((vector_size(8)));
using Byte32 = std::uint8_t __attribute__((vector_size(32)));
using Wide4 = std::uint64_t __attribute__((vector_size(32)));

constexpr std::size_t kPeriod = 24;
constexpr std::size_t kTaps = 5;

struct FastPass {
  // weights[v][d][lane]: tap d (byte n - 2 + d) for byte n = 8 v + lane of a
  // period; offset[v][lane] is the constant term plus one half.
  alignas(32) float weights[3][kTaps][8];
  alignas(32) float offset[3][8];
  float margin;  // the bound on the filter's error, rounded up
};

// The weights and the error bound, or nothing when the settings are too large
// for the single-precision filter (values that never come from the control
// ranges, which the double pass still handles).
std::optional<FastPass> fast_pass(const PixelPass& p, bool mirror) {
  const double luma_weight[3] = {0.299, 0.587, 0.114};
  const double constant = p.brightness + 128.0 - 128.0 * p.contrast + 0.5;
  const double shared = p.contrast * (1.0 - p.saturation);
  const double own = p.contrast * p.saturation;
  // matrix[j][i]: weight of input channel i in output channel j.
  double matrix[3][3];
  double largest = 0;
  for (int j = 0; j < 3; ++j) {
    double size = std::fabs(constant);
    for (int i = 0; i < 3; ++i) {
      matrix[j][i] = shared * luma_weight[i] + (i == j ? own : 0.0);
      size += 255.0 * std::fabs(matrix[j][i]);
    }
    largest = std::max(largest, size);
  }
  if (!(largest < 4096.0)) return std::nullopt;
  FastPass f{};
  for (std::size_t v = 0; v < 3; ++v) {
    for (std::size_t lane = 0; lane < 8; ++lane) {
      const std::size_t j = (8 * v + lane) % 3;
      f.offset[v][lane] = static_cast<float>(constant);
      for (std::size_t d = 0; d < kTaps; ++d) {
        const long position = static_cast<long>(j + d) - 2;  // channel of the tap within the pixel
        if (position < 0 || position > 2) continue;
        // A reversed row holds blue, green, red in each pixel.
        const std::size_t i = mirror ? 2 - static_cast<std::size_t>(position) : static_cast<std::size_t>(position);
        f.weights[v][d][lane] = static_cast<float>(matrix[j][i]);
      }
    }
  }
  // Single precision (u = 2^-24): rounding the weights and the constant costs
  // at most u * largest, the five products and five sums at most 10 u *
  // largest (each partial sum stays below largest), the bound checks' own
  // sums u * 256 each; the double pass is within 1e-11 of the exact formula.
  // Twice that and a little more makes the margin.
  const double u = std::ldexp(1.0, -24);
  f.margin = std::nextafter(static_cast<float>(2.0 * (11.0 * u * largest + 2.0 * 256.0 * u) + 1e-9), 1.0f);
  return f;
}

// The filter is also built for AVX2 and picked at load time where the
// processor has it. A ThreadSanitizer build keeps one version: the load-time
// pick runs before the sanitizer's runtime starts.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORV_NO_LOAD_TIME_PICK 1
#endif
#endif
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(ORV_NO_LOAD_TIME_PICK)
#define ORV_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORV_AVX2_CLONES
#endif

// Filters the padded float row (two zero floats before the row's bytes, and
// zeros after) into count bytes of out, count a multiple of the period except
// that only the first valid bytes are stored; the index of every stored byte
// near a rounding boundary goes to near. Returns how many went there.
ORV_AVX2_CLONES std::size_t fast_row(const float* padded, std::uint8_t* out,
                                                                         std::size_t valid, const FastPass& f,
                                                                         std::uint32_t* near) {
  std::size_t near_count = 0;
  const Float8 low = {-0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f};
  const Float8 high = {255.5f, 255.5f, 255.5f, 255.5f, 255.5f, 255.5f, 255.5f, 255.5f};
  const Float8 margin = {f.margin, f.margin, f.margin, f.margin, f.margin, f.margin, f.margin, f.margin};
  for (std::size_t start = 0; start < valid; start += kPeriod) {
    std::uint8_t bytes[kPeriod];
    Int8 any = {};
    Int8 flags[3];
    for (std::size_t v = 0; v < 3; ++v) {
      Float8 sum;
      std::memcpy(&sum, f.offset[v], sizeof sum);
      for (std::size_t d = 0; d < kTaps; ++d) {
        Float8 x;
        Float8 w;
        std::memcpy(&x, padded + start + 8 * v + d, sizeof x);
        std::memcpy(&w, f.weights[v][d], sizeof w);
        sum = sum + w * x;
      }
      sum = sum < low ? low : sum;
      sum = sum > high ? high : sum;
      const Int8 below = __builtin_convertvector(sum - margin, Int8);
      const Int8 above = __builtin_convertvector(sum + margin, Int8);
      flags[v] = below != above;
      any |= flags[v];
      // The low byte of each lane (every lane holds 0 .. 255).
      const Byte32 lane_bytes = (Byte32)below;
      const Byte8 result = __builtin_shufflevector(lane_bytes, lane_bytes, 0, 4, 8, 12, 16, 20, 24, 28);
      std::memcpy(bytes + 8 * v, &result, sizeof result);
    }
    const std::size_t stored = std::min(kPeriod, valid - start);
    std::memcpy(out + start, bytes, stored);
    const Wide4 wide = (Wide4)any;
    if ((wide[0] | wide[1] | wide[2] | wide[3]) == 0) continue;
    std::int32_t lanes[8];
    for (std::size_t v = 0; v < 3; ++v) {
      std::memcpy(lanes, &flags[v], sizeof lanes);
      for (std::size_t lane = 0; lane < 8; ++lane) {
        const std::size_t n = start + 8 * v + lane;
        if (lanes[lane] != 0 && n < valid) near[near_count++] = static_cast<std::uint32_t>(n);
      }
    }
  }
  return near_count;
}

// The row's bytes as floats after two zeros, reversed when mirrored.
ORV_AVX2_CLONES void load_row(const std::uint8_t* in_row, std::size_t bytes,
                                                                 bool mirror, float* padded) {
  float* row = padded + 2;
  const Byte32 zero = {};
  std::size_t m = 0;
  for (; m + 32 <= bytes; m += 32) {
    Byte32 b;
    if (mirror) {
      std::memcpy(&b, in_row + bytes - 32 - m, sizeof b);
      b = __builtin_shufflevector(b, b, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                  12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    } else {
      std::memcpy(&b, in_row + m, sizeof b);
    }
    // Each quarter widened to eight 32-bit lanes (the byte, then three zero
    // bytes: little-endian lanes), then to floats.
    const Float8 x0 = __builtin_convertvector(
        (Int8)__builtin_shufflevector(b, zero, 0, 32, 32, 32, 1, 32, 32, 32, 2, 32, 32, 32, 3, 32, 32, 32, 4, 32, 32,
                                      32, 5, 32, 32, 32, 6, 32, 32, 32, 7, 32, 32, 32),
        Float8);
    const Float8 x1 = __builtin_convertvector(
        (Int8)__builtin_shufflevector(b, zero, 8, 32, 32, 32, 9, 32, 32, 32, 10, 32, 32, 32, 11, 32, 32, 32, 12, 32,
                                      32, 32, 13, 32, 32, 32, 14, 32, 32, 32, 15, 32, 32, 32),
        Float8);
    const Float8 x2 = __builtin_convertvector(
        (Int8)__builtin_shufflevector(b, zero, 16, 32, 32, 32, 17, 32, 32, 32, 18, 32, 32, 32, 19, 32, 32, 32, 20, 32,
                                      32, 32, 21, 32, 32, 32, 22, 32, 32, 32, 23, 32, 32, 32),
        Float8);
    const Float8 x3 = __builtin_convertvector(
        (Int8)__builtin_shufflevector(b, zero, 24, 32, 32, 32, 25, 32, 32, 32, 26, 32, 32, 32, 27, 32, 32, 32, 28, 32,
                                      32, 32, 29, 32, 32, 32, 30, 32, 32, 32, 31, 32, 32, 32),
        Float8);
    std::memcpy(row + m, &x0, sizeof x0);
    std::memcpy(row + m + 8, &x1, sizeof x1);
    std::memcpy(row + m + 16, &x2, sizeof x2);
    std::memcpy(row + m + 24, &x3, sizeof x3);
  }
  for (; m < bytes; ++m) row[m] = mirror ? in_row[bytes - 1 - m] : in_row[m];
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORV_AVX2_PASS 1
#endif

#if defined(ORV_AVX2_PASS)
// The pass on whole pixels with 256-bit vectors: eight pixels at a time are
// split into their three channels as floats, and each output channel is
//   t = ((k + a0 * R) + a1 * G) + a2 * B,   v_c = t + own * c
// (fused multiply-adds, one rounding each) with k the constant term plus one
// half, a_i = contrast * (1 - saturation) times the luma weights and own =
// contrast * saturation. Every partial sum and product stays below `largest`
// (below), so the rounding of the five coefficients and of the four fused
// steps costs at most 9 u * largest: the bound of the byte filter above
// covers it.
//
// The byte and the nearness to a rounding boundary come from one more
// addition: y = v + 1.5 * 2^(23 - shift) lies in a binade whose step is
// 2^-shift (|v| < 2^(22 - shift)), so the bits of y hold v rounded to shift
// fraction bits as a plain fixed-point number over those of the constant.
// That rounding costs at most 2^-(shift + 1) more; the whole part is the byte
// before clamping, and a fraction within the margin (counted in steps) of a
// whole number marks the byte for the double pass. All other bytes round the
// same way in both, so the result is the double pass's, byte for byte.
struct LinearPass {
  float constant;
  float luma[3];
  float own;
  float magic;              // 1.5 * 2^(23 - shift)
  std::int32_t magic_bits;  // its bit pattern
  int shift;                // fraction bits of y
  std::int32_t near;        // the margin in steps of 2^-shift, rounded up
};

std::optional<LinearPass> linear_pass(const PixelPass& p) {
  const double luma_weight[3] = {0.299, 0.587, 0.114};
  const double constant = p.brightness + 128.0 - 128.0 * p.contrast + 0.5;
  const double shared = p.contrast * (1.0 - p.saturation);
  const double own = p.contrast * p.saturation;
  double largest = std::fabs(constant) + 255.0 * std::fabs(own);
  LinearPass f{};
  for (int i = 0; i < 3; ++i) {
    f.luma[i] = static_cast<float>(shared * luma_weight[i]);
    largest += 255.0 * std::fabs(shared * luma_weight[i]);
  }
  if (!(largest < 4096.0)) return std::nullopt;
  f.constant = static_cast<float>(constant);
  f.own = static_cast<float>(own);
  // The smallest power of two above every |v| (with room for its rounding).
  int power = 1;
  while (std::ldexp(1.0, power) < largest + 1.0) ++power;
  f.shift = 22 - power;
  f.magic = static_cast<float>(std::ldexp(1.5, 23 - f.shift));
  std::memcpy(&f.magic_bits, &f.magic, sizeof f.magic_bits);
  const double u = std::ldexp(1.0, -24);
  const double margin = 2.0 * (11.0 * u * largest + 2.0 * 256.0 * u) + 1e-9 + std::ldexp(1.0, -(f.shift + 1));
  f.near = static_cast<std::int32_t>(std::floor(std::ldexp(margin, f.shift))) + 1;
  return f;
}

// Byte b of each pixel to the low byte of a 32-bit lane: a low half holds
// pixels 0 .. 3 of a group of eight at bytes 0 .. 11 (loaded from the group's
// start), a high half pixels 4 .. 7 at bytes 4 .. 15 (loaded 8 bytes on), so
// the two loads read the group's 24 bytes and nothing beyond. Mirrored, the
// output's first four pixels are the group's last four, reversed.
template <bool Mirror>
__attribute__((target("avx2"))) inline __m256i channel_mask(int channel) {
  const int c = channel;
  constexpr char z = -128;
  if constexpr (Mirror) {
    return _mm256_setr_epi8(static_cast<char>(13 + c), z, z, z, static_cast<char>(10 + c), z, z, z,
                            static_cast<char>(7 + c), z, z, z, static_cast<char>(4 + c), z, z, z,
                            static_cast<char>(9 + c), z, z, z, static_cast<char>(6 + c), z, z, z,
                            static_cast<char>(3 + c), z, z, z, static_cast<char>(0 + c), z, z, z);
  } else {
    return _mm256_setr_epi8(static_cast<char>(0 + c), z, z, z, static_cast<char>(3 + c), z, z, z,
                            static_cast<char>(6 + c), z, z, z, static_cast<char>(9 + c), z, z, z,
                            static_cast<char>(4 + c), z, z, z, static_cast<char>(7 + c), z, z, z,
                            static_cast<char>(10 + c), z, z, z, static_cast<char>(13 + c), z, z, z);
  }
}

// Adjusts the first 8 * groups output pixels of a row; the byte index of
// every byte near a rounding boundary goes to near. Returns how many went
// there.
template <bool Mirror>
__attribute__((target("avx2,fma"))) std::size_t linear_row_avx2(const std::uint8_t* in_row, std::uint8_t* out_row,
                                                             std::size_t width, std::size_t groups,
                                                             const LinearPass& f, std::uint32_t* near,
                                                             const std::uint8_t* next_row) {
  const __m256i mask_r = channel_mask<Mirror>(0);
  const __m256i mask_g = channel_mask<Mirror>(1);
  const __m256i mask_b = channel_mask<Mirror>(2);
  // Per half: R0..3 G0..3 B0..3 B0..3 to R0 G0 B0 R1 .. B3, then zeros.
  const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -128, -128, -128, -128, 0, 4, 8,
                                              1, 5, 9, 2, 6, 10, 3, 7, 11, -128, -128, -128, -128);
  const __m256 constant = _mm256_set1_ps(f.constant);
  const __m256 a0 = _mm256_set1_ps(f.luma[0]);
  const __m256 a1 = _mm256_set1_ps(f.luma[1]);
  const __m256 a2 = _mm256_set1_ps(f.luma[2]);
  const __m256 own = _mm256_set1_ps(f.own);
  const __m256 magic = _mm256_set1_ps(f.magic);
  const __m256i magic_bits = _mm256_set1_epi32(f.magic_bits);
  const __m128i shift = _mm_cvtsi32_si128(f.shift);
  const __m256i fraction = _mm256_set1_epi32((std::int32_t{1} << f.shift) - 1);
  const __m256i near_low = _mm256_set1_epi32(f.near);
  // (fraction - near) mod 2^shift above this: within near steps of a whole number.
  const __m256i near_limit = _mm256_set1_epi32((std::int32_t{1} << f.shift) - 2 * f.near);
  std::size_t near_count = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t offset = 3 * (Mirror ? width - 8 - 8 * g : 8 * g);
    const std::uint8_t* group = in_row + offset;
    // The same place of the next source row, one row ahead of its use.
    _mm_prefetch(reinterpret_cast<const char*>(next_row + offset), _MM_HINT_T0);
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Mirror ? group + 8 : group));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Mirror ? group : group + 8));
    const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
    const __m256 r = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, mask_r));
    const __m256 gr = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, mask_g));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, mask_b));
    __m256 t = _mm256_fmadd_ps(a0, r, constant);
    t = _mm256_fmadd_ps(a1, gr, t);
    t = _mm256_fmadd_ps(a2, b, t);
    // v * 2^shift, rounded, as a signed whole number.
    const __m256i fixed_r =
        _mm256_sub_epi32(_mm256_castps_si256(_mm256_add_ps(_mm256_fmadd_ps(own, r, t), magic)), magic_bits);
    const __m256i fixed_g =
        _mm256_sub_epi32(_mm256_castps_si256(_mm256_add_ps(_mm256_fmadd_ps(own, gr, t), magic)), magic_bits);
    const __m256i fixed_b =
        _mm256_sub_epi32(_mm256_castps_si256(_mm256_add_ps(_mm256_fmadd_ps(own, b, t), magic)), magic_bits);
    const __m256i off_r = _mm256_and_si256(_mm256_sub_epi32(fixed_r, near_low), fraction);
    const __m256i off_g = _mm256_and_si256(_mm256_sub_epi32(fixed_g, near_low), fraction);
    const __m256i off_b = _mm256_and_si256(_mm256_sub_epi32(fixed_b, near_low), fraction);
    const __m256i off_max = _mm256_max_epi32(_mm256_max_epi32(off_r, off_g), off_b);
    // The whole parts (floor). Saturating packs clamp to 0 .. 255: a value
    // below zero or above 255 gives the byte the clamped formula gives.
    const __m256i words_rg = _mm256_packs_epi32(_mm256_sra_epi32(fixed_r, shift), _mm256_sra_epi32(fixed_g, shift));
    const __m256i whole_b = _mm256_sra_epi32(fixed_b, shift);
    const __m256i words_b = _mm256_packs_epi32(whole_b, whole_b);
    const __m256i packed = _mm256_shuffle_epi8(_mm256_packus_epi16(words_rg, words_b), interleave);
    const __m128i head = _mm256_castsi256_si128(packed);
    const __m128i tail = _mm256_extracti128_si256(packed, 1);
    std::uint8_t* out = out_row + 24 * g;
    if (g + 1 < groups) {
      // Two 16-byte stores, the second 12 bytes on: its last four bytes land
      // on the next group's first pixel, which that group writes over.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), head);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), tail);
    } else {
      // The row's last group writes its 24 bytes and no others.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(head, _mm_slli_si128(tail, 12)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_srli_si128(tail, 4));
    }
    if (_mm256_testz_si256(_mm256_cmpgt_epi32(off_max, near_limit), _mm256_set1_epi32(-1))) continue;
    const int doubtful[3] = {_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(off_r, near_limit))),
                             _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(off_g, near_limit))),
                             _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(off_b, near_limit)))};
    for (int c = 0; c < 3; ++c) {
      for (int bits = doubtful[c]; bits != 0; bits &= bits - 1) {
        const auto lane = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
        near[near_count++] = static_cast<std::uint32_t>(3 * (8 * g + lane) + static_cast<std::size_t>(c));
      }
    }
  }
  return near_count;
}
#endif

#if defined(ORV_AVX2_PASS)
// A row's pixels in reverse order, eight at a time (the first 8 * groups
// output pixels), with the loads and stores of the pass above and the same
// prefetch of the next source row.
__attribute__((target("avx2"))) void mirror_row_avx2(const std::uint8_t* in_row, std::uint8_t* out_row,
                                                     std::size_t width, std::size_t groups,
                                                     const std::uint8_t* next_row) {
  constexpr char z = -128;
  // Pixels 7 .. 4 from the load 8 bytes on, pixels 3 .. 0 from the group's start.
  const __m128i last_four = _mm_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, z, z, z, z);
  const __m128i first_four = _mm_setr_epi8(9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, z, z, z, z);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint8_t* group = in_row + 3 * (width - 8 - 8 * g);
    _mm_prefetch(reinterpret_cast<const char*>(next_row + 3 * (width - 8 - 8 * g)), _MM_HINT_T0);
    const __m128i head = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(group + 8)), last_four);
    const __m128i tail = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(group)), first_four);
    std::uint8_t* out = out_row + 24 * g;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(head, _mm_slli_si128(tail, 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_srli_si128(tail, 4));
  }
}
#endif

enum class PassKind { copy, exact, filter, linear };

std::atomic<bool> portable_pass_only{false};

// The orientation and pixel pass of one frame, row by row; any group of
// output rows may be asked for, in any order.
class RowPass {
 public:
  RowPass(const SoftwareControls& s, const std::uint8_t* rgb, std::size_t width, std::size_t height)
      : pass_{s.brightness, s.contrast, s.saturation},
        rgb_(rgb),
        width_(width),
        height_(height),
        mirror_(s.mirror),
        flip_(s.flip) {
    const bool adjust = s.saturation != 1.0 || s.contrast != 1.0 || s.brightness != 0.0;
    kind_ = adjust ? PassKind::exact : PassKind::copy;
#if defined(ORV_AVX2_PASS)
    avx2_ = !portable_pass_only.load(std::memory_order_relaxed) && __builtin_cpu_supports("avx2");
    fma_ = avx2_ && __builtin_cpu_supports("fma");
#endif
    if (!adjust) return;
#if defined(ORV_AVX2_PASS)
    if (fma_) {
      if (const auto linear = linear_pass(pass_)) {
        linear_ = *linear;
        kind_ = PassKind::linear;
        near_.resize(width * 3);
        return;
      }
    }
#endif
    if (const auto filter = fast_pass(pass_, mirror_)) {
      filter_ = *filter;
      kind_ = PassKind::filter;
      const std::size_t periods = (width * 3 + kPeriod - 1) / kPeriod;
      padded_.assign(periods * kPeriod + 16, 0.0f);
      near_.resize(width * 3);
    }
  }

  // Output rows first .. first + count - 1, written from dest on.
  void rows(std::size_t first, std::size_t count, std::uint8_t* dest) {
    for (std::size_t j = first; j < first + count; ++j) row(j, dest + (j - first) * width_ * 3);
  }

 private:
  void row(std::size_t j, std::uint8_t* out_row) {
    const std::size_t row_bytes = width_ * 3;
    const std::uint8_t* in_row = rgb_ + (flip_ ? height_ - 1 - j : j) * row_bytes;
    // The source row after this one (this one again for the last row).
    const std::size_t next = j + 1 < height_ ? j + 1 : j;
    const std::uint8_t* next_row = rgb_ + (flip_ ? height_ - 1 - next : next) * row_bytes;
    std::size_t count = 0;
    switch (kind_) {
      case PassKind::copy:
        if (mirror_) {
          std::size_t done = 0;
#if defined(ORV_AVX2_PASS)
          if (avx2_) {
            mirror_row_avx2(in_row, out_row, width_, width_ / 8, next_row);
            done = width_ / 8 * 8;
          }
#endif
          // The rest, the first width - done source pixels, reversed.
          write_row<true, false>(in_row, out_row + done * 3, width_ - done, pass_);
        } else {
          std::memcpy(out_row, in_row, row_bytes);
        }
        return;
      case PassKind::exact:
        (mirror_ ? write_row<true, true> : write_row<false, true>)(in_row, out_row, width_, pass_);
        return;
      case PassKind::filter:
        load_row(in_row, row_bytes, mirror_, padded_.data());
        count = fast_row(padded_.data(), out_row, row_bytes, filter_, near_.data());
        break;
      case PassKind::linear: {
#if defined(ORV_AVX2_PASS)
        const std::size_t groups = width_ / 8;
        count = (mirror_ ? linear_row_avx2<true> : linear_row_avx2<false>)(in_row, out_row, width_, groups, linear_,
                                                                             near_.data(), next_row);
        // The last width % 8 pixels by the double pass.
        for (std::size_t k = 8 * groups; k < width_; ++k) {
          const std::size_t source = mirror_ ? width_ - 1 - k : k;
          write_row<false, true>(in_row + source * 3, out_row + k * 3, 1, pass_);
        }
#endif
        break;
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      // The double pass of the one pixel: where the mirror put it, all three
      // bytes (the others come out the same as the fast pass's).
      const std::size_t k = near_[i] / 3;
      const std::size_t source = mirror_ ? width_ - 1 - k : k;
      std::uint8_t pixel[3];
      write_row<false, true>(in_row + source * 3, pixel, 1, pass_);
      out_row[near_[i]] = pixel[near_[i] % 3];
    }
  }

  PixelPass pass_;
  const std::uint8_t* rgb_;
  std::size_t width_;
  std::size_t height_;
  bool mirror_;
  bool flip_;
  PassKind kind_ = PassKind::copy;
  bool avx2_ = false;
  bool fma_ = false;
  FastPass filter_{};
#if defined(ORV_AVX2_PASS)
  LinearPass linear_{};
#endif
  std::vector<float> padded_;
  std::vector<std::uint32_t> near_;
};

// Both frame checks; the byte count on success.
CameraResult<std::size_t> checked_size(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                       std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * std::uint64_t{height};
  if (pixels > std::numeric_limits<std::uint64_t>::max() / 3 ||
      pixels * 3 > std::numeric_limits<std::size_t>::max()) {
    return std::unexpected(invalid_frame("The camera frame dimensions exceed the supported memory range."));
  }
  const std::uint64_t expected = pixels * 3;
  if (expected != rgb.size()) {
    return std::unexpected(invalid_frame(fmt::format("Expected {} RGB bytes for a {} × {} frame, received {}.",
                                                     expected, width, height, rgb.size())));
  }
  return static_cast<std::size_t>(expected);
}

}  // namespace

std::string plain_decimal(double value) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::vector<CameraControlDescriptor> descriptors(const SoftwareControls& s) {
  using Kind = CameraControlValueKind;
  std::vector<CameraControlDescriptor> list;
  list.reserve(5);
  list.push_back(software_descriptor("software:mirror", "Horizontal mirror (left/right)", Kind::Boolean,
                                     s.mirror ? 1.0 : 0.0, 0, 1, 1, 0));
  list.push_back(software_descriptor("software:flip", "Vertical flip (up/down)", Kind::Boolean, s.flip ? 1.0 : 0.0, 0,
                                     1, 1, 0));
  list.push_back(software_descriptor("software:brightness", "Software Brightness", Kind::Float, s.brightness, -100, 100,
                                     1, 0));
  list.push_back(
      software_descriptor("software:contrast", "Software Contrast", Kind::Float, s.contrast, 0.25, 2.5, 0.05, 1));
  list.push_back(
      software_descriptor("software:saturation", "Software Saturation", Kind::Float, s.saturation, 0, 2, 0.05, 1));
  return list;
}

bool is_software_control_id(const std::string& id) { return id.size() >= 9 && id.compare(0, 9, "software:") == 0; }

CameraResult<CameraControlDescriptor> set_software_control(SoftwareControls& s, const CameraControlUpdate& update) {
  const auto list = descriptors(s);
  const auto found = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.id == update.id; });
  if (found == list.end()) {
    return std::unexpected(
        CameraFailure{"invalid_camera_control", fmt::format("Unknown software camera control '{}'.", update.id)});
  }
  const double v = update.value;
  const bool boolean = found->value_kind == CameraControlValueKind::Boolean;
  if (!std::isfinite(v) || (boolean && v != 0.0 && v != 1.0) || v < found->minimum || v > found->maximum) {
    return std::unexpected(CameraFailure{
        "invalid_camera_control_value", fmt::format("Software control '{}' must stay between {} and {}.", update.id,
                                                    plain_decimal(found->minimum), plain_decimal(found->maximum))});
  }
  if (update.id == "software:mirror") {
    s.mirror = v == 1.0;
  } else if (update.id == "software:flip") {
    s.flip = v == 1.0;
  } else if (update.id == "software:brightness") {
    s.brightness = v;
  } else if (update.id == "software:contrast") {
    s.contrast = v;
  } else {
    s.saturation = v;
  }
  for (auto& d : descriptors(s)) {
    if (d.id == update.id) return d;
  }
  return std::unexpected(CameraFailure{"invalid_camera_control", "unreachable"});
}

CameraResult<std::vector<std::uint8_t>> adjusted_rgb(const SoftwareControls& s, std::span<const std::uint8_t> rgb,
                                                     std::uint32_t width, std::uint32_t height) {
  const auto size = checked_size(rgb, width, height);
  if (!size) return std::unexpected(size.error());
  std::vector<std::uint8_t> out(*size);
  RowPass(s, rgb.data(), width, height).rows(0, height, out.data());
  return out;
}

CameraResult<EncodedFrame> apply_software_controls(const SoftwareControls& s, const EncodedFrame& frame) {
  if (s.at_identity()) return frame;
  static const std::vector<std::uint8_t> no_bytes;
  const std::vector<std::uint8_t>& rgb = frame.rgb ? *frame.rgb : no_bytes;
  const auto size = checked_size(rgb, frame.width, frame.height);
  if (!size) return std::unexpected(size.error());
  // The pass runs inside the encoder's row loop: each group of rows is
  // adjusted straight into the frame's bytes and compressed from there while
  // it is still in the cache. The bytes grow a group at a time, so the frame
  // is never filled whole before the pass writes it.
  struct Groups {
    RowPass pass;
    std::vector<std::uint8_t> pixels;
    std::size_t row_bytes;
  };
  const std::size_t row_bytes = std::size_t{frame.width} * 3;
  Groups groups{RowPass(s, rgb.data(), frame.width, frame.height), {}, row_bytes};
  groups.pixels.reserve(*size);
  const auto rows = [](void* context, std::uint32_t first, std::uint32_t count) -> const std::uint8_t* {
    auto& g = *static_cast<Groups*>(context);
    g.pixels.resize(g.pixels.size() + count * g.row_bytes);
    std::uint8_t* dest = g.pixels.data() + first * g.row_bytes;
    g.pass.rows(first, count, dest);
    return dest;
  };
  auto encoded = jpeg::encode_rows(frame.width, frame.height, software_preview_jpeg_quality, rows, &groups);
  if (!encoded) {
    return std::unexpected(CameraFailure{
        "camera_software_encode_failed",
        fmt::format("Unable to encode the software-adjusted preview: {}", encoded.error().message)});
  }
  return EncodedFrame{share_bytes(std::move(*encoded)), share_bytes(std::move(groups.pixels)), frame.width,
                      frame.height};
}

namespace detail {

void use_portable_pixel_pass(bool portable) { portable_pass_only.store(portable, std::memory_order_relaxed); }

}  // namespace detail

}  // namespace orvanel::camera
