#include "orvanel/json/value.hpp"

#include <algorithm>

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
  // Stable sort keeps document order among equal keys; the last one wins.
  std::stable_sort(o.begin(), o.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  Object unique;
  unique.reserve(o.size());
  for (auto& m : o) {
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
