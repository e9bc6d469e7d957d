#pragma once

// The special bytes of a JSON string (is_special_byte) found a block at a
// time: the reader stops its plain runs at them and the writers escape them.

#include <cstdint>

#include "orvanel/json/text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvanel::json {

inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// The high bit of each byte of w (eight bytes of text, the first one lowest)
// that is special; the lowest marked byte is always special (bytes above it
// may be marked falsely).
constexpr std::uint64_t special_bytes(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((w - kOnes * 0x20) & ~w)) & kHighBits;
}

#if defined(__SSE2__)
// A bit per byte of the sixteen in v that is special (a control character is
// a byte whose unsigned minimum with 0x1F is itself).
inline unsigned special_mask(__m128i v) {
  const __m128i special =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                   _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

}  // namespace orvanel::json
