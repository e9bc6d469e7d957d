#include "orvanel/json/writer.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "format.hpp"
#include "orvanel/json/text.hpp"

namespace orvanel::json {

// ---- text ----

template <bool Pretty>
void TextWriter<Pretty>::grow(std::size_t n) {
  out_.resize(std::max(out_.size() * 2, len_ + n + 4096));
}

// The room needed in front of a value: a comma, a line break and the indent.
template <bool Pretty>
char* TextWriter<Pretty>::before_entry(char* p) {
  if (!first_.back()) *p++ = ',';
  first_.back() = false;
  if constexpr (Pretty) {
    *p++ = '\n';
    std::memset(p, ' ', indent());
    p += indent();
  }
  return p;
}
template <bool Pretty>
char* TextWriter<Pretty>::before_value(char* p) {
  if (after_key_) {
    after_key_ = false;
  } else if (!first_.empty()) {
    p = before_entry(p);
  }
  return p;
}
template <bool Pretty>
void TextWriter<Pretty>::literal(std::string_view text) {
  char* p = before_value(room(text.size() + 2 + indent()));
  std::memcpy(p, text.data(), text.size());
  done(p + text.size());
}
template <bool Pretty>
void TextWriter<Pretty>::open(char bracket) {
  char* p = before_value(room(3 + indent()));
  *p++ = bracket;
  done(p);
  first_.push_back(true);
}
template <bool Pretty>
void TextWriter<Pretty>::close(char bracket) {
  const bool empty = first_.back();
  first_.pop_back();
  char* p = room(2 + indent());
  if constexpr (Pretty) {
    if (!empty) {
      *p++ = '\n';
      std::memset(p, ' ', indent());
      p += indent();
    }
  }
  *p++ = bracket;
  done(p);
}
template <bool Pretty>
void TextWriter<Pretty>::key(std::string_view k) {
  char* p = before_entry(room(quoted_size_bound(k.size()) + 4 + indent()));
  p = put_quoted(p, k);
  *p++ = ':';
  if constexpr (Pretty) *p++ = ' ';
  done(p);
  after_key_ = true;
}
template <bool Pretty>
void TextWriter<Pretty>::null() {
  literal("null");
}
template <bool Pretty>
void TextWriter<Pretty>::boolean(bool v) {
  literal(v ? "true" : "false");
}
template <bool Pretty>
void TextWriter<Pretty>::unsigned_integer(std::uint64_t v) {
  char* p = before_value(room(24 + indent()));
  done(std::to_chars(p, p + 24, v).ptr);
}
template <bool Pretty>
void TextWriter<Pretty>::signed_integer(std::int64_t v) {
  char* p = before_value(room(24 + indent()));
  done(std::to_chars(p, p + 24, v).ptr);
}
template <bool Pretty>
void TextWriter<Pretty>::f64(double v) {
  char* p = before_value(room(kMaxF64Text + 2 + indent()));
  done(put_f64(p, v));
}
template <bool Pretty>
void TextWriter<Pretty>::string(std::string_view v) {
  char* p = before_value(room(quoted_size_bound(v.size()) + 2 + indent()));
  done(put_quoted(p, v));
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
void TreeWriter::string(std::string_view v) { put(Value(String(v))); }
void TreeWriter::begin_object() { stack_.push_back({Value::object_in_order({}), {}}); }
void TreeWriter::key(std::string_view k) { stack_.back().key = String(k); }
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
  w.finish();
  return out;
}

std::string to_pretty(const Value& v) {
  std::string out;
  PrettyWriter w(out);
  write_tree_value(w, v);
  w.finish();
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
