/*
 * Exercises the search that finds where a template cut from a reference image lies in a current
 * image, and the halving of grey images that its coarse levels rest on. Frames are generated with
 * a known shift, so the right position is known beforehand. A test asks either for the outcome
 * alone, which is a search result, no match or an error, or for the plan, which also lists the
 * window, cost and best of each searched level. Two tests recompute scores with a plain scan and
 * demand exact equality, so a change to the arithmetic can fail them while the positions stay
 * right.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "inspection_frames.hpp"
#include "orvanel/domain/reference_inspection.hpp"

namespace orvanel::reference_inspection {
namespace {

using test::RgbFrame;

// Takes the first of each pixel's three bytes as its grey value, without weighting: pixel 2 reads
// byte 6. The result stands for the whole pixel only when the three channels are equal.
std::vector<std::uint8_t> gray_of(const RgbFrame& f) {
  std::vector<std::uint8_t> g(std::size_t{f.width} * f.height);
  for (std::size_t i = 0; i < g.size(); ++i) g[i] = f.rgb[3 * i];
  return g;
}

// One width and height describe both images, so reference and current must have the same size.
struct Pair {
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint8_t> reference;
  std::vector<std::uint8_t> current;

  // Gives only the outcome. The expected position (ex, ey) and the range are in full-resolution
  // pixels.
  TemplateSearchOutcome find(const Roi& roi, std::int64_t ex, std::int64_t ey, std::uint32_t range) const {
    return find_best_template_match(reference, current, width, height, roi, ex, ey, range);
  }
  // Runs the search with the same arguments as find, but also exposes the scales and the searched
  // levels, so a test can check the windows as well as the answer.
  detail::SearchPlan plan(const Roi& roi, std::int64_t ex, std::int64_t ey, std::uint32_t range) const {
    return detail::template_search_plan(reference, current, width, height, roi, ex, ey, range);
  }
};

// The size comes from the reference alone; the size of current is not compared with it.
Pair pair_of(const RgbFrame& reference, const RgbFrame& current) {
  return Pair{reference.width, reference.height, gray_of(reference), gray_of(current)};
}

// A textured reference and the same texture moved by (dx, dy).
Pair shifted_pair(std::uint32_t w, std::uint32_t h, std::int64_t dx, std::int64_t dy) {
  // The shared 11 gives both frames the same texture. A template cut at (30, 30) therefore has its
  // exact copy at (30 + dx, 30 + dy) in the current frame.
  return pair_of(test::textured_frame(w, h, 11), test::textured_frame(w, h, 11, dx, dy));
}

// Reports a wrong alternative as a test failure and then returns a default value, because std::get
// on the wrong alternative would throw and hide the caller's remaining checks.
TemplateSearch search_of(const TemplateSearchOutcome& outcome) {
  EXPECT_TRUE(std::holds_alternative<TemplateSearch>(outcome));
  return std::holds_alternative<TemplateSearch>(outcome) ? std::get<TemplateSearch>(outcome) : TemplateSearch{};
}

// The numbers tell neighbouring rules apart: for the right-hand column, dividing by a fixed 4
// would give 91 / 4 = 22 and rounding to nearest would give 46, where 45 is wanted.
TEST(GrayImageDownsample, HalvesRoundUpAndMeansTruncateOverThePixelsThatExist) {
  // 3 x 3: a full 2 x 2 block, a two-pixel column, a two-pixel row, a corner.
  const std::vector<std::uint8_t> pixels = {10, 20, 30,  //
                                            40, 50, 61,  //
                                            70, 80, 91};
  const GrayImage half = GrayImage::downsample(GrayImage::view(pixels, 3, 3));
  ASSERT_EQ(half.width, 2u);
  ASSERT_EQ(half.height, 2u);
  // (10+20+40+50)/4 = 30, (30+61)/2 = 45.5 -> 45, (70+80)/2 = 75, 91 alone.
  EXPECT_EQ(std::vector<std::uint8_t>(half.pixels.begin(), half.pixels.end()),
            (std::vector<std::uint8_t>{30, 45, 75, 91}));

  // 5 x 1 -> 3 x 1: pairs (1+2)/2 = 1, (3+4)/2 = 3 and the last pixel 9.
  const std::vector<std::uint8_t> row = {1, 2, 3, 4, 9};
  const GrayImage row_half = GrayImage::downsample(GrayImage::view(row, 5, 1));
  EXPECT_EQ(row_half.width, 3u);
  // A plain 1 / 2 would give a height of 0 and lose the row.
  EXPECT_EQ(row_half.height, 1u);
  EXPECT_EQ(std::vector<std::uint8_t>(row_half.pixels.begin(), row_half.pixels.end()),
            (std::vector<std::uint8_t>{1, 3, 9}));
}

// The texture moves by (3, -2), so the best is at 30 + 3 = 33 and 30 - 2 = 28. Both offsets are
// well inside the range of 8, which keeps the limit flag clear.
TEST(TemplateSearch, FindsAnExactMatchWithScoreOneAndAMargin) {
  const Pair p = shifted_pair(96, 80, 3, -2);
  const Roi roi{30, 30, 20, 20};
  const TemplateSearch s = search_of(p.find(roi, 30, 30, 8));
  EXPECT_EQ(s.best.x, 33);
  EXPECT_EQ(s.best.y, 28);
  EXPECT_NEAR(s.best.score, 1.0, 1e-12);
  EXPECT_FALSE(s.at_search_limit);
  // The margin is the best score minus the highest score outside a small radius around the best.
  // It is optional because a small window may hold no such candidate.
  ASSERT_TRUE(s.second_best_margin.has_value());
  EXPECT_GT(*s.second_best_margin, 0.1);
}

// The limit flag is set exactly when the best lies R away in an axis; a
// range of 0 never sets it.
TEST(TemplateSearch, AtSearchLimitOnlyExactlyRangeAway) {
  struct Case {
    std::int64_t dx, dy;
    std::uint32_t range;
    bool at_limit;
  };
  // The shift (-5, 5) is about 7.07 pixels long, more than the range of 6, yet is not at the
  // limit: the flag looks at each axis separately. The last row has an offset equal to its range
  // of 0 and still expects false.
  const Case cases[] = {{6, 0, 6, true}, {0, -6, 6, true}, {5, 0, 6, false}, {-5, 5, 6, false}, {0, 0, 0, false}};
  for (const Case& c : cases) {
    const Pair p = shifted_pair(96, 80, c.dx, c.dy);
    const TemplateSearch s = search_of(p.find(Roi{30, 30, 20, 20}, 30, 30, c.range));
    EXPECT_EQ(s.best.x, 30 + c.dx) << c.dx << "," << c.dy;
    EXPECT_EQ(s.best.y, 30 + c.dy);
    EXPECT_EQ(s.at_search_limit, c.at_limit) << c.dx << "," << c.dy << " R=" << c.range;
  }
}

TEST(TemplateSearch, LargeRangeBuildsFourLevelsAndRefinesWithinThreePixels) {
  const Pair p = shifted_pair(512, 512, 0, 0);
  const detail::SearchPlan plan = p.plan(Roi{200, 200, 100, 100}, 200, 200, 100);
  // Scales are listed from fine to coarse, whereas the searched levels run from coarse to fine, so
  // searched[0] belongs to the last scale.
  EXPECT_EQ(plan.scales, (std::vector<std::uint32_t>{1, 2, 4, 8}));
  ASSERT_EQ(plan.searched.size(), 4u);
  const auto& top = plan.searched[0];
  EXPECT_EQ(top.scale, 8u);
  // The side of 100 is halved three times with rounding up: 50, 25, 13. The range rounds up too,
  // from 100 / 8 = 12.5 to 13.
  EXPECT_EQ(top.template_width, 13u);
  EXPECT_EQ(top.template_height, 13u);
  EXPECT_EQ(top.half_range, 13u);
  // The cost is template pixels times candidate positions: 13 x 13 = 169 pixels at 27 x 27 = 729
  // positions, and 169 x 729 = 123201.
  EXPECT_EQ(top.cost, 123201u);
  // The expected position 200 becomes 200 / 8 = 25 at this scale, and the window reaches 13 to
  // each side of it.
  EXPECT_EQ(top.x_start, 25 - 13);
  EXPECT_EQ(top.x_end, 25 + 13);
  EXPECT_EQ(top.best.x, 25);
  EXPECT_EQ(top.best.y, 25);
  // Every finer level scans the 7 x 7 positions around the doubled best.
  for (std::size_t i = 1; i < 4; ++i) {
    const auto& level = plan.searched[i];
    // One pixel of the coarser level covers two of the next finer one, so the coarse best is
    // doubled to find the centre: 25 becomes 50, then 100, then 200.
    const std::int64_t centre = 2 * plan.searched[i - 1].best.x;
    EXPECT_EQ(level.scale, 8u >> i);
    EXPECT_EQ(level.x_start, centre - 3);
    EXPECT_EQ(level.x_end, centre + 3);
    EXPECT_EQ(level.y_start, 2 * plan.searched[i - 1].best.y - 3);
    EXPECT_EQ(level.y_end, 2 * plan.searched[i - 1].best.y + 3);
  }
  const TemplateSearch s = search_of(plan.outcome);
  EXPECT_EQ(s.best.x, 200);
  EXPECT_EQ(s.best.y, 200);
}

// A 12 x 12 template gets no coarse level. The single window spans 50 pixels to either side of
// 100, which is 2 x 50 + 1 = 101 positions per axis, and nothing is clipped because the last
// possible position is 256 - 12 = 244.
TEST(TemplateSearch, SmallTemplateIsSearchedAtFullResolutionOverItsWholeRange) {
  const Pair p = shifted_pair(256, 256, 4, 7);
  const detail::SearchPlan plan = p.plan(Roi{100, 100, 12, 12}, 100, 100, 50);
  EXPECT_EQ(plan.scales, (std::vector<std::uint32_t>{1}));
  ASSERT_EQ(plan.searched.size(), 1u);
  const auto& level = plan.searched[0];
  EXPECT_EQ(level.x_end - level.x_start + 1, 101);
  EXPECT_EQ(level.y_end - level.y_start + 1, 101);
  const TemplateSearch s = search_of(plan.outcome);
  EXPECT_EQ(s.best.x, 104);
  EXPECT_EQ(s.best.y, 107);
}

// A flat template has no variance, so normalised correlation would divide by zero and other rules
// apply. Against a flat window the score is 1 minus the grey difference over 255; against a
// textured window it is 0.
TEST(TemplateSearch, FlatTemplateScores) {
  struct Case {
    RgbFrame current;
    double score;
  };
  const RgbFrame reference = test::constant_frame(40, 40, 100);
  Case cases[] = {{test::constant_frame(40, 40, 100), 1.0},
                  {test::constant_frame(40, 40, 151), 1.0 - 51.0 / 255.0},
                  {test::textured_frame(40, 40, 3), 0.0}};
  for (const Case& c : cases) {
    // A range of 0 leaves the expected position as the only candidate, so the score checked is
    // that of one known window.
    const TemplateSearch s = search_of(pair_of(reference, c.current).find(Roi{10, 10, 10, 10}, 10, 10, 0));
    EXPECT_EQ(s.best.score, c.score);
    EXPECT_EQ(s.best.x, 10);
    // A single candidate leaves nothing outside the exclusion radius.
    EXPECT_FALSE(s.second_best_margin.has_value());
  }
  // The table spells the score as an expression because it is compared exactly. Here that
  // expression is tied to the readable 0.8, with the few units in the last place that
  // EXPECT_DOUBLE_EQ allows.
  EXPECT_DOUBLE_EQ(1.0 - 51.0 / 255.0, 0.8);
}

// Two flat patches of the template's value score exactly 1 on a textured
// background that scores 0: the nearer to the expected position wins, and at
// equal distance the earlier one (a plain > keeps the first, a plain >= takes
// the last).
TEST(TemplateSearch, EqualScoresPreferTheNearerThenTheEarlierCandidate) {
  struct Case {
    std::uint32_t first_x, second_x;
    std::int64_t winner;
  };
  // Distances are from the expected x of 30: 18 and 40 are 12 and 10 away, so 40 wins; 20 and 40
  // are both 10 away, so the earlier 20 wins; 21 and 38 are 9 and 8 away; 19 and 41 are both 11
  // away. The range of 12 just reaches 18.
  const Case cases[] = {{18, 40, 40}, {20, 40, 20}, {21, 38, 38}, {19, 41, 19}};
  for (const Case& c : cases) {
    const RgbFrame reference = test::constant_frame(80, 40, 100);
    RgbFrame current = test::textured_frame(80, 40, 5);
    // Each block is exactly as large as the 8 x 8 template, so one position per block is wholly
    // flat. A position one pixel off takes in some texture and scores 0.
    test::fill_block(current, c.first_x, 16, c.first_x + 8, 24, 100);
    test::fill_block(current, c.second_x, 16, c.second_x + 8, 24, 100);
    const TemplateSearch s = search_of(pair_of(reference, current).find(Roi{30, 16, 8, 8}, 30, 16, 12));
    EXPECT_EQ(s.best.x, c.winner) << c.first_x << " vs " << c.second_x;
    EXPECT_EQ(s.best.y, 16);
    EXPECT_EQ(s.best.score, 1.0);
  }
}

TEST(TemplateSearch, ExpectedPositionOutsideTheImage) {
  const Pair p = shifted_pair(64, 64, 0, 0);
  const Roi roi{2, 3, 10, 10};
  // Left of and above the image: the window starts at 0.
  const detail::SearchPlan near = p.plan(roi, -5, -7, 10);
  ASSERT_EQ(near.searched.size(), 1u);
  EXPECT_EQ(near.searched[0].x_start, 0);
  // The unclipped window would be -15 to 5 in x and -17 to 3 in y. Only the part from 0 on
  // remains, and the true position (2, 3) lies on its last row.
  EXPECT_EQ(near.searched[0].x_end, 5);
  EXPECT_EQ(near.searched[0].y_start, 0);
  EXPECT_EQ(near.searched[0].y_end, 3);
  // The expected score is copied from the result, so this comparison tests the position alone.
  EXPECT_EQ(search_of(near.outcome).best, (TemplateMatch{2, 3, search_of(near.outcome).best.score}));
  // So far away that nothing is left, in either direction and at the extremes.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // With a range of 10, -11 reaches only -1, and 65 starts at 55 while the last position is 64 -
  // 10 = 54. At kMin and kMax, adding or subtracting the range directly would overflow
  // std::int64_t.
  for (const auto& [ex, ey] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {-11, 0}, {0, -11}, {65, 0}, {kMin, kMin}, {kMax, 0}}) {
    EXPECT_TRUE(std::holds_alternative<NoTemplateMatch>(p.find(roi, ex, ey, 10))) << ex << "," << ey;
  }
}

TEST(TemplateSearch, NegativeExpectedPositionIsFlooredAtCoarseLevels) {
  const Pair p = shifted_pair(512, 512, 0, 0);
  // floor(-3 / 8) = -1 (not 0): the top window ends at -1 + 13.
  const detail::SearchPlan plan = p.plan(Roi{0, 0, 100, 100}, -3, -9, 100);
  ASSERT_EQ(plan.scales.back(), 8u);
  // Integer division in C++ truncates toward zero, so a plain -3 / 8 would be 0 and the window
  // would end at 13 instead of 12.
  EXPECT_EQ(plan.searched[0].x_end, 12);
  EXPECT_EQ(plan.searched[0].y_end, 11);  // floor(-9 / 8) = -2
}

TEST(TemplateSearch, TemplateOutsideTheReferenceIsARecoverableError) {
  const Pair p = shifted_pair(64, 64, 0, 0);
  // The three templates reach past the right edge (60 + 10 = 70 > 64), have no width, and start so
  // low that y + height wraps in 32 bits: 4294967295 + 5 becomes 4, which would look like a row
  // inside the frame.
  for (const Roi& roi : {Roi{60, 0, 10, 10}, Roi{0, 0, 0, 10}, Roi{0, 4294967295u, 5, 5}}) {
    const auto outcome = p.find(roi, 0, 0, 5);
    ASSERT_TRUE(std::holds_alternative<AppError>(outcome));
    const auto& e = std::get<AppError>(outcome);
    EXPECT_EQ(e.code, "alignment_template_invalid");
    EXPECT_EQ(e.message, "The alignment ROI is outside the reference frame.");
    EXPECT_TRUE(e.is_recoverable);
  }
}

TEST(TemplateSearch, TemplateLargerThanTheCurrentLevelGivesNone) {
  // The template fits the reference but leaves no position once at the
  // expected row the window is clipped away (current is the same size, so
  // use an expectation beyond the last position).
  const Pair p = shifted_pair(40, 40, 0, 0);
  // A template as large as the frame fits only at (0, 0). With a range of 0 the window is x = 1
  // alone, and clipping empties it; the next line shows that the same template is found once 0 is
  // expected.
  EXPECT_TRUE(std::holds_alternative<NoTemplateMatch>(p.find(Roi{0, 0, 40, 40}, 1, 0, 0)));
  EXPECT_TRUE(std::holds_alternative<TemplateSearch>(p.find(Roi{0, 0, 40, 40}, 0, 0, 0)));
}

// The scan processes candidates together; this checks it against a plain
// one-candidate-at-a-time transcription of the scoring rule, bit for bit.
TEST(TemplateSearch, ScoresEqualAPlainScanBitForBit) {
  // The frames are built with 21 and 22 instead of one shared number, so the ranking does not rest
  // on an exact copy that would win under almost any scoring.
  const Pair p = pair_of(test::textured_frame(90, 70, 21), test::textured_frame(90, 70, 22, 1, 1));
  // The window is 17 to 57 in x, 41 positions per row, and the template is 17 wide. Neither
  // divides by 2, 4 or 8, so work done in such groups has remainders to handle.
  const Roi roi{35, 25, 17, 13};
  const std::int64_t ex = 37;
  const std::int64_t ey = 24;
  const std::int64_t r = 20;
  const std::size_t tw = roi.width;
  const std::size_t th = roi.height;
  const double n = double(tw * th);
  // Returns the mean and the sum of squared deviations, not divided by n. Values 1 and 3 give s =
  // 4, s2 = 10 and m = 2, so 10 - 2 x 2 x 2 = 2. The integer sums are exact; the max with 0
  // catches a slightly negative result from rounding.
  auto stats = [&](const std::vector<std::uint8_t>& img, std::size_t x, std::size_t y) {
    std::uint64_t s = 0;
    std::uint64_t s2 = 0;
    for (std::size_t j = 0; j < th; ++j) {
      for (std::size_t i = 0; i < tw; ++i) {
        const std::uint64_t v = img[(y + j) * p.width + x + i];
        s += v;
        s2 += v * v;
      }
    }
    const double m = double(s) / n;
    return std::pair{m, std::max(double(s2) - m * m * n, 0.0)};
  };
  const auto [mt, vt] = stats(p.reference, roi.x, roi.y);
  std::optional<TemplateMatch> best;
  std::vector<TemplateMatch> all;
  for (std::int64_t y = std::max<std::int64_t>(ey - r, 0); y <= std::min<std::int64_t>(ey + r, 70 - 13); ++y) {
    for (std::int64_t x = std::max<std::int64_t>(ex - r, 0); x <= std::min<std::int64_t>(ex + r, 90 - 17); ++x) {
      const auto [mw, vw] = stats(p.current, std::size_t(x), std::size_t(y));
      double cross = 0.0;
      for (std::size_t j = 0; j < th; ++j) {
        for (std::size_t i = 0; i < tw; ++i) {
          const double t = p.reference[(roi.y + j) * p.width + roi.x + i];
          const double w = p.current[(std::size_t(y) + j) * p.width + std::size_t(x) + i];
          cross += (t - mt) * (w - mw);
        }
      }
      // Rounding can push the quotient just past 1 or -1, hence the clamp.
      const double score = std::clamp(cross / std::sqrt(vt * vw), -1.0, 1.0);
      all.push_back({x, y, score});
      auto d2 = [&](const TemplateMatch& m) { return (m.x - ex) * (m.x - ex) + (m.y - ey) * (m.y - ey); };
      // Scores within 1e-12 count as equal, and then the smaller squared distance to (ex, ey)
      // wins. The strict < keeps the candidate met first, row by row, when the distances are equal
      // too.
      if (!best || score - best->score > 1e-12 ||
          (std::fabs(score - best->score) <= 1e-12 && d2(all.back()) < d2(*best))) {
        best = all.back();
      }
    }
  }
  // Clamped scores reach down to -1, so -2 lies below all of them and the first candidate outside
  // the radius replaces it.
  double highest = -2.0;
  // Squared distances are compared with 3 x 3 = 9: an offset of (3, 0) is still left out, while
  // (3, 1) gives 10 and counts.
  for (const auto& m : all) {
    // rho = max(ceil(floor(13 / 4) / 1), 2) = 3
    if ((m.x - best->x) * (m.x - best->x) + (m.y - best->y) * (m.y - best->y) > 9) highest = std::max(highest, m.score);
  }
  const TemplateSearch s = search_of(p.find(roi, ex, ey, std::uint32_t(r)));
  EXPECT_EQ(s.best, *best);
  ASSERT_TRUE(s.second_best_margin.has_value());
  EXPECT_EQ(*s.second_best_margin, best->score - highest);
}

// Downsampling works eight blocks at a time; odd widths and heights end in
// partial blocks. Every pixel is checked against the definition.
TEST(GrayImageDownsample, WideImagesMatchTheDefinitionPixelForPixel) {
  // The halved widths are 19, 24 and 9: two groups of eight with three left over, three full
  // groups, and one group plus a single block that is one pixel wide. The odd heights 5 and 3 end
  // in a block row that is one pixel high.
  for (const auto& [w, h] : {std::pair{37u, 5u}, std::pair{48u, 4u}, std::pair{17u, 3u}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const std::vector<std::uint8_t> pixels = gray_of(test::textured_frame(w, h, 5));
    const GrayImage half = GrayImage::downsample(GrayImage::view(pixels, w, h));
    // Subtracting the truncated half rounds up: 37 - 18 = 19.
    ASSERT_EQ(half.width, w - w / 2);
    ASSERT_EQ(half.height, h - h / 2);
    for (std::uint32_t j = 0; j < half.height; ++j) {
      for (std::uint32_t i = 0; i < half.width; ++i) {
        unsigned sum = 0;
        unsigned count = 0;
        for (std::uint32_t y = 2 * j; y < std::min(2 * j + 2, h); ++y) {
          for (std::uint32_t x = 2 * i; x < std::min(2 * i + 2, w); ++x) {
            sum += pixels[std::size_t{y} * w + x];
            ++count;
          }
        }
        ASSERT_EQ(half.pixels[std::size_t{j} * half.width + i], sum / count) << i << ", " << j;
      }
    }
  }
}

// The best of a plain scan over the whole images of a level, in the given
// window, by the near-tie rule.
TemplateMatch plain_best(const std::vector<std::uint8_t>& ref, const std::vector<std::uint8_t>& cur,
                         std::uint32_t width, const detail::SearchedLevel& level, std::size_t left, std::size_t top,
                         std::int64_t cx, std::int64_t cy) {
  // The level supplies the template size and the window, whose ends are inclusive. The window must
  // keep the template inside the image, as no index is checked here.
  const std::size_t tw = level.template_width;
  const std::size_t th = level.template_height;
  const double n = double(tw * th);
  auto stats = [&](const std::vector<std::uint8_t>& img, std::size_t x, std::size_t y) {
    std::uint64_t s = 0;
    std::uint64_t s2 = 0;
    for (std::size_t j = 0; j < th; ++j) {
      for (std::size_t i = 0; i < tw; ++i) {
        const std::uint64_t v = img[(y + j) * width + x + i];
        s += v;
        s2 += v * v;
      }
    }
    const double m = double(s) / n;
    return std::pair{m, std::max(double(s2) - m * m * n, 0.0)};
  };
  const auto [mt, vt] = stats(ref, left, top);
  std::optional<TemplateMatch> best;
  // Ties are settled by distance to (cx, cy), given in this level's own pixels.
  auto d2 = [&](const TemplateMatch& m) { return (m.x - cx) * (m.x - cx) + (m.y - cy) * (m.y - cy); };
  for (std::int64_t y = level.y_start; y <= level.y_end; ++y) {
    for (std::int64_t x = level.x_start; x <= level.x_end; ++x) {
      const auto [mw, vw] = stats(cur, std::size_t(x), std::size_t(y));
      double cross = 0.0;
      for (std::size_t j = 0; j < th; ++j) {
        for (std::size_t i = 0; i < tw; ++i) {
          const double t = ref[(top + j) * width + left + i];
          const double w = cur[(std::size_t(y) + j) * width + std::size_t(x) + i];
          cross += (t - mt) * (w - mw);
        }
      }
      const TemplateMatch m{x, y, std::clamp(cross / std::sqrt(vt * vw), -1.0, 1.0)};
      if (!best || m.score - best->score > 1e-12 || (std::fabs(m.score - best->score) <= 1e-12 && d2(m) < d2(*best))) {
        best = m;
      }
    }
  }
  // Needs a window of at least one position; otherwise best would be empty.
  return *best;
}

// Coarse levels are built only where a search can look. Every level's best
// must equal a plain scan of the fully downsampled images, on odd sizes
// where the windows stop short of the frame.
TEST(TemplateSearch, CoarseLevelsScoreAsOverTheFullPyramid) {
  const Pair p = pair_of(test::textured_frame(161, 121, 31), test::textured_frame(161, 121, 31, 6, -4));
  const Roi roi{70, 50, 40, 40};
  const detail::SearchPlan plan = p.plan(roi, 70, 50, 50);
  ASSERT_EQ(plan.scales, (std::vector<std::uint32_t>{1, 2, 4}));
  ASSERT_EQ(plan.searched.size(), 3u);
  // At scale 4 the expected 70 becomes 17 and the range of 50 rounds up to 13, so the window
  // starts at 17 - 13 = 4.
  EXPECT_EQ(plan.searched[0].x_start, 4);  // the top window stops short of the left edge
  EXPECT_EQ(search_of(plan.outcome).best, (TemplateMatch{76, 46, search_of(plan.outcome).best.score}));

  std::vector<std::vector<std::uint8_t>> refs = {p.reference};
  std::vector<std::vector<std::uint8_t>> curs = {p.current};
  std::vector<std::uint32_t> widths = {p.width};
  std::uint32_t h = p.height;
  // Halves the whole images twice, giving widths 161, 81, 41 and heights 121, 61, 31. The height
  // is replaced only after both images are halved, because both need the old one.
  for (int level = 1; level < 3; ++level) {
    const GrayImage r = GrayImage::downsample(GrayImage::view(refs.back(), widths.back(), h));
    const GrayImage c = GrayImage::downsample(GrayImage::view(curs.back(), widths.back(), h));
    refs.emplace_back(r.pixels.begin(), r.pixels.end());
    curs.emplace_back(c.pixels.begin(), c.pixels.end());
    widths.push_back(r.width);
    h = r.height;
  }
  for (std::size_t k = 0; k < 3; ++k) {
    const detail::SearchedLevel& level = plan.searched[k];
    // The searched levels start at the coarsest and the image lists at the finest, so the index
    // runs backwards: k = 0 reads the images at scale 4.
    const std::size_t l = 2 - k;
    const std::uint32_t s = level.scale;
    SCOPED_TRACE("scale " + std::to_string(s));
    // The template corner and the expected position are both (70, 50) divided by the scale and
    // truncated, for example (17, 12) at scale 4. Tie distances thus refer to the expected
    // position, not to the centre of a refined window.
    const TemplateMatch want = plain_best(refs[l], curs[l], widths[l], level, roi.x / s, roi.y / s, 70 / s, 50 / s);
    EXPECT_EQ(level.best, want);
  }
}

}  // namespace
}  // namespace orvanel::reference_inspection
