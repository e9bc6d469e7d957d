// Speed of the circle tool and of a whole automatic-measurement run on kit
// frames, at the two usual camera frame sizes.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "circle_frames.hpp"
#include "orvanel/domain/auto_measurement.hpp"
#include "orvanel/domain/auto_measurement/circle.hpp"
#include "orvanel/domain/auto_measurement/image.hpp"
#include "shape_frames.hpp"
#include "tool_builders.hpp"

namespace {

using namespace orvanel;

std::uint32_t frame_width(const benchmark::State& state) { return static_cast<std::uint32_t>(state.range(0)); }
std::uint32_t frame_height(const benchmark::State& state) { return static_cast<std::uint32_t>(state.range(1)); }

void run_circle(benchmark::State& state, const test::RgbFrame& frame, const Roi& roi) {
  const auto gray = test::gray_bytes(frame);
  const auto tool = test::tool_with_search_roi(AutoMeasurementToolType::CircleDiameter, roi);
  for (auto _ : state) {
    auto result = auto_measurement::circle::measure_circle(gray, frame.width, frame.height, std::nullopt, tool, roi);
    benchmark::DoNotOptimize(result.status);
  }
}

// A dark disc of radius h / 4 in the middle of a Search ROI of h x h.
void BM_circle(benchmark::State& state) {
  const std::uint32_t w = frame_width(state);
  const std::uint32_t h = frame_height(state);
  const auto frame = test::disc_frame(w, h, w / 2.0, h / 2.0, h / 4.0, 30, 220);
  run_circle(state, frame, Roi{(w - h) / 2, 0, h, h});
}

// The same Search ROI over texture with a small blob every 12 px: thousands
// of contours fill the point pool, the fragmented search's worst case.
void BM_circle_textured(benchmark::State& state) {
  const std::uint32_t w = frame_width(state);
  const std::uint32_t h = frame_height(state);
  run_circle(state, test::blobs_on_texture_frame(w, h, 20261219u, 12, 3.0), Roi{(w - h) / 2, 0, h, h});
}

// One tool of each runnable type on the RGB frame: gray conversion, every
// measurement, statistics and diagnostics.
void BM_run_six_tools(benchmark::State& state) {
  const auto scene = test::six_tool_scene(frame_width(state), frame_height(state));
  AutoMeasurementRunRequest request;
  request.run_id = "bench";
  request.tools = scene.tools;
  for (auto _ : state) {
    auto batch =
        auto_measurement::evaluate_auto_measurements(scene.frame.rgb, scene.frame.width, scene.frame.height, request);
    benchmark::DoNotOptimize(batch->measured_count);
  }
}

}  // namespace

BENCHMARK(BM_circle)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_circle_textured)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_run_six_tools)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
