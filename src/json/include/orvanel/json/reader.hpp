#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "orvanel/json/error.hpp"
#include "orvanel/json/value.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvanel::json {

// Arrays and objects may nest at most this deep on every read path.
inline constexpr int kMaxDepth = 128;

// Whether n bytes at a and at b are the same, for the short texts keys and
// tags are: a word at a time, the last word overlapping the one before.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  auto load8 = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (load8(a + i) != load8(b + i)) return false;
    return load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) {
    std::uint32_t x, y, z, w;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&z, a + n - 4, 4);
    std::memcpy(&w, b + n - 4, 4);
    return x == y && z == w;
  }
  if (n == 0) return true;
  return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
}
inline bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

namespace detail {

// The usual run of a pretty text: a line end and up to fifteen spaces of
// indentation, followed by the next token. The token, or null when the bytes
// at p are not that run. Needs 17 bytes at p.
[[gnu::always_inline]] inline const char* indented_token(const char* p) {
#if defined(__SSE2__)
  if (*p == '\n') {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))) & 0xFFFFu;
    if (other != 0) {
      const char* t = p + 1 + __builtin_ctz(other);
      if (static_cast<unsigned char>(*t) > ' ') return t;
    }
  }
#else
  (void)p;
#endif
  return nullptr;
}

// The same, anywhere in the view.
[[gnu::always_inline]] inline const char* token_after_indent(const char* p, const char* end) {
  return end - p >= 17 ? indented_token(p) : nullptr;
}

// `"key":` of a plain key known when compiling, as the text holds it, padded
// to a whole block for the compare.
template <std::size_t N>
struct QuotedKey {
  static constexpr std::size_t kSize = N + 3;
  char bytes[kSize < 16 ? 16 : kSize] = {};
  constexpr explicit QuotedKey(std::string_view key) {
    bytes[0] = '"';
    for (std::size_t i = 0; i < N; ++i) bytes[1 + i] = key[i];
    bytes[N + 1] = '"';
    bytes[N + 2] = ':';
  }
};

// Whether the text at q starts with k; reads 16 bytes at q, or k's size if
// more.
template <std::size_t N>
[[gnu::always_inline]] inline bool starts_with_key(const char* q, const QuotedKey<N>& k) {
  constexpr std::size_t size = QuotedKey<N>::kSize;
#if defined(__SSE2__)
  if constexpr (size <= 32) {
    auto same = [](const char* a, const char* b) {
      return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    };
    const __m128i head = same(q, k.bytes);
    if constexpr (size <= 16) {
      constexpr unsigned mask = (1u << size) - 1;
      return (static_cast<unsigned>(_mm_movemask_epi8(head)) & mask) == mask;
    } else {
      const __m128i tail = same(q + size - 16, k.bytes + size - 16);
      return _mm_movemask_epi8(_mm_and_si128(head, tail)) == 0xFFFF;
    }
  }
#endif
  return same_bytes(q, k.bytes, size);
}

}  // namespace detail

// Parses one JSON text into a value tree (objects sorted, repeated keys keep
// the last value). Errors carry " at line L column C".
Result<Value> parse(std::string_view text);

// "invalid type: {found}, expected {expected}" and its relatives.
std::string describe(const Value& v);
std::string describe(const Number& n);
std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);
std::string invalid_length_text(std::size_t n, std::string_view expected);

// Reads JSON text in document order without building a tree. The record
// mapping drives it; every error it returns is the bare reason, and the caller
// appends position_suffix() once at the outermost level.
class StreamCursor {
 public:
  static constexpr bool streaming = true;

  explicit StreamCursor(std::string_view bytes);
  explicit StreamCursor(std::FILE* file);
  StreamCursor(const StreamCursor&) = delete;
  StreamCursor& operator=(const StreamCursor&) = delete;

