#include "orvanel/json/reader.hpp"

#include <bit>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cstring>
#include <iterator>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ORVANEL_JSON_AVX2_COUNT 1
#endif

#include "members.hpp"
#include "string_blocks.hpp"
#include "orvanel/json/text.hpp"

namespace orvanel::json {

namespace {
constexpr std::size_t kFileBuffer = 1 << 16;
constexpr int kEof = -1;

bool is_ws(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

#if defined(ORVANEL_JSON_AVX2_COUNT)
// 0xFF in each byte of the 32 at p that is a line end.
__attribute__((target("avx2"), always_inline)) inline __m256i line_ends(const char* p, __m256i lf) {
  return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), lf);
}

// The line ends in the whole 32-byte blocks from p on, where the processor
// has AVX2; p moves past them.
__attribute__((target("avx2"))) std::uint64_t count_newlines_avx2(const char*& p, const char* last) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i zero = _mm256_setzero_si256();
  std::uint64_t n = 0;
  while (last - p >= 32) {
    // Thirty-two per-byte counters, summed before any can pass 255: four
    // blocks a step while they last, then one.
    __m256i counts = zero;
    for (int i = 0; i < 63 && last - p >= 128; ++i, p += 128) {
      const __m256i a = _mm256_add_epi8(line_ends(p, lf), line_ends(p + 32, lf));
      const __m256i b = _mm256_add_epi8(line_ends(p + 64, lf), line_ends(p + 96, lf));
      counts = _mm256_sub_epi8(counts, _mm256_add_epi8(a, b));
    }
    if (last - p < 128) {
      for (; last - p >= 32; p += 32) counts = _mm256_sub_epi8(counts, line_ends(p, lf));
    }
    const __m256i s = _mm256_sad_epu8(counts, zero);
    n += static_cast<std::uint64_t>(_mm256_extract_epi64(s, 0)) + static_cast<std::uint64_t>(_mm256_extract_epi64(s, 1)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(s, 2)) + static_cast<std::uint64_t>(_mm256_extract_epi64(s, 3));
  }
  return n;
}
#endif

// The line ends in [first, last).
std::uint64_t count_newlines(const char* first, const char* last) {
  std::uint64_t n = 0;
  const char* p = first;
#if defined(ORVANEL_JSON_AVX2_COUNT)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) n += count_newlines_avx2(p, last);
#endif
#if defined(__SSE2__)
  // Sixteen per-byte counters, each raised by at most one per step, summed
  // before any can pass 255.
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  auto sum = [&zero](__m128i counts) {
    const __m128i s = _mm_sad_epu8(counts, zero);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(s)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
  };
  while (last - p >= 16) {
    __m128i counts = zero;
    for (int i = 0; i < 255 && last - p >= 16; ++i, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, lf));
    }
    n += sum(counts);
  }
#endif
  for (; p != last; ++p) n += *p == '\n';
  return n;
}

// Moves a position (line from 1, column in bytes from 0) past the bytes.
void advance_position(const char* first, const char* last, std::uint64_t& line, std::uint64_t& column) {
  const auto n = static_cast<std::size_t>(last - first);
  const void* last_newline = n == 0 ? nullptr : memrchr(first, '\n', n);
  if (last_newline == nullptr) {
    column += n;
    return;
  }
  const char* line_start = static_cast<const char*>(last_newline) + 1;
  line += count_newlines(first, line_start);
  column = static_cast<std::uint64_t>(last - line_start);
}

// The end of the run of bytes that need nothing done inside a string: the
// first quote, backslash or control character, or `end`. Sets `non_ascii`
// when the run may hold bytes above 0x7F.
const char* plain_run_end(const char* p, const char* end, bool& non_ascii) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(v) != 0) non_ascii = true;
    const unsigned mask = special_mask(v);
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      const std::uint64_t special = special_bytes(w);
      if ((w & kHighBits) != 0) non_ascii = true;
      if (special != 0) return p + std::countr_zero(special) / 8;
      p += 8;
    }
  }
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (is_special_byte(c)) return p;
    if (c >= 0x80) non_ascii = true;
  }
  return p;
}

