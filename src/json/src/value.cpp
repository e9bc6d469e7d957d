#include "orvanel/json/value.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>

namespace orvanel::json {

bool Number::operator==(const Number& o) const {
  if (cls != o.cls) return false;
  switch (cls) {
    case Class::Unsigned: return u == o.u;
    case Class::Signed: return i == o.i;
    case Class::Float: break;
  }
  return f == o.f;
}

Value::Value(Object o) {
  // Members in key order, document order among equal keys; the last one wins.
  // (Sorting positions rather than std::stable_sort: libstdc++ 12's
  // stable_sort calls the deprecated get_temporary_buffer, which clang flags.)
  std::vector<std::size_t> order(o.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&o](std::size_t a, std::size_t b) {
    const int c = o[a].key.compare(o[b].key);
    return c < 0 || (c == 0 && a < b);
  });
  Object unique;
  unique.reserve(o.size());
  for (const std::size_t at : order) {
    Member& m = o[at];
    if (!unique.empty() && unique.back().key == m.key) {
      unique.back().value = std::move(m.value);
    } else {
      unique.push_back(std::move(m));
    }
  }
  data_ = std::move(unique);
}

Value Value::object_in_order(Object o) {
  Value v;
  v.data_ = std::move(o);
  return v;
}

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::Object) return nullptr;
  const auto& members = as_object();
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, std::string_view k) { return m.key < k; });
  if (it == members.end() || it->key != key) return nullptr;
  return &it->value;
}

void Value::set(std::string key, Value v) {
  if (kind() != Kind::Object) data_ = Object{};
  auto& members = as_object();
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, const std::string& k) { return m.key < k; });
  if (it != members.end() && it->key == key) {
    it->value = std::move(v);
  } else {
    members.insert(it, Member{std::move(key), std::move(v)});
  }
}

bool Value::operator==(const Value& o) const { return data_ == o.data_; }

}  // namespace orvanel::json
