#include "orvanel/json/value.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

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

namespace {

// The first eight bytes of a key (zeros past its end) as a number that
// orders as the bytes do: keys whose prefixes differ order as their
// prefixes, and only equal prefixes need the keys compared. A shorter key is
// gathered in a register: copying fewer than eight bytes into memory and
// loading all eight back stalls the load.
std::uint64_t key_prefix(const String& key) {
  const char* p = key.data();
  const std::size_t n = key.size();
  std::uint64_t v = 0;
  if (n >= sizeof v) {
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    return v;
  }
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{static_cast<unsigned char>(p[i])} << (56 - 8 * i);
  return v;
}

}  // namespace

Object sorted_members(Member* first, Member* last) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  // Sort positions, not members: an insertion sort for the small objects
  // records are made of, beyond that a sort with the position as the tie
  // break (document order among equal keys either way).
  constexpr std::size_t kSmall = 32;
  std::uint32_t small_order[kSmall];
  std::uint64_t small_prefix[kSmall];
  std::vector<std::uint32_t> large_order;
  std::vector<std::uint64_t> large_prefix;
  std::uint32_t* order = small_order;
  std::uint64_t* prefix = small_prefix;
  if (n > kSmall) {
    large_order.resize(n);
    large_prefix.resize(n);
    order = large_order.data();
    prefix = large_prefix.data();
  }
  for (std::size_t i = 0; i < n; ++i) {
    order[i] = static_cast<std::uint32_t>(i);
    prefix[i] = key_prefix(first[i].key);
  }
  // -1, 0 or 1 as key a orders before, equal to or after key b.
  auto compare = [first, prefix](std::uint32_t a, std::uint32_t b) {
    if (prefix[a] != prefix[b]) return prefix[a] < prefix[b] ? -1 : 1;
    return first[a].key.compare(first[b].key);
  };
  if (n <= kSmall) {
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint32_t v = order[i];
      std::size_t j = i;
      for (; j > 0 && compare(v, order[j - 1]) < 0; --j) order[j] = order[j - 1];
      order[j] = v;
    }
  } else {
    std::sort(order, order + n, [&compare](std::uint32_t a, std::uint32_t b) {
      const int c = compare(a, b);
      return c < 0 || (c == 0 && a < b);
    });
  }
  Object out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Member& m = first[order[i]];
    if (i > 0 && prefix[order[i - 1]] == prefix[order[i]] && out.back().key == m.key) {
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

void Value::set(std::string_view key, Value v) {
  if (kind() != Kind::Object) data_ = Object{};
  auto& members = as_object();
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, std::string_view k) { return m.key < k; });
  if (it != members.end() && it->key == key) {
    it->value = std::move(v);
  } else {
    members.insert(it, Member{String(key), std::move(v)});
  }
}

bool Value::operator==(const Value& o) const { return data_ == o.data_; }

}  // namespace orvanel::json
