// Reference inspection: gray conversion, per-ROI difference masks, global
// alignment with optional local refinement, and the summary.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "orvanel/domain/format.hpp"
#include "orvanel/domain/numeric.hpp"
#include "orvanel/domain/reference_inspection.hpp"
#include "orvanel/domain/roi.hpp"
#include "orvanel/domain/text.hpp"

namespace orvanel::reference_inspection {

namespace {

// 128-bit signed type, so sums and differences of 64-bit coordinates and 32-bit sizes cannot
// overflow before they are clamped or compared with the frame. __extension__ keeps pedantic builds
// quiet about the non-standard __int128.
__extension__ typedef __int128 Wide;

// The requested global range is clamped into these limits: 3 is searched as 10, and 5000 as 1000.
constexpr std::uint32_t kMinGlobalRange = 10;
constexpr std::uint32_t kMaxGlobalRange = 1000;
// Only an upper cap: a local range of 0 is not raised to a minimum but turns local refinement off.
constexpr std::uint32_t kMaxLocalRange = 50;
constexpr double kMinDistinctMargin = 0.1;

constexpr const char* kLocalRefinementFailed = "Local refinement failed; global alignment was used.";
constexpr const char* kOutOfBounds = "Aligned ROI is out of image bounds.";

// Saturates instead of wrapping, so 3000000000 becomes 2147483647 and keeps its sign.
std::int32_t clamp_i32(Wide v) {
  constexpr Wide lo = std::numeric_limits<std::int32_t>::min();
  constexpr Wide hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

// Fatal, unlike the byte-count mismatch in check_frame_bytes, which carries the same code but is
// recoverable. The code alone therefore does not tell the two apart.
AppError frame_fault(const char* message) { return AppError::fatal("inspection_frame_invalid", message); }

// The frame's RGB byte count, or the fatal error when it overflows or is 0.
Expected<std::uint64_t> rgb_byte_count(std::uint32_t width, std::uint32_t height) {
  std::uint64_t bytes = 0;
  // Two 32-bit sizes always fit in a 64-bit product, so it is the factor 3 that can overflow. A
  // zero width or height shows up as a zero count. For 640 x 480 the result is 921600.
  if (__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{height}, &bytes) ||
      __builtin_mul_overflow(bytes, std::uint64_t{3}, &bytes) || bytes == 0) {
    return fail(frame_fault("Frame dimensions exceed the supported memory range."));
  }
  return bytes;
}

// The length must match exactly: rows are tightly packed with no padding, which the later offset
// arithmetic (y * width + x) relies on.
Checked check_frame_bytes(std::uint64_t expected, std::size_t actual, const char* which) {
  if (actual == expected) return {};
  return fail(AppError::recoverable(
      "inspection_frame_invalid",
      fmt::format("Expected {} RGB bytes for the {} frame, received {}.", expected, which, std::uint64_t{actual})));
}

// Both ends are allowed. NaN is refused here because every later "percent > threshold" test
// against it would be false and pass the ROI.
Checked check_threshold(double percent) {
  if (std::isfinite(percent) && percent >= 0.0 && percent <= 100.0) return {};
  return fail(AppError::recoverable("inspection_threshold_invalid",
                                    "Difference threshold must be between 0% and 100%."));
}

// The label goes into the message because the global and local minimum scores share this check and
// its error code.
Checked check_score(double score, const char* label) {
  if (std::isfinite(score) && score >= 0.0 && score <= 1.0) return {};
  return fail(AppError::recoverable("alignment_score_invalid", fmt::format("{} must be between 0 and 1.", label)));
}

// Weights each pixel 4, its side neighbours 2 and its corners 1, which add up to 16. The caller
// must supply at least width * height bytes. Results go to a separate buffer, so every sum reads
// unblurred neighbours.
std::vector<std::uint8_t> gaussian_blur_3x3(std::span<const std::uint8_t> gray, std::uint32_t width,
                                            std::uint32_t height) {
  std::vector<std::uint8_t> out(gray.begin(), gray.begin() + std::size_t{width} * height);
  // A single pixel has no neighbours, and an empty image has nothing to blur, so the plain copy is
  // the answer.
  if (width <= 1 && height <= 1) return out;
  const auto w = static_cast<std::int64_t>(width);
  const auto h = static_cast<std::int64_t>(height);
  for (std::int64_t y = 0; y < h; ++y) {
    // Only the first and last rows need a substitute for the row beyond the edge; picking the
    // three row pointers here keeps that out of the pixel loop.
    const std::uint8_t* up = gray.data() + numeric::reflect_index(y - 1, h) * w;
    const std::uint8_t* mid = gray.data() + y * w;
    const std::uint8_t* down = gray.data() + numeric::reflect_index(y + 1, h) * w;
    std::uint8_t* dst = out.data() + y * w;
    auto at = [&](std::int64_t x, std::int64_t left, std::int64_t right) {
      const unsigned sum = unsigned{up[left]} + 2u * up[x] + up[right] + 2u * mid[left] + 4u * mid[x] +
                           2u * mid[right] + down[left] + 2u * down[x] + down[right];
      // Adding 8 before dividing by 16 rounds to nearest: a sum of 40 (2.5) gives 3. The largest
      // sum, 16 * 255, still gives 255, so the cast loses nothing.
      dst[x] = static_cast<std::uint8_t>((sum + 8) >> 4);
    };
    at(0, numeric::reflect_index(-1, w), numeric::reflect_index(1, w));
    // Interior columns have both neighbours, so they skip the reflection. With a width of 2 this
    // loop does not run and the two edge calls cover both columns; with a width of 1 the first
    // call does it all.
    for (std::int64_t x = 1; x + 1 < w; ++x) at(x, x - 1, x + 1);
    if (w > 1) at(w - 1, numeric::reflect_index(w - 2, w), numeric::reflect_index(w, w));
  }
  return out;
}

// Offset of the first byte of a rectangle row, with the guards of the
// rectangle reads.
Expected<std::size_t> row_start(std::size_t buffer_size, std::uint32_t image_width, std::uint32_t x,
                                std::uint64_t y, std::uint32_t w) {
  // For image width 100, x 10, y 2 and w 20, the row covers bytes 210 up to but not including 230.
  // Only the end of the buffer is checked, not the end of the image row, so callers must make sure
  // that x + w stays within image_width.
  std::uint64_t start = 0;
  if (__builtin_mul_overflow(y, std::uint64_t{image_width}, &start) ||
      __builtin_add_overflow(start, std::uint64_t{x}, &start)) {
    return fail(frame_fault("Invalid ROI pixel offset."));
  }
  std::uint64_t end = 0;
  if (__builtin_add_overflow(start, std::uint64_t{w}, &end)) return fail(frame_fault("Invalid ROI pixel range."));
  // The end is exclusive, so a row that finishes exactly at the last byte is accepted.
  if (end > buffer_size) return fail(frame_fault("ROI pixels are outside the image."));
  return static_cast<std::size_t>(start);
}

// Copies the rectangle into a packed buffer whose stride is w rather than image_width, so the blur
// can treat it as an image of its own.
Expected<std::vector<std::uint8_t>> extract_gray_rect(std::span<const std::uint8_t> gray, std::uint32_t image_width,
                                                      std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                                      std::uint32_t h) {
  std::vector<std::uint8_t> out(std::size_t{w} * h);
  for (std::uint32_t row = 0; row < h; ++row) {
    // y is widened before the row is added, so the sum cannot wrap at 32 bits and land on an
    // earlier row.
    auto start = row_start(gray.size(), image_width, x, std::uint64_t{y} + row, w);
    if (!start) return fail(std::move(start.error()));
    std::copy_n(gray.data() + *start, w, out.data() + std::size_t{row} * w);
  }
  return out;
}

// mask[i] = 255 when |a[i] - b[i]| > threshold; returns how many are set.
std::uint64_t mask_row(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* mask, std::size_t n,
                       std::uint8_t threshold) {
  // Shared by both loops: the vector loop takes whole blocks of 16 and the scalar loop carries on
  // from there. With n = 35, two blocks cover 32 bytes and 3 are left. Without SSE2 the scalar
  // loop does the whole row.
  std::size_t i = 0;
  std::uint64_t set = 0;
#if defined(__SSE2__)
  // |a - b| as the larger of the two saturating differences; above the
  // threshold exactly when it does not saturate to 0 after subtracting it.
  // The low bits of the mask bytes, summed, count them.
  const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i low_bit = _mm_set1_epi8(1);
  __m128i counts = zero;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // One of the two saturating differences is always 0, so OR yields the other: for 10 and 13
    // they are 0 and 3, giving 3.
    const __m128i d = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
    // The comparison marks the bytes that are not above the threshold, so it is inverted to get
    // 0xFF for those that are.
    const __m128i over = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(d, t), zero), ones);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mask + i), over);
    // The sum of absolute differences against zero adds each group of 8 low bits into a 64-bit
    // lane, so the count cannot overflow the way byte counters would.
    counts = _mm_add_epi64(counts, _mm_sad_epu8(_mm_and_si128(over, low_bit), zero));
  }
  // The count is split over two lanes; the upper one is moved down and added.
  set = static_cast<std::uint64_t>(_mm_cvtsi128_si64(counts)) +
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(counts, counts)));
#endif
  for (; i < n; ++i) {
    const auto d = static_cast<std::uint8_t>(std::max(a[i], b[i]) - std::min(a[i], b[i]));
    // Strictly greater, as in the vector loop: with a threshold of 1, a difference of 1 stays 0
    // and a difference of 2 is marked.
    mask[i] = static_cast<std::uint8_t>(d > threshold ? 0xFF : 0x00);
    set += d > threshold ? 1 : 0;
  }
  return set;
}

