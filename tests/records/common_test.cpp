/*
 * Checks the small shared records (sizes, regions, brightness settings, errors) and the saturating
 * counters. Geometry is read by both JSON readers side by side, because they agree on the records
 * but not on every error. The writing checks set the direct writer, which keeps declaration order,
 * against the value tree, which sorts its keys. The counter checks work at the upper limit of each
 * integer type.
 */
#include "orvanel/records/common.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "record_checks.hpp"

namespace orvanel {
namespace {

using test::via_stream_masked;
using test::via_tree;

// The two readers differ in two cases. Given an element too many, the tree knows the whole array
// and reports its length of 3, while the stream stops after the second element and reports
// trailing characters. Given a repeated key, the tree keeps the last value and the stream refuses
// it.
TEST(FrameGeometry, ObjectAndArrayFormsOnBothPaths) {
  // Stream errors carry a position, which the masked helper shows as @pos; tree errors have none.
  // Numbers are judged by their form, so 1e3 and 12.0 are refused as floating point although they
  // are whole. Key names are case-sensitive, and Width is skipped as unknown.
  struct Case {
    const char* input;
    const char* tree;
    const char* stream;
  } size_cases[] = {
      {R"({"width":1280,"height":720})", R"({"width":1280,"height":720})", R"({"width":1280,"height":720})"},
      {"[1280, 720]", R"({"width":1280,"height":720})", R"({"width":1280,"height":720})"},
      {"[1280]", "invalid length 1, expected struct Size with 2 elements",
       "invalid length 1, expected struct Size with 2 elements @pos"},
      {"[1280, 720, 1]", "invalid length 3, expected fewer elements in array", "trailing characters @pos"},
      {R"({"width":1280})", "missing field `height`", "missing field `height` @pos"},
      {R"({})", "missing field `width`", "missing field `width` @pos"},
      {R"({"Width":5,"width":1,"height":2})", R"({"width":1,"height":2})", R"({"width":1,"height":2})"},
      {R"({"width":1,"width":2,"height":2})", R"({"width":2,"height":2})", "duplicate field `width` @pos"},
      {R"({"width":4294967296,"height":1})", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32 @pos"},
      {R"({"width":1e3,"height":1})", "invalid type: floating point `1000.0`, expected u32",
       "invalid type: floating point `1000.0`, expected u32 @pos"},
      {R"({"width":12.0,"height":1})", "invalid type: floating point `12.0`, expected u32",
       "invalid type: floating point `12.0`, expected u32 @pos"},
      {R"({"width":"1280","height":1})", R"(invalid type: string "1280", expected u32)",
       R"(invalid type: string "1280", expected u32 @pos)"},
      {R"({"width":null,"height":1})", "invalid type: null, expected u32", "invalid type: null, expected u32 @pos"},
      {R"({"width":-1,"height":1})", "invalid value: integer `-1`, expected u32",
       "invalid value: integer `-1`, expected u32 @pos"},
      {R"("1280x720")", R"(invalid type: string "1280x720", expected struct Size)",
       R"(invalid type: string "1280x720", expected struct Size @pos)"},
  };
  for (const auto& c : size_cases) {
    EXPECT_EQ(via_tree<Size>(c.input), c.tree) << c.input;
    EXPECT_EQ(via_stream_masked<Size>(c.input), c.stream) << c.input;
  }

  EXPECT_EQ(via_tree<Roi>("[10, 20, 30, 40]"), R"({"x":10,"y":20,"width":30,"height":40})");
  EXPECT_EQ(via_tree<Roi>("[10, 20, 30]"), "invalid length 3, expected struct Roi with 4 elements");
  // 4000000000 still fits in a u32, whose top is 4294967295. Whether the region lies within a
  // frame is not the reader's concern.
  EXPECT_EQ(via_tree<Roi>(R"({"x":4000000000,"y":0,"width":0,"height":0})"),
            R"({"x":4000000000,"y":0,"width":0,"height":0})")
      << "the record checks no ranges";
  EXPECT_EQ(via_stream_masked<Roi>("[10, 20, 30, 40, 50]"), "trailing characters @pos");
}

TEST(FrameGeometry, BrightnessSettingsNumbers) {
  EXPECT_EQ(via_tree<BrightnessInspectionSettings>(
                R"({"minimumBrightness":200,"maximumBrightness":100,"maximumAffectedPercent":5})"),
            R"({"minimumBrightness":200,"maximumBrightness":100,"maximumAffectedPercent":5.0})")
      << "an inverted range reads; the check refuses it";
  // One more than a u8 can hold. The type of the field sets this limit, so it is enforced while
  // reading, unlike the order of the two bounds above.
  EXPECT_EQ(via_tree<BrightnessInspectionSettings>(
                R"({"minimumBrightness":256,"maximumBrightness":100,"maximumAffectedPercent":5})"),
            "invalid value: integer `256`, expected u8");
  // 1e400 lies beyond the largest double, about 1.8e308. Searching backwards from position 0 can
  // only match at the start, so this compares the beginning of the message and leaves its ending
  // open.
  EXPECT_EQ(via_tree<BrightnessInspectionSettings>("[0, 255, 1e400]").rfind("number out of range", 0), 0u)
      << "a figure that does not fit a finite f64 is refused";
  EXPECT_EQ(via_tree<BrightnessInspectionSettings>("[0, 255]"),
            "invalid length 2, expected struct BrightnessInspectionSettings with 3 elements");
  const BrightnessInspectionSettings s{10, 250, 0.00025};
  EXPECT_EQ(json::write_pretty(s),
            "{\n  \"minimumBrightness\": 10,\n  \"maximumBrightness\": 250,\n  \"maximumAffectedPercent\": 0.00025\n}");
  // The same settings as above, but with the keys in alphabetical order, because they pass through
  // the value tree.
  EXPECT_EQ(json::to_compact(json::write_tree(s)),
            R"({"maximumAffectedPercent":0.00025,"maximumBrightness":250,"minimumBrightness":10})");
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(json::write_pretty(f, Size{1280, 720}));
  // Writing leaves the file position at the end, so without going back the reader would find no
  // input.
  std::rewind(f);
  auto back = json::read_stream<Size>(f);
  std::fclose(f);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (Size{1280, 720}));
}

// The two constructors differ in the recoverable flag, which is what the front end receives beside
// the code and the message. Neither refuses empty texts.
TEST(ErrorRecord, ConstructorsAndItsObject) {
  const AppError changed = AppError::recoverable(
      "frame_source_changed",
      "The camera source or its controls changed while this operation was running. Run it again on the current "
      "frame source.");
  EXPECT_TRUE(changed.is_recoverable);
  const AppError clock = AppError::fatal("system_clock_invalid", "System clock is before Unix epoch.");
  EXPECT_FALSE(clock.is_recoverable);
  // The front end receives it through the value tree; its sorted keys happen
  // to match the declaration order.
  EXPECT_EQ(json::to_compact(json::write_tree(clock)),
            R"({"code":"system_clock_invalid","message":"System clock is before Unix epoch.","recoverable":false})");
  // Quotes and line breaks must be escaped, while the three bytes at the end, one UTF-8 character,
  // pass through unchanged. The record then goes through tree, text and back, and has to compare
  // equal.
  const AppError odd = AppError::recoverable("x", "Say \"hi\"\nto \xE4\xB8\xAD.");
  EXPECT_EQ(json::write_compact(odd), "{\"code\":\"x\",\"message\":\"Say \\\"hi\\\"\\nto \xE4\xB8\xAD.\",\"recoverable\":true}");
  auto back = json::read_tree<AppError>(*json::parse(json::to_compact(json::write_tree(odd))));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, odd);
  EXPECT_EQ(json::write_compact(AppError::fatal("", "")), R"({"code":"","message":"","recoverable":false})");
  AppError copy = changed;
  copy.message.clear();
  EXPECT_FALSE(changed.message.empty()) << "a copy is independent of its source";
}

TEST(SaturatingCounts, ClampAtTheTop) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(saturating_u32(0), 0u);
  EXPECT_EQ(saturating_u32(std::size_t{kMax} - 1), kMax - 1);
  EXPECT_EQ(saturating_u32(std::size_t{kMax}), kMax);
  // One past the top: where size_t has 64 bits, a plain cast of 4294967296 would keep the low 32
  // bits and give 0, turning a huge count into none.
  EXPECT_EQ(saturating_u32(std::size_t{kMax} + 1), kMax);
  EXPECT_EQ(saturating_u32(std::numeric_limits<std::size_t>::max()), kMax);
  // Reaches the top exactly without overflowing; the next line is the first sum that has to be
  // clamped.
  EXPECT_EQ(saturating_add_u32(kMax - 1, 1), kMax);
  EXPECT_EQ(saturating_add_u32(kMax, 1), kMax);
  // Plain addition would wrap around to 2 here.
  EXPECT_EQ(saturating_add_u64(std::numeric_limits<std::uint64_t>::max() - 2, 5),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_add_u64(2, 3), 5u);
}

}  // namespace
}  // namespace orvanel
