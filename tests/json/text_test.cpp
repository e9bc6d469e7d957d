/*
 * Pins down the text forms shared by reading and writing JSON: how a double is printed, how a
 * string is quoted, and how UTF-8 is checked or repaired. The expected texts are literals, so a
 * change of format shows up as a failure here. Doubles are also sent back through `parse`, which
 * has to return the same value with the same sign.
 */
#include "orvanel/json/text.hpp"

#include "orvanel/json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvanel::json {
namespace {

// Zero and magnitudes from 1e-5 up to just below 1e16 use plain decimals, with `.0` added to whole
// numbers; outside that range an exponent with an explicit sign is used. So 1e15 prints as
// `1000000000000000.0` but 1e16 as `1e+16`.
TEST(F64Form, EveryBranch) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {5.0, "5.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {0.1, "0.1"},
      {0.000001, "1e-6"},
      {0.00001, "0.00001"},
      {0.00025, "0.00025"},
      {1.5e20, "1.5e+20"},
      {2.5e-7, "2.5e-7"},
      {250.0, "250.0"},
      {2.5, "2.5"},
      {1280.75, "1280.75"},
      {-1280.75, "-1280.75"},
      {1000.0, "1000.0"},
      {123456789012345.6, "123456789012345.6"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {-1e-7, "-1e-7"},
      {0.3, "0.3"},
      {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

// Values at the edges of the number forms and of the f64 range: written in
// the expected form, and read back by the reader to the same f64.
TEST(F64Form, AwkwardValuesWriteAndReadBack) {
  // Several rows sit next to a limit: 9999999999999998.0 and 1.0000000000000002e16 are the doubles
  // directly below and above 1e16, where neighbours are 2 apart, and 1e-323 is twice the smallest
  // subnormal.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {-5e-324, "-5e-324"},
      {1e-323, "1e-323"},
      {2.225073858507201e-308, "2.225073858507201e-308"},   // largest subnormal
      {2.2250738585072014e-308, "2.2250738585072014e-308"},  // smallest normal
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},
      {999999999999999.9, "999999999999999.9"},
      {1e15, "1000000000000000.0"},
      {2251799813685248.5, "2251799813685248.5"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.0000000000000002e16, "1.0000000000000002e+16"},
      {1.23e20, "1.23e+20"},
      {9.999999999999999e20, "9.999999999999999e+20"},
      {1e21, "1e+21"},
      {1e22, "1e+22"},
      {1e23, "1e+23"},
      {0.000012345, "0.000012345"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f64(c.value), c.text) << c.text;
    auto back = parse(c.text);
    ASSERT_TRUE(back) << c.text;
    const double read = back->as_number().as_double();
    // The sign needs its own check, because -0.0 == 0.0 holds and the comparison below would
    // accept a lost minus.
    EXPECT_EQ(std::signbit(read), std::signbit(c.value)) << c.text;
    EXPECT_EQ(read, c.value) << c.text;
  }
}

// JSON has no number for these values, so all three become `null`, and the sign of infinity is
// lost.
TEST(F64Form, NonFiniteHasNoTextForm) {
  EXPECT_EQ(format_f64(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(format_f64(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(format_f64(-std::numeric_limits<double>::infinity()), "null");
}

TEST(Escaping, ControlCharactersQuotesAndRawText) {
  std::string out;
  append_quoted(out, std::string("a\n\t\"/\\\xC3\xA9\x7F\x01\x1f\b\f\r", 14));
  EXPECT_EQ(out, "\"a\\n\\t\\\"/\\\\\xC3\xA9\x7F\\u0001\\u001f\\b\\f\\r\"");
}

TEST(Utf8, ValidationAndLossyConversion) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"));
  // Each replacement is U+FFFD, the bytes EF BF BD. After 0xED a continuation byte may not exceed
  // 0x9F, so A0 cannot follow and the three bytes are replaced one by one, whereas E2 82 is a
  // valid beginning and gets a single replacement, with a following `x` kept.
  struct Case {
    std::string bytes;
    std::string lossy;
  } bad[] = {
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xC0\xAF", "a\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong: each byte alone
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x82", "\xEF\xBF\xBD"},                          // truncated: one maximal prefix
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(is_valid_utf8(c.bytes));
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
  }
  EXPECT_EQ(lossy_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
}

}  // namespace
}  // namespace orvanel::json