// A refusal built straight into the caller's result, out of its hot path.
template <class R>
[[gnu::cold, gnu::noinline]] R refused(std::string_view what) {
  return R(std::unexpect, Error{std::string(what)});
}

template <class T>
struct Trim {
  std::vector<T>& items;
  std::size_t size;
  ~Trim() { items.resize(size); }
};

// Whole numbers of up to 2^53 times or divided by a power of ten up to 10^22
// are exact operands, so one correctly rounded operation gives the nearest
// f64, as a full conversion would.
static_assert(FLT_EVAL_METHOD == 0, "f64 arithmetic must round each operation to f64");
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of a number token that the scanner found well-formed.
std::expected<Number, std::string_view> number_from_token(std::string_view token) {
  const char* p = token.data();
  const char* const last = p + token.size();
  const bool negative = *p == '-';
  if (negative) ++p;
  const char* const first = p;

  // Integer part, fraction and exponent in one pass; the significant digits
  // are gathered while they fit.
  std::uint64_t mantissa = 0;
  int significant = 0;
  bool exact = true;
  auto digit = [&](char d) {
    if (mantissa == 0 && d == '0') return;
    if (significant < 19) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(d - '0');
      ++significant;
    } else {
      exact = false;
    }
  };
  while (p != last && is_digit(*p)) digit(*p++);
  const std::size_t int_digits = static_cast<std::size_t>(p - first);
  long long fraction_digits = 0;
  bool integral = true;
  if (p != last && *p == '.') {
    integral = false;
    ++p;
    while (p != last && is_digit(*p)) {
      digit(*p++);
      ++fraction_digits;
    }
  }
  long long exp10 = 0;
  if (p != last) {  // 'e' or 'E'
    integral = false;
    ++p;
    bool exp_negative = false;
    if (*p == '+' || *p == '-') exp_negative = *p++ == '-';
    for (; p != last; ++p)
      if (exp10 < 100000000) exp10 = exp10 * 10 + (*p - '0');
    if (exp_negative) exp10 = -exp10;
  }

  if (integral) {
    // 19 digits always fit; 20 may; more never do (no leading zeros).
    std::uint64_t magnitude = mantissa;
    bool fits = exact;
    if (!exact && int_digits == 20) {
      magnitude = 0;
      fits = true;
      for (const char* d = first; d != last && fits; ++d)
        fits = !__builtin_mul_overflow(magnitude, 10u, &magnitude) &&
               !__builtin_add_overflow(magnitude, static_cast<std::uint64_t>(*d - '0'), &magnitude);
    }
    if (fits) {
      // `-0` is the integer zero.
      if (!negative || magnitude == 0) return Number::from_unsigned(magnitude);
      if (magnitude <= (std::uint64_t{1} << 63)) {
        return Number{Number::Class::Signed, 0, static_cast<std::int64_t>(0 - magnitude), 0.0};
      }
    }
  }
  if (exact) {
    if (mantissa == 0) return Number::from_float(negative ? -0.0 : 0.0);
    const long long e = exp10 - fraction_digits;
    if (mantissa <= (std::uint64_t{1} << 53) && e >= -22 && e <= 22) {
      double v = static_cast<double>(mantissa);
      v = e >= 0 ? v * kExactPowers[e] : v / kExactPowers[-e];
      return Number::from_float(negative ? -v : v);
    }
  }
  double value = 0.0;
  auto r = std::from_chars(token.data(), last, value);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: the decimal exponent of the leading non-zero
    // digit tells which. Underflow reads as a zero of the same sign.
    std::string_view digits(first, static_cast<std::size_t>(last - first));
    long long lead = static_cast<long long>(int_digits) - 1;
    for (char d : digits) {
      if (d == '.') continue;
      if (d == 'e' || d == 'E') break;
      if (d != '0') break;
      --lead;
    }
    if (lead + exp10 >= 0) return std::unexpected(std::string_view("number out of range"));
    return Number::from_float(negative ? -0.0 : 0.0);
  }
  if (r.ec != std::errc{}) return std::unexpected(std::string_view("invalid number"));
  return Number::from_float(value);
}
}  // namespace

