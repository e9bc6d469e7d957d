/*
 * Checks the software camera controls on their own, without a camera or a controller. One group
 * covers the control state: how it is described, which ids and values it accepts and how limits
 * are printed in messages. The other covers the picture: set_software_control changes a
 * SoftwareControls state, adjusted_rgb applies it to raw RGB bytes, and apply_software_controls
 * wraps that for a whole frame and encodes the JPEG again. A state at its defaults skips the
 * picture work and the frame checks. Expected pixels are small enough to work out by hand.
 */
#include "orvanel/application/camera/software_controls.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace orvanel::camera {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SoftwareControls, DescriptorsAreTheFiveFixedControls) {
  struct Row {
    const char* id;
    const char* name;
    CameraControlValueKind kind;
    double minimum, maximum, step, default_value;
  };
  using Kind = CameraControlValueKind;
  // The order counts as well as the content, since the rows are compared by index.
  const std::array<Row, 5> rows{{
      {"software:mirror", "Horizontal mirror (left/right)", Kind::Boolean, 0, 1, 1, 0},
      {"software:flip", "Vertical flip (up/down)", Kind::Boolean, 0, 1, 1, 0},
      {"software:brightness", "Software Brightness", Kind::Float, -100, 100, 1, 0},
      {"software:contrast", "Software Contrast", Kind::Float, 0.25, 2.5, 0.05, 1},
      {"software:saturation", "Software Saturation", Kind::Float, 0, 2, 0.05, 1},
  }};
  SoftwareControls state;
  // Two values leave their defaults, so the test can tell value, which follows the state, from
  // default_value, which stays fixed.
  state.mirror = true;
  state.brightness = -3.5;
  const auto list = descriptors(state);
  ASSERT_EQ(list.size(), rows.size());
  const std::array<double, 5> values{1, 0, -3.5, 1, 1};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    const auto& d = list[i];
    EXPECT_EQ(d.id, rows[i].id);
    EXPECT_EQ(d.name, rows[i].name);
    EXPECT_EQ(d.scope, CameraControlScope::Software);
    EXPECT_EQ(d.value_kind, rows[i].kind);
    EXPECT_EQ(d.value, values[i]);
    EXPECT_EQ(d.minimum, rows[i].minimum);
    EXPECT_EQ(d.maximum, rows[i].maximum);
    EXPECT_EQ(d.step, rows[i].step);
    EXPECT_EQ(d.default_value, rows[i].default_value);
    EXPECT_TRUE(d.bounded);
    EXPECT_FALSE(d.read_only);
    EXPECT_EQ(d.read_only_reason, std::nullopt);
    EXPECT_FALSE(d.automatic);
    EXPECT_TRUE(d.allowed_values.empty());
  }
}

// A refused call must leave the state as it was, and the message must name the id and both limits.
TEST(SoftwareControls, SetRefusesUnknownIdsAndValuesOutOfRange) {
  struct Case {
    const char* id;
    double value;
    const char* code;
    const char* message;
  };
  // NaN compares false with everything, so a check of the form "below minimum or above maximum"
  // would let it through. It has to be refused like any value out of range.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases{
      {"software:brightness", 200, "invalid_camera_control_value",
       "Software control 'software:brightness' must stay between -100 and 100."},
      {"software:brightness", nan, "invalid_camera_control_value",
       "Software control 'software:brightness' must stay between -100 and 100."},
      {"software:contrast", 0.2, "invalid_camera_control_value",
       "Software control 'software:contrast' must stay between 0.25 and 2.5."},
      {"software:saturation", inf, "invalid_camera_control_value",
       "Software control 'software:saturation' must stay between 0 and 2."},
      {"software:mirror", 0.5, "invalid_camera_control_value",
       "Software control 'software:mirror' must stay between 0 and 1."},
      {"software:flip", -0.0001, "invalid_camera_control_value",
       "Software control 'software:flip' must stay between 0 and 1."},
      {"software:gamma", 1, "invalid_camera_control", "Unknown software camera control 'software:gamma'."},
      {"software:", 1, "invalid_camera_control", "Unknown software camera control 'software:'."},
      {"software:Mirror", 1, "invalid_camera_control", "Unknown software camera control 'software:Mirror'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A fresh state for each case, so that at_identity() below shows whether this one call changed
    // anything.
    SoftwareControls state;
    const auto result = set_software_control(state, {c.id, c.value});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_TRUE(state.at_identity());
  }
}

