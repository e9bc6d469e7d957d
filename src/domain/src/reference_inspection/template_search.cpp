// Coarse-to-fine ZNCC template search on a pair of image pyramids.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "orvanel/domain/reference_inspection.hpp"

namespace orvanel::reference_inspection {

GrayImage GrayImage::view(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
  GrayImage image;
  image.pixels = pixels;
  image.width = width;
  image.height = height;
  return image;
}

namespace {

// A rectangle of pixels, half-open: columns [x0, x1), rows [y0, y1).
struct Rect {
  std::int64_t x0 = 0;
  std::int64_t y0 = 0;
  std::int64_t x1 = 0;
  std::int64_t y1 = 0;

  bool empty() const { return x0 >= x1 || y0 >= y1; }
  std::size_t width() const { return static_cast<std::size_t>(x1 - x0); }
  std::size_t height() const { return static_cast<std::size_t>(y1 - y0); }
};

Rect unite(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Some of one image's pixels (the rectangle starting at `data`), addressed
// in the coordinates of the whole image of width x height.
struct Plane {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  std::int64_t x0 = 0;
  std::int64_t y0 = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  const std::uint8_t* at(std::uint64_t x, std::uint64_t y) const {
    return data + (y - static_cast<std::uint64_t>(y0)) * stride + (x - static_cast<std::uint64_t>(x0));
  }
};

// The pixels `out` of the half-size image of `source` into `dst` (rows
// `dst_stride` apart). `source` must hold every pixel they average.
void downsample_rect(const Plane& source, const Rect& out, std::uint8_t* dst, std::size_t dst_stride) {
  if (out.empty()) return;
  const std::uint64_t x0 = static_cast<std::uint64_t>(out.x0);
  const std::uint64_t x1 = static_cast<std::uint64_t>(out.x1);
  // Whole 2 x 2 blocks below column `full`; an odd width leaves a last
  // column of one source column.
  const std::uint64_t full = source.width / 2;
  const std::uint64_t blocks = std::min(x1, full) > x0 ? std::min(x1, full) - x0 : 0;
  const bool odd_column = x1 > full;
  for (std::int64_t j = out.y0; j < out.y1; ++j) {
    const std::uint64_t y = 2 * static_cast<std::uint64_t>(j);
    const bool two_rows = y + 1 < source.height;
    const std::uint8_t* r0 = source.at(2 * x0, y);
    const std::uint8_t* r1 = two_rows ? source.at(2 * x0, y + 1) : r0;
    std::uint8_t* d = dst + static_cast<std::size_t>(j - out.y0) * dst_stride;
    std::uint64_t i = 0;
    if (two_rows) {
#if defined(__SSE2__)
      // Eight 2 x 2 blocks at a time: even and odd bytes of both rows summed
      // in 16-bit lanes (at most 1020), then divided by 4 (truncated).
      const __m128i low_bytes = _mm_set1_epi16(0x00FF);
      for (; i + 8 <= blocks; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * i));
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(a, low_bytes), _mm_srli_epi16(a, 8)),
                                          _mm_add_epi16(_mm_and_si128(b, low_bytes), _mm_srli_epi16(b, 8)));
        const __m128i quarter = _mm_srli_epi16(sum, 2);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(quarter, quarter));
      }
#endif
      for (; i < blocks; ++i) {
        const unsigned sum = unsigned{r0[2 * i]} + r0[2 * i + 1] + r1[2 * i] + r1[2 * i + 1];
        d[i] = static_cast<std::uint8_t>(sum / 4);
      }
      if (odd_column) d[blocks] = static_cast<std::uint8_t>((unsigned{r0[2 * blocks]} + r1[2 * blocks]) / 2);
    } else {
      for (; i < blocks; ++i) d[i] = static_cast<std::uint8_t>((unsigned{r0[2 * i]} + r0[2 * i + 1]) / 2);
      if (odd_column) d[blocks] = r0[2 * blocks];
    }
  }
}

}  // namespace

GrayImage GrayImage::downsample(const GrayImage& source) {
  GrayImage out;
  out.width = source.width - source.width / 2;
  out.height = source.height - source.height / 2;
  out.owned.resize(std::size_t{out.width} * out.height);
  const Plane whole{source.pixels.data(), source.width, 0, 0, source.width, source.height};
  downsample_rect(whole, Rect{0, 0, out.width, out.height}, out.owned.data(), out.width);
  out.pixels = out.owned;
  return out;
}