std::string describe(const Number& n) {
  switch (n.cls) {
    case Number::Class::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Class::Signed: return "integer `" + std::to_string(n.i) + "`";
    case Number::Class::Float: break;
  }
  return "floating point `" + format_f64(n.f) + "`";
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number: return describe(v.as_number());
    case Kind::String: {
      std::string s = "string ";
      append_quoted(s, v.as_string());
      return s;
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return {};
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}
std::string invalid_value_text(std::string_view found, std::string_view expected) {
  std::string s = "invalid value: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}
std::string invalid_length_text(std::size_t n, std::string_view expected) {
  std::string s = "invalid length ";
  s += std::to_string(n);
  s += ", expected ";
  s += expected;
  return s;
}

// ---- source ----

StreamCursor::StreamCursor(std::string_view bytes)
    : view_(bytes.data()), pos_(bytes.data()), end_(bytes.data() + bytes.size()) {}

StreamCursor::StreamCursor(std::FILE* file) : file_(file) { buf_.resize(kFileBuffer); }

// Called with every byte of the view consumed: the position moves on past
// them, except the bytes from the first mark held, which move to the front
// of the buffer, and the next part of the file comes into view after them.
bool StreamCursor::refill() {
  if (file_ == nullptr || !io_error_.empty()) return false;
  const std::size_t in_view = static_cast<std::size_t>(end_ - view_);
  const std::size_t keep = marks_ > 0 ? static_cast<std::size_t>(view_offset_ + in_view - kept_from_) : 0;
  const std::size_t dropped = in_view - keep;
  advance_position(view_, view_ + dropped, line_base_, column_base_);
  view_offset_ += dropped;
  if (keep > 0 && dropped > 0) std::memmove(buf_.data(), buf_.data() + dropped, keep);
  if (buf_.size() - keep < kFileBuffer) buf_.resize(keep + kFileBuffer);
  view_ = buf_.data();
  pos_ = view_ + keep;
  end_ = pos_;
  const std::size_t got = std::fread(buf_.data() + keep, 1, buf_.size() - keep, file_);
  if (got == 0) {
    if (std::ferror(file_)) {
      const int err = errno;
      io_error_ = std::string("failed to read JSON: ") + (err ? std::strerror(err) : "read error");
    }
    file_ = nullptr;
    return false;
  }
  end_ += got;
  return true;
}

StreamCursor::Mark StreamCursor::mark() {
  const std::uint64_t at = view_offset_ + static_cast<std::uint64_t>(pos_ - view_);
  if (marks_++ == 0) kept_from_ = at;
  return {at, depth_, frames_.size()};
}

void StreamCursor::rewind(const Mark& m) {
  pos_ = view_ + (m.offset - view_offset_);
  depth_ = m.depth;
  frames_.resize(m.frames);
}

void StreamCursor::drop(const Mark&) { --marks_; }

int StreamCursor::peek_byte() {
  if (pos_ == end_ && !refill()) return kEof;
  return static_cast<unsigned char>(*pos_);
}

int StreamCursor::get_byte() {
  if (pos_ == end_ && !refill()) return kEof;
  return static_cast<unsigned char>(*pos_++);
}

inline int StreamCursor::skip_line_break() {
  if (const char* t = detail::token_after_indent(pos_, end_)) {
    pos_ = t;
    return static_cast<unsigned char>(*t);
  }
  return skip_ws();
}

int StreamCursor::skip_ws_run() {
  if (const char* t = detail::token_after_indent(pos_, end_)) {
    pos_ = t;
    return static_cast<unsigned char>(*t);
  }
  for (;;) {
    const char* p = pos_;
#if defined(__SSE2__)
    // Indentation and line ends sixteen bytes at a time.
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i cr = _mm_set1_epi8('\r');
    while (end_ - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, lf)),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, cr)));
      const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
      if (other != 0) {
        pos_ = p + std::countr_zero(other);
        return static_cast<unsigned char>(*pos_);
      }
      p += 16;
    }
#endif
    while (p != end_) {
      const auto c = static_cast<unsigned char>(*p);
      if (c > ' ' || !is_ws(c)) {
        pos_ = p;
        return c;
      }
      ++p;
      if (c == '\n') {
        // The indentation of the next line, eight spaces at a time.
        std::uint64_t w;
        while (end_ - p >= 8 && (std::memcpy(&w, p, sizeof w), w == kOnes * ' ')) p += 8;
      }
    }
    pos_ = p;
    if (!refill()) return kEof;
  }
}

