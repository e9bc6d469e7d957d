#pragma once

// Numeric rules shared by every measurement: the IEEE total order used for
// sort keys and "better than" comparisons, the two rounding rules, and the
// reflect-without-repeat border index of the image kernels.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

namespace orvanel::numeric {

// Key that orders doubles as the IEEE total order does for non-NaN values
// (-0 before +0), with every NaN after every number whatever its sign bit.
inline std::uint64_t total_order_key(double v) {
  if (std::isnan(v)) return std::numeric_limits<std::uint64_t>::max();
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// a before b in the total order.
inline bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// -1, 0 or 1 as a is before, equal to (same key) or after b.
inline int total_compare(double a, double b) {
  const auto ka = total_order_key(a);
  const auto kb = total_order_key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Rounds to the nearest integer, ties to even (the default rounding mode).
inline double round_ties_even(double v) { return std::nearbyint(v); }

// Rounds halves away from zero and saturates into 0 .. u32 max (NaN gives 0).
inline std::uint32_t round_half_away_u32(double v) {
  if (!(v > 0.0)) return 0;
  const double r = std::round(v);
  if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

// Maps an index into 0 .. n-1 by reflecting without repeating the edge
// sample: -1 reads 1, n reads n-2, again until inside. For n = 1 no
// reflection lands inside, so the only sample, 0, is returned; n = 0 has no
// sample and also answers 0 (callers never read then).
inline std::int64_t reflect_index(std::int64_t i, std::int64_t n) {
  if (n <= 1) return 0;
  const std::int64_t period = 2 * (n - 1);
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - i;
}

// A stable sort: equal elements keep their input order. (libstdc++ 12's
// std::stable_sort uses a buffer function that clang deprecates.) `less`
// must be a strict weak order; ties are broken by the input position.
template <class RandomIt, class Less>
void stable_sort(RandomIt first, RandomIt last, Less less) {
  using T = typename std::iterator_traits<RandomIt>::value_type;
  const auto n = static_cast<std::size_t>(last - first);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (less(first[a], first[b])) return true;
    if (less(first[b], first[a])) return false;
    return a < b;
  });
  std::vector<T> sorted;
  sorted.reserve(n);
  for (std::size_t i : order) sorted.push_back(std::move(first[i]));
  std::move(sorted.begin(), sorted.end(), first);
}

}  // namespace orvanel::numeric
