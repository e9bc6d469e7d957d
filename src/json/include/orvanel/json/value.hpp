#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvanel::json {

// A JSON number keeps the class its text gave it: an integer that fits u64 is
// unsigned, a negative integer that fits i64 is signed, everything else f64.
struct Number {
  enum class Class : std::uint8_t { Unsigned, Signed, Float };
  Class cls = Class::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;

  static Number from_unsigned(std::uint64_t v) { return {Class::Unsigned, v, 0, 0.0}; }
  static Number from_signed(std::int64_t v) {
    if (v >= 0) return from_unsigned(static_cast<std::uint64_t>(v));
    return {Class::Signed, 0, v, 0.0};
  }
  static Number from_float(double v) { return {Class::Float, 0, 0, v}; }

  double as_double() const {
    switch (cls) {
      case Class::Unsigned: return static_cast<double>(u);
      case Class::Signed: return static_cast<double>(i);
      case Class::Float: break;
    }
    return f;
  }
  bool operator==(const Number& o) const;
};

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// The storage of the strings, arrays and objects of a value tree. While a
// parse builds a tree, their storage is taken from blocks that belong to that
// parse; each allocation notes where it came from, so that any container may
// outlive the parse, be moved anywhere and be freed on any thread. The blocks
// go back with the last allocation taken from them (so a small part kept
// holds all of them); a bounded number are kept for the next parse. At any
// other time the storage comes from the heap.
namespace node_storage {
void* allocate(std::size_t bytes);
void deallocate(void* p) noexcept;

// Takes the storage allocated on this thread from blocks of its own until the
// scope ends.
class ParseScope {
 public:
  ParseScope();
  ~ParseScope();
  ParseScope(const ParseScope&) = delete;
  ParseScope& operator=(const ParseScope&) = delete;

 private:
  void* previous_;
};
}  // namespace node_storage

template <class T>
struct NodeAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;

  NodeAllocator() = default;
  template <class U>
  NodeAllocator(const NodeAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= 8, "the storage is aligned to 8 bytes");
    if (n > static_cast<std::size_t>(-1) / 2 / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(node_storage::allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { node_storage::deallocate(p); }
  template <class U>
  bool operator==(const NodeAllocator<U>&) const noexcept {
    return true;
  }
};

class Value;
struct Member;

// A string of a value tree: std::string's interface, with the tree's storage.
using String = std::basic_string<char, std::char_traits<char>, NodeAllocator<char>>;
// Compared with any other text (std::string among them) as bytes; the
// templates take a String itself only, never a text converted to one.
template <class S>
  requires std::same_as<S, String>
bool operator==(const S& a, std::string_view b) noexcept {
  return std::string_view(a) == b;
}
template <class S>
  requires std::same_as<S, String>
std::strong_ordering operator<=>(const S& a, std::string_view b) noexcept {
  return std::string_view(a) <=> b;
}

using Array = std::vector<Value, NodeAllocator<Value>>;

// Object members. In a value tree the keys are unique and kept in ascending
// byte order; a buffered copy read from a stream keeps document order and
// repeated keys (it is only ever walked in order, never searched).
using Object = std::vector<Member, NodeAllocator<Member>>;

class Value {
 public:
  // The constructors are defined below Member: each one names the variant's
  // destructor, which needs Member complete.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(Number n);
  Value(String s);
  Value(std::string_view s);
  Value(const std::string& s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);  // sorts and keeps the last of repeated keys

  // No sorting: buffered copies, or members already sorted and unique.
  static Value object_in_order(Object o);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const String& as_string() const { return std::get<String>(data_); }
  String& as_string() { return std::get<String>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Lookup in a value tree object (binary search); nullptr when absent or
  // when this is not an object.
  const Value* find(std::string_view key) const;
  // Insert or replace a key of a value tree object, keeping the order.
  void set(std::string_view key, Value v);

  bool operator==(const Value& o) const;

 private:
  std::variant<std::monostate, bool, Number, String, Array, Object> data_;
};

struct Member {
  String key;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
inline Value::Value(Number n) : data_(n) {}
inline Value::Value(String s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(String(s)) {}
inline Value::Value(const std::string& s) : data_(String(s)) {}
inline Value::Value(const char* s) : data_(String(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}

}  // namespace orvanel::json
