#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "orvanel/json/error.hpp"
#include "orvanel/json/text.hpp"
#include "orvanel/json/value.hpp"

namespace orvanel::json {

// Text writers. The record mapping calls key() before each member value of an
// object and nothing before an array element.
//
// Compact: no whitespace at all. Pretty: two-space indent, ": " after keys,
// empty containers inline, nothing after the closing bracket of the top-level
// value; a value nested in a larger pretty document starts at `base_level`.
//
// The text is appended to `out`, which holds room beyond the text while the
// writer works: finish() (or the end of the writer) trims it to the text.
// plain_key() and plain_string() take a text known to need no escaping
// (is_plain_text) and copy it as it is.
template <bool Pretty>
class TextWriter {
 public:
  explicit TextWriter(std::string& out, int base_level = 0)
      : out_(out),
        pos_(out.data() + out.size()),
        end_(pos_),
        indent_(Pretty ? 2 * static_cast<std::size_t>(base_level) : 0) {}
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  ~TextWriter() { finish(); }

  void null() { literal("null"); }
  void boolean(bool v) {
    if (v) {
      literal("true");
    } else {
      literal("false");
    }
  }
  void unsigned_integer(std::uint64_t v) {
    char* p = before_value(room(kIntegerRoom));
    value_done(std::to_chars(p, p + kIntegerRoom, v).ptr);
  }
  void signed_integer(std::int64_t v) {
    char* p = before_value(room(kIntegerRoom));
    value_done(std::to_chars(p, p + kIntegerRoom, v).ptr);
  }
  void f64(double v) {  // non-finite as null
    char* p = before_value(room(kMaxF64Text));
    value_done(put_f64(p, v));
  }
  void string(std::string_view v) {
    char* p = before_value(room(quoted_room(v.size())));
    value_done(put_quoted(p, v));
  }
  [[gnu::always_inline]] void plain_string(std::string_view v) {
    char* p = before_value(room(v.size() + 2));
    value_done(between_quotes(p, v));
  }
  void begin_object() { open('{'); }
  void key(std::string_view k) {
    char* p = before_value(room(quoted_room(k.size()) + 2));
    key_done(put_quoted(p, k));
  }
  [[gnu::always_inline]] void plain_key(std::string_view k) {
    char* p = before_value(room(k.size() + 4));
    key_done(between_quotes(p, k));
  }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The length of the text in `out`.
  std::size_t text_size() const { return static_cast<std::size_t>(pos_ - out_.data()); }
  // Room for n more bytes of text at once, when the caller can tell. It is
  // only a hint: at most 1 GiB is taken, and a request that cannot be met
  // is left to the writer's own growth.
  void reserve(std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) < n) reserve_room(n < kMaxReserve ? n : kMaxReserve);
  }
  // The entries of an array are mostly of about one length: once the first
  // is written (the text from `first_from` on), room for `left` more like it
  // is taken at once.
  void reserve_entries(std::size_t first_from, std::size_t left) {
    reserve((text_size() - first_from + 1) * left / 8 * 9);
  }
  void finish() {
    const auto len = static_cast<std::size_t>(pos_ - out_.data());
    if (out_.size() != len) out_.resize(len);
    end_ = pos_;
  }

 private:
  // What goes in front of the next value or key: nothing (at the top level
  // and after a key), the line break of the first entry of a container, or
  // a comma and a line break.
  enum class Next : unsigned char { Nothing, First, More };
  static constexpr std::size_t kIntegerRoom = 24;
  static constexpr std::size_t kMaxReserve = std::size_t{1} << 30;
  // A comma, a line break, and the last 16-byte store of an indent.
  static constexpr std::size_t kSeparatorRoom = 2 + 16;

  // The write position, with room for the separator and indent in front of
  // an entry and n bytes after them.
  char* room(std::size_t n) {
    const std::size_t need = n + indent_ + kSeparatorRoom;
    if (static_cast<std::size_t>(end_ - pos_) < need) grow(need);
    return pos_;
  }
  void grow(std::size_t need);
  void reserve_room(std::size_t n);
  char* line(char* p) const {
    static constexpr char kSpaces[] = "                ";
    *p++ = '\n';
    for (std::size_t i = 0; i < indent_; i += 16) std::memcpy(p + i, kSpaces, 16);
    return p + indent_;
  }
  char* before_value(char* p) const {
    if constexpr (Pretty) {
      if (next_ != Next::Nothing) {
        if (next_ == Next::More) *p++ = ',';
        p = line(p);
      }
    } else {
      if (next_ == Next::More) *p++ = ',';
    }
    return p;
  }
  static char* between_quotes(char* p, std::string_view text) {
    *p++ = '"';
    p = copy(p, text);
    *p++ = '"';
    return p;
  }
  // A short text by two stores that may overlap.
  static char* copy(char* p, std::string_view text) {
    const char* s = text.data();
    const std::size_t n = text.size();
    if (n >= 8 && n <= 16) {
      std::memcpy(p, s, 8);
      std::memcpy(p + n - 8, s + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(p, s, 4);
      std::memcpy(p + n - 4, s + n - 4, 4);
    } else {
      std::memcpy(p, s, n);
    }
    return p + n;
  }
  void value_done(char* end) {
    pos_ = end;
    next_ = depth_ != 0 ? Next::More : Next::Nothing;
  }
  void key_done(char* p) {
    *p++ = ':';
    if constexpr (Pretty) *p++ = ' ';
    pos_ = p;
    next_ = Next::Nothing;
  }
  template <std::size_t N>
  void literal(const char (&text)[N]) {
    char* p = before_value(room(N));
    std::memcpy(p, text, N - 1);
    value_done(p + N - 1);
  }
  void open(char bracket) {
    char* p = before_value(room(1));
    *p++ = bracket;
    pos_ = p;
    ++depth_;
    if constexpr (Pretty) indent_ += 2;
    next_ = Next::First;
  }
  void close(char bracket) {
    char* p = room(1);
    if constexpr (Pretty) {
      indent_ -= 2;
      if (next_ != Next::First) p = line(p);
    }
    *p++ = bracket;
    --depth_;
    value_done(p);
  }

  std::string& out_;
  char* pos_;  // the end of the text
  char* end_;  // the end of the room in out_
  std::size_t indent_;  // spaces in front of an entry of the innermost container
  std::size_t depth_ = 0;  // open containers
  Next next_ = Next::Nothing;
};

using CompactWriter = TextWriter<false>;
using PrettyWriter = TextWriter<true>;
extern template class TextWriter<false>;
extern template class TextWriter<true>;

// Builds a value tree: objects end up in ascending key order, f64 stays an
// f64 number even when whole, non-finite f64 becomes null.
class TreeWriter {
 public:
  void null();
  void boolean(bool v);
  void unsigned_integer(std::uint64_t v);
  void signed_integer(std::int64_t v);
  void f64(double v);
  void string(std::string_view v);
  void plain_string(std::string_view v) { string(v); }
  void begin_object();
  void key(std::string_view k);
  [[gnu::always_inline]] void plain_key(std::string_view k) { key(k); }
  void end_object();
  void begin_array();
  void end_array();

  Value take() { return std::move(root_); }

 private:
  void put(Value v);
  struct Frame {
    Value container;
    String key;
  };
  std::vector<Frame> stack_;
  Value root_;
};

// Text of a value tree (keys in the tree's ascending order).
std::string to_compact(const Value& v);
std::string to_pretty(const Value& v);

// Writes the bytes to an open file; a failed write is an error value.
Status write_file(std::FILE* file, std::string_view bytes);

}  // namespace orvanel::json