namespace {

__extension__ typedef __int128 Wide;

constexpr double kFlatVariance = 2.220446049250313e-16;
constexpr double kScoreTie = 1e-12;
constexpr std::uint64_t kTopLevelBudget = 2'000'000;
constexpr std::uint64_t kTopLevelHalfRange = 24;
constexpr std::uint64_t kMinCoarseTemplateSide = 8;
constexpr std::int64_t kRefineReach = 3;

AppError template_invalid() {
  return AppError::recoverable("alignment_template_invalid", "The alignment ROI is outside the reference frame.");
}

// The template's rectangle at a pyramid scale: floor of the corner, ceiling
// of the far edge.
struct LevelTemplate {
  std::uint64_t left = 0;
  std::uint64_t top = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;

  bool fits(std::uint32_t level_width, std::uint32_t level_height) const {
    return width > 0 && height > 0 && left + width <= level_width && top + height <= level_height;
  }
};

LevelTemplate template_at(const Roi& roi, std::uint32_t scale) {
  const std::uint64_t s = std::max<std::uint32_t>(scale, 1);
  const std::uint64_t right = (std::uint64_t{roi.x} + roi.width + s - 1) / s;
  const std::uint64_t bottom = (std::uint64_t{roi.y} + roi.height + s - 1) / s;
  LevelTemplate t;
  t.left = roi.x / s;
  t.top = roi.y / s;
  t.width = right > t.left ? right - t.left : 0;
  t.height = bottom > t.top ? bottom - t.top : 0;
  return t;
}

std::uint64_t half_range(std::uint32_t range, std::uint32_t scale) {
  const std::uint64_t s = std::max<std::uint32_t>(scale, 1);
  return (std::uint64_t{range} + s - 1) / s;
}

// (2r + 1)^2 x tw x th, or the largest value when it does not fit.
std::uint64_t scan_cost(std::uint64_t r, const LevelTemplate& t) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t side = 0;
  std::uint64_t cost = 0;
  if (__builtin_mul_overflow(r, std::uint64_t{2}, &side) || __builtin_add_overflow(side, std::uint64_t{1}, &side) ||
      __builtin_mul_overflow(side, side, &cost) || __builtin_mul_overflow(cost, t.width, &cost) ||
      __builtin_mul_overflow(cost, t.height, &cost)) {
    return kMax;
  }
  return cost;
}

std::int64_t floor_div(std::int64_t a, std::uint32_t s) {
  const std::int64_t d = std::max<std::uint32_t>(s, 1);
  std::int64_t q = a / d;
  if (a % d != 0 && a < 0) --q;
  return q;
}

std::int64_t clamp_i64(Wide v) {
  constexpr Wide lo = std::numeric_limits<std::int64_t>::min();
  constexpr Wide hi = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v < lo ? lo : (v > hi ? hi : v));
}

Wide squared_distance(std::int64_t x, std::int64_t y, std::int64_t cx, std::int64_t cy) {
  const Wide dx = Wide{x} - cx;
  const Wide dy = Wide{y} - cy;
  return dx * dx + dy * dy;
}

// Mean and spread of a pixel block as the score needs them: m = sum / n and
// v = sum of squares - m^2 n, raised to 0.
struct BlockStats {
  double mean = 0.0;
  double variance = 0.0;
};

BlockStats block_stats(std::uint64_t sum, std::uint64_t sum_squares, double n) {
  BlockStats s;
  s.mean = static_cast<double>(sum) / n;
  s.variance = static_cast<double>(sum_squares) - s.mean * s.mean * n;
  if (s.variance < 0.0) s.variance = 0.0;
  return s;
}

double clamp_score(double v) { return std::clamp(v, -1.0, 1.0); }

// The cross terms sum (t - m_t)(w - m_w) of K neighbouring candidates
// starting at `pixels` (the window region as doubles, `stride` apart). Two
// candidates share one vector lane pair; each lane adds its own candidate's
// products in row-major pixel order, as a one-at-a-time scan would.
using Lanes = double __attribute__((vector_size(16)));
constexpr std::size_t kBlock = 8;

