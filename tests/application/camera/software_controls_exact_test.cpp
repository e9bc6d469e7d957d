// The pixel pass against a plain per-pixel transcription of its formula, in
// double precision with std::round and std::clamp, over the edges of every
// control range, settings that put whole frames on rounding halves, and many
// random settings, on textured frames of awkward sizes in all four
// orientations; by the pass this processor picks and by the portable one.
// The published frame, made row group by row group inside the encoder, is
// checked against the transcription and its plain encode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "orvanel/application/camera/software_controls.hpp"
#include "orvanel/application/jpeg.hpp"

namespace orvanel::camera {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes transcription(const SoftwareControls& s, const Bytes& in, std::uint32_t w, std::uint32_t h) {
  Bytes out(in.size());
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t sy = s.flip ? h - 1 - y : y;
      const std::uint32_t sx = s.mirror ? w - 1 - x : x;
      const std::uint8_t* p = &in[(std::size_t{sy} * w + sx) * 3];
      const double luma = p[0] * 0.299 + p[1] * 0.587 + p[2] * 0.114;
      for (int c = 0; c < 3; ++c) {
        const double v = s.brightness + ((luma + (p[c] - luma) * s.saturation - 128.0) * s.contrast + 128.0);
        out[(std::size_t{y} * w + x) * 3 + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0, 255.0)));
      }
    }
  }
  return out;
}

// Random bytes over a smooth ramp, with the eight corners of the colour cube
// and every grey level in the first pixels.
Bytes textured(std::uint32_t w, std::uint32_t h, std::mt19937& random) {
  std::uniform_int_distribution<int> noise(-40, 40);
  Bytes b(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < b.size(); ++i) {
    const int ramp = static_cast<int>((i * 7) % 256);
    b[i] = static_cast<std::uint8_t>(std::clamp(ramp + noise(random), 0, 255));
  }
  std::size_t i = 0;
  for (int corner = 0; corner < 8 && i + 3 <= b.size(); ++corner, i += 3) {
    for (int c = 0; c < 3; ++c) b[i + static_cast<std::size_t>(c)] = (corner >> c) & 1 ? 255 : 0;
  }
  for (int g = 0; g < 256 && i + 3 <= b.size(); ++g, i += 3) {
    b[i] = b[i + 1] = b[i + 2] = static_cast<std::uint8_t>(g);
  }
  return b;
}

void expect_exact(const SoftwareControls& s, std::mt19937& random) {
  // Widths around the fast pass's blocks of 8 and 32 bytes, and one column.
  struct Size {
    std::uint32_t w, h;
  };
  // Widths around the groups of 8 pixels too.
  for (const Size size : {Size{1, 3}, Size{2, 2}, Size{7, 2}, Size{8, 2}, Size{9, 2}, Size{11, 5}, Size{32, 2},
                          Size{67, 3}, Size{301, 2}}) {
    const Bytes in = textured(size.w, size.h, random);
    for (const bool mirror : {false, true}) {
      for (const bool flip : {false, true}) {
        SoftwareControls t = s;
        t.mirror = mirror;
        t.flip = flip;
        const Bytes want = transcription(t, in, size.w, size.h);
        for (const bool portable : {false, true}) {
          detail::use_portable_pixel_pass(portable);
          auto out = adjusted_rgb(t, in, size.w, size.h);
          detail::use_portable_pixel_pass(false);
          ASSERT_TRUE(out.has_value());
          ASSERT_EQ(*out, want) << "brightness " << t.brightness << " contrast " << t.contrast << " saturation "
                                << t.saturation << " mirror " << mirror << " flip " << flip << " size " << size.w
                                << " x " << size.h << (portable ? " portable" : "");
        }
      }
    }
  }
}

TEST(SoftwareControlsExact, RangeEdgesAndHalves) {
  std::mt19937 random(7);
  for (const double b : {-100.0, -12.5, 0.0, 0.5, 12.0, 100.0}) {
    for (const double k : {0.25, 0.5, 1.0, 1.15, 2.5}) {
      for (const double s : {0.0, 0.05, 1.0, 2.0}) {
        expect_exact(SoftwareControls{b, k, s, false, false}, random);
      }
    }
  }
}

TEST(SoftwareControlsExact, RandomSettings) {
  std::mt19937 random(20240601u);
  std::uniform_real_distribution<double> brightness(-100, 100);
  std::uniform_real_distribution<double> contrast(0.25, 2.5);
  std::uniform_real_distribution<double> saturation(0, 2);
  std::uniform_int_distribution<int> step(0, 1);
  for (int i = 0; i < 300; ++i) {
    // Half of them on the controls' own steps (1, 0.05, 0.05), where values
    // meet halves more often.
    SoftwareControls s{brightness(random), contrast(random), saturation(random), false, false};
    if (step(random) == 1) {
      s.brightness = std::round(s.brightness);
      s.contrast = std::round(s.contrast * 20) / 20;
      s.saturation = std::round(s.saturation * 20) / 20;
    }
    expect_exact(s, random);
  }
}

// Settings beyond the control ranges (the pass takes any state) still give
// the formula's bytes.
TEST(SoftwareControlsExact, SettingsBeyondTheRanges) {
  std::mt19937 random(3);
  for (const SoftwareControls& s : {SoftwareControls{1e6, 1, 1, false, false}, SoftwareControls{0, 40, 0.5, false, false},
                                    SoftwareControls{-3, 0.9, -7, false, false}}) {
    expect_exact(s, random);
  }
}

// The published frame: the rows are adjusted group by group inside the
// encoder's row loop; its RGB bytes are the transcription's and its JPEG is
// the plain encode of them, for heights around the groups of 16 rows, widths
// around the groups of 8 pixels, orientation alone and with the pixel pass.
TEST(SoftwareControlsExact, PublishedFrameIsTheTranscriptionAndItsEncode) {
  std::mt19937 random(11);
  struct Size {
    std::uint32_t w, h;
  };
  const SoftwareControls settings[] = {{12, 1.15, 0.8, false, false}, {0, 1, 1, false, false},
                                       {-40, 2.5, 2, false, false}, {1e6, 1, 1, false, false}};
  for (const Size size : {Size{1, 1}, Size{8, 16}, Size{13, 17}, Size{40, 33}, Size{67, 48}}) {
    const Bytes in = textured(size.w, size.h, random);
    const EncodedFrame frame{share_bytes(Bytes{0xff, 0xd8}), share_bytes(in), size.w, size.h};
    for (SoftwareControls t : settings) {
      for (const bool mirror : {false, true}) {
        for (const bool flip : {false, true}) {
          t.mirror = mirror;
          t.flip = flip;
          if (t.at_identity()) continue;
          SCOPED_TRACE(testing::Message() << "brightness " << t.brightness << " contrast " << t.contrast
                                          << " saturation " << t.saturation << " mirror " << mirror << " flip "
                                          << flip << " size " << size.w << " x " << size.h);
          auto out = apply_software_controls(t, frame);
          ASSERT_TRUE(out.has_value());
          const Bytes want = transcription(t, in, size.w, size.h);
          ASSERT_EQ(*out->rgb, want);
          const auto encoded = jpeg::encode(RgbImage{size.w, size.h, want}, software_preview_jpeg_quality);
          ASSERT_TRUE(encoded.has_value());
          ASSERT_EQ(*out->jpeg, *encoded);
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvanel::camera
