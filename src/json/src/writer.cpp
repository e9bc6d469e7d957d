#include "orvanel/json/writer.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "orvanel/json/text.hpp"

namespace orvanel::json {

namespace {
template <class I>
void append_integer(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
}  // namespace

// ---- compact ----

void CompactWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}
void CompactWriter::null() {
  before_value();
  out_ += "null";
}
void CompactWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}
void CompactWriter::unsigned_integer(std::uint64_t v) {
  before_value();
  append_integer(out_, v);
}
void CompactWriter::signed_integer(std::int64_t v) {
  before_value();
  append_integer(out_, v);
}
void CompactWriter::f64(double v) {
  before_value();
  append_f64(out_, v);
}
void CompactWriter::string(std::string_view v) {
  before_value();
  append_quoted(out_, v);
}
void CompactWriter::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
}
void CompactWriter::key(std::string_view k) {
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  append_quoted(out_, k);
  out_ += ':';
  after_key_ = true;
}
void CompactWriter::end_object() {
  first_.pop_back();
  out_ += '}';
}
void CompactWriter::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
}
void CompactWriter::end_array() {
  first_.pop_back();
  out_ += ']';
}

// ---- pretty ----

void PrettyWriter::newline_indent(std::size_t level) {
  out_ += '\n';
  out_.append(2 * (level + static_cast<std::size_t>(base_)), ' ');
}
void PrettyWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    newline_indent(first_.size());
  }
}
void PrettyWriter::null() {
  before_value();
  out_ += "null";
}
void PrettyWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}
void PrettyWriter::unsigned_integer(std::uint64_t v) {
  before_value();
  append_integer(out_, v);
}
void PrettyWriter::signed_integer(std::int64_t v) {
  before_value();
  append_integer(out_, v);
}
void PrettyWriter::f64(double v) {
  before_value();
  append_f64(out_, v);
}
void PrettyWriter::string(std::string_view v) {
  before_value();
  append_quoted(out_, v);
}
void PrettyWriter::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
}
void PrettyWriter::key(std::string_view k) {
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  newline_indent(first_.size());
  append_quoted(out_, k);
  out_ += ": ";
  after_key_ = true;
}
void PrettyWriter::end_object() {
  const bool empty = first_.back();
  first_.pop_back();
  if (!empty) newline_indent(first_.size());
  out_ += '}';
}
void PrettyWriter::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
}
void PrettyWriter::end_array() {
  const bool empty = first_.back();
  first_.pop_back();
  if (!empty) newline_indent(first_.size());
  out_ += ']';
}

// ---- value tree ----

void TreeWriter::put(Value v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return;
  }
  Frame& f = stack_.back();
  if (f.container.kind() == Kind::Array) {
    f.container.as_array().push_back(std::move(v));
  } else {
    f.container.as_object().push_back(Member{std::move(f.key), std::move(v)});
  }
}
void TreeWriter::null() { put(Value()); }
void TreeWriter::boolean(bool v) { put(Value(v)); }
void TreeWriter::unsigned_integer(std::uint64_t v) { put(Value(Number::from_unsigned(v))); }
void TreeWriter::signed_integer(std::int64_t v) { put(Value(Number::from_signed(v))); }
void TreeWriter::f64(double v) { put(std::isfinite(v) ? Value(Number::from_float(v)) : Value()); }
void TreeWriter::string(std::string_view v) { put(Value(std::string(v))); }
void TreeWriter::begin_object() { stack_.push_back({Value::object_in_order({}), {}}); }
void TreeWriter::key(std::string_view k) { stack_.back().key = std::string(k); }
void TreeWriter::end_object() {
  Value v(std::move(stack_.back().container.as_object()));  // sorts the keys
  stack_.pop_back();
  put(std::move(v));
}
void TreeWriter::begin_array() { stack_.push_back({Value(Array{}), {}}); }
void TreeWriter::end_array() {
  Value v = std::move(stack_.back().container);
  stack_.pop_back();
  put(std::move(v));
}

// ---- text of a value tree ----

namespace {
template <class W>
void write_tree_value(W& w, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: w.null(); break;
    case Kind::Bool: w.boolean(v.as_bool()); break;
    case Kind::Number: {
      const Number& n = v.as_number();
      switch (n.cls) {
        case Number::Class::Unsigned: w.unsigned_integer(n.u); break;
        case Number::Class::Signed: w.signed_integer(n.i); break;
        case Number::Class::Float: w.f64(n.f); break;
      }
      break;
    }
    case Kind::String: w.string(v.as_string()); break;
    case Kind::Array:
      w.begin_array();
      for (const auto& e : v.as_array()) write_tree_value(w, e);
      w.end_array();
      break;
    case Kind::Object:
      w.begin_object();
      for (const auto& m : v.as_object()) {
        w.key(m.key);
        write_tree_value(w, m.value);
      }
      w.end_object();
      break;
  }
}
}  // namespace

std::string to_compact(const Value& v) {
  std::string out;
  CompactWriter w(out);
  write_tree_value(w, v);
  return out;
}

std::string to_pretty(const Value& v) {
  std::string out;
  PrettyWriter w(out);
  write_tree_value(w, v);
  return out;
}

Status write_file(std::FILE* file, std::string_view bytes) {
  if (bytes.empty()) return {};
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    const int err = errno;
    return fail(std::string("failed to write JSON: ") + (err ? std::strerror(err) : "short write"));
  }
  return {};
}

}  // namespace orvanel::json