template <std::size_t K>
void cross_block(const double* pixels, std::size_t stride, const std::vector<double>& deviation, std::size_t tw,
                 std::size_t th, const double* means, double* out) {
  static_assert(K % 2 == 0);
  constexpr std::size_t L = K / 2;
  Lanes acc[L];
  Lanes m[L];
  for (std::size_t l = 0; l < L; ++l) {
    acc[l] = Lanes{0.0, 0.0};
    m[l] = Lanes{means[2 * l], means[2 * l + 1]};
  }
  for (std::size_t ty = 0; ty < th; ++ty) {
    const double* p = pixels + ty * stride;
    const double* d = deviation.data() + ty * tw;
    for (std::size_t tx = 0; tx < tw; ++tx) {
      const Lanes dev = {d[tx], d[tx]};
      for (std::size_t l = 0; l < L; ++l) {
        Lanes c;
        __builtin_memcpy(&c, p + tx + 2 * l, sizeof c);
        acc[l] += dev * (c - m[l]);
      }
    }
  }
  for (std::size_t l = 0; l < L; ++l) {
    out[2 * l] = acc[l][0];
    out[2 * l + 1] = acc[l][1];
  }
}

struct Window {
  std::int64_t x_start = 0;
  std::int64_t x_end = 0;
  std::int64_t y_start = 0;
  std::int64_t y_end = 0;
};

// Scans every candidate of the window, rows outer and columns inner, keeping
// the best by the near-tie rule. When `scores` is given it receives every
// candidate's score, shaped like the window. Candidates are processed a row
// at a time with one accumulator each, so every candidate's sums run in
// row-major pixel order exactly as a one-at-a-time scan would add them.
TemplateMatch scan_level(const Plane& reference, const Plane& current, const LevelTemplate& t,
                         const Window& win, std::int64_t cx, std::int64_t cy, std::vector<double>* scores) {
  const std::size_t tw = t.width;
  const std::size_t th = t.height;
  const double n = static_cast<double>(tw) * static_cast<double>(th);

  // Template statistics and its deviations (the same for every candidate).
  std::vector<double> deviation(tw * th);
  std::uint64_t t_sum = 0;
  std::uint64_t t_sum_squares = 0;
  for (std::size_t ty = 0; ty < th; ++ty) {
    const std::uint8_t* row = reference.at(t.left, t.top + ty);
    for (std::size_t tx = 0; tx < tw; ++tx) {
      t_sum += row[tx];
      t_sum_squares += std::uint64_t{row[tx]} * row[tx];
    }
  }
  const BlockStats ts = block_stats(t_sum, t_sum_squares, n);
  const bool template_flat = ts.variance <= kFlatVariance;
  for (std::size_t ty = 0; ty < th; ++ty) {
    const std::uint8_t* row = reference.at(t.left, t.top + ty);
    for (std::size_t tx = 0; tx < tw; ++tx) deviation[ty * tw + tx] = static_cast<double>(row[tx]) - ts.mean;
  }

  const std::size_t nx = static_cast<std::size_t>(win.x_end - win.x_start) + 1;
  const std::size_t ny = static_cast<std::size_t>(win.y_end - win.y_start) + 1;
  if (scores != nullptr) scores->assign(nx * ny, 0.0);
  std::vector<std::uint64_t> sums(nx);
  std::vector<std::uint64_t> sum_squares(nx);
  const std::size_t padded = (nx + kBlock - 1) / kBlock * kBlock;
  std::vector<double> means(padded, 0.0);
  std::vector<double> cross(padded);
  std::vector<double> row_scores(nx);
  // The current level's pixels under the window, converted to double once:
  // every pixel takes part in up to nx x ny cross terms.
  const std::size_t region_stride = padded + tw - 1;
  std::vector<double> region;
  if (!template_flat) {
    region.assign(region_stride * (ny + th - 1), 0.0);
    for (std::size_t r = 0; r < ny + th - 1; ++r) {
      const std::uint8_t* src =
          current.at(static_cast<std::uint64_t>(win.x_start), static_cast<std::uint64_t>(win.y_start) + r);
      double* dst = region.data() + r * region_stride;
      for (std::size_t i = 0; i < nx + tw - 1; ++i) dst[i] = src[i];
    }
  }

  TemplateMatch best;
  bool have_best = false;
  Wide best_distance = 0;
  const std::size_t x0 = static_cast<std::size_t>(win.x_start);
  for (std::size_t j = 0; j < ny; ++j) {
    const std::size_t y = static_cast<std::size_t>(win.y_start) + j;
    std::fill(sums.begin(), sums.end(), 0);
    std::fill(sum_squares.begin(), sum_squares.end(), 0);
    // Integer window sums by a running sum along each row (exact).
    for (std::size_t ty = 0; ty < th; ++ty) {
      const std::uint8_t* p = current.at(x0, y + ty);
      std::uint64_t s = 0;
      std::uint64_t s2 = 0;
      for (std::size_t tx = 0; tx < tw; ++tx) {
        s += p[tx];
        s2 += std::uint64_t{p[tx]} * p[tx];
      }
      sums[0] += s;
      sum_squares[0] += s2;
      for (std::size_t k = 1; k < nx; ++k) {
        const std::uint64_t out = p[k - 1];
        const std::uint64_t in = p[k - 1 + tw];
        s = s - out + in;
        s2 = s2 - out * out + in * in;
        sums[k] += s;
        sum_squares[k] += s2;
      }
    }
    for (std::size_t k = 0; k < nx; ++k) means[k] = static_cast<double>(sums[k]) / n;

    if (!template_flat) {
      // Eight candidates at a time, each with its own accumulator in
      // registers; within a candidate the pixels are added in row-major order.
      // The region and the means are padded to whole blocks; the padding
      // lanes compute sums nobody reads.
      const double* row = region.data() + j * region_stride;
      for (std::size_t k = 0; k < nx; k += kBlock) {
        cross_block<kBlock>(row + k, region_stride, deviation, tw, th, &means[k], &cross[k]);
      }
    }

    for (std::size_t k = 0; k < nx; ++k) {
      const BlockStats ws = block_stats(sums[k], sum_squares[k], n);
      const bool window_flat = ws.variance <= kFlatVariance;
      double score = 0.0;
      if (template_flat && window_flat) {
        score = clamp_score(1.0 - std::fabs(ts.mean - ws.mean) / 255.0);
      } else if (template_flat || window_flat) {
        score = 0.0;
      } else {
        score = clamp_score(cross[k] / std::sqrt(ts.variance * ws.variance));
      }
      row_scores[k] = score;
    }
    if (scores != nullptr) std::copy(row_scores.begin(), row_scores.end(), scores->begin() + j * nx);

    for (std::size_t k = 0; k < nx; ++k) {
      const auto x = static_cast<std::int64_t>(x0 + k);
      const auto yy = static_cast<std::int64_t>(y);
      const double score = row_scores[k];
      const Wide distance = squared_distance(x, yy, cx, cy);
      if (!have_best) {
        best = TemplateMatch{x, yy, score};
        best_distance = distance;
        have_best = true;
        continue;
      }
      const double gain = score - best.score;
      if (gain > kScoreTie || (std::fabs(gain) <= kScoreTie && distance < best_distance)) {
        best = TemplateMatch{x, yy, score};
        best_distance = distance;
      }
    }
  }
  return best;
}

