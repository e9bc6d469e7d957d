// The PDF text report: a two-page mixed Chinese and English report with a
// 1920 × 1080 evidence JPEG (the font already unpacked), and the one-time
// unpacking of the embedded font alone.

#include <benchmark/benchmark.h>

#include "orvanel/app/pdf_report.hpp"
#include "orvanel/application/jpeg.hpp"

namespace {

using namespace orvanel;

void BM_BuildTextPdfTwoPagesWithImage(benchmark::State& state) {
  RgbImage image{1920, 1080, std::vector<std::uint8_t>(std::size_t{1920} * 1080 * 3)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>((i / 3) % 251);
  const auto jpeg = jpeg::encode(image, 88).value();
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) {
    lines.push_back("ROI " + std::to_string(i) + " 检测区域 result: OK, score 0.9731, 位置 (" + std::to_string(i * 13) +
                    ", " + std::to_string(i * 7) + ")");
  }
  if (!pdf_report::embedded_font()) {
    state.SkipWithError("the report font does not unpack");
    return;
  }
  for (auto _ : state) {
    auto pdf =
        pdf_report::build_text_pdf("检测报告 Inspection Report", lines, pdf_report::EvidenceImage{jpeg, 1920, 1080});
    benchmark::DoNotOptimize(pdf);
  }
}
BENCHMARK(BM_BuildTextPdfTwoPagesWithImage)->Unit(benchmark::kMillisecond);

void BM_UnpackEmbeddedFont(benchmark::State& state) {
  for (auto _ : state) {
    auto font = pdf_report::gunzip(pdf_report::detail::compressed_embedded_font());
    benchmark::DoNotOptimize(font);
  }
}
BENCHMARK(BM_UnpackEmbeddedFont)->Unit(benchmark::kMillisecond);

}  // namespace
