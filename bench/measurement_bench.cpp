// Speed of the measurement kernels and tools on kit frames: a texture with
// bars and a block drawn over it, at the two usual camera frame sizes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orvanel/domain/auto_measurement/edge.hpp"
#include "orvanel/domain/auto_measurement/image.hpp"
#include "orvanel/domain/auto_measurement/rectangle.hpp"
#include "shape_frames.hpp"
#include "synthetic_frames.hpp"

namespace {

using namespace orvanel;
namespace image = orvanel::auto_measurement::image;

test::RgbFrame scene(std::uint32_t width, std::uint32_t height) {
  test::RgbFrame frame = test::texture_frame(width, height, 20261219u, 90, 150);
  test::fill_block(frame, width / 10, 0, width / 10 + width / 16, height, 20);          // dark vertical bar
  test::fill_block(frame, 0, height / 8, width, height / 8 + height / 20, 235);         // light horizontal bar
  test::fill_block(frame, width * 4 / 10, height * 3 / 10, width * 7 / 10, height * 7 / 10, 230);  // block
  return frame;
}

std::uint32_t arg_width(const benchmark::State& state) { return static_cast<std::uint32_t>(state.range(0)); }
std::uint32_t arg_height(const benchmark::State& state) { return static_cast<std::uint32_t>(state.range(1)); }

void BM_gray(benchmark::State& state) {
  const auto frame = scene(arg_width(state), arg_height(state));
  for (auto _ : state) {
    auto gray = image::rgb_to_gray(frame.rgb);
    benchmark::DoNotOptimize(gray.data());
  }
}

void BM_blur5(benchmark::State& state) {
  const auto gray = test::gray_bytes(scene(arg_width(state), arg_height(state)));
  for (auto _ : state) {
    auto blurred = image::gaussian_blur_5_x_5_sigma_1_2(gray, arg_width(state), arg_height(state));
    benchmark::DoNotOptimize(blurred.data());
  }
}

void BM_sobel_xy(benchmark::State& state) {
  const auto gray = test::gray_bytes(scene(arg_width(state), arg_height(state)));
  std::vector<std::int16_t> gx(gray.size());
  std::vector<std::int16_t> gy(gray.size());
  for (auto _ : state) {
    image::sobel_xy_image(gray, arg_width(state), arg_height(state), gx, gy);
    benchmark::DoNotOptimize(gx.data());
    benchmark::DoNotOptimize(gy.data());
    benchmark::ClobberMemory();
  }
}

void BM_edge_pair(benchmark::State& state) {
  const std::uint32_t w = arg_width(state);
  const std::uint32_t h = arg_height(state);
  const auto gray = test::gray_bytes(scene(w, h));
  AutoMeasurementTool tool;
  tool.id = "edge-pair";
  tool.tool_type = AutoMeasurementToolType::Width;
  // Above the texture's strongest gradient (4 x 60), below the bar's edges.
  tool.edge_settings.threshold = 250;
  tool.edge_settings.minimum_edge_points_per_band = 200;
  tool.edge_settings.maximum_edge_points = 2000;
  // Across the dark vertical bar with a margin of half its width on each
  // side, so that each band holds one of its edges, over nine tenths of the
  // rows.
  const Roi roi{w / 10 - w / 32, h / 20, w / 16 + w / 16, h * 9 / 10};
  const auto check = auto_measurement::edge::measure_edge_pair(gray, w, h, std::nullopt, tool, roi);
  if (check.status != AutoMeasurementResultStatus::Measured) {
    state.SkipWithError(("edge pair not measured: " + check.message).c_str());
    return;
  }
  for (auto _ : state) {
    auto result = auto_measurement::edge::measure_edge_pair(gray, w, h, std::nullopt, tool, roi);
    benchmark::DoNotOptimize(result.status);
  }
}

void BM_rectangle(benchmark::State& state) {
  const std::uint32_t w = arg_width(state);
  const std::uint32_t h = arg_height(state);
  const auto gray = test::gray_bytes(scene(w, h));
  AutoMeasurementTool tool;
  tool.id = "rectangle";
  tool.tool_type = AutoMeasurementToolType::RectangleWidthHeight;
  // Around the block with a margin of a twentieth of the frame on each side.
  const Roi roi{w * 7 / 20, h * 5 / 20, w * 8 / 20, h * 10 / 20};
  for (auto _ : state) {
    auto result = auto_measurement::rectangle::measure_rectangle(gray, w, h, std::nullopt, tool, roi);
    benchmark::DoNotOptimize(result.status);
  }
}

}  // namespace

#define ORV_FRAME_SIZES ->Args({1280, 720})->Args({1920, 1080})
BENCHMARK(BM_gray) ORV_FRAME_SIZES;
BENCHMARK(BM_blur5) ORV_FRAME_SIZES;
BENCHMARK(BM_sobel_xy) ORV_FRAME_SIZES;
BENCHMARK(BM_edge_pair) ORV_FRAME_SIZES;
BENCHMARK(BM_rectangle) ORV_FRAME_SIZES;
