// The edge-pair detection's settings, bands, peak scan and outcomes, on
// frames whose answers follow from their rows: sobel_y at row r of a column
// of constant rows is 4 (p(r + 1) - p(r - 1)).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "edge_frames.hpp"
#include "orvanel/domain/auto_measurement/edge.hpp"
#include "orvanel/domain/auto_measurement/image.hpp"
#include "result_checks.hpp"
#include "shape_frames.hpp"
#include "tool_builders.hpp"

namespace orvanel::auto_measurement::edge {
namespace {

using Polarity = AutoMeasurementEdgePolarity;
using Direction = AutoMeasurementDirection;
using Status = AutoMeasurementResultStatus;

TEST(EdgePairSettings, DefaultsAndClamps) {
  struct Case {
    std::uint8_t threshold;
    double ratio;
    std::uint32_t minimum;
    std::uint32_t maximum;
    EdgePairSettings want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {0, 0.0, 0, 0, {30, false, 0.25, 8, 100}},
      {12, 0.6, 1, 5000, {12, false, 0.45, 3, 1000}},
      {255, 0.01, 500, 10, {255, false, 0.05, 200, 200}},  // a maximum below the minimum is raised to it
      {1, -0.3, 2, 10, {1, false, 0.25, 3, 10}},           // 10 clamps to 20, halved
      {30, nan, 8, 41, {30, false, 0.25, 8, 20}},
      {30, 0.3, 9, 17, {30, false, 0.3, 9, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.threshold} << " " << c.ratio << " " << c.minimum << " " << c.maximum);
    AutoMeasurementEdgeSettings s;
    s.threshold = c.threshold;
    s.edge_band_ratio = c.ratio;
    s.minimum_edge_points_per_band = c.minimum;
    s.maximum_edge_points = c.maximum;
    const auto e = effective_settings(s);
    EXPECT_EQ(e.threshold, c.want.threshold);
    EXPECT_EQ(e.band_ratio, c.want.band_ratio);
    EXPECT_EQ(e.minimum_points, c.want.minimum_points);
    EXPECT_EQ(e.maximum_points, c.want.maximum_points);
  }
}

// A frame of `rows` constant rows, `width` wide.
test::RgbFrame rows_frame(std::uint32_t width, const std::vector<std::uint8_t>& rows) {
  auto frame = test::constant_frame(width, static_cast<std::uint32_t>(rows.size()), 0);
  for (std::uint32_t y = 0; y < rows.size(); ++y) test::fill_block(frame, 0, y, width, y + 1, rows[y]);
  return frame;
}

EdgePairDetection detect(const test::RgbFrame& frame, const AutoMeasurementTool& tool, bool vertical) {
  const auto gray = image::rgb_to_gray(frame.rgb);
  return detect_edge_pair(gray, frame.width, frame.height, tool, tool.search_roi->rect, vertical);
}

// The across position of every point of a band, when they all share one.
std::optional<double> band_position(const std::vector<AutoMeasurementEdgePoint>& points, bool vertical) {
  if (points.empty()) return std::nullopt;
  const double first = vertical ? points.front().y : points.front().x;
  for (const auto& p : points) EXPECT_EQ(vertical ? p.y : p.x, first);
  return first;
}

TEST(DetectEdgePair, BandsSpanTheRoundedRatioFromEachBorder) {
  // A step from 200 to 50 at row `step`: sobel_y -600 on rows step - 1 and
  // step. A band that ends inside the plateau closes it there unrefined.
  struct Case {
    std::uint32_t height;
    double ratio;
    std::uint32_t step;
    std::optional<double> first;
    std::optional<double> second;
  };
  const std::vector<Case> cases = {
      // 20 rows at 0.25: U = 5, bands 1 .. 5 and 18 down to 15.
      {20, 0.0, 6, 5.0, std::nullopt},
      {20, 0.0, 5, 4.5, std::nullopt},
      {20, 0.0, 7, std::nullopt, std::nullopt},
      {20, 0.0, 15, std::nullopt, 15.0},
      {20, 0.0, 14, std::nullopt, std::nullopt},
      // 10 rows: 2.5 rounds to 2, bands 1 .. 2 and row 8 alone.
      {10, 0.25, 3, 2.0, std::nullopt},
      {10, 0.25, 4, std::nullopt, std::nullopt},
      {10, 0.25, 8, std::nullopt, 8.0},
      {10, 0.25, 7, std::nullopt, std::nullopt},
      // 0.6 is 0.45: U = 9, bands 1 .. 9 and 18 down to 11.
      {20, 0.6, 10, 9.0, std::nullopt},
      {20, 0.6, 11, std::nullopt, 11.0},
      // 0.01 is 0.05: U = 1, raised to 2.
      {20, 0.01, 3, 2.0, std::nullopt},
      {20, 0.01, 4, std::nullopt, std::nullopt},
      // The smallest ROI: bands 1 .. 2 and row 3 alone, side by side.
      {5, 0.0, 3, 2.0, 3.0},
      {5, 0.0, 4, std::nullopt, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.height << " rows, ratio " << c.ratio << ", step at " << c.step);
    std::vector<std::uint8_t> rows(c.height, 200);
    std::fill(rows.begin() + c.step, rows.end(), std::uint8_t{50});
    const auto frame = rows_frame(10, rows);
    auto tool = test::tool_with_search_roi(AutoMeasurementToolType::Height, Roi{0, 0, 10, c.height});
    tool.edge_settings.edge_band_ratio = c.ratio;
    const auto d = detect(frame, tool, true);
    EXPECT_EQ(band_position(d.first_points, true), c.first);
    EXPECT_EQ(band_position(d.second_points, true), c.second);
    EXPECT_EQ(d.first_points.size(), c.first ? 8u : 0u);  // scan columns 1 .. 8
    EXPECT_EQ(d.second_points.size(), c.second ? 8u : 0u);
  }
}

TEST(DetectEdgePair, FringesMoveEachEdgeByTheParabolaVertex) {
  // A bar of 50 over lines 20 .. 59 of 200 with a fringe line of f on each
  // side (lines 19 and 60). Top edge: strengths 4 (200 - f), 600, 4 (f - 50)
  // on lines 18, 19, 20; the vertex lies (P - F) / 2 / (P - 2 S + F) from 19
  // in scan order; the bottom edge mirrors it around line 60, scanned
  // upwards. f = 100: -1/6 in scan order, both edges move outwards; f = 150:
  // +1/6, both move inwards.
  struct Case {
    std::uint8_t fringe;
    double first;
    double second;
  };
  for (const auto& c : {Case{100, 19.0 - 1.0 / 6, 60.0 + 1.0 / 6}, Case{150, 19.0 + 1.0 / 6, 60.0 - 1.0 / 6}}) {
    for (const bool vertical : {true, false}) {
      SCOPED_TRACE(testing::Message() << "fringe " << int{c.fringe} << (vertical ? " vertical" : " horizontal"));
      const test::Bar bar{20, 40, 50, c.fringe};
      const auto frame = vertical ? test::horizontal_bar(60, 80, 200, bar) : test::vertical_bar(80, 60, 200, bar);
      auto tool = test::tool_with_search_roi(vertical ? AutoMeasurementToolType::Height
                                                      : AutoMeasurementToolType::Width,
                                             vertical ? Roi{10, 10, 40, 60} : Roi{10, 10, 60, 40});
      const auto gray = image::rgb_to_gray(frame.rgb);
      const auto r = measure_edge_pair(gray, frame.width, frame.height, std::nullopt, tool, tool.search_roi->rect);
      ASSERT_EQ(r.status, Status::Measured) << r.message;
      const auto& g = std::get<AutoMeasurementEdgePairGeometry>(r.geometry);
      EXPECT_NEAR(g.first_position, c.first, 1e-12);
      EXPECT_NEAR(g.second_position, c.second, 1e-12);
      EXPECT_NEAR(r.values.at(0).pixels, c.second - c.first, 1e-12);
      ASSERT_EQ(g.edge_points_a.size(), 38u);
      EXPECT_NEAR(vertical ? g.edge_points_a[5].y : g.edge_points_a[5].x, c.first, 1e-12);
      EXPECT_EQ(g.edge_points_a[5].strength, 600.0);
      EXPECT_TRUE(test::round_trips(r));
    }
  }
}

TEST(DetectEdgePair, APeakStillOpenAtTheBandsEndIsNotRefined) {
  // The fringe of the top edge on row 25, the last row of the first band
  // (ROI from row 10, 60 high: rows 11 .. 25): the strengths 400 (row 24)
  // and 600 (row 25) leave the peak open, so it stays on row 25 where the
  // parabola would have moved it by -1/6. The bottom edge is refined.
  const auto frame = test::horizontal_bar(60, 80, 200, test::Bar{26, 34, 50, std::uint8_t{100}});
  const auto tool = test::tool_with_search_roi(AutoMeasurementToolType::Height, Roi{10, 10, 40, 60});
  const auto d = detect(frame, tool, true);
  EXPECT_EQ(band_position(d.first_points, true), 25.0);
  ASSERT_EQ(d.second_points.size(), 38u);
  EXPECT_NEAR(d.second_points.front().y, 60.0 + 1.0 / 6, 1e-12);
}

TEST(DetectEdgePair, PeakScanTakesTheFirstPeakThatPassesThePolarity) {
  // Bars 40 rows high over rows 20 .. 59 of a Search ROI from row 10 (bands
  // rows 11 .. 25 and 68 down to 55). A dark bar darkens downwards at its
  // top edge (negative sobel_y) and brightens at its bottom; a light bar the
  // reverse. The "line" frame adds a faint dark line on rows 14 .. 15 (150 on
  // 200, strengths 200) nearer the top border than the bar's edge.
  const test::Bar bar{20, 40, 50, std::nullopt};
  const auto dark = test::horizontal_bar(60, 80, 200, bar);
  const auto light = test::horizontal_bar(60, 80, 50, test::Bar{20, 40, 200, std::nullopt});
  auto line = dark;
  test::fill_block(line, 0, 14, 60, 16, 150);
  struct Case {
    const char* name;
    const test::RgbFrame& frame;
    Polarity polarity;
    std::optional<double> first;
    std::optional<double> second;
    double first_strength;
  };
  const std::vector<Case> cases = {
      {"dark, any", dark, Polarity::Any, 19.5, 59.5, 600},
      {"dark, dark to light", dark, Polarity::DarkToLight, std::nullopt, 59.5, 0},
      {"dark, light to dark", dark, Polarity::LightToDark, 19.5, std::nullopt, 600},
      {"light, any", light, Polarity::Any, 19.5, 59.5, 600},
      {"light, dark to light", light, Polarity::DarkToLight, 19.5, std::nullopt, 600},
      {"light, light to dark", light, Polarity::LightToDark, std::nullopt, 59.5, 0},
      // The faint line's upper side is the first peak, not the bar's
      // stronger edge; its lower side brightens, which only dark to light takes.
      {"line, any", line, Polarity::Any, 13.5, 59.5, 200},
      {"line, light to dark", line, Polarity::LightToDark, 13.5, std::nullopt, 200},
      {"line, dark to light", line, Polarity::DarkToLight, 15.5, 59.5, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tool = test::tool_with_search_roi(AutoMeasurementToolType::Height, Roi{10, 10, 40, 60});
    tool.search_roi->polarity = c.polarity;
    tool.polarity = Polarity::Any;  // the Search ROI's polarity decides
    const auto d = detect(c.frame, tool, true);
    EXPECT_EQ(band_position(d.first_points, true), c.first);
    EXPECT_EQ(band_position(d.second_points, true), c.second);
    if (c.first) {
      EXPECT_EQ(d.first_points.front().strength, c.first_strength);
    }
  }
}

TEST(DetectEdgePair, ThinsEachBandToItsMaximumKeepingTheEnds) {
  const auto frame = test::horizontal_bar(60, 80, 200, test::Bar{20, 40, 50, std::nullopt});
  auto tool = test::tool_with_search_roi(AutoMeasurementToolType::Height, Roi{10, 10, 40, 60});
  tool.edge_settings.maximum_edge_points = 20;  // 10 a band
  const auto d = detect(frame, tool, true);
  ASSERT_EQ(d.first_points.size(), 10u);
  EXPECT_EQ(d.first_points.front().x, 11.0);
  EXPECT_EQ(d.first_points.back().x, 48.0);
  EXPECT_EQ(d.second_points.size(), 10u);
  EXPECT_EQ(d.minimum_points, 8u);
  EXPECT_TRUE(d.vertical);
}

AutoMeasurementToolResult measure(const test::RgbFrame& frame, const AutoMeasurementTool& tool) {
  const auto gray = image::rgb_to_gray(frame.rgb);
  return measure_edge_pair(gray, frame.width, frame.height, std::nullopt, tool, tool.search_roi->rect);
}

TEST(MeasureEdgePair, DirectionFromTheSearchRoiThenTheToolThenTheToolType) {
  // A horizontal bar: only a vertical measurement finds its two edges.
  const auto frame = test::horizontal_bar(60, 80, 200, test::Bar{20, 40, 50, std::nullopt});
  struct Case {
    AutoMeasurementToolType type;
    Direction roi;
    Direction tool;
    const char* message;
  };
  const std::vector<Case> cases = {
      {AutoMeasurementToolType::Gap, Direction::Any, Direction::Vertical, "Tolerance is not configured."},
      {AutoMeasurementToolType::Gap, Direction::Vertical, Direction::Horizontal, "Tolerance is not configured."},
      {AutoMeasurementToolType::Gap, Direction::Horizontal, Direction::Vertical, "No stable edge pair found."},
      {AutoMeasurementToolType::Height, Direction::Horizontal, Direction::Any, "No stable edge pair found."},
      // Measured vertically, a width tool finds level edges and refuses them.
      {AutoMeasurementToolType::Width, Direction::Any, Direction::Vertical,
       "Width requires edges at least 45 degrees from horizontal."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << " " << static_cast<int>(c.roi) << " "
                                    << static_cast<int>(c.tool));
    auto tool = test::tool_with_search_roi(c.type, Roi{10, 10, 40, 60});
    tool.search_roi->direction = c.roi;
    tool.direction = c.tool;
    EXPECT_EQ(measure(frame, tool).message, c.message);
  }
  // Without a Search ROI the tool's direction and polarity are used.
  auto tool = test::tool_with_search_roi(AutoMeasurementToolType::Gap, Roi{10, 10, 40, 60});
  const Roi rect = tool.search_roi->rect;
  tool.search_roi.reset();
  tool.direction = Direction::Vertical;
  tool.polarity = Polarity::DarkToLight;
  const auto gray = image::rgb_to_gray(frame.rgb);
  const auto r = measure_edge_pair(gray, frame.width, frame.height, std::nullopt, tool, rect);
  EXPECT_EQ(r.message, "Only one edge found. Adjust Search ROI or threshold.");
  EXPECT_EQ(r.quality.edge_pair->edge_b_point_count, 38u);
}

TEST(MeasureEdgePair, EveryOutcomeKeepsWhatTheDetectionFound) {
  // Only the top edge (light to dark on a dark bar).
  const auto dark = test::horizontal_bar(60, 80, 200, test::Bar{20, 40, 50, std::nullopt});
  auto tool = test::tool_with_search_roi(AutoMeasurementToolType::Height, Roi{10, 10, 40, 60});
  tool.search_roi->polarity = Polarity::LightToDark;
  auto r = measure(dark, tool);
  EXPECT_EQ(r.status, Status::Warning);
  EXPECT_EQ(r.message, "Only one edge found. Adjust Search ROI or threshold.");
  EXPECT_EQ(r.quality.message, r.message);
  EXPECT_EQ(r.quality.level, AutoMeasurementQualityLevel::Invalid);
  EXPECT_EQ(r.quality.residual_pixels, 0.0);  // the one edge's residual
  EXPECT_EQ(r.quality.edge_pair->edge_a_point_count, 38u);
  EXPECT_EQ(r.quality.edge_pair->edge_b_point_count, 0u);
  EXPECT_TRUE(std::holds_alternative<AutoMeasurementNoGeometry>(r.geometry));
  EXPECT_TRUE(r.values.empty());
  EXPECT_EQ(r.diagnostics, AutoMeasurementDiagnostics::make_default());

  // Nothing at all.
  tool.search_roi->polarity = Polarity::Any;
  r = measure(test::constant_frame(60, 80, 128), tool);
  EXPECT_EQ(r.message, "No stable edge pair found.");
  EXPECT_EQ(r.quality.level, AutoMeasurementQualityLevel::Invalid);
  EXPECT_EQ(r.quality.point_count, 0u);
  EXPECT_FALSE(r.quality.edge_pair->edge_a_present);
  EXPECT_EQ(r.quality.edge_pair->edge_a_outlier_ratio, 1.0);
  EXPECT_TRUE(std::holds_alternative<AutoMeasurementNoGeometry>(r.geometry));

  // The lower edge only on the scan columns 11 .. 19 (below that the frame
  // stays dark): 9 inliers against a minimum of 10. Both edges exist, so the
  // geometry is kept.
  auto short_edge = dark;
  test::fill_block(short_edge, 19, 60, 60, 80, 50);
  tool.edge_settings.minimum_edge_points_per_band = 10;
  r = measure(short_edge, tool);
  EXPECT_EQ(r.message, "Not enough points on one edge.");
  EXPECT_EQ(r.quality.message, r.message);
  EXPECT_EQ(r.quality.level, AutoMeasurementQualityLevel::Poor);
  EXPECT_EQ(r.quality.point_count, 38u + 9u);
  const auto& g = std::get<AutoMeasurementEdgePairGeometry>(r.geometry);
  EXPECT_EQ(g.first_position, 19.5);
  EXPECT_EQ(g.second_position, 59.5);
  EXPECT_EQ(g.edge_points_b.size(), 9u);
  EXPECT_TRUE(r.values.empty());
  EXPECT_TRUE(test::round_trips(r));

  // Six rows, ratio 0.45: U = 3, bands 1 .. 3 and 4 down to 3 share row 3.
  // A single bright row 4 gives sobel_y only on row 3, so both bands find
  // the same line: distance exactly 0.
  tool.edge_settings = {};
  tool.edge_settings.edge_band_ratio = 0.45;
  tool.search_roi->rect = Roi{0, 0, 10, 6};
  r = measure(rows_frame(10, {100, 100, 100, 100, 200, 100}), tool);
  EXPECT_EQ(r.message, "No stable edge pair found.");
  ASSERT_TRUE(std::holds_alternative<AutoMeasurementEdgePairGeometry>(r.geometry));
  EXPECT_EQ(std::get<AutoMeasurementEdgePairGeometry>(r.geometry).first_position, 3.0);
  EXPECT_EQ(std::get<AutoMeasurementEdgePairGeometry>(r.geometry).second_position, 3.0);
}

TEST(MeasureEdgePair, EdgesTenDegreesApartAreNotParallelEnough) {
  // The bar's lower side turned by 10 degrees about (30, 60): the top edge
  // stays level, the bottom one runs about 10 degrees off it.
  auto frame = test::constant_frame(60, 80, 200);
  const double slope = std::tan(10.0 * std::numbers::pi / 180.0);
  test::paint(frame, 50, [&](double x, double y) { return y >= 20 && y < 60 + slope * (x - 30); });
  const auto tool = test::tool_with_search_roi(AutoMeasurementToolType::Height, Roi{10, 10, 40, 60});
  const auto r = measure(frame, tool);
  EXPECT_EQ(r.status, Status::Warning);
  EXPECT_EQ(r.message, "Detected edges are not parallel enough.");
  EXPECT_EQ(r.quality.level, AutoMeasurementQualityLevel::Poor);
  EXPECT_EQ(r.quality.message, r.message);
  ASSERT_TRUE(std::holds_alternative<AutoMeasurementEdgePairGeometry>(r.geometry));
  const auto& g = std::get<AutoMeasurementEdgePairGeometry>(r.geometry);
  // After alignment both lines share the mean slope, about 5 degrees.
  EXPECT_NEAR(g.first_edge->angle_degrees, 5.0, 1.0);
  EXPECT_NEAR(g.second_edge->angle_degrees, 5.0, 1.0);
  EXPECT_TRUE(test::round_trips(r));
}

}  // namespace
}  // namespace orvanel::auto_measurement::edge
