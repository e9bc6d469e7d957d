// Coarse-to-fine ZNCC template search on a pair of image pyramids.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "orvanel/domain/reference_inspection.hpp"

namespace orvanel::reference_inspection {

GrayImage GrayImage::view(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
  GrayImage image;
  image.pixels = pixels;
  image.width = width;
  image.height = height;
  return image;
}

GrayImage GrayImage::downsample(const GrayImage& source) {
  const std::uint32_t w = source.width;
  const std::uint32_t h = source.height;
  GrayImage out;
  out.width = w - w / 2;
  out.height = h - h / 2;
  out.owned.resize(std::size_t{out.width} * out.height);
  const std::uint8_t* src = source.pixels.data();
  for (std::uint32_t j = 0; j < out.height; ++j) {
    const std::size_t y0 = std::size_t{2} * j;
    const bool two_rows = y0 + 1 < h;
    const std::uint8_t* r0 = src + y0 * w;
    const std::uint8_t* r1 = two_rows ? r0 + w : r0;
    std::uint8_t* dst = out.owned.data() + std::size_t{j} * out.width;
    // Whole 2 x 2 blocks, then an odd last column.
    const std::uint32_t full = w / 2;
    if (two_rows) {
      for (std::uint32_t i = 0; i < full; ++i) {
        const unsigned sum = unsigned{r0[2 * i]} + r0[2 * i + 1] + r1[2 * i] + r1[2 * i + 1];
        dst[i] = static_cast<std::uint8_t>(sum / 4);
      }
      if (full < out.width) dst[full] = static_cast<std::uint8_t>((unsigned{r0[w - 1]} + r1[w - 1]) / 2);
    } else {
      for (std::uint32_t i = 0; i < full; ++i) {
        dst[i] = static_cast<std::uint8_t>((unsigned{r0[2 * i]} + r0[2 * i + 1]) / 2);
      }
      if (full < out.width) dst[full] = r0[w - 1];
    }
  }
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

  bool fits(const GrayImage& reference) const {
    return width > 0 && height > 0 && left + width <= reference.width && top + height <= reference.height;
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

// The cross terms sum (t - m_t)(w - m_w) of K neighbouring candidates at
// columns x .. x + K - 1 of row y.
template <std::size_t K>
void cross_block(const GrayImage& current, const std::vector<double>& deviation, std::size_t tw, std::size_t th,
                 std::size_t y, std::size_t x, const double* means, double* out) {
  double acc[K] = {};
  double m[K];
  for (std::size_t k = 0; k < K; ++k) m[k] = means[k];
  const std::size_t stride = current.width;
  for (std::size_t ty = 0; ty < th; ++ty) {
    const std::uint8_t* p = current.pixels.data() + (y + ty) * stride + x;
    const double* d = deviation.data() + ty * tw;
    for (std::size_t tx = 0; tx < tw; ++tx) {
      const double dev = d[tx];
      for (std::size_t k = 0; k < K; ++k) acc[k] += dev * (static_cast<double>(p[tx + k]) - m[k]);
    }
  }
  for (std::size_t k = 0; k < K; ++k) out[k] = acc[k];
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
TemplateMatch scan_level(const GrayImage& reference, const GrayImage& current, const LevelTemplate& t,
                         const Window& win, std::int64_t cx, std::int64_t cy, std::vector<double>* scores) {
  const std::size_t tw = t.width;
  const std::size_t th = t.height;
  const double n = static_cast<double>(tw) * static_cast<double>(th);
  const std::size_t ref_stride = reference.width;
  const std::size_t cur_stride = current.width;

  // Template statistics and its deviations (the same for every candidate).
  std::vector<double> deviation(tw * th);
  std::uint64_t t_sum = 0;
  std::uint64_t t_sum_squares = 0;
  for (std::size_t ty = 0; ty < th; ++ty) {
    const std::uint8_t* row = reference.pixels.data() + (t.top + ty) * ref_stride + t.left;
    for (std::size_t tx = 0; tx < tw; ++tx) {
      t_sum += row[tx];
      t_sum_squares += std::uint64_t{row[tx]} * row[tx];
    }
  }
  const BlockStats ts = block_stats(t_sum, t_sum_squares, n);
  const bool template_flat = ts.variance <= kFlatVariance;
  for (std::size_t ty = 0; ty < th; ++ty) {
    const std::uint8_t* row = reference.pixels.data() + (t.top + ty) * ref_stride + t.left;
    for (std::size_t tx = 0; tx < tw; ++tx) deviation[ty * tw + tx] = static_cast<double>(row[tx]) - ts.mean;
  }

  const std::size_t nx = static_cast<std::size_t>(win.x_end - win.x_start) + 1;
  const std::size_t ny = static_cast<std::size_t>(win.y_end - win.y_start) + 1;
  if (scores != nullptr) scores->assign(nx * ny, 0.0);
  std::vector<std::uint64_t> sums(nx);
  std::vector<std::uint64_t> sum_squares(nx);
  std::vector<double> means(nx);
  std::vector<double> cross(nx);
  std::vector<double> row_scores(nx);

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
      const std::uint8_t* p = current.pixels.data() + (y + ty) * cur_stride + x0;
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
      std::size_t k = 0;
      for (; k + 8 <= nx; k += 8) cross_block<8>(current, deviation, tw, th, y, x0 + k, &means[k], &cross[k]);
      for (; k + 4 <= nx; k += 4) cross_block<4>(current, deviation, tw, th, y, x0 + k, &means[k], &cross[k]);
      for (; k < nx; ++k) cross_block<1>(current, deviation, tw, th, y, x0 + k, &means[k], &cross[k]);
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

TemplateSearchOutcome search(std::span<const std::uint8_t> reference_gray, std::span<const std::uint8_t> current_gray,
                             std::uint32_t width, std::uint32_t height, const Roi& roi, std::int64_t ex,
                             std::int64_t ey, std::uint32_t range, detail::SearchPlan* plan) {
  // Buffers shorter than the stated size cannot hold the template either.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (reference_gray.size() < pixels || current_gray.size() < pixels) return template_invalid();

  // 1. The pyramid: coarser levels until the top-level scan fits the budget.
  std::vector<GrayImage> references;
  std::vector<GrayImage> currents;
  std::vector<std::uint32_t> scales;
  references.push_back(GrayImage::view(reference_gray, width, height));
  currents.push_back(GrayImage::view(current_gray, width, height));
  scales.push_back(1);
  for (;;) {
    const std::uint32_t s = scales.back();
    const LevelTemplate t = template_at(roi, s);
    if (!t.fits(references.back())) return template_invalid();
    const std::uint64_t r = half_range(range, s);
    if (r <= kTopLevelHalfRange && scan_cost(r, t) <= kTopLevelBudget) break;
    const std::uint32_t next = s >= (std::uint32_t{1} << 31) ? std::numeric_limits<std::uint32_t>::max() : 2 * s;
    GrayImage next_reference = GrayImage::downsample(references.back());
    GrayImage next_current = GrayImage::downsample(currents.back());
    const LevelTemplate nt = template_at(roi, next);
    if (!nt.fits(next_reference)) return template_invalid();
    if (nt.width < kMinCoarseTemplateSide || nt.height < kMinCoarseTemplateSide) break;
    references.push_back(std::move(next_reference));
    currents.push_back(std::move(next_current));
    scales.push_back(next);
  }
  if (plan != nullptr) plan->scales = scales;

  // 2. Coarsest level first, each finer level around the doubled best.
  const std::size_t top = scales.size() - 1;
  std::optional<double> margin;
  TemplateMatch best;
  std::vector<double> top_scores;
  for (std::size_t level = top + 1; level-- > 0;) {
    const std::uint32_t s = scales[level];
    const GrayImage& reference = references[level];
    const GrayImage& current = currents[level];
    const LevelTemplate t = template_at(roi, s);
    if (!t.fits(reference)) return template_invalid();
    const std::uint64_t r = half_range(range, s);
    const std::int64_t max_x = std::int64_t{current.width} - static_cast<std::int64_t>(t.width);
    const std::int64_t max_y = std::int64_t{current.height} - static_cast<std::int64_t>(t.height);
    if (max_x < 0 || max_y < 0) return NoTemplateMatch{};
    const std::int64_t cx = floor_div(ex, s);
    const std::int64_t cy = floor_div(ey, s);
    Window win;
    win.x_start = clamp_i64(std::max<Wide>(Wide{cx} - r, 0));
    win.x_end = clamp_i64(std::min<Wide>(Wide{cx} + r, max_x));
    win.y_start = clamp_i64(std::max<Wide>(Wide{cy} - r, 0));
    win.y_end = clamp_i64(std::min<Wide>(Wide{cy} + r, max_y));
    if (level != top) {
      const std::int64_t px = clamp_i64(Wide{best.x} * 2);
      const std::int64_t py = clamp_i64(Wide{best.y} * 2);
      win.x_start = std::max(win.x_start, clamp_i64(Wide{px} - kRefineReach));
      win.x_end = std::min(win.x_end, clamp_i64(Wide{px} + kRefineReach));
      win.y_start = std::max(win.y_start, clamp_i64(Wide{py} - kRefineReach));
      win.y_end = std::min(win.y_end, clamp_i64(Wide{py} + kRefineReach));
    }
    if (win.x_start > win.x_end || win.y_start > win.y_end) return NoTemplateMatch{};

    best = scan_level(reference, current, t, win, cx, cy, level == top ? &top_scores : nullptr);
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