std::unexpected<Error> StreamCursor::syntax(std::string_view what) { return fail(std::string(what)); }

// Lines and columns (in bytes) after the last consumed byte.
std::string StreamCursor::position_suffix() const {
  std::uint64_t line = line_base_;
  std::uint64_t column = column_base_;
  advance_position(view_, pos_, line, column);
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Status StreamCursor::descend() {
  if (++depth_ > kMaxDepth) return refused<Status>("recursion limit exceeded");
  return {};
}

// ---- scalars ----

std::unexpected<Error> StreamCursor::not_a_value(int c) {
  if (c == kEof) return syntax("EOF while parsing a value");
  get_byte();
  return syntax("expected value");
}

Status StreamCursor::parse_literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - pos_) >= word.size() && std::memcmp(pos_, word.data(), word.size()) == 0) {
    pos_ += word.size();
    return {};
  }
  for (char expected : word) {
    const int c = get_byte();
    if (c == kEof) return syntax("EOF while parsing a value");
    if (c != static_cast<unsigned char>(expected)) return syntax("expected ident");
  }
  return {};
}

Status StreamCursor::null() {
  skip_ws();
  return parse_literal("null");
}

Result<bool> StreamCursor::boolean() {
  const int c = skip_ws();
  if (c == 't') {
    ORV_TRY(parse_literal("true"));
    return true;
  }
  ORV_TRY(parse_literal("false"));
  return false;
}

// The byte at the cursor while scanning a number. A number is scanned in
// place; when it runs over the end of the file buffer, its bytes so far are
// kept in number_ before the refill.
int StreamCursor::number_peek() {
  if (pos_ == end_) {
    number_.append(number_start_, static_cast<std::size_t>(end_ - number_start_));
    const bool more = refill();
    number_start_ = pos_;
    if (!more) return kEof;
  }
  return static_cast<unsigned char>(*pos_);
}

// A number that ends inside the view is scanned there with a local cursor;
// one that reaches the end of the view is scanned again byte by byte, with
// refills. Both stop on the same byte with the same refusal.
// The body of parse_number(), inline where the number is read for a field.
[[gnu::always_inline]] inline Result<Number> StreamCursor::scan_number() {
  const char* p = pos_;
  const char* const end = end_;
  auto refuse = [this](const char* at) {
    pos_ = at;
    return refused<Result<Number>>("invalid number");
  };
  // The digits are gathered as they are scanned; short numbers without an
  // exponent are complete then, the rest are converted from the token.
  std::uint64_t digits = 0;
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  if (p == end) return parse_number_across_refills();
  if (!is_digit(*p)) return refuse(p + 1);
  const char* const first = p;
  if (*p++ == '0') {
    if (p == end) return parse_number_across_refills();
    if (is_digit(*p)) return refuse(p + 1);
  } else {
    digits = static_cast<std::uint64_t>(p[-1] - '0');
    while (p != end && is_digit(*p)) digits = digits * 10 + static_cast<std::uint64_t>(*p++ - '0');
    if (p == end) return parse_number_across_refills();
  }
  const auto int_digits = p - first;
  const char* fraction = nullptr;
  if (*p == '.') {
    if (++p == end) return parse_number_across_refills();
    if (!is_digit(*p)) return refuse(p + 1);
    fraction = p;
    while (p != end && is_digit(*p)) digits = digits * 10 + static_cast<std::uint64_t>(*p++ - '0');
    if (p == end) return parse_number_across_refills();
  }
  bool exponent = false;
  if (*p == 'e' || *p == 'E') {
    exponent = true;
    if (++p == end) return parse_number_across_refills();
    if (*p == '+' || *p == '-') {
      if (++p == end) return parse_number_across_refills();
    }
    if (!is_digit(*p)) return refuse(p + 1);
    while (p != end && is_digit(*p)) ++p;
    if (p == end) return parse_number_across_refills();
  }
  const std::string_view token(pos_, static_cast<std::size_t>(p - pos_));
  pos_ = p;
  if (!exponent) {
    // Up to 18 integer digits fit i64 and u64; up to 15 digits in all are
    // below 2^53, and with at most 22 of them after the point one division
    // by an exact power of ten gives the nearest f64.
    if (fraction == nullptr) {
      if (int_digits <= 18) {
        if (!negative || digits == 0) return Number::from_unsigned(digits);
        return Number{Number::Class::Signed, 0, -static_cast<std::int64_t>(digits), 0.0};
      }
    } else if (p - first - 1 <= 15) {
      if (digits == 0) return Number::from_float(negative ? -0.0 : 0.0);
      const double v = static_cast<double>(digits) / kExactPowers[p - fraction];
      return Number::from_float(negative ? -v : v);
    }
  }
  auto n = number_from_token(token);
  if (!n) return refused<Result<Number>>(n.error());
  return *n;
}

