#pragma once

// Wall-clock time as Unix milliseconds.

#include <cstdint>

namespace orvanel {

// Now, from CLOCK_REALTIME, through unix_ms_from_timespec.
std::uint64_t unix_time_ms();

// seconds × 1000 + nanoseconds ÷ 1,000,000 (truncated); 0 for a time before
// the epoch; the largest value when the sum overflows.
std::uint64_t unix_ms_from_timespec(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace orvanel
