/*
 * Checks drawing by comparing sets of painted pixel coordinates, so position and thickness are
 * tested together. A drawing case starts from an all-zero image, draws in red, and compares the
 * collected pixels with a rectangle worked out by hand or with a slow reference line that clips
 * pixel by pixel. The last test covers JPEG encoding, annotation of a reference image and the CSV
 * byte order mark through error codes and exact bytes.
 */
#include "orvanel/app/report_files.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvanel {
namespace {

using report_files::Colour;

// Pixels are detected by their first channel alone, so a test colour needs a non-zero red value.
constexpr Colour kRed{255, 0, 0};

RgbImage black(std::uint32_t width, std::uint32_t height) {
  return RgbImage{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3u, 0)};
}

std::set<std::pair<int, int>> coloured(const RgbImage& image) {
  std::set<std::pair<int, int>> pixels;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // Rows are packed without padding: at width 12, pixel (2, 5) starts at byte (5 * 12 + 2) * 3
      // = 186.
      if (image.pixels[(std::size_t{y} * image.width + x) * 3u] != 0) pixels.insert({static_cast<int>(x), static_cast<int>(y)});
    }
  }
  return pixels;
}

// Both corners are inclusive: block(1, 4, 7, 6) holds 7 x 3 = 21 pixels.
std::set<std::pair<int, int>> block(int x0, int y0, int x1, int y1) {
  std::set<std::pair<int, int>> pixels;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) pixels.insert({x, y});
  }
  return pixels;
}

// The line algorithm as written, every point visited.
std::set<std::pair<int, int>> naive_line(int w, int h_img, long x0, long y0, long x1, long y1, int thickness) {
  std::set<std::pair<int, int>> pixels;
  // Thickness 3 stamps a 3 x 3 square at each point; other values, 2 included, stamp one pixel.
  const long h = thickness == 3 ? 1 : 0;
  const long dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
  const long sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  long err = dx - dy, x = x0, y = y0;
  for (;;) {
    for (long i = -h; i <= h; ++i) {
      for (long j = -h; j <= h; ++j) {
        if (x + j >= 0 && x + j < w && y + i >= 0 && y + i < h_img) pixels.insert({static_cast<int>(x + j), static_cast<int>(y + i)});
      }
    }
    // Tested after stamping, so the end point is painted and a zero-length line still marks its
    // single point.
    if (x == x1 && y == y1) break;
    // Both steps use this one value, taken before err changes. From (0, 0) to (15, 15) err is 0,
    // so x and y both advance and err returns to 0.
    const long e2 = 2 * err;
    if (e2 >= -dy) { err -= dy; x += sx; }
    if (e2 <= dx) { err += dx; y += sy; }
  }
  return pixels;
}

TEST(ReportFiles, DrawsTheWorkedLinesAndOutlines) {
  RgbImage image = black(12, 12);
  report_files::draw_line(image, 2, 5, 6, 5, kRed, 3);
  EXPECT_EQ(coloured(image), block(1, 4, 7, 6));
  image = black(12, 12);
  report_files::draw_line(image, 2, 5, 6, 5, kRed, 2);
  EXPECT_EQ(coloured(image), block(2, 5, 6, 5));
  image = black(20, 20);
  report_files::draw_rect_outline(image, Roi{10, 10, 1, 1}, kRed);
  EXPECT_EQ(coloured(image), block(9, 9, 11, 11));
  image = black(20, 20);
  report_files::draw_rect_outline(image, Roi{3, 3, 0, 5}, kRed);
  EXPECT_TRUE(coloured(image).empty());
  // A ROI reaching past the largest coordinate draws its left and top edges,
  // never a wrapped line left of the ROI.
  image = black(20, 20);
  // The right edge would be 5 + 4294967295 - 1, which wraps to 3 in 32 bits.
  report_files::draw_rect_outline(image, Roi{5, 6, 4'294'967'295u, 4'294'967'295u}, kRed);
  std::set<std::pair<int, int>> expected = block(4, 5, 19, 7);
  const auto left = block(4, 5, 6, 19);
  expected.insert(left.begin(), left.end());
  EXPECT_EQ(coloured(image), expected);
}

TEST(ReportFiles, ClippedLinesMatchTheNaiveAlgorithm) {
  // The last case starts at x = -1, where a thickness-3 stamp still reaches column 0, so clipping
  // must allow for the stamp's half width.
  const int cases[][4] = {{-5, -3, 30, 17}, {25, 2, -9, 11}, {3, -40, 8, 60}, {-100, -100, -2, -1},
                          {40, 40, 60, 70}, {0, 0, 15, 15},  {15, 0, 0, 15},  {-1, 5, 16, 5}};
  for (const auto& c : cases) {
    for (const int thickness : {2, 3}) {
      RgbImage image = black(16, 16);
      report_files::draw_line(image, c[0], c[1], c[2], c[3], kRed, thickness);
      EXPECT_EQ(coloured(image), naive_line(16, 16, c[0], c[1], c[2], c[3], thickness))
          << c[0] << "," << c[1] << " -> " << c[2] << "," << c[3] << " thickness " << thickness;
    }
  }
}

TEST(ReportFiles, EncodesAnnotatesAndWritesCsv) {
  EXPECT_EQ(report_files::encode_rgb_image(black(0, 10)).error().code, "report_image_encode_failed");
  // JPEG stores each dimension in 16 bits, so a width above 65535 cannot be encoded.
  EXPECT_EQ(report_files::encode_rgb_image(black(70000, 10)).error().code, "report_image_encode_failed");
  const auto jpeg = report_files::encode_rgb_image(black(32, 24));
  ASSERT_TRUE(jpeg.has_value());
  const auto annotated = report_files::annotated_reference_jpeg(*jpeg, {NamedRoi{"r", "R", Roi{4, 4, 10, 10}, false}});
  ASSERT_TRUE(annotated.has_value());
  const std::vector<std::uint8_t> junk{'n', 'o', 'p', 'e'};
  const auto refused = report_files::annotated_reference_jpeg(junk, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "reference_image_invalid");
  EXPECT_EQ(refused.error().message,
            "Unable to decode reference image for annotation: Not a JPEG file: starts with 0x6e 0x6f");
  EXPECT_EQ(report_files::csv_document(""), (std::vector<std::uint8_t>{0xef, 0xbb, 0xbf}));
  EXPECT_EQ(report_files::csv_document("a,b\n"), (std::vector<std::uint8_t>{0xef, 0xbb, 0xbf, 'a', ',', 'b', '\n'}));
}

}  // namespace
}  // namespace orvanel
