/*
 * Checks how UUIDs are written as text and how times become Unix milliseconds. Fixed bytes and
 * fixed timespecs pin the exact results, while random ids and the real clock are tested by
 * properties that hold on each run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

#include "orvanel/application/clock.hpp"
#include "orvanel/application/uuid.hpp"

namespace orvanel {
namespace {

TEST(Uuid, WritesKnownBytesInBothForms) {
  // The bytes read as their own hex text, so a swapped or dropped byte shows at once.
  const Uuid uuid = Uuid::from_bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x46, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
                                      0xdd, 0xee, 0xff});
  EXPECT_EQ(uuid.hex(), "00112233445546778899aabbccddeeff");
  EXPECT_EQ(uuid.hyphenated(), "00112233-4455-4677-8899-aabbccddeeff");
}

TEST(Uuid, RandomIdsAreVersionFourLowerCaseAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid uuid = Uuid::random_v4();
    const std::string hex = uuid.hex();
    ASSERT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    // Digit 12 is the high half of byte 6 and holds the version.
    EXPECT_EQ(hex[12], '4') << hex;
    // Digit 16 is the high half of byte 8. Its top two bits are fixed to 10, which leaves 8, 9, a
    // and b.
    EXPECT_NE(std::string("89ab").find(hex[16]), std::string::npos) << hex;
    const std::string text = uuid.hyphenated();
    ASSERT_EQ(text.size(), 36u);
    for (const std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(text[dash], '-') << text;
    std::string undashed = text;
    std::erase(undashed, '-');
    EXPECT_EQ(undashed, hex);
    seen.insert(hex);
  }
  // A repeated id would leave the set smaller than the number of rounds.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Clock, ConvertsTimespecsTruncatingAndSaturating) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t seconds;
    std::int64_t nanoseconds;
    std::uint64_t expected;
  };
  // Fractions are cut, not rounded: 1 s and 1'999'999 ns give 1000 + 1 = 1001 ms. Times before
  // 1970 become 0, and results too large for 64 bits stay at the maximum.
  const Case cases[] = {
      {0, 0, 0},
      {0, 999'999, 0},
      {1, 1'999'999, 1001},
      {1'700'000'000, 123'456'789, 1'700'000'000'123u},
      {-1, 500'000'000, 0},  // half a second before 1970
      {-1'000'000, 0, 0},
      {kMaxSeconds, 999'999'999, kMax},
      // The last second whose milliseconds still fit, then one past it.
      {static_cast<std::int64_t>(kMax / 1000u), 0, kMax / 1000u * 1000u},
      {static_cast<std::int64_t>(kMax / 1000u), 999'000'000, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unix_ms_from_timespec(c.seconds, c.nanoseconds), c.expected) << c.seconds << " s " << c.nanoseconds;
  }
}

TEST(Clock, ReadsTheWallClock) {
  const std::uint64_t first = unix_time_ms();
  EXPECT_GT(first, 1'600'000'000'000u);  // after September 2020
  // Equality is allowed because both readings may fall in the same millisecond.
  EXPECT_GE(unix_time_ms(), first);
}

}  // namespace
}  // namespace orvanel