// Result of the global alignment step. The offsets are non-zero only on success, and the score is
// empty when alignment is disabled or the search gave no match to score.
struct AlignmentOutcome {
  std::string status;  // "success", "failed" or "disabled"
  std::optional<double> score;
  std::optional<std::string> message;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
};

// The score is kept when there is one, so the result can show how close a rejected match came.
AlignmentOutcome failed_alignment(std::optional<double> score, std::string message) {
  return AlignmentOutcome{"failed", score, std::move(message), 0, 0};
}

// Searches the current frame around the alignment ROI's own position, then applies the tests in a
// fixed order: search error, no match, low score, weak margin, search limit. The first one that
// fails decides the message.
AlignmentOutcome compute_alignment(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> current,
                                   std::uint32_t width, std::uint32_t height, const Roi& roi, double minimum_score,
                                   std::uint32_t range) {
  const TemplateSearchOutcome found =
      find_best_template_match(reference, current, width, height, roi, roi.x, roi.y, range);
  // A search error becomes a failed alignment here, not an error return, so the caller still gets
  // a full result with a record for each ROI.
  if (const auto* error = std::get_if<AppError>(&found)) return failed_alignment(std::nullopt, error->message);
  if (std::holds_alternative<NoTemplateMatch>(found)) {
    return failed_alignment(std::nullopt, "Alignment failed because the search region is smaller than the template.");
  }
  const auto& search = std::get<TemplateSearch>(found);
  const double score = search.best.score;
  // A score equal to the minimum is accepted.
  if (score < minimum_score) {
    return failed_alignment(
        score, fmt::format("Alignment failed. Match score {:.2} is below minimum {:.2}.", score, minimum_score));
  }
  if (search.second_best_margin && *search.second_best_margin < kMinDistinctMargin) {
    return failed_alignment(score,
                            "Alignment failed. The alignment ROI is not distinctive: it matches other positions in "
                            "the search range almost as well. Place it on a unique, high-contrast feature.");
  }
  if (search.at_search_limit) {
    return failed_alignment(score, fmt::format("Alignment failed. The best match is at the ±{} px search limit; the "
                                               "part may have moved further. Increase the search range or check the "
                                               "alignment ROI.",
                                               range));
  }
  // The offset is the matched position minus the taught one: an ROI at x = 100 found at x = 104
  // gives +4. The caller adds it to every ROI.
  return AlignmentOutcome{"success", score, std::nullopt, clamp_i32(Wide{search.best.x} - roi.x),
                          clamp_i32(Wide{search.best.y} - roi.y)};
}

