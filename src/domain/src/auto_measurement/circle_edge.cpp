/*
 * Finds thin edges in a grey crop and turns them into ordered pixel chains. circle_edge_map blurs
 * the crop, takes gradients, keeps only local maxima across the edge, and then lets strong pixels
 * pull in the weak pixels connected to them. trace_edge_contours takes such a class map and
 * follows the borders of its kEdge regions, so classes left at kWeak count as background there.
 * Both work on row-major buffers and must be given the same width and height. No state is kept
 * between calls.
 */
#include "orvanel/domain/auto_measurement/circle_edge.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvanel/domain/auto_measurement/image.hpp"

namespace orvanel::auto_measurement::circle_edge {

namespace {

// Eight neighbour steps indexed by k, starting at right and turning clockwise on screen because y
// grows downwards: 0 is right, 2 down, 4 left, 6 up. The tracer relies on this order, since adding
// to k turns clockwise and subtracting turns counter-clockwise.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Smallest gradient length whose direction is still used.
constexpr double kMinimumGradient = 2.220446049250313e-16;

// Blends the four pixels around a fractional position. Width and height must be at least 1,
// because w - 1 would wrap at zero. Positions outside the image are pulled to the border before
// the cast to unsigned.
float bilinear(const std::vector<float>& m, std::uint32_t w, std::uint32_t h, double fx, double fy) {
  fx = std::clamp(fx, 0.0, static_cast<double>(w - 1));
  fy = std::clamp(fy, 0.0, static_cast<double>(h - 1));
  const auto x0 = static_cast<std::uint32_t>(std::floor(fx));
  const auto y0 = static_cast<std::uint32_t>(std::floor(fy));
  // On the last column or row the second sample falls back onto the first, so the read stays
  // inside the buffer.
  const std::uint32_t x1 = std::min(x0 + 1, w - 1);
  const std::uint32_t y1 = std::min(y0 + 1, h - 1);
  const auto tx = static_cast<float>(fx - x0);
  const auto ty = static_cast<float>(fy - y0);
  auto at = [&](std::uint32_t x, std::uint32_t y) { return m[std::size_t{y} * w + x]; };
  const float top = (1.0f - tx) * at(x0, y0) + at(x1, y0) * tx;
  const float bottom = (1.0f - tx) * at(x0, y1) + at(x1, y1) * tx;
  return (1.0f - ty) * top + bottom * ty;
}

}  // namespace

Thresholds edge_thresholds(std::uint8_t threshold) {
  const double low = threshold == 0 ? 30.0 : std::clamp(static_cast<double>(threshold), 10.0, 180.0);
  return Thresholds{low, std::min(3.0 * low, 255.0)};
}

// Returns one class per crop pixel, or nullopt when the crop is under 3 pixels on a side or the
// blurred image does not have width times height pixels. Weak pixels that no strong pixel reaches
// stay kWeak in the result.
std::optional<std::vector<std::uint8_t>> circle_edge_map(std::span<const std::uint8_t> crop, std::uint32_t width,
                                                         std::uint32_t height, std::uint8_t threshold) {
  const Thresholds t = edge_thresholds(threshold);
  if (width < 3 || height < 3) return std::nullopt;
  const std::vector<std::uint8_t> blurred = image::gaussian_blur_5_x_5_sigma_1_2(crop, width, height);
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // The flood below stores pixel indices in 32 bits, so larger images are refused before any index
  // can be cut short.
  if (blurred.size() >= (std::uint64_t{1} << 32) || blurred.size() != pixels) return std::nullopt;
  const std::size_t w = width;

  // The gradients of the blurred crop, once for the magnitude and the
  // suppression alike (equal to sobel_x / sobel_y at every pixel).
  std::vector<std::int16_t> grad_x(blurred.size());
  std::vector<std::int16_t> grad_y(blurred.size());
  image::sobel_xy_image(blurred, width, height, grad_x, grad_y);

  // The strength is |gx| + |gy|, and both thresholds are compared with this sum: gx = 20 and gy =
  // -15 give 35, which passes a low threshold of 30 although the vector length is only 25. The
  // outer one-pixel frame stays 0 and so cannot become an edge.
  std::vector<float> magnitude(blurred.size(), 0.0f);
  for (std::uint32_t y = 1; y + 1 < height; ++y) {
    for (std::uint32_t x = 1; x + 1 < width; ++x) {
      const double gx = grad_x[y * w + x];
      const double gy = grad_y[y * w + x];
      magnitude[y * w + x] = static_cast<float>(std::fabs(gx) + std::fabs(gy));
    }
  }

  std::vector<float> suppressed(blurred.size(), 0.0f);
  for (std::uint32_t y = 1; y + 1 < height; ++y) {
    for (std::uint32_t x = 1; x + 1 < width; ++x) {
      const float m = magnitude[y * w + x];
      if (static_cast<double>(m) < t.low) continue;
      const double gx = grad_x[y * w + x];
      const double gy = grad_y[y * w + x];
      // The Euclidean length is used here only to get a unit step along the gradient; (3, 4)
      // becomes (0.6, 0.8), which is why the neighbours need interpolation.
      const double g = std::hypot(gx, gy);
      if (g <= kMinimumGradient) continue;
      const double ux = gx / g;
      const double uy = gy / g;
      const float behind = bilinear(magnitude, width, height, x - ux, y - uy);
      const float ahead = bilinear(magnitude, width, height, x + ux, y + uy);
      // Ties pass on both sides, so two equally strong neighbours across an edge are both kept
      // rather than both lost.
      if (m >= behind && m >= ahead) suppressed[y * w + x] = m;
    }
  }

  std::vector<std::uint8_t> classes(blurred.size(), kNone);
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const double s = suppressed[i];
    classes[i] = s >= t.high ? kStrong : (s >= t.low ? kWeak : kNone);
  }

