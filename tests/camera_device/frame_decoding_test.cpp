/*
 * Checks the two steps that turn a camera buffer into a published frame. The first strips row
 * padding and refuses a buffer too short for its stated rows; the second converts the packed bytes
 * to RGB, checks their number against width and height, and supplies a preview JPEG. The tests are
 * tables of small frames with hand-worked results, and failures are checked as returned error
 * values. Motion JPEG has its own tests, built from pictures that the helpers encode, strip of
 * tables or cut short.
 */
#include "orvanel/camera_device/frame_decoding.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvanel/application/jpeg.hpp"
#include "orvanel/camera_device/frame_layout.hpp"

namespace orvanel::camera_device {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each byte holds its own offset modulo 256, so an expected result reads as the list of source
// offsets that were copied.
Bytes iota_bytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

TEST(PackedRows, DropsThePaddingAndRefusesWhatDoesNotFit) {
  // Three rows of 6 bytes at a stride of 8 need 2 x 8 + 6 = 22 bytes: the last row may end without
  // its padding.
  const Bytes source = iota_bytes(22);
  const auto packed = frame_layout::packed_rows(source, 6, 8, 3);
  ASSERT_TRUE(packed.has_value());
  EXPECT_EQ(*packed, (Bytes{0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21}));
  struct Case {
    std::size_t source, row, stride, rows;
  };
  // In order: one byte short, a row longer than its stride, no rows, empty rows, then two sizes
  // that overflow. With a stride of SIZE_MAX, 2 x stride + 6 wraps round to 4, which would seem to
  // fit in 22 bytes.
  for (const Case c : {Case{21, 6, 8, 3}, Case{22, 9, 8, 3}, Case{22, 6, 8, 0}, Case{22, 0, 8, 3},
                       Case{22, 6, SIZE_MAX, 3}, Case{22, SIZE_MAX / 2, SIZE_MAX / 2, 3}}) {
    EXPECT_FALSE(frame_layout::packed_rows(iota_bytes(c.source), c.row, c.stride, c.rows).has_value())
        << c.source << " " << c.row << " " << c.stride << " " << c.rows;
  }
  // A padded 1280 x 720 YUYV buffer, 2624 bytes a row.
  const Bytes yuyv(2624 * 719 + 2560);
  EXPECT_EQ(frame_layout::packed_rows(yuyv, 2560, 2624, 720)->size(), 1'843'200u);
  // Unpadded rows come out unchanged.
  const Bytes rgb = iota_bytes(4 * 3 * 2);
  EXPECT_EQ(frame_layout::packed_rows(rgb, 12, 12, 2), rgb);
}

TEST(BufferFrameBytes, PacksEveryUncompressedFormatAndCopiesMotionJpeg) {
  struct Case {
    FrameFormat format;
    std::uint32_t width, height, stride;
    Bytes buffer;
    std::optional<Bytes> expected;
  };
  // 0xEE marks padding, so it appears in no expected value.
  const Bytes padded2x2 = {1, 2, 0xEE, 0xEE, 3, 4, 0xEE, 0xEE};
  // A 2 x 2 YUYV frame has 4-byte rows, so at stride 6 it needs 6 + 4 = 10 bytes and 8 are
  // refused. NV12 needs 4 x 2 + 2 = 10 and is refused with 9. The 5 bytes of 640 x 480 motion JPEG
  // pass, since compressed data has no length that follows from its size.
  const std::vector<Case> cases = {
      {FrameFormat::Gray, 2, 2, 4, padded2x2, Bytes{1, 2, 3, 4}},
      {FrameFormat::Yuyv, 2, 2, 6, {1, 2, 3, 4, 0xEE, 0xEE, 5, 6, 7, 8, 0xEE, 0xEE}, Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
      {FrameFormat::RawRgb, 1, 2, 4, {1, 2, 3, 0xEE, 4, 5, 6}, Bytes{1, 2, 3, 4, 5, 6}},
      {FrameFormat::RawBgr, 1, 2, 4, {1, 2, 3, 0xEE, 4, 5, 6}, Bytes{1, 2, 3, 4, 5, 6}},
      // NV12: two Y rows, then one UV row starting at stride x height.
      {FrameFormat::Nv12, 2, 2, 4, {1, 2, 0xEE, 0xEE, 3, 4, 0xEE, 0xEE, 7, 8, 0xEE, 0xEE}, Bytes{1, 2, 3, 4, 7, 8}},
      {FrameFormat::Nv12, 2, 2, 4, {1, 2, 0xEE, 0xEE, 3, 4, 0xEE, 0xEE, 7}, std::nullopt},  // UV row cut short
      {FrameFormat::Yuyv, 2, 2, 6, {1, 2, 3, 4, 0xEE, 0xEE, 5, 6}, std::nullopt},        // short frame
      {FrameFormat::Gray, 2, 2, 0, {1, 2, 3, 4}, Bytes{1, 2, 3, 4}},                       // no stride reported
      {FrameFormat::Mjpeg, 640, 480, 0, {0xFF, 0xD8, 9, 0xFF, 0xD9}, Bytes{0xFF, 0xD8, 9, 0xFF, 0xD9}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame_bytes_from_buffer(c.format, c.buffer, c.width, c.height, c.stride), c.expected)
        << frame_format_name(c.format) << " " << c.width << "x" << c.height;
  }
}

RawFrame raw(FrameFormat format, std::uint32_t width, std::uint32_t height, Bytes bytes) {
  return RawFrame{std::move(bytes), width, height, format};
}

Bytes rgb_of(const camera::EncodedFrame& frame) { return *frame.rgb; }

TEST(CameraFrameDecoding, ConvertsEachSourceFormatToPackedRgb) {
  struct Case {
    const char* what;
    RawFrame frame;
    Bytes rgb;
  };
  // YUYV stores Y0 U Y1 V for two pixels. Luma 16 becomes 0 and 235 becomes 255 when both chroma
  // values are the neutral 128. In the NV12 case each UV pair colours a 2 x 2 block, so columns 0
  // and 1 stay grey and columns 2 and 3 turn red in both rows.
  const std::vector<Case> cases = {
      {"YUYV black and white", raw(FrameFormat::Yuyv, 2, 1, {16, 128, 235, 128}), {0, 0, 0, 255, 255, 255}},
      {"YUYV studio red", raw(FrameFormat::Yuyv, 2, 1, {81, 90, 81, 240}), {255, 0, 0, 255, 0, 0}},
      // NV12 4 x 2: Y row 0 (16, 235, 81, 81), row 1 the same; UV pairs (128, 128) and (90, 240).
      {"NV12",
       raw(FrameFormat::Nv12, 4, 2, {16, 235, 81, 81, 16, 235, 81, 81, 128, 128, 90, 240}),
       {0, 0, 0, 255, 255, 255, 255, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 255, 0, 0}},
      {"GRAY", raw(FrameFormat::Gray, 2, 1, {7, 200}), {7, 7, 7, 200, 200, 200}},
      {"RAWRGB", raw(FrameFormat::RawRgb, 1, 1, {1, 2, 3}), {1, 2, 3}},
      {"RAWBGR", raw(FrameFormat::RawBgr, 2, 1, {1, 2, 3, 4, 5, 6}), {3, 2, 1, 6, 5, 4}},
  };
  for (const Case& c : cases) {
    const auto decoded = decode_camera_frame(c.frame);
    ASSERT_TRUE(decoded.has_value()) << c.what << ": " << decoded.error().message;
    EXPECT_EQ(rgb_of(*decoded), c.rgb) << c.what;
    EXPECT_EQ(decoded->width, c.frame.width);
    // Uncompressed frames get their own preview JPEG of the same size.
    const auto preview = jpeg::decode_rgb(*decoded->jpeg);
    ASSERT_TRUE(preview.has_value()) << c.what;
    // Only the size is compared: JPEG is lossy, so the preview's pixels may differ from the RGB.
    EXPECT_EQ(preview->width, c.frame.width);
    EXPECT_EQ(preview->height, c.frame.height);
  }
  // A trailing partial BGR group becomes zeros.
  EXPECT_EQ(*convert_to_rgb(FrameFormat::RawBgr, Bytes{1, 2, 3, 4, 5}, 0, 0), (Bytes{3, 2, 1, 0, 0}));
}

TEST(CameraFrameDecoding, RefusesFramesThatDoNotConvertOrDoNotFit) {
  struct Case {
    const char* what;
    RawFrame frame;
    std::string message;
  };
  // The first four fail in the conversion, the last two in the size check after it. Nine bytes are
  // right for 3 x 2 NV12, so the odd width alone is refused; 4 x 2 needs 12 bytes, not 13. Zero
  // width is refused although 0 bytes equal 0 x 2 x 3.
  const std::vector<Case> cases = {
      {"YUYV of 10 bytes", raw(FrameFormat::Yuyv, 5, 1, Bytes(10, 16)),
       "Unable to decode YUYV camera frame: Could not process frame YUYV to RGB888: Assertion failure, the YUV "
       "stream isn't 4:2:2! (wrong number of bytes)"},
      {"NV12 of odd width", raw(FrameFormat::Nv12, 3, 2, Bytes(9, 16)),
       "Unable to decode NV12 camera frame: Could not process frame NV12 to RGB: bad resolution"},
      {"NV12 of the wrong length", raw(FrameFormat::Nv12, 4, 2, Bytes(13, 16)),
       "Unable to decode NV12 camera frame: Could not process frame NV12 to RGB: bad input buffer size"},
      {"GRAY too short", raw(FrameFormat::Gray, 2, 2, Bytes(3, 1)),
       "Unable to decode GRAY camera frame: Could not process frame GRAY to RGB888: Failed to create buffer"},
      {"RAWRGB too long", raw(FrameFormat::RawRgb, 1, 1, Bytes(6, 1)),
       "Decoded camera frame has 6 RGB bytes for 1×1 pixels; expected tightly packed RGB."},
      {"zero width", raw(FrameFormat::Gray, 0, 2, Bytes{}),
       "Decoded camera frame has 0 RGB bytes for 0×2 pixels; expected tightly packed RGB."},
  };
  for (const Case& c : cases) {
    const auto decoded = decode_camera_frame(c.frame);
    ASSERT_FALSE(decoded.has_value()) << c.what;
    EXPECT_EQ(decoded.error(), (camera::CameraFailure{"camera_decode_failed", c.message})) << c.what;
  }
}

// A small JPEG of a horizontal ramp.
Bytes ramp_jpeg(std::uint32_t width, std::uint32_t height) {
  RgbImage image{width, height, Bytes(std::size_t{width} * height * 3)};
  // i / 3 is the pixel and % width its column, so all three channels share a grey level that rises
  // by 8 per column. At width 64 it wraps to 0 again at column 32.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>((i / 3 % width) * 8);
  return jpeg::encode(image, 90).value();
}

// The same JPEG without its Huffman table segments (FF C4), as UVC cameras
// send motion JPEG.
Bytes without_huffman_tables(const Bytes& jpeg) {
  // The two-byte start marker has no length field, so it is copied before the walk over the
  // segments. The input must be a well-formed JPEG.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  std::size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
    // The big-endian length counts its own two bytes but not the marker: 00 1F means 31, and the
    // next marker is 33 bytes on.
    const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
    if (jpeg[i + 1] != 0xC4) out.insert(out.end(), jpeg.begin() + i, jpeg.begin() + i + 2 + length);
    i += 2 + length;
  }
  out.insert(out.end(), jpeg.begin() + i, jpeg.end());
  return out;
}

TEST(CameraFrameDecoding, MotionJpegKeepsTheCameraBytesAsItsPreview) {
  const Bytes jpeg = ramp_jpeg(16, 8);
  const auto decoded = decode_camera_frame(raw(FrameFormat::Mjpeg, 16, 8, jpeg));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(*decoded->jpeg, jpeg);
  EXPECT_EQ(decoded->rgb->size(), 16u * 8 * 3);

  const Bytes bare = without_huffman_tables(jpeg);
  // Shows that tables were really removed; otherwise the decode below would test nothing new.
  ASSERT_LT(bare.size(), jpeg.size());
  const auto standard_tables = decode_camera_frame(raw(FrameFormat::Mjpeg, 16, 8, bare));
  ASSERT_TRUE(standard_tables.has_value()) << standard_tables.error().message;
  EXPECT_EQ(rgb_of(*standard_tables), rgb_of(*decoded));  // the encoder used the standard tables too
}

TEST(CameraFrameDecoding, MotionJpegOfAnotherSizeOrBrokenIsOneErrorValue) {
  const Bytes jpeg = ramp_jpeg(16, 8);
  const auto taller = decode_camera_frame(raw(FrameFormat::Mjpeg, 16, 16, jpeg));
  EXPECT_EQ(taller.error().message,
            "Unable to decode MJPEG camera frame: Could not process frame MJPEG to RGB888: Failed to create buffer");
  // The picture decodes in full to 16 x 8 x 3 = 384 bytes, but 8 x 8 needs 192, so the later size
  // check refuses it. The taller frame above already fails in the conversion.
  const auto smaller = decode_camera_frame(raw(FrameFormat::Mjpeg, 8, 8, jpeg));
  EXPECT_EQ(smaller.error().message,
            "Decoded camera frame has 384 RGB bytes for 8×8 pixels; expected tightly packed RGB.");

  testing::internal::CaptureStderr();
  Bytes corrupt = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x01, 0x22, 0x00};
  const auto broken = decode_camera_frame(raw(FrameFormat::Mjpeg, 16, 8, corrupt));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().code, "camera_decode_failed");
  EXPECT_TRUE(broken.error().message.starts_with(
      "Unable to decode MJPEG camera frame: Could not process frame MJPEG to RGB888: "))
      << broken.error().message;

  // A frame cut short is only a warning to the decoder: the missing rows are
  // filled in and the frame is published.
  const Bytes large = ramp_jpeg(64, 64);
  // Finds the start of scan so that the cut falls in the compressed data and leaves the headers
  // whole. With the scan at 600 of 1000 bytes, the cut is at 800.
  std::size_t scan = 2;
  while (scan + 1 < large.size() && !(large[scan] == 0xFF && large[scan + 1] == 0xDA)) ++scan;
  const Bytes truncated(large.begin(), large.begin() + static_cast<std::ptrdiff_t>(scan + (large.size() - scan) / 2));
  const auto partial = decode_camera_frame(raw(FrameFormat::Mjpeg, 64, 64, truncated));
  ASSERT_TRUE(partial.has_value()) << partial.error().message;
  EXPECT_EQ(partial->rgb->size(), 64u * 64 * 3);
  // Covers both the broken and the shortened frame: neither may make the decoder write to stderr.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace orvanel::camera_device