// No pixels are compared when the global alignment fails, so every ROI is recorded as Failed at
// its original position and carries the same reason as the overall result.
ReferenceInspectionResult build_alignment_failure_result(std::uint32_t width, std::uint32_t height,
                                                         const std::vector<NamedRoi>& rois,
                                                         const ReferenceComparisonSettings& comparison,
                                                         const AlignmentOutcome& outcome) {
  const std::string reason = outcome.message.value_or("Alignment failed.");
  ReferenceInspectionResult result;
  result.frame_size = Size{width, height};
  result.decision = ReferenceInspectionDecision::Failed;
  result.roi_count = saturating_u32(rois.size());
  result.failed_count = result.roi_count;
  result.comparison = comparison;
  result.alignment_status = "failed";
  result.alignment_offset_x = outcome.offset_x;
  result.alignment_offset_y = outcome.offset_y;
  result.alignment_score = outcome.score;
  result.message = reason;
  result.roi_results.reserve(rois.size());
  for (const NamedRoi& named : rois) {
    ReferenceRoiInspectionResult record;
    record.roi_id = named.id;
    record.roi_name = named.name;
    record.roi = named.rect;
    record.aligned_x = clamp_i32(named.rect.x);
    record.aligned_y = clamp_i32(named.rect.y);
    // "skipped" means refinement was never reached; "disabled" is used when the settings turn it
    // off, and "failed" when it was tried and rejected.
    record.local_refinement_status = "skipped";
    record.threshold_percent = comparison.difference_threshold_percent;
    // One factor is widened first so that the product is computed in 64 bits.
    record.total_pixels = std::uint64_t{named.rect.width} * named.rect.height;
    record.failure_reason = reason;
    record.decision = ReferenceInspectionDecision::Failed;
    result.roi_results.push_back(std::move(record));
  }
  return result;
}