Result<Number> StreamCursor::parse_number() { return scan_number(); }

Status StreamCursor::f64(double& out) {
  ORV_TRY_ASSIGN(Kind k, peek());
  if (k != Kind::Number) return invalid_type("f64");
  ORV_TRY_ASSIGN(Number n, scan_number());
  out = n.as_double();
  return {};
}

Result<Number> StreamCursor::parse_number_across_refills() {
  number_.clear();
  number_start_ = pos_;
  int c = number_peek();
  if (c == '-') {
    ++pos_;
    c = number_peek();
  }
  if (!is_digit(c)) {
    if (c != kEof) ++pos_;
    return syntax("invalid number");
  }
  if (c == '0') {
    ++pos_;
    c = number_peek();
    if (is_digit(c)) {
      ++pos_;
      return syntax("invalid number");
    }
  } else {
    do {
      ++pos_;
      c = number_peek();
    } while (is_digit(c));
  }
  if (c == '.') {
    ++pos_;
    c = number_peek();
    if (!is_digit(c)) {
      if (c != kEof) ++pos_;
      return syntax("invalid number");
    }
    do {
      ++pos_;
      c = number_peek();
    } while (is_digit(c));
  }
  if (c == 'e' || c == 'E') {
    ++pos_;
    c = number_peek();
    if (c == '+' || c == '-') {
      ++pos_;
      c = number_peek();
    }
    if (!is_digit(c)) {
      if (c != kEof) ++pos_;
      return syntax("invalid number");
    }
    do {
      ++pos_;
      c = number_peek();
    } while (is_digit(c));
  }
  std::string_view token(number_start_, static_cast<std::size_t>(pos_ - number_start_));
  if (!number_.empty()) {
    number_.append(token);
    token = number_;
  }
  auto n = number_from_token(token);
  if (!n) return syntax(n.error());
  return *n;
}

// The reader stands on the opening quote of a string. A string that has no
// escape or control character and ends inside the view is taken whole.
bool StreamCursor::plain_string(std::string_view& text, bool& valid) {
  const char* const first = pos_ + 1;
  bool non_ascii = false;
  const char* const stop = plain_run_end(first, end_, non_ascii);
  if (stop == end_ || *stop != '"') return false;
  text = std::string_view(first, static_cast<std::size_t>(stop - first));
  valid = !non_ascii || is_valid_utf8(text);
  pos_ = stop + 1;
  return true;
}

Status StreamCursor::string(std::string& out) {
  skip_ws();
  std::string_view text;
  bool valid;
  if (plain_string(text, valid)) {
    // libstdc++ 12 hands the callback the capacity it grew to, not the
    // size asked for: the size is taken from the text.
    out.resize_and_overwrite(text.size(), [&text](char* p, std::size_t) {
      std::memcpy(p, text.data(), text.size());
      return text.size();
    });
    if (!valid) return refused<Status>("invalid unicode code point");
    return {};
  }
  out.clear();
  return parse_string_into(out);
}

Status StreamCursor::string_in_place(std::string_view& out) {
  skip_ws();
  bool valid;
  if (plain_string(out, valid)) {
    if (!valid) return refused<Status>("invalid unicode code point");
    return {};
  }
  scratch_.clear();
  ORV_TRY(parse_string_into(scratch_));
  out = scratch_;
  return {};
}

