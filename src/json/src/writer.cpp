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

// ---- text ----

// A comma between entries and, in the pretty form, each entry on its own line.
template <bool Pretty>
void TextWriter<Pretty>::before_entry() {
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  if constexpr (Pretty) {
    out_ += '\n';
    out_.append(2 * (first_.size() + static_cast<std::size_t>(base_)), ' ');
  }
}
template <bool Pretty>
void TextWriter<Pretty>::before_value() {
  if (after_key_) {
    after_key_ = false;
  } else if (!first_.empty()) {
    before_entry();
  }
}
template <bool Pretty>
void TextWriter<Pretty>::open(char bracket) {
  before_value();
  out_ += bracket;
  first_.push_back(true);
}
template <bool Pretty>
void TextWriter<Pretty>::close(char bracket) {
  const bool empty = first_.back();
  first_.pop_back();
  if constexpr (Pretty) {
    if (!empty) {
      out_ += '\n';
      out_.append(2 * (first_.size() + static_cast<std::size_t>(base_)), ' ');
    }
  }
  out_ += bracket;
}
template <bool Pretty>
void TextWriter<Pretty>::key(std::string_view k) {
  before_entry();
  append_quoted(out_, k);
  out_ += Pretty ? ": " : ":";
  after_key_ = true;
}
template <bool Pretty>
void TextWriter<Pretty>::null() {
  before_value();
  out_ += "null";
}
template <bool Pretty>
void TextWriter<Pretty>::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}
template <bool Pretty>
void TextWriter<Pretty>::unsigned_integer(std::uint64_t v) {
  before_value();
  append_integer(out_, v);
}
template <bool Pretty>
void TextWriter<Pretty>::signed_integer(std::int64_t v) {
  before_value();
  append_integer(out_, v);
}
template <bool Pretty>
void TextWriter<Pretty>::f64(double v) {
  before_value();
  append_f64(out_, v);
}
template <bool Pretty>
void TextWriter<Pretty>::string(std::string_view v) {
  before_value();
  append_quoted(out_, v);
}

template class TextWriter<false>;
template class TextWriter<true>;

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
