/*
 * Reads the realtime clock as whole milliseconds since the Unix epoch, returning 0 when the read
 * fails or a part is negative.
 */
#include "orvanel/application/clock.hpp"

#include <time.h>

#include <limits>

namespace orvanel {

std::uint64_t unix_ms_from_timespec(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0 || nanoseconds < 0) return 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const auto whole = static_cast<std::uint64_t>(seconds);
  const auto fraction = static_cast<std::uint64_t>(nanoseconds) / 1'000'000u;
  // Dividing the limit, instead of multiplying first, catches overflow before it wraps.
  if (whole > (kMax - fraction) / 1000u) return kMax;
  return whole * 1000u + fraction;
}

std::uint64_t unix_time_ms() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return unix_ms_from_timespec(now.tv_sec, now.tv_nsec);
}

}  // namespace orvanel