// Runs of plain bytes are found a word at a time and appended whole; a run
// holding non-ASCII bytes is checked as UTF-8 when it ends. Escapes always
// decode to whole characters, so checking the runs one by one finds exactly
// the texts that are not UTF-8. That refusal comes after the closing quote,
// once nothing else in the string was refused.
Status StreamCursor::parse_string_into(std::string& out) {
  get_byte();  // the opening quote
  std::size_t run_from = out.size();
  bool non_ascii = false;
  bool invalid = false;
  auto check_run = [&] {
    if (non_ascii && !invalid) invalid = !is_valid_utf8(std::string_view(out).substr(run_from));
    non_ascii = false;
  };
  for (;;) {
    const char* stop = plain_run_end(pos_, end_, non_ascii);
    out.append(pos_, static_cast<std::size_t>(stop - pos_));
    pos_ = stop;
    if (pos_ == end_) {
      if (!refill()) return syntax("EOF while parsing a string");
      continue;
    }
    const auto c = static_cast<unsigned char>(*pos_++);
    if (c == '"') break;
    if (c < 0x20) return syntax("control character (\\u0000-\\u001F) found while parsing a string");
    check_run();
    const int e = get_byte();
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto read_hex4 = [&]() -> Result<std::uint32_t> {
          std::uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = get_byte();
            if (h == kEof) return syntax("EOF while parsing a string");
            const int d = hex_value(h);
            if (d < 0) return syntax("invalid escape");
            v = v * 16 + static_cast<std::uint32_t>(d);
          }
          return v;
        };
        ORV_TRY_ASSIGN(std::uint32_t cp, read_hex4());
        if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (get_byte() != '\\' || get_byte() != 'u') return syntax("lone leading surrogate in hex escape");
          ORV_TRY_ASSIGN(std::uint32_t low, read_hex4());
          if (low < 0xDC00 || low > 0xDFFF) return syntax("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      case kEof: return syntax("EOF while parsing a string");
      default: return syntax("invalid escape");
    }
    run_from = out.size();
  }
  check_run();
  if (invalid) return syntax("invalid unicode code point");
  return {};
}

// ---- containers ----

Status StreamCursor::enter_array() {
  if (skip_ws() != kEof) ++pos_;
  ORV_TRY(descend());
  frames_.push_back({false, true, false});
  return {};
}

Result<bool> StreamCursor::next_element() {
  Frame& f = frames_.back();
  int c = skip_ws();
  if (c == ']') {
    ++pos_;
    f.closed = true;
    --depth_;
    return false;
  }
  if (!f.first) {
    if (c == kEof) return refused<Result<bool>>("EOF while parsing a list");
    ++pos_;
    if (c != ',') return refused<Result<bool>>("expected `,` or `]`");
    c = skip_line_break();
    if (c == ']') {
      ++pos_;
      return refused<Result<bool>>("trailing comma");
    }
  }
  if (c == kEof) return refused<Result<bool>>("EOF while parsing a list");
  f.first = false;
  return true;
}

Status StreamCursor::leave_array(std::size_t) {
  Frame f = frames_.back();
  frames_.pop_back();
  if (f.closed) return {};
  int c = skip_ws();
  if (c == ']') {
    get_byte();
    --depth_;
    return {};
  }
  if (c == kEof) return refused<Status>("EOF while parsing a list");
  get_byte();
  if (c == ',') {
    if (skip_ws() == ']') return refused<Status>("trailing comma");
    return refused<Status>("trailing characters");
  }
  return refused<Status>("expected `,` or `]`");
}

Status StreamCursor::enter_object() {
  if (skip_ws() != kEof) ++pos_;
  ORV_TRY(descend());
  frames_.push_back({true, true, false});
  return {};
}

