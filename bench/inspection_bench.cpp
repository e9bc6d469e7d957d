// Reference inspection: the template search, the difference mask alone and
// whole inspections, on a seeded texture and a shifted copy with defects.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <utility>
#include <variant>
#include <vector>

#include "inspection_frames.hpp"
#include "orvanel/domain/reference_inspection.hpp"

namespace {

using namespace orvanel;
using namespace orvanel::reference_inspection;

// Times reference inspection at three depths: the template search, the difference mask, and the
// complete evaluation with different stages switched on. All cases work on one cached pair of
// frames per size, in which the current frame is the reference texture moved by the shift below
// and then given three defects. The search and mask cases start from prepared grayscale planes,
// while the complete inspections take the RGB frames. The inspection cases share one runner that
// differs only in its three flags, so their rows can be compared directly.
constexpr std::int64_t kShiftX = 7;
constexpr std::int64_t kShiftY = -5;

// Keeps each picture as RGB and as grayscale, so that the cases working on gray planes do not pay
// for the conversion.
struct Frames {
  test::RgbFrame reference;
  test::RgbFrame current;
  std::vector<std::uint8_t> reference_gray;
  std::vector<std::uint8_t> current_gray;
};

const Frames& frames(std::uint32_t w, std::uint32_t h) {
  // Each size is built once and reused by all benchmarks. Returning a reference into the map is
  // sound because std::map does not move its elements when others are inserted.
  static std::map<std::pair<std::uint32_t, std::uint32_t>, Frames> cache;
  auto it = cache.find({w, h});
  if (it == cache.end()) {
    Frames f;
    f.reference = test::textured_frame(w, h, 2024);
    // The same seed as the reference, so both frames show one texture and differ only by the shift
    // until the defects are added.
    f.current = test::textured_frame(w, h, 2024, kShiftX, kShiftY);
    // The points (450, 350), (900, 500) and (130, 610) lie within the rectangles of roi-0, roi-4
    // and roi-3.
    test::add_defect(f.current, 450, 350, 12, 9, 40);
    test::add_defect(f.current, 900, 500, 6, 6, -35);
    test::add_defect(f.current, 130, 610, 20, 4, 45);
    // Converted after the defects are drawn; otherwise the gray planes would lack them and no
    // longer match the RGB frames.
    f.reference_gray = detail::to_grayscale(f.reference.rgb);
    f.current_gray = detail::to_grayscale(f.current.rgb);
    it = cache.emplace(std::pair{w, h}, std::move(f)).first;
  }
  return it->second;
}

std::vector<NamedRoi> eight_rois() {
  // Every rectangle ends at or before x = 1120 and y = 660, so the same list fits both frame
  // sizes, the smaller being 1280 x 720. Keep to that limit when adding one.
  const Roi rects[] = {{400, 300, 200, 200}, {100, 100, 150, 120}, {700, 120, 180, 160}, {120, 560, 140, 100},
                       {850, 450, 160, 140}, {300, 50, 90, 90},    {1000, 200, 120, 200}, {600, 550, 220, 110}};
  std::vector<NamedRoi> rois;
  for (std::size_t i = 0; i < 8; ++i) {
    // Only roi-0 gets the flag, and run_inspection names that same id as its alignment ROI, so the
    // two must change together.
    rois.push_back(NamedRoi{"roi-" + std::to_string(i), "ROI " + std::to_string(i), rects[i], i == 0});
  }
  return rois;
}

void BM_template_search(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  const Frames& f = frames(w, h);
  for (auto _ : state) {
    // The search is centred on the template's own origin, (400, 300), and its range of 40
    // comfortably includes the real shift of 7 and -5.
    auto r = find_best_template_match(f.reference_gray, f.current_gray, w, h, Roi{400, 300, 200, 200}, 400, 300, 40);
    benchmark::DoNotOptimize(r);
  }
}

void BM_template_search_whole_range_12x12(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  const Frames& f = frames(w, h);
  for (auto _ : state) {
    // From (400, 300) the farthest border of a 1280 x 720 frame is 880 pixels away, so a range of
    // 1000 goes past all four. In a 1920 pixel frame the right border is 1520 away, so there the
    // range ends first. The small template keeps each comparison cheap while the number of
    // positions grows.
    auto r = find_best_template_match(f.reference_gray, f.current_gray, w, h, Roi{400, 300, 12, 12}, 400, 300, 1000);
    benchmark::DoNotOptimize(r);
  }
}

void BM_difference_mask(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  const Frames& f = frames(w, h);
  const ReferenceComparisonSettings comparison{1.0, 30, false};
  for (auto _ : state) {
    // One ROI spans the whole frame, so the cost grows with the frame size and not with the size
    // of a chosen region.
    auto mask = detail::roi_difference_mask(f.reference_gray, f.current_gray, w, Roi{0, 0, w, h}, 0, 0, comparison);
    benchmark::DoNotOptimize(mask->differing);
    benchmark::DoNotOptimize(mask);
  }
}

void run_inspection(benchmark::State& state, bool align, bool refine, bool noise_reduction) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  const Frames& f = frames(w, h);
  const auto rois = eight_rois();
  const ReferenceComparisonSettings comparison{0.5, 30, noise_reduction};
  AlignmentSettings alignment;
  // The remaining alignment fields are filled even when alignment is off, so the cases differ in
  // nothing but the flags.
  alignment.enabled = align;
  alignment.alignment_roi_id = "roi-0";
  // Must stay above 7, the larger part of the shift, or alignment could not reach the true
  // position.
  alignment.maximum_search_range_pixels = 40;
  alignment.minimum_score = 0.5;
  alignment.local_refinement_enabled = refine;
  alignment.local_search_range_pixels = 50;
  alignment.minimum_local_match_score = 0.5;
  for (auto _ : state) {
    auto r = evaluate_reference_inspection(f.reference.rgb, f.current.rgb, w, h, rois, comparison, alignment);
    benchmark::DoNotOptimize(r);
  }
}

void BM_inspection_alignment_off(benchmark::State& state) { run_inspection(state, false, false, false); }
void BM_inspection_alignment_on(benchmark::State& state) { run_inspection(state, true, false, false); }
// Switches on refinement and noise reduction together, so the gap to the alignment-on row is the
// cost of both and cannot be divided between them.
void BM_inspection_local_refinement_noise_reduction(benchmark::State& state) {
  run_inspection(state, true, true, true);
}

}  // namespace

BENCHMARK(BM_template_search)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_difference_mask)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_inspection_alignment_off)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_inspection_alignment_on)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_inspection_local_refinement_noise_reduction)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);
// Reported in milliseconds, unlike the microsecond rows above, so convert before comparing it with
// the ordinary search.
BENCHMARK(BM_template_search_whole_range_12x12)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);
