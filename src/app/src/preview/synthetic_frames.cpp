/*
 * Draws an artificial camera picture of a machined plate with a defect and encodes it as JPEG,
 * with no camera involved. The drawing uses integer arithmetic, so an offset gives the same pixels
 * on each run. Shapes are painted in order and later ones cover earlier ones, so the numbered
 * steps cannot be swapped freely. The offset moves just the scan line and its trail. make_default
 * encodes a fixed set of such frames ahead of time.
 */
#include "orvanel/app/preview/synthetic_frames.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "orvanel/domain/defect_disc.hpp"

namespace orvanel::preview {
namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

// Draws into an image it refers to but does not own, so the image must outlive it. Discs are
// clipped to the image, while put and rect do no bounds check and need coordinates inside it.
class Canvas {
 public:
  explicit Canvas(RgbImage& image) : image_(image) {}

  void put(std::int64_t x, std::int64_t y, Rgb c) {
    // Pixels are stored row by row with three bytes each, without padding between rows.
    std::uint8_t* p = image_.pixels.data() + (static_cast<std::size_t>(y) * image_.width + static_cast<std::size_t>(x)) * 3;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }

  // Corners included.
  void rect(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, Rgb c) {
    for (std::int64_t y = y0; y <= y1; ++y) {
      for (std::int64_t x = x0; x <= x1; ++x) put(x, y, c);
    }
  }

  // The pixels whose squared distance from (cx, cy) passes `inside`.
  template <class Inside>
  void disc(std::int64_t cx, std::int64_t cy, std::int64_t reach, Inside inside, Rgb c) {
    // reach bounds the square that is scanned, and inside then decides pixel by pixel. A reach
    // that is too small would cut the disc off.
    const std::int64_t x0 = std::max<std::int64_t>(0, cx - reach);
    const std::int64_t x1 = std::min<std::int64_t>(image_.width - 1, cx + reach);
    const std::int64_t y0 = std::max<std::int64_t>(0, cy - reach);
    const std::int64_t y1 = std::min<std::int64_t>(image_.height - 1, cy + reach);
    for (std::int64_t y = y0; y <= y1; ++y) {
      for (std::int64_t x = x0; x <= x1; ++x) {
        const std::int64_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        if (inside(d2)) put(x, y, c);
      }
    }
  }
  void disc_below(std::int64_t cx, std::int64_t cy, std::int64_t limit, Rgb c) {
    // The limit is a squared radius and is itself excluded. With 37, the offset (6, 0) at 36 is
    // drawn and (6, 1) at 37 is not.
    disc(cx, cy, isqrt_ceil(limit), [limit](std::int64_t d2) { return d2 < limit; }, c);
  }
  void disc_up_to(std::int64_t cx, std::int64_t cy, std::int64_t limit, Rgb c) {
    disc(cx, cy, isqrt_ceil(limit), [limit](std::int64_t d2) { return d2 <= limit; }, c);
  }

 private:
  // Returns the smallest r whose square is at least v, so 6724 gives 82 and 37 gives 7. Rounding
  // up keeps the scanned square large enough.
  static std::int64_t isqrt_ceil(std::int64_t v) {
    std::int64_t r = 0;
    while (r * r < v) ++r;
    return r;
  }
  RgbImage& image_;
};

constexpr Rgb grid{23, 39, 49};
constexpr Rgb bevel{112, 128, 134};

}  // namespace