// Up to the opening quote of the next key: kOnKey there, kClosed when the
// object ends instead, or the refusal. The bytes the reader stands on after
// skip_ws() found one are in the view: passing such a byte is a step of the
// position alone.
inline int StreamCursor::key_start() {
  Frame& f = frames_.back();
  int c = skip_line_break();
  if (c == '}') {
    ++pos_;
    f.closed = true;
    --depth_;
    return kClosed;
  }
  if (!f.first) {
    if (c == kEof) return kEofInObject;
    ++pos_;
    if (c != ',') return kNoComma;
    // The usual run of a pretty text, taken here without a call: the line
    // end and the indentation of the next line.
    c = skip_line_break();
    if (c == '}') {
      ++pos_;
      return kTrailingComma;
    }
  }
  if (c == kEof) return kEofInObject;
  if (c != '"') {
    ++pos_;
    return kNotAString;
  }
  f.first = false;
  return kOnKey;
}

template <class R>
R StreamCursor::key_refused(int why) {
  switch (why) {
    case kEofInObject: return refused<R>("EOF while parsing an object");
    case kNoComma: return refused<R>("expected `,` or `}`");
    case kTrailingComma: return refused<R>("trailing comma");
    default: return refused<R>("key must be a string");
  }
}

Result<bool> StreamCursor::next_key(std::string_view& key) {
  const int at = key_start();
  if (at != kOnKey) {
    if (at == kClosed) return false;
    return key_refused<Result<bool>>(at);
  }
  return other_key(key);
}

Result<bool> StreamCursor::next_key(std::string_view& key, std::string_view expected) {
  ORV_TRY_ASSIGN(KeyFound found, next_key_as_slow(key, expected));
  return found != KeyFound::None;
}

Result<StreamCursor::KeyFound> StreamCursor::next_key_as_slow(std::string_view& key, std::string_view expected) {
  const int at = key_start();
  if (at != kOnKey) {
    if (at == kClosed) return KeyFound::None;
    return key_refused<Result<KeyFound>>(at);
  }
  // The expected key, quoted and followed by the colon, is compared as it
  // stands; near the end of the view, other_key() reads it.
  if (static_cast<std::size_t>(end_ - pos_) >= expected.size() + 5) {
    if (const char* after = past_expected_key(pos_, expected)) {
      pos_ = after;
      key = expected;
      return KeyFound::Expected;
    }
  }
  ORV_TRY(other_key(key));
  return KeyFound::Other;
}

// Any key but the expected one, the reader on its opening quote: kept apart
// so that the usual path above needs no room for what this one does.
Result<bool> StreamCursor::other_key(std::string_view& key) {
  // A plain key is used where it stands in the view, unless a refill may
  // come before the colon.
  bool valid;
  if (plain_string(key, valid)) {
    if (!valid) return refused<Result<bool>>("invalid unicode code point");
    if (pos_ != end_ && *pos_ == ':') {
      ++pos_;
      // The one space of `"key": value` is passed here, without the call
      // that skips a longer run.
      if (end_ - pos_ >= 2 && pos_[0] == ' ' && static_cast<unsigned char>(pos_[1]) > ' ') ++pos_;
      return true;
    }
    key_.assign(key);
  } else {
    key_.clear();
    ORV_TRY(parse_string_into(key_));
  }
  key = key_;
  const int c = skip_ws();
  if (c == kEof) return refused<Result<bool>>("EOF while parsing an object");
  ++pos_;
  if (c != ':') return refused<Result<bool>>("expected `:`");
  return true;
}

Status StreamCursor::leave_object() {
  Frame f = frames_.back();
  frames_.pop_back();
  if (f.closed) return {};
  const int c = skip_ws();
  if (c == '}') {
    ++pos_;
    --depth_;
    return {};
  }
  if (c == kEof) return refused<Status>("EOF while parsing an object");
  get_byte();
  return refused<Status>("trailing characters");
}

// ---- whole values ----