// Best score minus the best score of the candidates farther than rho from
// the best position; absent when there is none.
std::optional<double> margin_outside(const std::vector<double>& scores, const Window& win, const TemplateMatch& best,
                                     const Roi& roi, std::uint32_t top_scale) {
  const std::uint64_t s = std::max<std::uint32_t>(top_scale, 1);
  const std::uint64_t quarter = std::min(roi.width, roi.height) / 4;
  const std::uint64_t rho = std::max<std::uint64_t>((quarter + s - 1) / s, 2);
  const Wide rho_squared = Wide{rho} * Wide{rho};
  const std::size_t nx = static_cast<std::size_t>(win.x_end - win.x_start) + 1;
  std::optional<double> highest;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const std::int64_t x = win.x_start + static_cast<std::int64_t>(i % nx);
    const std::int64_t y = win.y_start + static_cast<std::int64_t>(i / nx);
    if (squared_distance(x, y, best.x, best.y) > rho_squared && (!highest || scores[i] > *highest)) {
      highest = scores[i];
    }
  }
  if (!highest) return std::nullopt;
  return best.score - *highest;
}

// The candidate window of a level before any narrowing: the expected
// position +- r, clipped to the positions where the template fits.
Window level_window(std::int64_t cx, std::int64_t cy, std::uint64_t r, std::int64_t max_x, std::int64_t max_y) {
  Window win;
  win.x_start = clamp_i64(std::max<Wide>(Wide{cx} - r, 0));
  win.x_end = clamp_i64(std::min<Wide>(Wide{cx} + r, max_x));
  win.y_start = clamp_i64(std::max<Wide>(Wide{cy} - r, 0));
  win.y_end = clamp_i64(std::min<Wide>(Wide{cy} + r, max_y));
  return win;
}

