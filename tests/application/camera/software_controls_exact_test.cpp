// The pixel pass against a plain per-pixel transcription of its formula, in
// double precision with std::round and std::clamp, over the edges of every
// control range, settings that put whole frames on rounding halves, and many
// random settings, on textured frames of awkward sizes in all four
// orientations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "orvanel/application/camera/software_controls.hpp"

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
  for (const Size size : {Size{1, 3}, Size{2, 2}, Size{11, 5}, Size{32, 2}, Size{67, 3}, Size{301, 2}}) {
    const Bytes in = textured(size.w, size.h, random);
    for (const bool mirror : {false, true}) {
      for (const bool flip : {false, true}) {
        SoftwareControls t = s;
        t.mirror = mirror;
        t.flip = flip;
        auto out = adjusted_rgb(t, in, size.w, size.h);
        ASSERT_TRUE(out.has_value());
        const Bytes want = transcription(t, in, size.w, size.h);
        ASSERT_EQ(*out, want) << "brightness " << t.brightness << " contrast " << t.contrast << " saturation "
                              << t.saturation << " mirror " << mirror << " flip " << flip << " size " << size.w
                              << " x " << size.h;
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

}  // namespace
}  // namespace orvanel::camera