TEST(SoftwareControls, SetStoresTheValueAndAnswersTheNewDescriptor) {
  SoftwareControls state;
  // The answer is the descriptor after the change, so a caller sees the stored value without
  // listing the controls again.
  auto mirror = set_software_control(state, {"software:mirror", 1});
  ASSERT_TRUE(mirror.has_value());
  EXPECT_EQ(mirror->id, "software:mirror");
  EXPECT_EQ(mirror->value, 1);
  EXPECT_TRUE(state.mirror);
  // The step is not enforced; the current value is taken again.
  auto contrast = set_software_control(state, {"software:contrast", 1.013});
  ASSERT_TRUE(contrast.has_value());
  EXPECT_EQ(contrast->value, 1.013);
  EXPECT_EQ(state.contrast, 1.013);
  EXPECT_TRUE(set_software_control(state, {"software:contrast", 1.013}).has_value());
  // The limits themselves are allowed: -100 is the lowest brightness and 2 the highest saturation.
  EXPECT_TRUE(set_software_control(state, {"software:brightness", -100}).has_value());
  EXPECT_TRUE(set_software_control(state, {"software:saturation", 2}).has_value());
  EXPECT_TRUE(set_software_control(state, {"software:flip", 0}).has_value());
  EXPECT_EQ(state.brightness, -100);
  EXPECT_EQ(state.saturation, 2);
  EXPECT_FALSE(state.flip);
}

TEST(SoftwareControls, RoutesOnlyIdsStartingWithSoftwareColon) {
  // Routing looks at the prefix alone. The bare "software:" counts as a software id here and is
  // refused later by set_software_control as unknown.
  EXPECT_TRUE(is_software_control_id("software:"));
  EXPECT_TRUE(is_software_control_id("software:mirror"));
  EXPECT_FALSE(is_software_control_id("software"));
  EXPECT_FALSE(is_software_control_id("softwareX"));
  EXPECT_FALSE(is_software_control_id("brightness"));
}

TEST(SoftwareControls, PlainDecimalIsTheShortestFixedForm) {
  EXPECT_EQ(plain_decimal(-100), "-100");
  EXPECT_EQ(plain_decimal(0.25), "0.25");
  EXPECT_EQ(plain_decimal(2.5), "2.5");
  EXPECT_EQ(plain_decimal(0), "0");
  // Large values are written out in full instead of in exponent form, and whole numbers get no
  // decimal point. Limits in the refusal messages look the same way, as in "between 0.25 and 2.5".
  EXPECT_EQ(plain_decimal(1e21), "1000000000000000000000");
  EXPECT_EQ(plain_decimal(0.0001), "0.0001");
}