// One pyramid level. Coarser levels hold only the pixels a search can read:
// the template's rectangle of the reference and the candidate window's
// reach of the current image, plus what the levels above average.
struct Level {
  std::uint32_t scale = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Rect reference_need;
  Rect current_need;
  std::vector<std::uint8_t> reference_bytes;
  std::vector<std::uint8_t> current_bytes;
  Plane reference;
  Plane current;
};

Plane build_plane(const Plane& finer, const Level& level, const Rect& need, std::vector<std::uint8_t>& bytes) {
  bytes.resize(need.empty() ? 0 : need.width() * need.height());
  downsample_rect(finer, need, bytes.data(), need.width());
  return Plane{bytes.data(), need.width(), need.x0, need.y0, level.width, level.height};
}

TemplateSearchOutcome search(std::span<const std::uint8_t> reference_gray, std::span<const std::uint8_t> current_gray,
                             std::uint32_t width, std::uint32_t height, const Roi& roi, std::int64_t ex,
                             std::int64_t ey, std::uint32_t range, detail::SearchPlan* plan) {
  // Buffers shorter than the stated size cannot hold the template either.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (reference_gray.size() < pixels || current_gray.size() < pixels) return template_invalid();

  // 1. The pyramid's shape: coarser levels until the top-level scan fits the
  // budget. A level's size follows from the one below it.
  std::vector<Level> levels(1);
  levels[0].width = width;
  levels[0].height = height;
  for (;;) {
    const Level& last = levels.back();
    const std::uint32_t s = last.scale;
    const LevelTemplate t = template_at(roi, s);
    if (!t.fits(last.width, last.height)) return template_invalid();
    const std::uint64_t r = half_range(range, s);
    if (r <= kTopLevelHalfRange && scan_cost(r, t) <= kTopLevelBudget) break;
    Level next;
    next.scale = s >= (std::uint32_t{1} << 31) ? std::numeric_limits<std::uint32_t>::max() : 2 * s;
    next.width = last.width - last.width / 2;
    next.height = last.height - last.height / 2;
    const LevelTemplate nt = template_at(roi, next.scale);
    if (!nt.fits(next.width, next.height)) return template_invalid();
    if (nt.width < kMinCoarseTemplateSide || nt.height < kMinCoarseTemplateSide) break;
    levels.push_back(std::move(next));
  }
  if (plan != nullptr) {
    for (const Level& level : levels) plan->scales.push_back(level.scale);
  }
  const std::size_t top = levels.size() - 1;

  // The pixels each level can be asked for, from the top level down: its
  // own template and window reach, and the sources of the level above.
  for (std::size_t level = top + 1; level-- > 0;) {
    Level& l = levels[level];
    const LevelTemplate t = template_at(roi, l.scale);
    const auto tw = static_cast<std::int64_t>(t.width);
    const auto th = static_cast<std::int64_t>(t.height);
    const std::int64_t max_x = std::int64_t{l.width} - tw;
    const std::int64_t max_y = std::int64_t{l.height} - th;
    const auto left = static_cast<std::int64_t>(t.left);
    const auto top_row = static_cast<std::int64_t>(t.top);
    l.reference_need = unite(l.reference_need, Rect{left, top_row, left + tw, top_row + th});
    if (max_x >= 0 && max_y >= 0) {
      const Window w =
          level_window(floor_div(ex, l.scale), floor_div(ey, l.scale), half_range(range, l.scale), max_x, max_y);
      if (w.x_start <= w.x_end && w.y_start <= w.y_end) {
        l.current_need = unite(l.current_need, Rect{w.x_start, w.y_start, w.x_end + tw, w.y_end + th});
      }
    }
    if (level == 0) break;
    Level& finer = levels[level - 1];
    const auto sources = [&](const Rect& need) {
      if (need.empty()) return need;
      return Rect{2 * need.x0, 2 * need.y0, std::min<std::int64_t>(2 * need.x1, finer.width),
                  std::min<std::int64_t>(2 * need.y1, finer.height)};
    };
    finer.reference_need = unite(finer.reference_need, sources(l.reference_need));
    finer.current_need = unite(finer.current_need, sources(l.current_need));
  }

  // The pixels themselves, from level 0 (the callers' images) upwards.
  levels[0].reference = Plane{reference_gray.data(), width, 0, 0, width, height};
  levels[0].current = Plane{current_gray.data(), width, 0, 0, width, height};
  for (std::size_t level = 1; level <= top; ++level) {
    Level& l = levels[level];
    l.reference = build_plane(levels[level - 1].reference, l, l.reference_need, l.reference_bytes);
    l.current = build_plane(levels[level - 1].current, l, l.current_need, l.current_bytes);
  }

  // 2. Coarsest level first, each finer level around the doubled best.
  std::optional<double> margin;
  TemplateMatch best;
  std::vector<double> top_scores;
  for (std::size_t level = top + 1; level-- > 0;) {
    const Level& l = levels[level];
    const std::uint32_t s = l.scale;
    const LevelTemplate t = template_at(roi, s);
    if (!t.fits(l.width, l.height)) return template_invalid();
    const std::uint64_t r = half_range(range, s);
    const std::int64_t max_x = std::int64_t{l.width} - static_cast<std::int64_t>(t.width);
    const std::int64_t max_y = std::int64_t{l.height} - static_cast<std::int64_t>(t.height);
    if (max_x < 0 || max_y < 0) return NoTemplateMatch{};
    const std::int64_t cx = floor_div(ex, s);
    const std::int64_t cy = floor_div(ey, s);
    Window win = level_window(cx, cy, r, max_x, max_y);
    if (level != top) {
      const std::int64_t px = clamp_i64(Wide{best.x} * 2);
      const std::int64_t py = clamp_i64(Wide{best.y} * 2);
      win.x_start = std::max(win.x_start, clamp_i64(Wide{px} - kRefineReach));
      win.x_end = std::min(win.x_end, clamp_i64(Wide{px} + kRefineReach));
      win.y_start = std::max(win.y_start, clamp_i64(Wide{py} - kRefineReach));
      win.y_end = std::min(win.y_end, clamp_i64(Wide{py} + kRefineReach));
    }
    if (win.x_start > win.x_end || win.y_start > win.y_end) return NoTemplateMatch{};

    best = scan_level(l.reference, l.current, t, win, cx, cy, level == top ? &top_scores : nullptr);
    if (level == top) {
      margin = margin_outside(top_scores, win, best, roi, s);
      top_scores = {};
    }
    if (plan != nullptr) {
      plan->searched.push_back(detail::SearchedLevel{s, static_cast<std::uint32_t>(t.width),
                                                     static_cast<std::uint32_t>(t.height), r, scan_cost(r, t),
                                                     win.x_start, win.x_end, win.y_start, win.y_end, best});
    }
  }

  // 3. The limit flag compares the full-resolution best with the expectation.
  const Wide dx = Wide{best.x} - ex;
  const Wide dy = Wide{best.y} - ey;
  const Wide reach = range;
  const bool at_limit = range != 0 && ((dx < 0 ? -dx : dx) == reach || (dy < 0 ? -dy : dy) == reach);
  return TemplateSearch{best, margin, at_limit};
}

}  // namespace

TemplateSearchOutcome find_best_template_match(std::span<const std::uint8_t> reference_gray,
                                               std::span<const std::uint8_t> current_gray, std::uint32_t width,
                                               std::uint32_t height, const Roi& template_roi,
                                               std::int64_t expected_x, std::int64_t expected_y,
                                               std::uint32_t range) {
  return search(reference_gray, current_gray, width, height, template_roi, expected_x, expected_y, range, nullptr);
}

namespace detail {

SearchPlan template_search_plan(std::span<const std::uint8_t> reference_gray,
                                std::span<const std::uint8_t> current_gray, std::uint32_t width,
                                std::uint32_t height, const Roi& template_roi, std::int64_t expected_x,
                                std::int64_t expected_y, std::uint32_t range) {
  SearchPlan plan{{}, {}, NoTemplateMatch{}};
  plan.outcome =
      search(reference_gray, current_gray, width, height, template_roi, expected_x, expected_y, range, &plan);
  return plan;
}

}  // namespace detail

}  // namespace orvanel::reference_inspection