  std::vector<std::uint32_t> stack;
  for (std::size_t i = 0; i < classes.size(); ++i) {
    if (classes[i] != kStrong) continue;
    // The class changes before the pixel is pushed, here and for neighbours below, so a pixel
    // enters the stack at most once and the flood ends. An explicit stack avoids deep recursion on
    // long edges.
    classes[i] = kEdge;
    stack.push_back(static_cast<std::uint32_t>(i));
    while (!stack.empty()) {
      const std::uint32_t p = stack.back();
      stack.pop_back();
      const std::uint32_t px = p % width;
      const std::uint32_t py = p / width;
      const std::uint32_t y_end = std::min(py + 1, height - 1);
      const std::uint32_t x_end = std::min(px + 1, width - 1);
      for (std::uint32_t ny = py == 0 ? 0 : py - 1; ny <= y_end; ++ny) {
        for (std::uint32_t nx = px == 0 ? 0 : px - 1; nx <= x_end; ++nx) {
          const std::size_t n = ny * w + nx;
          if (classes[n] == kWeak || classes[n] == kStrong) {
            classes[n] = kEdge;
            stack.push_back(static_cast<std::uint32_t>(n));
          }
        }
      }
    }
  }
  return classes;
}

// Follows region borders with signed labels: 0 is background, 1 an edge pixel not yet traced, and
// larger magnitudes the number of the border that marked it. Classes must hold width times height
// entries. Points come back in crop coordinates, and a one-pixel-wide line lists its inner pixels
// twice, once on the way out and once on the way back.
std::vector<Contour> trace_edge_contours(std::span<const std::uint8_t> classes, std::uint32_t width,
                                         std::uint32_t height) {
  std::vector<Contour> contours;
  const std::size_t pw = std::size_t{width} + 2;
  const std::size_t ph = std::size_t{height} + 2;
  std::vector<std::int32_t> label(pw * ph, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if (classes[std::size_t{y} * width + x] == kEdge) label[(y + 1) * pw + x + 1] = 1;
    }
  }
  const std::size_t cap = 2 * pw * ph;
  auto at = [&](std::size_t x, std::size_t y) -> std::int32_t& { return label[y * pw + x]; };
  // A neighbour in direction k exists for every pixel traced: edge pixels lie
  // inside the zero frame.
  auto neighbour_set = [&](std::size_t x, std::size_t y, int k) {
    // Casting -1 to an unsigned type wraps, and adding it wraps back, so this steps one pixel left
    // or up as intended.
    return at(x + static_cast<std::size_t>(kDx[k]), y + static_cast<std::size_t>(kDy[k])) != 0;
  };
  auto direction = [](std::size_t fx, std::size_t fy, std::size_t tx, std::size_t ty) {
    const int dx = static_cast<int>(tx) - static_cast<int>(fx);
    const int dy = static_cast<int>(ty) - static_cast<int>(fy);
    for (int k = 0; k < 8; ++k) {
      if (kDx[k] == dx && kDy[k] == dy) return k;
    }
    return 0;
  };

  std::int32_t nbd = 1;
  for (std::size_t y = 1; y <= height; ++y) {
    for (std::size_t x = 1; x <= width; ++x) {
      const std::int32_t f = at(x, y);
      int entry = 0;
      // An untraced pixel with background on its left starts an outer border, and a pixel with a
      // positive label and background on its right starts a hole border. Entry is the direction of
      // that background pixel. Negative labels match neither case, which stops a traced right-hand
      // side from starting again.
      if (f == 1 && at(x - 1, y) == 0) {
        entry = 4;
      } else if (f >= 1 && at(x + 1, y) == 0) {
        entry = 0;
      } else {
        continue;
      }
      if (nbd == std::numeric_limits<std::int32_t>::max()) return contours;
      ++nbd;

      int first_direction = -1;
      for (int i = 1; i <= 8; ++i) {
        // Turns clockwise from the background side and tests that side last. Finding nothing means
        // the pixel is isolated, and it becomes a contour of one point.
        const int k = (entry + i) % 8;
        if (neighbour_set(x, y, k)) {
          first_direction = k;
          break;
        }
      }
      Contour contour;
      if (first_direction < 0) {
        at(x, y) = -nbd;
        contour.push_back({static_cast<double>(x - 1), static_cast<double>(y - 1)});
        contours.push_back(std::move(contour));
        continue;
      }
      const std::size_t first_x = x + static_cast<std::size_t>(kDx[first_direction]);
      const std::size_t first_y = y + static_cast<std::size_t>(kDy[first_direction]);
      std::size_t prev_x = first_x;
      std::size_t prev_y = first_y;
      std::size_t cur_x = x;
      std::size_t cur_y = y;
      for (;;) {
        const int d = direction(cur_x, cur_y, prev_x, prev_y);
        int next_direction = d;
        for (int i = 1; i <= 8; ++i) {
          // Turns counter-clockwise from the pixel just left. The eighth try is that pixel itself,
          // so at the tip of a line the walk reverses.
          const int k = ((d - i) % 8 + 8) % 8;
          if (neighbour_set(cur_x, cur_y, k)) {
            next_direction = k;
            break;
          }
        }
        const std::size_t next_x = cur_x + static_cast<std::size_t>(kDx[next_direction]);
        const std::size_t next_y = cur_y + static_cast<std::size_t>(kDy[next_direction]);
        std::int32_t& mark = at(cur_x, cur_y);
        if (at(cur_x + 1, cur_y) == 0) {
          mark = -nbd;
        } else if (mark == 1) {
          mark = nbd;
        }
        contour.push_back({static_cast<double>(cur_x - 1), static_cast<double>(cur_y - 1)});
        // Being back at the start is not enough, because a border can pass through its start pixel
        // more than once. The walk ends only when it is about to step onto the start from the
        // first neighbour found. For two pixels A and B side by side it records A, then B, and
        // stops.
        if ((next_x == x && next_y == y && cur_x == first_x && cur_y == first_y) || contour.size() >= cap) break;
        prev_x = cur_x;
        prev_y = cur_y;
        cur_x = next_x;
        cur_y = next_y;
      }
      contours.push_back(std::move(contour));
    }
  }
  return contours;
}

}  // namespace orvanel::auto_measurement::circle_edge
