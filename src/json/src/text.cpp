#include "orvanel/json/text.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "string_blocks.hpp"

namespace orvanel::json {

namespace {

// The f64 text form from the digits of the scientific form, "d.ddde[+-]xx".
char* put_f64_from_scientific(char* p, double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* q = buf;
  const char* end = res.ptr;
  if (*q == '-') {
    *p++ = '-';
    ++q;
  }
  char digits[32];
  int n = 0;
  while (q < end && *q != 'e') {
    if (*q != '.') digits[n++] = *q;
    ++q;
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  int exponent = 0;
  ++q;  // 'e'
  if (q < end && *q == '+') ++q;
  std::from_chars(q, end, exponent);

  auto put = [&p](const char* from, int count) {
    std::memcpy(p, from, static_cast<std::size_t>(count));
    p += count;
  };
  auto zeros = [&p](int count) {
    std::memset(p, '0', static_cast<std::size_t>(count));
    p += count;
  };
  if (exponent >= 16 || exponent <= -6) {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      put(digits + 1, n - 1);
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    p = std::to_chars(p, p + 8, exponent < 0 ? -exponent : exponent).ptr;
  } else if (exponent >= 0) {
    if (n <= exponent + 1) {
      put(digits, n);
      zeros(exponent + 1 - n);
      *p++ = '.';
      *p++ = '0';
    } else {
      put(digits, exponent + 1);
      *p++ = '.';
      put(digits + exponent + 1, n - exponent - 1);
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    zeros(-exponent - 1);
    put(digits, n);
  }
  return p;
}

// Values from 1e-4 up to 1e15 with a few fraction digits (most of what
// documents hold), without the general shortest-digits search. With k
// fraction digits, the decimals that read back as |v| lie within half an ulp
// of |v| * 10^k; while that ulp scaled by 10^k is below 0.12 there is at
// most one such decimal, and it can only be the integer nearest the rounded
// product (the product is off by less than the scaled ulp). The fewest k
// whose candidate reads back gives the shortest digits, which are then
// unique. Anything else returns nullptr for the general path.
char* put_short_decimal(char* p, double v) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                      1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
  const double a = std::fabs(v);
  if (!(a >= 1e-4 && a < 1e15)) return nullptr;
  const double ulp = std::bit_cast<double>(std::bit_cast<std::uint64_t>(a) + 1) - a;
  for (std::size_t k = 0; k < std::size(kPow10); ++k) {
    if (ulp * kPow10[k] >= 0.12) return nullptr;
    const double t = a * kPow10[k];
    const auto m = static_cast<std::uint64_t>(t + 0.5);  // t < 2^50 here
    if (static_cast<double>(m) / kPow10[k] != a) continue;
    char digits[24];
    const char* const end = std::to_chars(digits, digits + sizeof digits, m).ptr;
    const auto n = static_cast<std::size_t>(end - digits);
    if (v < 0) *p++ = '-';
    if (k == 0) {
      std::memcpy(p, digits, n);
      std::memcpy(p + n, ".0", 2);
      return p + n + 2;
    }
    if (n > k) {
      std::memcpy(p, digits, n - k);
      p += n - k;
      *p++ = '.';
    } else {
      std::memcpy(p, "0.", 2);
      p += 2;
      std::memset(p, '0', k - n);
      p += k - n;
    }
    std::memcpy(p, end - std::min(n, k), std::min(n, k));
    return p + std::min(n, k);
  }
  return nullptr;
}

}  // namespace

char* put_f64(char* p, double v) {
  if (!std::isfinite(v)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  if (v == 0.0) {
    if (std::signbit(v)) {
      std::memcpy(p, "-0.0", 4);
      return p + 4;
    }
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  if (char* end = put_short_decimal(p, v)) return end;
  // The shortest form has the same digits. When it is the plain decimal form
  // it is already the text, or the text without ".0" when whole; the
  // exponent form, and whole values of 17 or more digits, are laid out
  // again from the scientific form.
  char* const end = std::to_chars(p, p + kMaxF64Text, v).ptr;
  auto digits_end = [end](const char* q) {
    while (q != end && *q >= '0' && *q <= '9') ++q;
    return q;
  };
  const char* const first = p + (*p == '-' ? 1 : 0);
  const char* q = digits_end(first);
  if (q == end) {
    if (end - first > 16) return put_f64_from_scientific(p, v);
    std::memcpy(end, ".0", 2);
    return end + 2;
  }
  if (*q == '.' && digits_end(q + 1) == end) return end;
  return put_f64_from_scientific(p, v);
}

void append_f64(std::string& out, double v) {
  char buf[kMaxF64Text];
  out.append(buf, put_f64(buf, v));
}

std::string format_f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

namespace {

// Copies the bytes from s up to the first one to escape; returns how many.
std::size_t copy_plain_bytes(char* p, const char* s, const char* end) {
  std::size_t n = 0;
  for (; s + n != end; ++n) {
    if (is_special_byte(static_cast<unsigned char>(s[n]))) break;
    p[n] = s[n];
  }
  return n;
}

#if defined(__SSE2__)
unsigned special_mask_at(const char* s) { return special_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))); }
#endif

}  // namespace

// Runs of plain bytes are copied a block at a time: each block is stored
// whole and the write position then moves past its plain bytes only. A last
// part shorter than a block is taken as the block that ends the text, when
// the bytes it shares with the block before went out unchanged (no escape
// since); those bytes are stored again in the same place.
char* put_quoted(char* p, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  *p++ = '"';
  const char* s = text.data();
  const char* const end = s + text.size();
  const char* raw_from = s;  // bytes from here to s went out unchanged
  for (;;) {
    std::size_t plain;  // bytes before the next one to escape
#if defined(__SSE2__)
    if (end - s >= 16) {
      const unsigned mask = special_mask_at(s);
      std::memcpy(p, s, 16);
      if (mask == 0) {
        p += 16;
        s += 16;
        continue;
      }
      plain = static_cast<std::size_t>(std::countr_zero(mask));
    } else if (s != end && end - raw_from >= 16) {
      const std::size_t back = static_cast<std::size_t>(16 - (end - s));
      const unsigned mask = special_mask_at(end - 16);
      std::memcpy(p - back, end - 16, 16);
      if (mask == 0) {
        p += end - s;
        s = end;
        break;
      }
      plain = static_cast<std::size_t>(std::countr_zero(mask)) - back;
    } else
#endif
        if constexpr (std::endian::native == std::endian::little) {
      std::uint64_t w;
      if (end - s >= 8) {
        std::memcpy(&w, s, 8);
        std::memcpy(p, s, 8);
        const std::uint64_t special = special_bytes(w);
        if (special == 0) {
          p += 8;
          s += 8;
          continue;
        }
        plain = static_cast<std::size_t>(std::countr_zero(special)) / 8;
      } else if (s != end && end - raw_from >= 8) {
        const std::size_t back = static_cast<std::size_t>(8 - (end - s));
        std::memcpy(&w, end - 8, 8);
        std::memcpy(p - back, end - 8, 8);
        const std::uint64_t special = special_bytes(w);
        if (special == 0) {
          p += end - s;
          s = end;
          break;
        }
        plain = static_cast<std::size_t>(std::countr_zero(special)) / 8 - back;
      } else {
        plain = copy_plain_bytes(p, s, end);
      }
    } else {
      plain = copy_plain_bytes(p, s, end);
    }
    p += plain;
    s += plain;
    if (s == end) break;
    const auto c = static_cast<unsigned char>(*s++);
    raw_from = s;
    *p++ = '\\';
    switch (c) {
      case '"': *p++ = '"'; break;
      case '\\': *p++ = '\\'; break;
      case '\b': *p++ = 'b'; break;
      case '\t': *p++ = 't'; break;
      case '\n': *p++ = 'n'; break;
      case '\f': *p++ = 'f'; break;
      case '\r': *p++ = 'r'; break;
      default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 0xF];
    }
  }
  *p++ = '"';
  return p;
}

void append_quoted(std::string& out, std::string_view text) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + quoted_room(text.size()), [&](char* data, std::size_t) {
    return static_cast<std::size_t>(put_quoted(data + at, text) - data);
  });
}

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 with `bad` set to the
// length of the maximal ill-formed prefix (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    bad = k + 1;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII eight bytes at a time.
    while (bytes.size() - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, bytes.data() + i, sizeof w);
      if ((w & 0x8080808080808080u) != 0) break;
      i += 8;
    }
    if (i == bytes.size()) break;
    std::size_t bad;
    const std::size_t n = utf8_sequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad;
    const std::size_t n = utf8_sequence(bytes, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.data() + i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace orvanel::json
