#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

class StreamCursor;

class Value {
 public:
  // The constructors that take a container are defined below Member, which
  // they need complete.
  Value() noexcept : kind_(Kind::Null) {}
  Value(std::nullptr_t) noexcept : kind_(Kind::Null) {}
  Value(bool b) noexcept : bool_(b), kind_(Kind::Bool) {}
  Value(Number n) noexcept : number_(n), kind_(Kind::Number) {}
  Value(String s) noexcept;
  Value(std::string_view s);
  Value(const std::string& s);
  Value(const char* s);
  Value(Array a) noexcept;
  Value(Object o);  // sorts and keeps the last of repeated keys

  // A value moved from is null.
  Value(const Value& o);
  Value(Value&& o) noexcept { take(o); }
  Value& operator=(const Value& o);
  Value& operator=(Value&& o) noexcept;
  ~Value() {
    if (kind_ >= Kind::String) destroy();
  }

  // No sorting: buffered copies, or members already sorted and unique.
  static Value object_in_order(Object o);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind() == Kind::Null; }

  // Each throws std::bad_variant_access when the value is of another kind.
  bool as_bool() const {
    check(Kind::Bool);
    return bool_;
  }
  const Number& as_number() const {
    check(Kind::Number);
    return number_;
  }
  const String& as_string() const {
    check(Kind::String);
    return string_;
  }
  String& as_string() {
    check(Kind::String);
    return string_;
  }
  const Array& as_array() const {
    check(Kind::Array);
    return array_;
  }
  Array& as_array() {
    check(Kind::Array);
    return array_;
  }
  const Object& as_object() const {
    check(Kind::Object);
    return object_;
  }
  Object& as_object() {
    check(Kind::Object);
    return object_;
  }

  // Lookup in a value tree object (binary search); nullptr when absent or
  // when this is not an object.
  const Value* find(std::string_view key) const;
  // Insert or replace a key of a value tree object, keeping the order.
  void set(std::string_view key, Value v);

  bool operator==(const Value& o) const;

 private:
  friend class StreamCursor;

  void check(Kind k) const {
    if (kind_ != k) wrong_kind();
  }
  [[noreturn]] static void wrong_kind();
  // Frees what a string, array or object holds.
  void destroy() noexcept;
  // Freeing a tree (value.cpp): the storage the parts lead to, and a run of
  // storage that was asked for ahead of the freeing.
  std::pair<std::uintptr_t, std::uintptr_t> storage() const noexcept;
  struct Run {
    std::uintptr_t from;
    std::uintptr_t to;
  };
  void free_in(Run covered) noexcept;
  template <class Part, class ValueOf>
  static void free_parts(Part* parts, std::size_t n, ValueOf value_of, Run covered) noexcept;
  // Moves the content of `o` into this value, which holds nothing to free,
  // and leaves `o` null. Only a string is moved as what it is: a number is
  // plain data and a vector of the node allocator holds no pointer into
  // itself, so their bytes are copied.
  // (The bytes past a smaller content are copied too, uninitialized as
  // they are: copying them as bytes is sound.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  void take(Value& o) noexcept {
    if (o.kind_ == Kind::String) {
      ::new (static_cast<void*>(&string_)) String(std::move(o.string_));
      o.string_.~String();
    } else {
      std::memcpy(static_cast<void*>(&bytes_), static_cast<const void*>(&o.bytes_), sizeof bytes_);
    }
    kind_ = o.kind_;
    o.kind_ = Kind::Null;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  // A number, or an empty array or object, in place of a null value (or of
  // anything, which is freed first). The number is copied a field at a time:
  // it has usually just been stored that way, and a wider load of fields
  // stored apart waits for the stores.
  void emplace_number(const Number& n) noexcept {
    if (kind_ != Kind::Null) *this = Value();
    number_.cls = n.cls;
    number_.u = n.u;
    number_.i = n.i;
    number_.f = n.f;
    kind_ = Kind::Number;
  }
  Array& emplace_array() noexcept {
    if (kind_ != Kind::Null) *this = Value();
    ::new (static_cast<void*>(&array_)) Array();
    kind_ = Kind::Array;
    return array_;
  }
  Object& emplace_object() noexcept;
  // Moves `o` in place of a string, array or object.
  void replace(Value& o) noexcept;
  // A string in place of a null value (or of anything, which is freed first).
  void emplace_string(std::string_view s) {
    if (kind_ != Kind::Null) *this = Value();
    ::new (static_cast<void*>(&string_)) String(s);
    kind_ = Kind::String;
  }

  union {
    bool bool_;
    Number number_;
    String string_;
    Array array_;
    Object object_;
    unsigned char bytes_[sizeof(Number) > sizeof(String) ? sizeof(Number) : sizeof(String)];
  };
  Kind kind_;
};

struct Member {
  String key;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Value::Value(String s) noexcept : kind_(Kind::String) { ::new (static_cast<void*>(&string_)) String(std::move(s)); }
inline Value::Value(std::string_view s) : kind_(Kind::Null) { emplace_string(s); }
inline Value::Value(const std::string& s) : kind_(Kind::Null) { emplace_string(s); }
inline Value::Value(const char* s) : kind_(Kind::Null) { emplace_string(s); }
inline Value::Value(Array a) noexcept : kind_(Kind::Array) { ::new (static_cast<void*>(&array_)) Array(std::move(a)); }

inline Value& Value::operator=(Value&& o) noexcept {
  if (kind_ >= Kind::String) {
    replace(o);
  } else if (this != &o) {
    take(o);
  }
  return *this;
}

inline Object& Value::emplace_object() noexcept {
  if (kind_ != Kind::Null) *this = Value();
  ::new (static_cast<void*>(&object_)) Object();
  kind_ = Kind::Object;
  return object_;
}

inline Value Value::object_in_order(Object o) {
  Value v;
  ::new (static_cast<void*>(&v.object_)) Object(std::move(o));
  v.kind_ = Kind::Object;
  return v;
}

}  // namespace orvanel::json
