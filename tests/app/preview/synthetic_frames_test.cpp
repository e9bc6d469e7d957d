/*
 * Checks the synthetic preview frames by sampling pixels instead of comparing whole stored images:
 * the tests draw a frame, read points through one helper and compare them with colours worked out
 * from the drawing's geometry. Several points sit on either side of a shape's edge, so a change
 * from < to <= shows up. The last test goes through the JPEG source instead, where decoded colours
 * get a tolerance because the encoding is lossy.
 */
#include "orvanel/app/preview/synthetic_frames.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <tuple>
#include <vector>

namespace orvanel::preview {
namespace {

using Pixel = std::array<std::uint8_t, 3>;

Pixel at(const RgbImage& image, std::uint32_t x, std::uint32_t y) {
  // Pixels are packed RGB rows without padding, so (1, 1) in a 1280-wide image starts at byte
  // (1280 + 1) * 3 = 3843. Nothing here checks the range: x and y must lie inside the image.
  const std::size_t i = (std::size_t{y} * image.width + x) * 3;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

TEST(SyntheticFrames, FrameZeroHasTheDrawnColoursAtKnownPoints) {
  const RgbImage frame = draw_synthetic_frame(0);
  ASSERT_EQ(frame.width, 1280u);
  ASSERT_EQ(frame.height, 720u);
  ASSERT_EQ(frame.pixels.size(), 2'764'800u);
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, Pixel, const char*>> cases = {
      {450, 360, {85, 203, 190}, "bore centre mark"},
      {820, 355, {235, 91, 58}, "defect"},
      {812, 347, {255, 160, 111}, "defect highlight"},
      {0, 0, {23, 39, 49}, "grid crossing"},
      {270, 170, {12, 18, 21}, "inner marker"},
      {235, 300, {77, 224, 202}, "scan line"},
      {236, 300, {77, 224, 202}, "scan line, second column"},
      {234, 300, {14, 59, 59}, "trail next to the line"},
      {228, 300, {14, 17, 17}, "trail end"},
      {1270, 710, {9, 16, 24}, "outer background"},
  };
  for (const auto& [x, y, expected, what] : cases) {
    EXPECT_EQ(at(frame, x, y), expected) << what << " at " << x << "," << y;
  }
  // Background formula away from every drawn element: (1270, 5) has d = 15 + 11 -> 18.
  EXPECT_EQ(at(frame, 1270, 5), (Pixel{9, 16, 24}));
  // Off the plate at (1100, 380): d = 460/40 + 20/32 = 11 -> R 8 + 946/256 = 11, G 14 + 5 = 19, B 31.
  EXPECT_EQ(at(frame, 1100, 380), (Pixel{11, 19, 31}));
  // Inclusive corners: the rim's corner pixel and the one just outside it.
  EXPECT_EQ(at(frame, 218, 118), (Pixel{45, 56, 62}));
  EXPECT_NE(at(frame, 217, 118), (Pixel{45, 56, 62}));
  // "<" against "<=": the bore centre mark (< 37) leaves (456, 361) (d2 = 37) to the bore.
  EXPECT_EQ(at(frame, 456, 361), (Pixel{12, 20, 25}));
  EXPECT_EQ(at(frame, 455, 361), (Pixel{85, 203, 190}));
  // "<=" of the bore rim: (550, 360) is at exactly 10000.
  EXPECT_EQ(at(frame, 550, 360), (Pixel{34, 43, 47}));
}

TEST(SyntheticFrames, OffsetsMoveOnlyTheScanLineAndItsTrail) {
  const RgbImage first = draw_synthetic_frame(0);
  // Frame numbers step by 8 and the columns by 104, which is 13 columns per frame: i = 7 gives 235
  // + 728 = 963.
  const std::array<std::uint32_t, 8> line_columns = {235, 339, 443, 547, 651, 755, 859, 963};
  for (std::uint32_t i = 0; i < 8; ++i) {
    const RgbImage frame = draw_synthetic_frame(8 * i);
    EXPECT_EQ(at(frame, line_columns[i], 200), (Pixel{77, 224, 202})) << i;
    EXPECT_EQ(at(frame, line_columns[i] + 1, 200), (Pixel{77, 224, 202})) << i;
    EXPECT_EQ(at(frame, line_columns[i] - 7, 200), (Pixel{14, 17, 17})) << i;
    EXPECT_EQ(at(frame, 820, 355), at(first, 820, 355));
    EXPECT_EQ(at(frame, 450, 360), at(first, 450, 360));
    for (std::uint32_t y = 0; y < frame.height; ++y) {
      for (std::uint32_t x = 0; x < frame.width; ++x) {
        // The box spans the sweep of the line over these frames: 228 is the first trail column
        // (235 - 7) and 964 the second column of the last line (963 + 1).
        const bool may_differ = x >= 228 && x <= 964 && y >= 126 && y <= 593;
        if (!may_differ && at(frame, x, y) != at(first, x, y)) {
          // FAIL returns from the test, so a wrong frame reports its first differing pixel and not
          // hundreds of thousands.
          FAIL() << "frame " << i << " differs at " << x << "," << y;
        }
      }
    }
  }
  // The offset wraps after 810 columns.
  EXPECT_EQ(draw_synthetic_frame(810), first);
}

TEST(SyntheticFrames, DefectAndHaloLieInsideTheDefaultRoi) {
  const RgbImage frame = draw_synthetic_frame(0);
  const std::array<Pixel, 3> defect_colours = {Pixel{104, 48, 34}, Pixel{235, 91, 58}, Pixel{255, 160, 111}};
  std::size_t defect_pixels = 0;
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      const Pixel p = at(frame, x, y);
      if (p != defect_colours[0] && p != defect_colours[1] && p != defect_colours[2]) continue;
      ++defect_pixels;
      EXPECT_TRUE(x >= 740 && x <= 919 && y >= 285 && y <= 424) << x << "," << y;
      // The coordinates are unsigned, so they are widened to a signed type first; otherwise x =
      // 819 would wrap instead of giving -1.
      const long dx = long{x} - 820, dy = long{y} - 355;
      EXPECT_LE(dx * dx + dy * dy, 35 * 35) << x << "," << y;
    }
  }
  // The halo reaches 35 pixels out on the axes: (855, 355) has d2 = 1225 < 1226.
  EXPECT_EQ(at(frame, 855, 355), defect_colours[0]);
  EXPECT_NE(at(frame, 856, 355), defect_colours[0]);
  // A full disc would hold about 3848 pixels; the lower bound leaves room for the stepped edge,
  // yet fails if part of the halo is painted over.
  EXPECT_GT(defect_pixels, 3700u);  // about pi x 35^2
}

TEST(SyntheticFrames, DefaultSourceHoldsEightFramesThatDecodeToTheFrameSize) {
  const auto source = SyntheticFrameSource::make_default();
  ASSERT_TRUE(source.has_value()) << source.error();
  for (std::size_t i = 0; i < synthetic_frame_count; ++i) {
    const auto decoded = jpeg::decode_rgb(source->frames[i]);
    ASSERT_TRUE(decoded.has_value()) << i;
    EXPECT_EQ(decoded->width, 1280u);
    EXPECT_EQ(decoded->height, 720u);
    // Entry i holds frame number 8 * i, and rendering that frame again must give the same bytes,
    // so the encoding has to be deterministic.
    EXPECT_EQ(source->frames[i], *render_jpeg(static_cast<std::uint32_t>(8 * i))) << i;
    // Lossy, but close to the drawing on a flat area (the bore floor).
    const Pixel bore = at(*decoded, 400, 400);
    // (400, 400) lies within the bore (d2 = 2500 + 1600 = 4100, under 10000) and at least 36
    // columns from the scan line and trail of these frames, so one expected colour serves all
    // eight.
    EXPECT_NEAR(bore[0], 12, 4);
    EXPECT_NEAR(bore[1], 20, 4);
    EXPECT_NEAR(bore[2], 25, 4);
  }
  EXPECT_NE(source->frames[0], source->frames[1]);
}

}  // namespace
}  // namespace orvanel::preview