// The alignment ROI named by the settings, or the error that it is unset or
// absent. The id is matched as given, untrimmed.
Expected<const NamedRoi*> alignment_roi(const std::vector<NamedRoi>& rois, const AlignmentSettings& alignment) {
  if (!alignment.alignment_roi_id || text::is_blank(*alignment.alignment_roi_id)) {
    return fail(AppError::recoverable("alignment_roi_required",
                                      "Select an alignment ROI before enabling position alignment."));
  }
  // With duplicate ids the first ROI in the list wins.
  const auto it = std::find_if(rois.begin(), rois.end(),
                               [&](const NamedRoi& r) { return r.id == *alignment.alignment_roi_id; });
  if (it == rois.end()) {
    return fail(AppError::recoverable("alignment_roi_missing",
                                      "The selected alignment ROI is not present in the inspection ROI set."));
  }
  // Points into the caller's vector, so it is valid only while that vector is alive and
  // unmodified.
  return &*it;
}

// Moves (ax, ay) to the ROI's own best match near it when that match is
// good enough; records the refinement fields either way.
void refine_locally(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> current,
                    std::uint32_t width, std::uint32_t height, const Roi& roi, std::uint32_t range,
                    double minimum_score, std::int64_t& ax, std::int64_t& ay, ReferenceRoiInspectionResult& record) {
  // Failure is recorded first, so each early return below leaves the record right and ax, ay at
  // the global position. The ROI is still compared there, so a record judged Ok can carry this
  // reason.
  record.local_refinement_status = "failed";
  record.failure_reason = kLocalRefinementFailed;
  const TemplateSearchOutcome found = find_best_template_match(reference, current, width, height, roi, ax, ay, range);
  const auto* search = std::get_if<TemplateSearch>(&found);
  // Covers both a search error and a search without any match; unlike the global step, neither
  // stops the inspection.
  if (search == nullptr) return;
  // Stored before the acceptance test, so a rejected match still reports its score.
  record.local_match_score = search->best.score;
  if (search->best.score < minimum_score ||
      (search->second_best_margin && *search->second_best_margin < kMinDistinctMargin) || search->at_search_limit) {
    return;
  }
  record.local_refinement_status = "success";
  record.failure_reason.reset();
  // Taken relative to the globally aligned position, so it must be computed before ax and ay are
  // overwritten. With ax = 104 and a match at 106 the local offset is 2 and ax becomes 106.
  record.local_offset_x = clamp_i32(Wide{search->best.x} - ax);
  record.local_offset_y = clamp_i32(Wide{search->best.y} - ay);
  ax = search->best.x;
  ay = search->best.y;
}

}  // namespace

