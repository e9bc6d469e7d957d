/*
 * Converts a raw camera frame to packed RGB and pairs it with a JPEG for preview.
 * `decode_camera_frame` drives the work: it has `convert_to_rgb` expand the bytes by source
 * format, checks the result against width × height × 3, and only then builds the image and finds
 * or encodes the JPEG. The conversion leaves most size checks to that later step, so its output
 * must not be used as an image before it. Failures of either step become camera failures with a
 * code and a message.
 */
#include "orvanel/camera_device/frame_decoding.hpp"

#include <algorithm>

#include "orvanel/application/jpeg.hpp"
#include "orvanel/domain/format.hpp"

namespace orvanel::camera_device {
namespace {

// The clamp has to precede the cast, which would otherwise wrap 256 round to 0.
std::uint8_t clamp_byte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// BT.601, studio range, integer form; >> is an arithmetic shift.
void yuv_to_rgb(std::int32_t y, std::int32_t u, std::int32_t v, std::uint8_t* out) {
  // Luma 16 is black and 235 is white: with neutral chroma of 128, 235 gives (298 × 219 + 128) >>
  // 8 = 255. The added 128 is half of 256 and rounds to nearest. Luma below 16 goes negative and
  // is clamped to 0.
  const std::int32_t c = y - 16;
  const std::int32_t d = u - 128;
  const std::int32_t e = v - 128;
  out[0] = clamp_byte((298 * c + 409 * e + 128) >> 8);
  out[1] = clamp_byte((298 * c - 100 * d - 208 * e + 128) >> 8);
  out[2] = clamp_byte((298 * c + 516 * d + 128) >> 8);
}

std::unexpected<ConversionFailure> conversion_failed(const char* target, std::string text) {
  return std::unexpected(ConversionFailure{target, std::move(text)});
}

camera::CameraFailure decode_failed(FrameFormat format, const ConversionFailure& failure) {
  const std::string_view name = frame_format_name(format);
  return {"camera_decode_failed",
          fmt::format("Unable to decode {} camera frame: Could not process frame {} to {}: {}", name, name,
                      failure.target, failure.text)};
}

// Names the same target as `convert_to_rgb` does for the format, so that a short buffer found
// later is reported in the same terms.
const char* target_of(FrameFormat format) { return format == FrameFormat::Nv12 ? "RGB" : "RGB888"; }

}  // namespace

std::expected<std::vector<std::uint8_t>, ConversionFailure> convert_to_rgb(FrameFormat format,
                                                                           std::span<const std::uint8_t> bytes,
                                                                           std::uint32_t width, std::uint32_t height) {
  switch (format) {
    case FrameFormat::Mjpeg: {
      auto decoded = jpeg::decode_rgb(bytes);
      if (!decoded) return conversion_failed("RGB888", decoded.error().message);
      return std::move(decoded->pixels);
    }
    case FrameFormat::Yuyv: {
      // Four bytes hold two pixels as Y0 U Y1 V and become six RGB bytes. Whole groups are
      // required because the loop reads up to `i + 3` without a further check.
      if (bytes.size() % 4 != 0) {
        return conversion_failed("RGB888", "Assertion failure, the YUV stream isn't 4:2:2! (wrong number of bytes)");
      }
      std::vector<std::uint8_t> rgb(bytes.size() / 4 * 6);
      for (std::size_t i = 0, o = 0; i < bytes.size(); i += 4, o += 6) {
        yuv_to_rgb(bytes[i], bytes[i + 1], bytes[i + 3], rgb.data() + o);
        yuv_to_rgb(bytes[i + 2], bytes[i + 1], bytes[i + 3], rgb.data() + o + 3);
      }
      return rgb;
    }
    case FrameFormat::Nv12: {
      // Each chroma pair serves a block of 2 × 2 pixels, so both sides must be even. Together with
      // the exact size test below, this keeps the plane offsets within the buffer.
      if (width % 2 != 0 || height % 2 != 0) return conversion_failed("RGB", "bad resolution");
      const std::size_t pixels = std::size_t{width} * height;
      if (bytes.size() != pixels * 3 / 2) return conversion_failed("RGB", "bad input buffer size");
      std::vector<std::uint8_t> rgb(pixels * 3);
      for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* luma = bytes.data() + y * width;
        // The UV plane follows the luma plane, with one row for two image rows. In a 4 × 2 frame
        // it starts at byte 8, and pixel 3 reads bytes 10 and 11, the last of 12.
        const std::uint8_t* chroma = bytes.data() + pixels + (y / 2) * width;
        std::uint8_t* out = rgb.data() + y * width * 3;
        for (std::size_t x = 0; x < width; ++x) {
          yuv_to_rgb(luma[x], chroma[2 * (x / 2)], chroma[2 * (x / 2) + 1], out + x * 3);
        }
      }
      return rgb;
    }
    case FrameFormat::Gray: {
      std::vector<std::uint8_t> rgb(bytes.size() * 3);
      for (std::size_t i = 0; i < bytes.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = bytes[i];
      return rgb;
    }
    case FrameFormat::RawRgb:
      return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    case FrameFormat::RawBgr: {
      // The output keeps the input's length even when it is no multiple of three: of 7 bytes, two
      // pixels are swapped and the last byte stays 0. The caller's size check then sees the true
      // length.
      std::vector<std::uint8_t> rgb(bytes.size(), 0);
      for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
        rgb[i] = bytes[i + 2];
        rgb[i + 1] = bytes[i + 1];
        rgb[i + 2] = bytes[i];
      }
      return rgb;
    }
  }
  return conversion_failed("RGB888", "unknown source format");
}

