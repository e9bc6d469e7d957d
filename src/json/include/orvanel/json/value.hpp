#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

class Value;
struct Member;

using Array = std::vector<Value>;

// Object members. In a value tree the keys are unique and kept in ascending
// byte order; a buffered copy read from a stream keeps document order and
// repeated keys (it is only ever walked in order, never searched).
using Object = std::vector<Member>;

class Value {
 public:
  // The constructors are defined below Member: each one names the variant's
  // destructor, which needs Member complete.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(Number n);
  Value(std::string s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);  // sorts and keeps the last of repeated keys

  // No sorting: buffered copies, or members already sorted and unique.
  static Value object_in_order(Object o);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Lookup in a value tree object (binary search); nullptr when absent or
  // when this is not an object.
  const Value* find(std::string_view key) const;
  // Insert or replace a key of a value tree object, keeping the order.
  void set(std::string key, Value v);

  bool operator==(const Value& o) const;

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
inline Value::Value(Number n) : data_(n) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}

}  // namespace orvanel::json