namespace detail {

// Trailing bytes that do not make up a full RGB triple are ignored.
std::vector<std::uint8_t> to_grayscale(std::span<const std::uint8_t> rgb) {
  const std::size_t n = rgb.size() / 3;
  std::vector<std::uint8_t> gray(n);
  const std::uint8_t* p = rgb.data();
  for (std::size_t i = 0; i < n; ++i) {
    // The three weights add up to 16384, which is 2^14, and 8192 is half of that, so the shift
    // divides with rounding. White stays 255 and pure red gives 76; the sum fits easily in 32
    // bits.
    const std::uint32_t v = 4899u * p[3 * i] + 9617u * p[3 * i + 1] + 1868u * p[3 * i + 2] + 8192u;
    gray[i] = static_cast<std::uint8_t>(v >> 14);
  }
  return gray;
}

// Compares the reference at the ROI's taught position with the current frame at the aligned one.
// The mask is packed row by row with a stride of roi.width. Both rectangles must lie inside the
// frame, since the row guards do not notice one that crosses the right edge.
Expected<RoiDifference> roi_difference_mask(std::span<const std::uint8_t> reference_gray,
                                            std::span<const std::uint8_t> current_gray, std::uint32_t frame_width,
                                            const Roi& roi, std::uint32_t aligned_x, std::uint32_t aligned_y,
                                            const ReferenceComparisonSettings& comparison) {
  // A threshold of 0 is treated as 1. It is repeated here so that the rule holds for each caller,
  // whether or not it has raised the value already.
  const std::uint8_t threshold = std::max<std::uint8_t>(comparison.pixel_threshold, 1);
  const std::uint32_t w = roi.width;
  const std::uint32_t h = roi.height;
  MaskBytes mask(std::size_t{w} * h);
  if (comparison.noise_reduction_enabled) {
    // Blurred per rectangle, so the mirroring happens at the ROI's edges.
    auto a = extract_gray_rect(reference_gray, frame_width, roi.x, roi.y, w, h);
    if (!a) return fail(std::move(a.error()));
    auto b = extract_gray_rect(current_gray, frame_width, aligned_x, aligned_y, w, h);
    if (!b) return fail(std::move(b.error()));
    const auto blurred_a = gaussian_blur_3x3(*a, w, h);
    const auto blurred_b = gaussian_blur_3x3(*b, w, h);
    // Both copies and the mask are packed the same way, so the whole rectangle can be compared as
    // one long row.
    const std::uint64_t differing = mask_row(blurred_a.data(), blurred_b.data(), mask.data(), mask.size(), threshold);
    return RoiDifference{std::move(mask), differing};
  }
  // Without a blur the rectangles are read in place, row by row.
  std::uint64_t differing = 0;
  for (std::uint32_t row = 0; row < h; ++row) {
    auto a = row_start(reference_gray.size(), frame_width, roi.x, std::uint64_t{roi.y} + row, w);
    if (!a) return fail(std::move(a.error()));
    auto b = row_start(current_gray.size(), frame_width, aligned_x, std::uint64_t{aligned_y} + row, w);
    if (!b) return fail(std::move(b.error()));
    differing += mask_row(reference_gray.data() + *a, current_gray.data() + *b, mask.data() + std::size_t{row} * w, w,
                          threshold);
  }
  return RoiDifference{std::move(mask), differing};
}

}  // namespace detail

