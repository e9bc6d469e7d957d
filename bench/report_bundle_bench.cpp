// The workflow run report: reducing a 4000 × 3000 annotated image to the
// 1920-pixel preview.

#include <benchmark/benchmark.h>

#include "orvanel/app/report_files.hpp"

namespace {

using namespace orvanel;

RgbImage gradient(std::uint32_t width, std::uint32_t height) {
  RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>((i / 3) % 251);
  return image;
}

void BM_WorkflowPreviewImage4000x3000(benchmark::State& state) {
  const RgbImage source = gradient(4000, 3000);
  for (auto _ : state) {
    state.PauseTiming();
    RgbImage copy = source;
    state.ResumeTiming();
    RgbImage out = report_files::workflow_preview_image(std::move(copy));
    benchmark::DoNotOptimize(out.pixels.data());
  }
}
BENCHMARK(BM_WorkflowPreviewImage4000x3000)->Unit(benchmark::kMillisecond);

}  // namespace