TEST(SoftwareControls, PixelPassExamples) {
  struct Case {
    const char* what;
    double brightness, contrast, saturation;
    std::array<std::uint8_t, 3> in, out;
  };
  // A channel becomes brightness + (luma + (channel - luma) × saturation - 128) × contrast + 128,
  // then is clamped and rounded. For (200, 100, 50) with saturation 2 the luma is 59.8 + 58.7 +
  // 5.7 = 124.2. Red gives 124.2 + 75.8 × 2 = 275.8, clamped to 255; green gives 75.8, rounded to
  // 76; blue gives -24.2, clamped to 0. With contrast 2.5, grey 100 becomes -28 × 2.5 + 128 = 58.
  const std::vector<Case> cases{
      {"brightness +100", 100, 1, 1, {128, 128, 128}, {228, 228, 228}},
      {"brightness -100", -100, 1, 1, {128, 128, 128}, {28, 28, 28}},
      {"saturation 0 gives the luma", 0, 1, 0, {255, 0, 0}, {76, 76, 76}},
      {"saturation 2 clamps", 0, 1, 2, {200, 100, 50}, {255, 76, 0}},
      {"contrast 2.5 below mid", 0, 2.5, 1, {100, 100, 100}, {58, 58, 58}},
      {"contrast 2.5 above mid", 0, 2.5, 1, {140, 140, 140}, {158, 158, 158}},
      // 0.5 above a whole number rounds away from zero: 128 + (1 - 128) * 0.5 = 64.5.
      {"half rounds up", 0, 0.5, 1, {1, 1, 1}, {65, 65, 65}},
      {"brightness 0.5 rounds up", 0.5, 1, 1, {10, 10, 10}, {11, 11, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SoftwareControls state{c.brightness, c.contrast, c.saturation, false, false};
    const Bytes in(c.in.begin(), c.in.end());
    auto out = adjusted_rgb(state, in, 1, 1);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, Bytes(c.out.begin(), c.out.end()));
  }
}

// Pixel i of the input has the bytes (i, i, i) so the output shows where
// each pixel went.
Bytes numbered(std::uint32_t w, std::uint32_t h) {
  Bytes b;
  // The number has to fit in a byte, so pixels can be told apart only in images of up to 256
  // pixels; the cases here have at most 6.
  for (std::uint32_t i = 0; i < w * h; ++i) b.insert(b.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
  return b;
}

// Reads the numbers back from the first byte of each pixel. This works only while the colour
// settings are at their defaults, because any other setting could change the numbers.
std::vector<int> pixel_order(const Bytes& b) {
  std::vector<int> order;
  for (std::size_t i = 0; i < b.size(); i += 3) order.push_back(b[i]);
  return order;
}

TEST(SoftwareControls, FastRoundingIsStdRoundOnEveryByteValue) {
  // Every 1/1024 step of 0 .. 255, and the neighbours of every half, where a
  // rounding that adds 0.5 first goes wrong.
  for (int k = 0; k <= 255 * 1024; ++k) {
    // Dividing by 1024 is exact in a double, so v is precisely the step that is meant and halves
    // are hit exactly.
    const double v = k / 1024.0;
    ASSERT_EQ(round_clamped_byte(v), static_cast<std::uint8_t>(std::round(v))) << v;
  }
  for (int k = 0; k < 255; ++k) {
    const double half = k + 0.5;
    for (const double v : {std::nextafter(half, 0.0), half, std::nextafter(half, 256.0)}) {
      ASSERT_EQ(round_clamped_byte(v), static_cast<std::uint8_t>(std::round(v))) << v;
    }
  }
  // The largest double below 0.5. Adding 0.5 to it gives exactly 1.0 in double arithmetic, so a
  // rounding by "add 0.5 and cut off" would answer 1 instead of 0.
  EXPECT_EQ(round_clamped_byte(0.49999999999999994), 0);
  EXPECT_EQ(round_clamped_byte(std::nextafter(1.0, 0.0)), 1);
  EXPECT_EQ(round_clamped_byte(255.0), 255);
}

TEST(SoftwareControls, OrientationMovesWholePixels) {
  struct Case {
    const char* what;
    bool mirror, flip;
    std::uint32_t w, h;
    std::vector<int> order;
  };
  // The input is numbered row by row, so 3 × 2 is 0 1 2 over 3 4 5. Each list gives the source
  // pixel at each output position: a mirror reverses within the rows, a flip swaps the rows, and
  // both together read the image backwards.
  const std::vector<Case> cases{
      {"mirror 3x2", true, false, 3, 2, {2, 1, 0, 5, 4, 3}},
      {"flip 3x2", false, true, 3, 2, {3, 4, 5, 0, 1, 2}},
      {"both turn 180 degrees", true, true, 3, 2, {5, 4, 3, 2, 1, 0}},
      {"mirror of one column copies", true, false, 1, 3, {0, 1, 2}},
      {"flip of one column reverses", false, true, 1, 3, {2, 1, 0}},
      {"mirror of one row reverses", true, false, 3, 1, {2, 1, 0}},
      {"flip of one row copies", false, true, 3, 1, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SoftwareControls state;
    state.mirror = c.mirror;
    state.flip = c.flip;
    auto out = adjusted_rgb(state, numbered(c.w, c.h), c.w, c.h);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(pixel_order(*out), c.order);
  }
}

// The JPEG part is just the two-byte start marker and holds no picture. That is enough here, since
// the adjusted picture is made from the RGB bytes.
EncodedFrame frame_of(Bytes rgb, std::uint32_t w, std::uint32_t h) {
  return EncodedFrame{share_bytes(Bytes{0xff, 0xd8}), share_bytes(std::move(rgb)), w, h};
}

TEST(SoftwareControls, IdentityPublishesTheSameBuffersWithoutChecks) {
  const auto frame = frame_of(Bytes(5, 1), 2, 2);  // the wrong length for 2 × 2
  auto out = apply_software_controls(SoftwareControls{}, frame);
  ASSERT_TRUE(out.has_value());
  // Comparing pointers rather than contents shows that nothing was copied or encoded again.
  EXPECT_EQ(out->jpeg.get(), frame.jpeg.get());
  EXPECT_EQ(out->rgb.get(), frame.rgb.get());
}

TEST(SoftwareControls, FrameChecksAwayFromIdentity) {
  SoftwareControls state;
  state.flip = true;
  // Flip alone is enough to leave the identity, so the same 5 bytes that passed in the test above
  // are now measured against 2 × 2 × 3 = 12.
  auto wrong = apply_software_controls(state, frame_of(Bytes(5, 1), 2, 2));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code, "invalid_camera_frame");
  EXPECT_EQ(wrong.error().message, "Expected 12 RGB bytes for a 2 × 2 frame, received 5.");
  // Width × height alone still fits in 64 bits here; the factor 3 is what overflows, so the check
  // has to cover the whole product. The empty input also shows that the size is checked before the
  // length.
  auto huge = adjusted_rgb(state, {}, 0xffffffffu, 0xffffffffu);
  // 4294967295² × 3 does not fit in 64 bits.
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().code, "invalid_camera_frame");
  EXPECT_EQ(huge.error().message, "The camera frame dimensions exceed the supported memory range.");
}

TEST(SoftwareControls, AdjustedFrameIsReencoded) {
  SoftwareControls state;
  state.brightness = 10;
  const auto frame = frame_of(Bytes(8 * 8 * 3, 100), 8, 8);
  auto out = apply_software_controls(state, frame);
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->rgb.get(), frame.rgb.get());
  EXPECT_EQ(*out->rgb, Bytes(8 * 8 * 3, 110));
  // Guards the two index reads below. The input JPEG had 2 bytes, so a size of at least 4 also
  // shows that a new one was made.
  ASSERT_GE(out->jpeg->size(), 4u);
  EXPECT_EQ((*out->jpeg)[0], 0xff);
  EXPECT_EQ((*out->jpeg)[1], 0xd8);
  EXPECT_EQ(out->width, 8u);
  EXPECT_EQ(out->height, 8u);
}

}  // namespace
}  // namespace orvanel::camera
