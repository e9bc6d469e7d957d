/*
 * Checks JPEG encoding, decoding to RGB and reading the size from the header, on images built in
 * the tests. Flat colours survive compression almost unchanged, so decoded pixels can be compared
 * within a small tolerance. Grayscale and CMYK inputs are written with libjpeg directly, since the
 * encoder under test takes RGB images. The later tests feed in truncated, foreign, oversized or
 * inconsistent data and expect an error value, where libjpeg's default handler would end the
 * process.
 */
#include "orvanel/application/jpeg.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace orvanel {
namespace {

// The pixel count is computed in size_t so that the product cannot overflow 32 bits. A width or
// height of 0 gives an image without pixels, which the error test uses.
RgbImage filled(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbImage image{width, height, {}};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) image.pixels.insert(image.pixels.end(), {r, g, b});
  return image;
}

// Every channel of every pixel within `tolerance` of the colour.
void expect_colour(const RgbImage& image, std::uint8_t r, std::uint8_t g, std::uint8_t b, int tolerance) {
  // Writing i + 2 on the left avoids subtracting from an unsigned size. An empty image passes
  // without a comparison, so callers assert the pixel count first.
  for (std::size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
    // A failed ASSERT leaves this helper at the first bad pixel, which keeps a wrong image from
    // printing thousands of messages.
    ASSERT_NEAR(image.pixels[i], r, tolerance) << "pixel " << i / 3;
    ASSERT_NEAR(image.pixels[i + 1], g, tolerance) << "pixel " << i / 3;
    ASSERT_NEAR(image.pixels[i + 2], b, tolerance) << "pixel " << i / 3;
  }
}

