#include "orvanel/json/value.hpp"

#include <algorithm>
#include <cstdint>

#include "members.hpp"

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

Object sorted_members(Member* first, Member* last) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  // Sort positions, not members: an insertion sort for the small objects
  // records are made of, beyond that a sort with the position as the tie
  // break (document order among equal keys either way).
  constexpr std::size_t kSmall = 32;
  std::uint32_t small[kSmall];
  std::vector<std::uint32_t> large;
  std::uint32_t* order = small;
  if (n > kSmall) {
    large.resize(n);
    order = large.data();
  }
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  auto before = [first](std::uint32_t a, std::uint32_t b) { return first[a].key < first[b].key; };
  if (n <= kSmall) {
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint32_t v = order[i];
      std::size_t j = i;
      for (; j > 0 && before(v, order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = v;
    }
  } else {
    std::sort(order, order + n, [first](std::uint32_t a, std::uint32_t b) {
      const int c = first[a].key.compare(first[b].key);
      return c < 0 || (c == 0 && a < b);
    });
  }
  Object out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Member& m = first[order[i]];
    if (!out.empty() && out.back().key == m.key) {
      out.back().value = std::move(m.value);
    } else {
      out.push_back(std::move(m));
    }
  }
  return out;
}

Value::Value(Object o) : data_(sorted_members(o.data(), o.data() + o.size())) {}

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
