#include "orvanel/json/writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace orvanel::json {

// ---- text ----

// The room is the string's whole capacity when that is enough; otherwise the
// text moves to a buffer at least twice as large, without the room after it.
// The room is not filled: only the bytes written later touch it.
template <bool Pretty>
void TextWriter<Pretty>::grow(std::size_t need) {
  const auto len = static_cast<std::size_t>(pos_ - out_.data());
  out_.resize(len);
  const std::size_t capacity = out_.capacity();
  const std::size_t size = len + need <= capacity ? capacity : std::max(len + need + 4096, 2 * capacity);
  out_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  pos_ = out_.data() + len;
  end_ = out_.data() + out_.size();
}

template <bool Pretty>
void TextWriter<Pretty>::reserve_room(std::size_t n) {
  try {
    grow(n);
  } catch (const std::bad_alloc&) {
    end_ = pos_;  // out_ still holds the text and nothing after it
  } catch (const std::length_error&) {
    end_ = pos_;
  }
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
    case Kind::Array: {
      const auto& items = v.as_array();
      w.begin_array();
      if (items.size() > 1) {
        const std::size_t before = w.text_size();
        write_tree_value(w, items[0]);
        w.reserve_entries(before, items.size() - 1);
        for (std::size_t i = 1; i < items.size(); ++i) write_tree_value(w, items[i]);
      } else {
        for (const auto& e : items) write_tree_value(w, e);
      }
      w.end_array();
      break;
    }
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
  {
    CompactWriter w(out);
    write_tree_value(w, v);
  }  // the writer trims the text to its length as it ends
  return out;
}

std::string to_pretty(const Value& v) {
  std::string out;
  {
    PrettyWriter w(out);
    write_tree_value(w, v);
  }  // the writer trims the text to its length as it ends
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
