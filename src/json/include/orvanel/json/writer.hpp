#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "orvanel/json/error.hpp"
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
template <bool Pretty>
class TextWriter {
 public:
  explicit TextWriter(std::string& out, int base_level = 0) : out_(out), len_(out.size()), base_(base_level) {}
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  ~TextWriter() { finish(); }

  void null();
  void boolean(bool v);
  void unsigned_integer(std::uint64_t v);
  void signed_integer(std::int64_t v);
  void f64(double v);  // non-finite as null
  void string(std::string_view v);
  void begin_object() { open('{'); }
  void key(std::string_view k);
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void finish() {
    if (out_.size() != len_) out_.resize(len_);
  }

 private:
  // The write position, with at least n bytes of room after it.
  char* room(std::size_t n) {
    if (out_.size() - len_ < n) grow(n);
    return out_.data() + len_;
  }
  void grow(std::size_t n);
  void done(char* end) { len_ = static_cast<std::size_t>(end - out_.data()); }
  void literal(std::string_view text);
  char* before_entry(char* p);
  char* before_value(char* p);
  std::size_t indent() const { return 2 * (first_.size() + static_cast<std::size_t>(base_)); }
  void open(char bracket);
  void close(char bracket);
  std::string& out_;
  std::size_t len_;
  int base_;
  std::vector<unsigned char> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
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
  void begin_object();
  void key(std::string_view k);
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