// A JPEG with 1 (grayscale) or 4 (CMYK, with libjpeg's Adobe marker)
// components of constant value, written straight through libjpeg.
std::vector<std::uint8_t> constant_jpeg(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> value) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error manager must be in place before jpeg_create_compress, which may already report
  // through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer, libjpeg allocates the output itself and updates pointer and size; the
  // caller then has to free it.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = static_cast<int>(value.size());
  // The colour space is set before jpeg_set_defaults, which derives the JPEG's own layout from it.
  // The quality follows, because the defaults would overwrite it.
  info.in_color_space = value.size() == 1 ? JCS_GRAYSCALE : JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row;
  for (std::uint32_t x = 0; x < width; ++x) row.insert(row.end(), value.begin(), value.end());
  while (info.next_scanline < height) {
    JSAMPLE* pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  // Finishing flushes the last bytes and settles buffer and size, so the copy has to come after
  // it. Destroying the compressor does not release the buffer.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

TEST(Jpeg, EncodesJfifAndDecodesBackToSizeAndColour) {
  // Neither side is a multiple of 8, so the outermost blocks are partly padding that the decoder
  // must cut off again.
  const RgbImage image = filled(37, 21, 200, 40, 90);
  const auto bytes = jpeg::encode(image, 88);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  ASSERT_GT(bytes->size(), 20u);
  EXPECT_EQ((*bytes)[0], 0xff);
  EXPECT_EQ((*bytes)[1], 0xd8);
  // The identifier follows the start marker, the APP0 marker and its length, two bytes each, hence
  // offset 6. The length of 5 keeps the closing NUL in the comparison.
  EXPECT_EQ(std::string(bytes->begin() + 6, bytes->begin() + 11), std::string("JFIF\0", 5));

  const auto decoded = jpeg::decode_rgb(*bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->width, 37u);
  EXPECT_EQ(decoded->height, 21u);
  ASSERT_EQ(decoded->pixels.size(), 37u * 21u * 3u);
  expect_colour(*decoded, 200, 40, 90, 3);
  EXPECT_EQ(jpeg::read_size(*bytes).value(), (Size{37, 21}));
}

TEST(Jpeg, QualityChangesTheEncoding) {
  RgbImage noise{64, 64, {}};
  // A fixed start value and unsigned wrap-around give the same noise on each run. The top byte is
  // used because the low bits of such a generator repeat quickly.
  std::uint32_t state = 12345;
  for (int i = 0; i < 64 * 64 * 3; ++i) {
    state = state * 1103515245u + 12345u;
    noise.pixels.push_back(static_cast<std::uint8_t>(state >> 24));
  }
  const auto low = jpeg::encode(noise, 10);
  const auto high = jpeg::encode(noise, 95);
  ASSERT_TRUE(low && high);
  // Noise has detail at all frequencies, so coarser quantisation has plenty to discard and the
  // sizes clearly differ.
  EXPECT_LT(low->size(), high->size());
}

TEST(Jpeg, ReturnsGrayscaleAndCmykAsRgb) {
  const auto gray = jpeg::decode_rgb(constant_jpeg(9, 7, {120}));
  ASSERT_TRUE(gray.has_value()) << gray.error().message;
  EXPECT_EQ(gray->width, 9u);
  ASSERT_EQ(gray->pixels.size(), 9u * 7u * 3u);
  expect_colour(*gray, 120, 120, 120, 1);

  // Adobe CMYK stores inverted ink: C = 255 and Y = 255 are no cyan and no
  // yellow, M = 0 is full magenta, K = 255 no black: magenta on screen.
  const auto cmyk = jpeg::decode_rgb(constant_jpeg(8, 8, {255, 0, 255, 255}));
  ASSERT_TRUE(cmyk.has_value()) << cmyk.error().message;
  ASSERT_EQ(cmyk->pixels.size(), 8u * 8u * 3u);
  expect_colour(*cmyk, 255, 0, 255, 3);
}

TEST(Jpeg, ReadsTheSizeFromTheHeaderAlone) {
  auto bytes = jpeg::encode(filled(1281, 721, 10, 20, 30), 88).value();
  bytes.resize(700);  // the headers and tables, hardly any scan data
  EXPECT_EQ(jpeg::read_size(bytes).value(), (Size{1281, 721}));
}

TEST(Jpeg, ReportsTheCodecTextWithoutEndingTheProcess) {
  const std::string text = "hello";
  const std::vector<std::uint8_t> not_jpeg(text.begin(), text.end());
  // The two bytes are the codes of 'h' and 'e'.
  EXPECT_EQ(jpeg::decode_rgb(not_jpeg).error().message, "Not a JPEG file: starts with 0x68 0x65");
  EXPECT_EQ(jpeg::read_size(not_jpeg).error().message, "Not a JPEG file: starts with 0x68 0x65");
  EXPECT_FALSE(jpeg::decode_rgb({}).error().message.empty());

  EXPECT_EQ(jpeg::encode(filled(70000, 1, 0, 0, 0), 88).error().message,
            "Maximum supported image dimension is 65500 pixels");
  EXPECT_FALSE(jpeg::encode(filled(0, 10, 0, 0, 0), 88).error().message.empty());
  RgbImage short_buffer = filled(4, 4, 0, 0, 0);
  // Leaves 47 bytes where 4 x 4 x 3 = 48 are needed. The encoder must notice before it reads a row
  // past the end.
  short_buffer.pixels.pop_back();
  EXPECT_FALSE(jpeg::encode(short_buffer, 88).has_value());
}

TEST(Jpeg, RefusesAHeaderTooLargeToAllocate) {
  auto bytes = jpeg::encode(filled(16, 16, 1, 2, 3), 88).value();
  // Frame header: FF C0, length (2), precision (1), height (2), width (2).
  std::size_t sof = 2;
  while (sof + 1 < bytes.size() && !(bytes[sof] == 0xff && bytes[sof + 1] == 0xc0)) ++sof;
  // Also fails when no frame header was found. The highest byte changed below is sof + 8.
  ASSERT_LT(sof + 9, bytes.size());
  // 65000 x 65000: within the format's limit, 12.7 GB of pixels.
  for (const std::size_t i : {sof + 5, sof + 7}) {
    // 0xfd x 256 + 0xe8 = 253 x 256 + 232 = 65000, high byte first as JPEG stores it.
    bytes[i] = 0xfd;
    bytes[i + 1] = 0xe8;
  }
  // Reading the size still works, since it reports what the header claims; it is the decode that
  // must refuse.
  EXPECT_EQ(jpeg::read_size(bytes).value(), (Size{65000, 65000}));
  const auto decoded = jpeg::decode_rgb(bytes);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_NE(decoded.error().message.find("too large"), std::string::npos) << decoded.error().message;
}

}  // namespace
}  // namespace orvanel