  // What the next value is, from its first byte (the reader stays on it).
  Result<Kind> peek() {
    const int c = skip_ws();
    switch (c) {
      case 'n': return Kind::Null;
      case 't':
      case 'f': return Kind::Bool;
      case '"': return Kind::String;
      case '[': return Kind::Array;
      case '{': return Kind::Object;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return Kind::Number;
        return not_a_value(c);
    }
  }
  Status null();
  Result<bool> boolean();
  Result<Number> number() {
    skip_ws();
    return parse_number();
  }
  // The next value as an f64: a number, or the refusal of any other value.
  Status f64(double& out);
  Status string(std::string& out);
  // The next string, decoded; the text stays valid until the next call.
  Status string_in_place(std::string_view& out);
  Status skip();
  // Which of `texts` (plain texts, with no escapes, quotes or control
  // characters) the string the reader stands on is, written as it stands,
  // and the reader is then past it; -1 when it is none of them so written
  // or too near the end of the view, and the reader stays.
  [[gnu::always_inline]] int plain_string_among(const std::string_view* texts, std::size_t count) {
    const char* const q = pos_;
    const auto room = static_cast<std::size_t>(end_ - q);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t n = texts[i].size();
      if (room >= n + 2 && q[n + 1] == '"' && same_bytes(q + 1, texts[i].data(), n)) {
        pos_ = q + n + 2;
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  Status enter_array();
  Result<bool> next_element();
  // Called when a reader wants no more elements: the array must end here.
  Status leave_array(std::size_t fields);
  Status enter_object();
  // The key stays valid until the next call.
  Result<bool> next_key(std::string_view& key);
  // The same, for a reader that knows which key most likely comes next: a
  // plain key (no escapes, quotes or control characters) that the text holds
  // as it stands. When the next key is that one, `key` is `expected` itself.
  Result<bool> next_key(std::string_view& key, std::string_view expected);
  // The same, telling whether the key was the expected one or another (only
  // then is `key` set). `quoted` is the expected key as the text holds it;
  // `Later` tells that a key of this object was read already.
  enum class KeyFound : std::uint8_t { None, Expected, Other };
  template <bool Later, std::size_t N>
  [[gnu::always_inline]] Result<KeyFound> next_key_as(std::string_view& key, std::string_view expected,
                                                       const detail::QuotedKey<N>& quoted) {
    // The usual forms are taken here, inline where the key is known: the
    // comma (unless this is the first key), the key straight after it or
    // after a line end and indentation, the colon, and the one space of
    // `"key": value`. Anything else is left to the full read.
    const char* p = pos_;
    if (static_cast<std::size_t>(end_ - p) >= N + 40) {
      bool at_key;
      if constexpr (Later) {
        at_key = *p++ == ',';
      } else {
        at_key = frames_.back().first || *p++ == ',';
      }
      const char* t = !at_key ? nullptr : *p == '"' ? p : detail::indented_token(p);
      if (t != nullptr && detail::starts_with_key(t, quoted)) {
        pos_ = past_one_space(t + N + 3);
        if constexpr (!Later) frames_.back().first = false;
        return KeyFound::Expected;
      }
    }
    return next_key_as_slow(key, expected);
  }
  Status leave_object();
  // Leaves the object when it ends here, after a line end and indentation
  // or straight away, as next_key() and leave_object() would; false, with
  // the reader staying, for anything else.
  [[gnu::always_inline]] bool left_object() {
    const char* const p = pos_;
    if (end_ - p < 17) return false;
    const char* const t = *p == '}' ? p : detail::indented_token(p);
    if (t == nullptr || *t != '}') return false;
    pos_ = t + 1;
    frames_.pop_back();
    --depth_;
    return true;
  }

  // Reading ahead: the reader can come back to a mark and read the same
  // bytes again. While a mark is held, the bytes after it stay in memory
  // (over a file, the buffer grows to hold them). Marks are dropped in the
  // reverse order they were taken.
  struct Mark {
    std::uint64_t offset;
    int depth;
    std::size_t frames;
  };
  Mark mark();
  void rewind(const Mark& m);
  void drop(const Mark& m);

  // The next value, buffered in document order with repeated keys kept.
  Result<Value> buffer();
  // The next value as a value tree (sorted objects, last repeated key wins).
  Result<Value> tree();

  std::unexpected<Error> invalid_type(std::string_view expected);
  std::unexpected<Error> enum_wrong_type();

  // Only whitespace may follow the value.
  Status finish();
  std::string position_suffix() const;
  // The cause when reading the file failed (the reader then saw an early end).
  const std::string& io_error() const { return io_error_; }

 private:
  struct Frame {
    bool object;
    bool first;
    bool closed;
  };
  // What parse_value keeps of a value: nothing (skipping), a buffered copy in
  // document order, or a value tree.
  enum class Build : std::uint8_t { Skip, InOrder, Sorted };

  int peek_byte();
  int get_byte();
  bool refill();
  // The byte after any whitespace (the reader stays on it), or kEof.
  int skip_ws() {
    if (pos_ != end_) {
      const auto c = static_cast<unsigned char>(*pos_);
      if (c > ' ') return c;
    }
    return skip_ws_run();
  }
  int skip_ws_run();
  std::unexpected<Error> not_a_value(int c);
  std::unexpected<Error> syntax(std::string_view what);
  Status descend();
  bool plain_string(std::string_view& text, bool& valid);
  // Where key_start() leaves the reader, or why it refused.
  enum : int { kOnKey, kClosed, kEofInObject, kNoComma, kTrailingComma, kNotAString };
  int key_start();
  template <class R>
  R key_refused(int why);
  int skip_line_break();
  Result<KeyFound> next_key_as_slow(std::string_view& key, std::string_view expected);
  // Past the one space of `"key": value` at q, if that is what q holds.
  [[gnu::always_inline]] static const char* past_one_space(const char* q) {
    return *q == ' ' && static_cast<unsigned char>(q[1]) > ' ' ? q + 1 : q;
  }
  // Past `"expected":` at q, and the one space of `"key": value`; null when
  // the key at q is another. Needs expected.size() + 5 bytes at q.
  [[gnu::always_inline]] static const char* past_expected_key(const char* q, std::string_view expected) {
    const std::size_t n = expected.size();
    if (q[0] != '"' || q[n + 1] != '"' || q[n + 2] != ':' || !same_bytes(q + 1, expected.data(), n)) return nullptr;
    return past_one_space(q + n + 3);
  }
  [[gnu::noinline]] Result<bool> other_key(std::string_view& key);
  Status parse_string_into(std::string& out);
  Result<Number> parse_number();
  Result<Number> scan_number();
  Result<Number> parse_number_across_refills();
  int number_peek();
  Status parse_literal(std::string_view word);
  template <Build B>
  Status parse_value(Value& out);

  // The bytes in view: the whole text, or the part of the file in buf_.
  // Only the consumed bytes of the view are counted for a position, when an
  // error asks for it; line_base_ and column_base_ hold the position at
  // view_, which moves on at each refill past the bytes no mark holds.
  const char* view_ = nullptr;
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  std::FILE* file_ = nullptr;
  std::vector<char> buf_;
  std::string io_error_;
  std::uint64_t line_base_ = 1;
  std::uint64_t column_base_ = 0;
  std::uint64_t view_offset_ = 0;  // of view_, from the start of the text
  int marks_ = 0;
  std::uint64_t kept_from_ = 0;  // the offset of the first mark held
  int depth_ = 0;
  std::vector<Frame> frames_;
  std::string key_;
  std::string scratch_;           // strings skipped over
  std::string number_;            // a number that spans a refill
  const char* number_start_ = nullptr;
  std::vector<Value> values_;     // elements of the open arrays
  std::vector<Member> members_;   // members of the open objects
};

// Reads from a value tree (borrowed or owned) or
// from a buffered copy of a value. The two differ only in the text of surplus
// array elements: "fewer elements in array" on a tree, "{} elements in
// sequence" on a buffered copy.
template <bool Owned, bool Buffered>
class DomCursor {
 public:
  static constexpr bool streaming = false;
  static constexpr bool owned = Owned;
  using Node = std::conditional_t<Owned, Value, const Value>;

  explicit DomCursor(Node& root) : next_(&root) {}

  Result<Kind> peek() { return next_->kind(); }
  Status null() { return {}; }
  Result<bool> boolean() { return next_->as_bool(); }
  Result<Number> number() { return next_->as_number(); }
  Status string(std::string& out) {
    out.assign(std::string_view(next_->as_string()));
    return {};
  }
  Status string_in_place(std::string_view& out) {
    out = next_->as_string();
    return {};
  }
  Status skip() { return {}; }
  Node& node() { return *next_; }

  Status enter_array() {
    frames_.push_back({next_, 0, 0});
    return {};
  }
  Result<bool> next_element() {
    Frame& f = frames_.back();
    auto& items = f.node->as_array();
    if (f.index >= items.size()) return false;
    next_ = &items[f.index++];
    return true;
  }
  // Passes over the first element (the tag of a variant record), which then
  // does not count among the elements found.
  void drop_front() {
    Frame& f = frames_.back();
    f.index = 1;
    f.base = 1;
  }
  Status leave_array(std::size_t fields) {
    Frame f = frames_.back();
    frames_.pop_back();
    const std::size_t size = f.node->as_array().size();
    if (f.index >= size) return {};
    if constexpr (Buffered) {
      return fail(invalid_length_text(
          size - f.base, std::to_string(fields) + (fields == 1 ? " element in sequence" : " elements in sequence")));
    } else {
      return fail(invalid_length_text(size, "fewer elements in array"));
    }
  }
  Status enter_object() {
    frames_.push_back({next_, 0, 0});
    return {};
  }
  Result<bool> next_key(std::string_view& key) {
    Frame& f = frames_.back();
    auto& members = f.node->as_object();
    if (f.index >= members.size()) return false;
    auto& m = members[f.index++];
    key = m.key;
    next_ = &m.value;
    return true;
  }
  Result<bool> next_key(std::string_view& key, std::string_view) { return next_key(key); }
  Status leave_object() {
    frames_.pop_back();
    return {};
  }

  std::unexpected<Error> invalid_type(std::string_view expected) {
    return fail(invalid_type_text(describe(*next_), expected));
  }
  std::unexpected<Error> enum_wrong_type() { return invalid_type("string or map"); }

 private:
  struct Frame {
    Node* node;
    std::size_t index;
    std::size_t base;
  };
  Node* next_;
  std::vector<Frame> frames_;
};

}  // namespace orvanel::json