// Bad settings, frames or ROIs return an error. A failed alignment or an out-of-bounds ROI instead
// yields a normal result with the decision Failed, so callers must look at both.
Expected<ReferenceInspectionResult> evaluate_reference_inspection(std::span<const std::uint8_t> reference_rgb,
                                                                  std::span<const std::uint8_t> current_rgb,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  const std::vector<NamedRoi>& rois,
                                                                  ReferenceComparisonSettings comparison,
                                                                  const AlignmentSettings& alignment) {
  if (auto ok = check_threshold(comparison.difference_threshold_percent); !ok) return fail(std::move(ok.error()));
  if (auto ok = check_score(alignment.minimum_score, "Alignment minimum score"); !ok) {
    return fail(std::move(ok.error()));
  }
  if (auto ok = check_score(alignment.minimum_local_match_score, "Local alignment minimum score"); !ok) {
    return fail(std::move(ok.error()));
  }
  // comparison is a by-value copy, so the caller's settings stay untouched. The raised value is
  // stored in the result, from which reference_inspection_ng_mask later reads it.
  comparison.pixel_threshold = std::max<std::uint8_t>(comparison.pixel_threshold, 1);
  if (rois.empty()) {
    return fail(AppError::recoverable("inspection_roi_missing",
                                      "At least one ROI is required for reference inspection."));
  }
  const auto bytes = rgb_byte_count(width, height);
  if (!bytes) return fail(bytes.error());
  if (auto ok = check_frame_bytes(*bytes, reference_rgb.size(), "reference"); !ok) return fail(std::move(ok.error()));
  if (auto ok = check_frame_bytes(*bytes, current_rgb.size(), "current"); !ok) return fail(std::move(ok.error()));
  // All ROIs are checked before any image work, so one bad ROI rejects the whole call and no
  // partial result is produced.
  for (const NamedRoi& named : rois) {
    if (auto ok = roi::validate_roi(named.rect, width, height); !ok) return fail(std::move(ok.error()));
  }

  // Each frame is converted once; the alignment images are blurred once and
  // serve the global and every local search.
  const std::vector<std::uint8_t> reference_gray = detail::to_grayscale(reference_rgb);
  const std::vector<std::uint8_t> current_gray = detail::to_grayscale(current_rgb);
  // Declared outside the if because the spans below may point into them and are used until the end
  // of the ROI loop.
  std::vector<std::uint8_t> blurred_reference;
  std::vector<std::uint8_t> blurred_current;
  std::span<const std::uint8_t> align_reference = reference_gray;
  std::span<const std::uint8_t> align_current = current_gray;
  // These blurred frames serve the searches only. The difference masks start from the plain gray
  // images and do their own blur, so pixels are not blurred twice.
  if (alignment.enabled && comparison.noise_reduction_enabled) {
    blurred_reference = gaussian_blur_3x3(reference_gray, width, height);
    blurred_current = gaussian_blur_3x3(current_gray, width, height);
    align_reference = blurred_reference;
    align_current = blurred_current;
  }

  AlignmentOutcome outcome{"disabled", std::nullopt, std::nullopt, 0, 0};
  if (alignment.enabled) {
    const auto anchor = alignment_roi(rois, alignment);
    if (!anchor) return fail(anchor.error());
    const std::uint32_t range = std::clamp(alignment.maximum_search_range_pixels, kMinGlobalRange, kMaxGlobalRange);
    outcome = compute_alignment(align_reference, align_current, width, height, (*anchor)->rect,
                                alignment.minimum_score, range);
    // Without a trusted offset none of the ROIs can be placed, so the inspection ends here.
    if (outcome.status == "failed") return build_alignment_failure_result(width, height, rois, comparison, outcome);
  }
  // Refinement starts from the global position, so it has no effect unless alignment is enabled.
  const bool refine =
      alignment.enabled && alignment.local_refinement_enabled && alignment.local_search_range_pixels != 0;
  const std::uint32_t local_range = std::min(alignment.local_search_range_pixels, kMaxLocalRange);

  ReferenceInspectionResult result;
  result.frame_size = Size{width, height};
  result.comparison = comparison;
  result.alignment_status = outcome.status;
  result.alignment_offset_x = outcome.offset_x;
  result.alignment_offset_y = outcome.offset_y;
  result.alignment_score = outcome.score;
  result.roi_results.reserve(rois.size());
  for (const NamedRoi& named : rois) {
    const Roi& rect = named.rect;
    const std::uint64_t total = std::uint64_t{rect.width} * rect.height;
    ReferenceRoiInspectionResult record;
    record.roi_id = named.id;
    record.roi_name = named.name;
    record.roi = rect;
    record.threshold_percent = comparison.difference_threshold_percent;
    record.total_pixels = total;
    record.local_refinement_status = "disabled";
    // Signed 64-bit, because the position may leave the frame: x = 5 with an offset of -8 gives
    // -3, which an unsigned type would turn into a huge coordinate.
    std::int64_t ax = std::int64_t{rect.x} + outcome.offset_x;
    std::int64_t ay = std::int64_t{rect.y} + outcome.offset_y;
    if (refine) {
      refine_locally(align_reference, align_current, width, height, rect, local_range,
                     alignment.minimum_local_match_score, ax, ay, record);
    }
    // Set before the bounds check, so an out-of-bounds record still shows where the ROI would have
    // landed.
    record.aligned_x = clamp_i32(ax);
    record.aligned_y = clamp_i32(ay);
    // Ending exactly at the frame edge is allowed. In a frame 640 wide, an ROI of width 20 fits at
    // 620 but fails at 630. This must come before the casts to unsigned below.
    if (ax < 0 || ay < 0 || Wide{ax} + rect.width > width || Wide{ay} + rect.height > height) {
      record.decision = ReferenceInspectionDecision::Failed;
      record.out_of_bounds = true;
      // Replaces a local refinement reason, if one was recorded.
      record.failure_reason = kOutOfBounds;
      // The other ROIs are still inspected, and this one adds nothing to inspected_pixels.
      result.failed_count = saturating_add_u32(result.failed_count, 1);
      result.roi_results.push_back(std::move(record));
      continue;
    }
    const auto mask = detail::roi_difference_mask(reference_gray, current_gray, width, rect,
                                                  static_cast<std::uint32_t>(ax), static_cast<std::uint32_t>(ay),
                                                  comparison);
    if (!mask) return fail(mask.error());
    const std::uint64_t differing = mask->differing;
    const double percent = static_cast<double>(differing) / static_cast<double>(total) * 100.0;
    // Decided on the unrounded value, and a percentage equal to the threshold is still Ok.
    const bool ng = percent > comparison.difference_threshold_percent;
    if (ng) result.ng_count = saturating_add_u32(result.ng_count, 1);
    record.decision = ng ? ReferenceInspectionDecision::Ng : ReferenceInspectionDecision::Ok;
    // Rounded to three decimals for the record only: 5.0004 against a limit of 5 is Ng although
    // 5.0 is stored.
    record.difference_percent = std::round(percent * 1000.0) / 1000.0;
    record.difference_pixels = differing;
    // Totals are kept per ROI, so pixels shared by overlapping ROIs count once for each.
    result.difference_pixels = saturating_add_u64(result.difference_pixels, differing);
    result.inspected_pixels = saturating_add_u64(result.inspected_pixels, total);
    result.roi_results.push_back(std::move(record));
  }

  result.roi_count = saturating_u32(rois.size());
  // Weighted by pixels, not an average of the ROI percentages: 10 of 100 and 0 of 900 give 1%, not
  // 5%. The total is 0 when every ROI was out of bounds, hence the guard against dividing by it.
  result.difference_percent = result.inspected_pixels == 0 ? 0.0
                                                           : static_cast<double>(result.difference_pixels) /
                                                                 static_cast<double>(result.inspected_pixels) * 100.0;
  // Failed takes precedence over Ng, and Ng over Ok, so one ROI that could not be inspected
  // outweighs any differences found elsewhere.
  if (result.failed_count > 0) {
    result.decision = ReferenceInspectionDecision::Failed;
    result.message = fmt::format("{} of {} ROI results failed.", result.failed_count, result.roi_count);
  } else if (result.ng_count > 0) {
    result.decision = ReferenceInspectionDecision::Ng;
    result.message =
        fmt::format("{} of {} ROI results exceed the difference threshold.", result.ng_count, result.roi_count);
  } else {
    result.decision = ReferenceInspectionDecision::Ok;
    result.message = fmt::format("All {} ROI results are within the difference threshold.", result.roi_count);
  }
  return result;
}