template <StreamCursor::Build B>
Status StreamCursor::parse_value(Value& out) {
  ORV_TRY_ASSIGN(Kind k, peek());
  switch (k) {
    case Kind::Null:
      return null();
    case Kind::Bool: {
      ORV_TRY_ASSIGN(bool b, boolean());
      if constexpr (B != Build::Skip) out = Value(b);
      return {};
    }
    case Kind::Number: {
      auto n = parse_number();
      if (!n) return std::unexpected(std::move(n.error()));
      if constexpr (B != Build::Skip) out.emplace_number(*n);
      return {};
    }
    case Kind::String: {
      std::string_view text;
      bool valid;
      if (plain_string(text, valid)) {
        if (!valid) return syntax("invalid unicode code point");
        if constexpr (B != Build::Skip) out.emplace_string(text);
        return {};
      }
      scratch_.clear();
      ORV_TRY(parse_string_into(scratch_));
      if constexpr (B != Build::Skip) out.emplace_string(scratch_);
      return {};
    }
    case Kind::Array: {
      ORV_TRY(enter_array());
      const std::size_t base = values_.size();
      const Trim<Value> trim{values_, base};
      for (;;) {
        ORV_TRY_ASSIGN(bool more, next_element());
        if (!more) break;
        if constexpr (B == Build::Skip) {
          Value unused;
          ORV_TRY(parse_value<B>(unused));
        } else {
          // A scalar is read into its place on the stack; an array or object
          // aside, since the values inside it may move the stack.
          const int next = skip_ws();
          if (next == '[' || next == '{') {
            Value v;
            ORV_TRY(parse_value<B>(v));
            values_.push_back(std::move(v));
          } else {
            ORV_TRY(parse_value<B>(values_.emplace_back()));
          }
        }
      }
      ORV_TRY(leave_array(0));
      if constexpr (B != Build::Skip) {
        out.emplace_array().assign(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(base)),
                                   std::make_move_iterator(values_.end()));
      }
      return {};
    }
    case Kind::Object: {
      ORV_TRY(enter_object());
      const std::size_t base = members_.size();
      const Trim<Member> trim{members_, base};
      std::string_view key;
      for (;;) {
        ORV_TRY_ASSIGN(bool more, next_key(key));
        if (!more) break;
        if constexpr (B == Build::Skip) {
          Value unused;
          ORV_TRY(parse_value<B>(unused));
        } else {
          // The member is made before its value is read (the key text lasts
          // only until then). As in an array, only a scalar is read into its
          // place.
          const std::size_t at = members_.size();
          members_.emplace_back(KeyText{key});
          const int next = skip_ws();
          if (next == '[' || next == '{') {
            Value v;
            ORV_TRY(parse_value<B>(v));
            members_[at].value = std::move(v);
          } else {
            ORV_TRY(parse_value<B>(members_[at].value));
          }
        }
      }
      ORV_TRY(leave_object());
      if constexpr (B != Build::Skip) {
        Member* first = members_.data() + base;
        Member* last = members_.data() + members_.size();
        if constexpr (B == Build::Sorted) {
          sorted_members(first, last, out.emplace_object());
        } else {
          out.emplace_object().assign(std::make_move_iterator(first), std::make_move_iterator(last));
        }
      }
      return {};
    }
  }
  return syntax("expected value");
}

Status StreamCursor::skip() {
  Value unused;
  return parse_value<Build::Skip>(unused);
}

Result<Value> StreamCursor::buffer() {
  const node_storage::ParseScope storage;
  Value v;
  ORV_TRY(parse_value<Build::InOrder>(v));
  return v;
}

Result<Value> StreamCursor::tree() {
  const node_storage::ParseScope storage;
  Value v;
  ORV_TRY(parse_value<Build::Sorted>(v));
  return v;
}

std::unexpected<Error> StreamCursor::invalid_type(std::string_view expected) {
  auto k = peek();
  if (!k) return std::unexpected(std::move(k.error()));
  std::string found;
  switch (*k) {
    case Kind::Array: found = "sequence"; break;
    case Kind::Object: found = "map"; break;
    default: {
      Value v;
      if (auto st = parse_value<Build::InOrder>(v); !st) return std::unexpected(std::move(st.error()));
      found = describe(v);
    }
  }
  return fail(invalid_type_text(found, expected));
}

std::unexpected<Error> StreamCursor::enum_wrong_type() { return syntax("expected value"); }

Status StreamCursor::finish() {
  if (skip_ws() != kEof) {
    get_byte();
    return syntax("trailing characters");
  }
  return {};
}

Result<Value> parse(std::string_view text) {
  StreamCursor c(text);
  auto v = c.tree();
  if (!v) return fail(v.error().message + c.position_suffix());
  if (auto st = c.finish(); !st) return fail(st.error().message + c.position_suffix());
  return v;
}

}  // namespace orvanel::json