camera::CameraResult<camera::EncodedFrame> decode_camera_frame(RawFrame frame) {
  auto rgb = convert_to_rgb(frame.format, frame.bytes, frame.width, frame.height);
  if (!rgb) return std::unexpected(decode_failed(frame.format, rgb.error()));
  std::size_t expected = 0;
  // False for an empty side or when the byte count overflows; `expected` is meaningful only when
  // this is true.
  const bool sized = frame.width > 0 && frame.height > 0 &&
                     !__builtin_mul_overflow(std::size_t{frame.width}, std::size_t{frame.height}, &expected) &&
                     !__builtin_mul_overflow(expected, std::size_t{3}, &expected);
  if (sized && rgb->size() < expected) {
    return std::unexpected(decode_failed(frame.format, ConversionFailure{target_of(frame.format), "Failed to create buffer"}));
  }
  // What remains is a surplus of bytes or a frame without a usable size.
  if (!sized || rgb->size() != expected) {
    return std::unexpected(camera::CameraFailure{
        "camera_decode_failed",
        fmt::format("Decoded camera frame has {} RGB bytes for {}×{} pixels; expected tightly packed RGB.", rgb->size(),
                    frame.width, frame.height)});
  }
  RgbImage image{frame.width, frame.height, std::move(*rgb)};
  camera::FrameBytes jpeg_bytes;
  if (frame.format == FrameFormat::Mjpeg) {
    // The camera's own JPEG is reused, which avoids a second lossy compression. Its bytes may be
    // moved only now, after the conversion has finished reading them.
    jpeg_bytes = camera::share_bytes(std::move(frame.bytes));
  } else {
    auto encoded = jpeg::encode(image, camera_preview_jpeg_quality);
    if (!encoded) {
      return std::unexpected(camera::CameraFailure{
          "camera_encode_failed", fmt::format("Unable to encode the preview JPEG: {}", encoded.error().message)});
    }
    jpeg_bytes = camera::share_bytes(std::move(*encoded));
  }
  return camera::EncodedFrame{std::move(jpeg_bytes), camera::share_bytes(std::move(image.pixels)), frame.width,
                              frame.height};
}

}  // namespace orvanel::camera_device