// Recomputes the masks from the positions and settings stored in the result and draws them into
// one frame-sized image. The frames must be the ones that were inspected; only their size can be
// checked here.
Expected<std::vector<std::uint8_t>> reference_inspection_ng_mask(std::span<const std::uint8_t> reference_rgb,
                                                                 std::span<const std::uint8_t> current_rgb,
                                                                 const ReferenceInspectionResult& result) {
  const std::uint32_t width = result.frame_size.width;
  const std::uint32_t height = result.frame_size.height;
  const auto bytes = rgb_byte_count(width, height);
  if (!bytes) return fail(bytes.error());
  if (auto ok = check_frame_bytes(*bytes, reference_rgb.size(), "reference"); !ok) return fail(std::move(ok.error()));
  if (auto ok = check_frame_bytes(*bytes, current_rgb.size(), "current"); !ok) return fail(std::move(ok.error()));
  if (auto ok = check_threshold(result.comparison.difference_threshold_percent); !ok) {
    return fail(std::move(ok.error()));
  }
  const std::vector<std::uint8_t> reference_gray = detail::to_grayscale(reference_rgb);
  const std::vector<std::uint8_t> current_gray = detail::to_grayscale(current_rgb);
  std::vector<std::uint8_t> frame(std::size_t{width} * height, 0);
  for (const ReferenceRoiInspectionResult& record : result.roi_results) {
    // Only ROIs judged Ng are drawn, so differences inside an Ok ROI do not appear.
    if (record.decision != ReferenceInspectionDecision::Ng || record.out_of_bounds) continue;
    const Roi& roi = record.roi;
    // The result comes from the caller, so its rectangles and aligned positions are checked again
    // before they are used as indexes.
    if (auto ok = roi::validate_roi(roi, width, height); !ok) return fail(std::move(ok.error()));
    if (record.aligned_x < 0 || record.aligned_y < 0 || std::int64_t{record.aligned_x} + roi.width > width ||
        std::int64_t{record.aligned_y} + roi.height > height) {
      return fail(AppError::recoverable("inspection_mask_bounds_invalid",
                                        "NG evidence coordinates are outside the frame."));
    }
    const auto ax = static_cast<std::uint32_t>(record.aligned_x);
    const auto ay = static_cast<std::uint32_t>(record.aligned_y);
    const auto mask =
        detail::roi_difference_mask(reference_gray, current_gray, width, roi, ax, ay, result.comparison);
    if (!mask) return fail(mask.error());
    const detail::MaskBytes& marks = mask->mask;
    for (std::size_t i = 0; i < marks.size(); ++i) {
      // Maps the packed mask index back to the frame: with roi.width = 20, i = 45 is row 2, column
      // 5 of the ROI. Marks are placed at the aligned position, in current-frame coordinates.
      // Zeros are never written, so overlapping ROIs combine instead of erasing each other.
      if (marks[i] != 0) frame[(std::size_t{ay} + i / roi.width) * width + ax + i % roi.width] = 0xFF;
    }
  }
  return frame;
}

}  // namespace orvanel::reference_inspection
