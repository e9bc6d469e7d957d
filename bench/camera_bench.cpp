// The preview path of a software-adjusted camera frame: copy, orientation,
// pixel pass and q85 JPEG encode, beside our q85 encode alone. The frames
// look like camera frames: uniform random bytes smoothed by a 9 x 9 Gaussian
// (sigma 2), made once per size.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "orvanel/application/camera/software_controls.hpp"
#include "orvanel/application/jpeg.hpp"

namespace {

using orvanel::RgbImage;

// Generates one synthetic camera frame per benchmark call and times how the software controls and
// the JPEG encoder handle it. The generator fills the frame with random bytes and blurs them in
// two passes, which gives the neighbouring pixels the similarity that a JPEG encoder depends on.
// The preview cases wrap that frame as JPEG plus pixels and send it through the whole control
// path, while the two remaining cases time the pixel pass and the encode on the bare image. All
// cases take their frame size from the benchmark arguments and build the input before the timed
// loop.
RgbImage camera_like_frame(std::uint32_t width, std::uint32_t height) {
  // The fixed seed gives the same frame in every run with the same standard library, so results
  // can be compared between runs.
  std::mt19937 random(20240601u);
  std::uniform_int_distribution<int> byte(0, 255);
  // Widened before multiplying, so the sizes are computed in size_t. A 1920 pixel row holds 5,760
  // samples, and 1080 rows hold 6,220,800.
  const std::size_t row = std::size_t{width} * 3;
  std::vector<float> noise(row * height);
  for (float& v : noise) v = static_cast<float>(byte(random));

  std::array<float, 9> kernel{};
  float sum = 0;
  for (int i = 0; i < 9; ++i) {
    // The exponent is -(distance squared) / (2 * sigma squared) with sigma 2, so the divisor is 8.
    // The centre, i = 4, gets exp(0) = 1 and the ends, i = 0 and i = 8, get exp(-16 / 8), about
    // 0.135.
    kernel[static_cast<std::size_t>(i)] = std::exp(-static_cast<float>((i - 4) * (i - 4)) / (2.0f * 2.0f * 2.0f));
    sum += kernel[static_cast<std::size_t>(i)];
  }
  // With weights that sum to 1, the blur keeps the mean brightness and its results stay within 0
  // to 255, which the cast to a byte at the end relies on.
  for (float& k : kernel) k /= sum;
  // Positions beyond the border use the nearest edge pixel: in a row of 1280, -4 becomes 0 and
  // 1282 becomes 1279. The indices are signed because x + k and y + k can drop below zero.
  const auto clamp_index = [](long i, long n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); };
  // A Gaussian separates into a horizontal and a vertical pass, so each sample costs 9 + 9
  // multiplications instead of 81. The intermediate stays in float so that rounding happens only
  // once, at the end.
  std::vector<float> across(noise.size());
  for (long y = 0; y < static_cast<long>(height); ++y) {
    for (long x = 0; x < static_cast<long>(width); ++x) {
      for (long c = 0; c < 3; ++c) {
        float acc = 0;
        for (long k = -4; k <= 4; ++k) {
          // The neighbour is chosen by pixel and only then scaled by 3 and offset by c, so red,
          // green and blue never mix.
          acc += kernel[static_cast<std::size_t>(k + 4)] *
                 noise[static_cast<std::size_t>(y) * row + static_cast<std::size_t>(clamp_index(x + k, width)) * 3 +
                       static_cast<std::size_t>(c)];
        }
        across[static_cast<std::size_t>(y) * row + static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = acc;
      }
    }
  }
  RgbImage image{width, height, std::vector<std::uint8_t>(noise.size())};
  for (long y = 0; y < static_cast<long>(height); ++y) {
    // The vertical pass needs no channel loop: the same offset i in another row is the same
    // channel of the same column.
    for (std::size_t i = 0; i < row; ++i) {
      float acc = 0;
      for (long k = -4; k <= 4; ++k) {
        acc += kernel[static_cast<std::size_t>(k + 4)] *
               across[static_cast<std::size_t>(clamp_index(y + k, height)) * row + i];
      }
      image.pixels[static_cast<std::size_t>(y) * row + i] = static_cast<std::uint8_t>(std::lround(acc));
    }
  }
  return image;
}

// A camera frame of the benchmark's first two arguments, as the native path
// hands it on: its q85 JPEG and its pixels.
orvanel::camera::EncodedFrame camera_frame_of(const benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  RgbImage image = camera_like_frame(width, height);
  // Initialisers in braces are evaluated from left to right, so the encoder reads the pixels
  // before the next one moves them out of the image. In an ordinary function call that order would
  // not be guaranteed.
  return orvanel::camera::EncodedFrame{orvanel::camera::share_bytes(orvanel::jpeg::encode(image, 85).value()),
                                       orvanel::camera::share_bytes(std::move(image.pixels)), width, height};
}

void BM_preview_adjusted(benchmark::State& state) {
  const orvanel::camera::EncodedFrame frame = camera_frame_of(state);
  orvanel::camera::SoftwareControls controls;
  // None of these values is neutral, so the path cannot skip the pixel pass, and the mirror adds
  // the orientation step.
  controls.brightness = 12;
  controls.contrast = 1.15;
  controls.saturation = 0.8;
  controls.mirror = true;
  for (auto _ : state) {
    auto adjusted = orvanel::camera::apply_software_controls(controls, frame);
    if (!adjusted) state.SkipWithError(adjusted.error().message.c_str());
    benchmark::DoNotOptimize(adjusted);
  }
}

// The same path with the controls at identity (the frame as it came) and
// with the mirror alone (orientation, no pixel pass, and the encode).
void BM_preview_identity(benchmark::State& state) {
  const orvanel::camera::EncodedFrame frame = camera_frame_of(state);
  orvanel::camera::SoftwareControls controls;
  // The third argument picks the case: 0 leaves all controls at their defaults, 1 turns on only
  // the mirror.
  controls.mirror = state.range(2) != 0;
  for (auto _ : state) {
    auto published = orvanel::camera::apply_software_controls(controls, frame);
    if (!published) state.SkipWithError(published.error().message.c_str());
    benchmark::DoNotOptimize(published);
  }
}

// The orientation and pixel pass alone, without the encode.
void BM_pixel_pass(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const RgbImage image = camera_like_frame(width, height);
  // The same settings as in BM_preview_adjusted. Keep them in step, or the difference between the
  // two rows no longer shows the cost of the rest of the path.
  orvanel::camera::SoftwareControls controls;
  controls.brightness = 12;
  controls.contrast = 1.15;
  controls.saturation = 0.8;
  controls.mirror = true;
  for (auto _ : state) {
    auto adjusted = orvanel::camera::adjusted_rgb(controls, image.pixels, width, height);
    benchmark::DoNotOptimize(adjusted);
  }
}

void BM_encode_q85(benchmark::State& state) {
  const RgbImage image =
      camera_like_frame(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
  for (auto _ : state) {
    // The quality comes from the library's constant, so this row follows a change to it. The
    // benchmark's name and the literal 85 in camera_frame_of do not.
    auto encoded = orvanel::jpeg::encode(image, orvanel::camera::software_preview_jpeg_quality);
    benchmark::DoNotOptimize(encoded);
  }
}

}  // namespace

BENCHMARK(BM_preview_adjusted)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
// BM_preview_identity reads range(2), so each of its entries needs three arguments, while the
// other benchmarks read only width and height.
BENCHMARK(BM_preview_identity)
    ->Args({1280, 720, 0})
    ->Args({1920, 1080, 0})
    ->Args({1280, 720, 1})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pixel_pass)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_q85)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