RgbImage draw_synthetic_frame(std::uint32_t offset) {
  RgbImage image{synthetic_frame_width, synthetic_frame_height,
                 std::vector<std::uint8_t>(std::size_t{synthetic_frame_width} * synthetic_frame_height * 3, 0)};
  Canvas canvas(image);
  const std::int64_t w = image.width;
  const std::int64_t h = image.height;

  // 1: the vignette, in integer steps from the centre.
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      // The cap of 18 keeps 22 - d positive, so the colour fits in bytes. The colour runs from
      // (15, 25, 42) at the centre to (9, 16, 24), and the top left corner reaches 16 + 11 = 27
      // before the cap.
      const std::int64_t d = std::min<std::int64_t>(std::llabs(x - 640) / 40 + std::llabs(y - 360) / 32, 18);
      canvas.put(x, y,
                 Rgb{static_cast<std::uint8_t>(8 + (22 - d) * 86 / 256), static_cast<std::uint8_t>(14 + (22 - d) / 2),
                     static_cast<std::uint8_t>(42 - d)});
    }
  }
  // 2, 3: the grid.
  for (std::int64_t x = 0; x <= 1200; x += 80) canvas.rect(x, 0, x, h - 1, grid);
  for (std::int64_t y = 0; y <= 640; y += 80) canvas.rect(0, y, w - 1, y, grid);
  // 4-7: the plate.
  canvas.rect(218, 118, 1061, 601, Rgb{45, 56, 62});
  canvas.rect(225, 125, 1054, 594, Rgb{77, 91, 98});
  canvas.rect(225, 125, 1054, 132, bevel);
  canvas.rect(225, 125, 232, 594, bevel);
  // 8-10: the bore.
  canvas.disc_up_to(450, 360, 10000, Rgb{34, 43, 47});
  // Covers the middle of the disc of radius 100 with one of radius 82, leaving a ring 18 pixels
  // wide.
  canvas.disc_up_to(450, 360, 6724, Rgb{12, 20, 25});
  canvas.disc_below(450, 360, 37, Rgb{85, 203, 190});
  // 11-13: the pocket.
  canvas.rect(640, 225, 899, 484, Rgb{97, 111, 117});
  canvas.rect(652, 237, 887, 472, Rgb{55, 68, 74});
  canvas.rect(670, 255, 869, 454, Rgb{79, 94, 100});
  // 14-16: the defect, whose disc is the one the synthetic ROI check counts.
  canvas.disc_below(defect_disc::centre_x, defect_disc::centre_y, 1226, Rgb{104, 48, 34});
  canvas.disc_up_to(defect_disc::centre_x, defect_disc::centre_y, defect_disc::squared_radius, Rgb{235, 91, 58});
  canvas.disc_below(812, 347, 50, Rgb{255, 160, 111});
  // 17: the corner markers.
  for (const auto& [cx, cy] : {std::pair{270, 170}, std::pair{1005, 170}, std::pair{270, 550}, std::pair{1005, 550}}) {
    canvas.disc_below(cx, cy, 290, Rgb{28, 37, 41});
    canvas.disc_below(cx, cy, 50, Rgb{12, 18, 21});
  }
  // 18, 19: the scan line and its trail.
  const std::int64_t xs = 235 + (std::uint64_t{offset} * 13) % 810;
  canvas.rect(xs, 126, xs + 1, 593, Rgb{77, 224, 202});
  for (std::int64_t j = 1; j <= 7; ++j) {
    // The trail darkens away from the line, from 59 at j = 1 to 17 at j = 7.
    const auto fade = static_cast<std::uint8_t>(66 - 7 * j);
    canvas.rect(xs - j, 126, xs - j, 593, Rgb{14, fade, fade});
  }
  return image;
}

std::expected<std::vector<std::uint8_t>, jpeg::CodecError> render_jpeg(std::uint32_t offset) {
  return jpeg::encode(draw_synthetic_frame(offset), synthetic_jpeg_quality);
}

std::expected<SyntheticFrameSource, std::string> SyntheticFrameSource::make_default() {
  SyntheticFrameSource source;
  for (std::size_t i = 0; i < synthetic_frame_count; ++i) {
    auto encoded = render_jpeg(static_cast<std::uint32_t>(8 * i));
    // One failed frame fails the whole source, so a caller does not get a partly filled set.
    if (!encoded) return std::unexpected("synthetic preview frames must be encodable: " + encoded.error().message);
    source.frames[i] = std::move(*encoded);
  }
  return source;
}

}  // namespace orvanel::preview
