#include "orvanel/json/value.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <variant>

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
// gathered in a register from loads inside it (two that overlap, or three
// single bytes): copying fewer than eight bytes into memory and loading all
// eight back stalls the load.
template <class T>
T load_big_endian(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}

std::uint64_t key_prefix(const String& key) {
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const std::size_t n = key.size();
  if (n >= 8) return load_big_endian<std::uint64_t>(p);
  if (n >= 4) {
    const std::uint64_t head = load_big_endian<std::uint32_t>(p);
    const std::uint64_t tail = load_big_endian<std::uint32_t>(p + n - 4);
    return head << 32 | tail << (8 * (8 - n));
  }
  if (n == 0) return 0;
  return std::uint64_t{p[0]} << 56 | std::uint64_t{p[n / 2]} << (56 - 8 * (n / 2)) |
         std::uint64_t{p[n - 1]} << (56 - 8 * (n - 1));
}

// The order of the members of the last object met on this thread with this
// many members and these first, second and last keys, as the positions of
// its members: a document with many objects of one shape sorts each shape
// once. An order found here is only used once it has proved itself on the
// keys at hand.
struct ShapeOrders {
  static constexpr std::size_t kShapes = 256;
  static constexpr std::size_t kMembers = 32;
  struct Shape {
    std::uint8_t size;  // 0: nothing kept
    std::uint8_t order[kMembers];
  };
  Shape shapes[kShapes];

  static Shape& slot(ShapeOrders& orders, std::size_t n, const std::uint64_t* prefix) {
    const std::uint64_t h = (prefix[0] ^ n) * 0x9E3779B97F4A7C15u + prefix[1] * 0xC2B2AE3D27D4EB4Fu +
                            prefix[n - 1] * 0x165667B19E3779F9u;
    return orders.shapes[h >> 56];
  }
};
static_assert(ShapeOrders::kShapes == 256, "slot() takes the top eight bits of the hash");
thread_local ShapeOrders shape_orders{};

}  // namespace

void sorted_members(Member* first, Member* last, Object& out) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  out.reserve(n);
  if (n < 2) {
    if (n == 1) out.push_back(std::move(*first));
    return;
  }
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
  for (std::size_t i = 0; i < n; ++i) prefix[i] = key_prefix(first[i].key);
  // -1, 0 or 1 as key a orders before, equal to or after key b.
  auto compare = [first, prefix](std::uint32_t a, std::uint32_t b) {
    if (prefix[a] != prefix[b]) return prefix[a] < prefix[b] ? -1 : 1;
    return first[a].key.compare(first[b].key);
  };

  // An order that puts the keys in strictly ascending order is the one sort
  // would give, and there are no repeated keys to drop.
  ShapeOrders::Shape* shape = nullptr;
  if (n <= ShapeOrders::kMembers) {
    shape = &ShapeOrders::slot(shape_orders, n, prefix);
    if (shape->size == n) {
      bool ascending = true;
      for (std::size_t i = 1; i < n && ascending; ++i) ascending = compare(shape->order[i - 1], shape->order[i]) < 0;
      if (ascending) {
        for (std::size_t i = 0; i < n; ++i) out.push_back(std::move(first[shape->order[i]]));
        return;
      }
    }
  }

  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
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
  bool repeated = false;
  for (std::size_t i = 0; i < n; ++i) {
    Member& m = first[order[i]];
    if (i > 0 && prefix[order[i - 1]] == prefix[order[i]] && out.back().key == m.key) {
      out.back().value = std::move(m.value);
      repeated = true;
    } else {
      out.push_back(std::move(m));
    }
  }
  if (shape != nullptr && !repeated) {
    shape->size = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i) shape->order[i] = static_cast<std::uint8_t>(order[i]);
  }
}

void Value::wrong_kind() { throw std::bad_variant_access(); }

namespace {

// A tree being freed is mostly out of the cache, and the storage of each part
// is found only through its parent, one miss after another. But a parse
// takes the storage of a container after that of everything inside it, and
// that just after the storage of the container before it: the storage of the
// next part of a container, with all it holds, is most likely the run
// between the end of this part's storage and the end of the next one's. That
// run is asked for while this part is freed (a prefetch of memory that turns
// out to be something else does no harm). (A string short enough to be kept
// inside its object has no storage elsewhere.)
constexpr std::size_t kShortString = 15;
constexpr std::size_t kLine = 64;
constexpr std::size_t kRun = std::size_t{64} << 10;  // longer runs are not taken as one
constexpr std::size_t kOwnBytes = 2048;             // of a part's own storage otherwise

// (GCC drops a call of nothing but __builtin_prefetch as having no effect; an
// asm statement stays.)
void prefetch(std::uintptr_t at) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*reinterpret_cast<const char*>(at)));
#else
  __builtin_prefetch(reinterpret_cast<const void*>(at), 1, 3);
#endif
}

void prefetch_run(std::uintptr_t from, std::uintptr_t to) {
  for (std::uintptr_t line = from & ~std::uintptr_t{kLine - 1}; line < to; line += kLine) prefetch(line);
}

// The lines of the run asked for the next part that are not yet asked for:
// they are asked a few at a time while the parts before it are freed, so
// that the waiting for them overlaps the freeing.
constexpr std::uintptr_t kLinesPerPart = 2;
thread_local std::uintptr_t pending_from = 0;
thread_local std::uintptr_t pending_to = 0;

void ask_pending_now() {
  prefetch_run(pending_from, pending_to);
  pending_from = pending_to = 0;
}

void ask_pending_lines() {
  std::uintptr_t from = pending_from;
  const std::uintptr_t to = pending_to;
  if (from >= to) return;
  from &= ~std::uintptr_t{kLine - 1};
  for (std::uintptr_t k = 0; k < kLinesPerPart && from < to; ++k, from += kLine) prefetch(from);
  pending_from = from;
}

}  // namespace

// The extent of the storage this value leads to directly (from its header),
// or {0, 0}.
std::pair<std::uintptr_t, std::uintptr_t> Value::storage() const noexcept {
  constexpr std::uintptr_t kHeader = 8;
  switch (kind_) {
    case Kind::String:
      if (string_.size() > kShortString) {
        const auto at = reinterpret_cast<std::uintptr_t>(string_.data());
        return {at - kHeader, at + string_.capacity() + 1};
      }
      break;
    case Kind::Array:
      if (array_.capacity() != 0) {
        const auto at = reinterpret_cast<std::uintptr_t>(array_.data());
        return {at - kHeader, at + array_.capacity() * sizeof(Value)};
      }
      break;
    case Kind::Object:
      if (object_.capacity() != 0) {
        const auto at = reinterpret_cast<std::uintptr_t>(object_.data());
        return {at - kHeader, at + object_.capacity() * sizeof(Member)};
      }
      break;
    default: break;
  }
  return {0, 0};
}

// Frees the values of parts [0, n) in place (each left null), asking ahead for
// the storage of the next part as above; the container's own destructor then
// finds nothing more to free in them but the keys. `covered` is storage
// already asked for, where the parts' storage most likely lies: runs inside
// it are not asked for again.
template <class Part, class ValueOf>
void Value::free_parts(Part* parts, std::size_t n, ValueOf value_of, Run covered) noexcept {
  std::uintptr_t end = 0;  // of the storage of the last part met that has some
  // The run asked for the part: what its own parts' storage lies in.
  // The run of the next part is left pending, that of the first one (needed
  // at once) is asked for now; either way what is still pending is asked for
  // first, as it is for a part that comes before.
  auto ask = [&end, covered](const Value& v, bool now) -> Run {
    const auto [first, last] = v.storage();
    if (last == 0) return covered;
    Run r = end != 0 && end < last && last - end <= kRun ? Run{end, last}
                                                         : Run{first, std::min(last, first + kOwnBytes)};
    end = last;
    if (covered.from <= r.from && r.to <= covered.to) return covered;
    ask_pending_now();
    if (now) {
      prefetch_run(r.from, r.to);
    } else {
      pending_from = r.from;
      pending_to = r.to;
    }
    return r;
  };
  Run next = n != 0 ? ask(value_of(parts[0]), true) : covered;
  for (std::size_t i = 0; i < n; ++i) {
    const Run here = next;
    if (i + 1 < n) next = ask(value_of(parts[i + 1]), false);
    ask_pending_lines();
    Value& v = value_of(parts[i]);
    if (v.kind_ >= Kind::String) v.free_in(here);
  }
}

void Value::free_in(Run covered) noexcept {
  switch (kind_) {
    case Kind::String: string_.~String(); break;
    case Kind::Array:
      free_parts(array_.data(), array_.size(), [](Value& v) -> Value& { return v; }, covered);
      array_.~Array();
      break;
    case Kind::Object:
      free_parts(object_.data(), object_.size(), [](Member& m) -> Value& { return m.value; }, covered);
      object_.~Object();
      break;
    default: break;
  }
  kind_ = Kind::Null;
}

void Value::destroy() noexcept {
  if (kind_ == Kind::String) {
    string_.~String();
    kind_ = Kind::Null;
    return;
  }
  const node_storage::ReleaseBatch batch;
  free_in(Run{0, 0});
  pending_from = pending_to = 0;
}

void Value::replace(Value& o) noexcept {
  if (this == &o) return;
  // `o` may be a part of this value: it is moved out before the old content
  // goes.
  Value old(std::move(*this));
  take(o);
}

Value::Value(const Value& o) : kind_(Kind::Null) {
  switch (o.kind_) {
    case Kind::Null: break;
    case Kind::Bool: bool_ = o.bool_; break;
    case Kind::Number: number_ = o.number_; break;
    case Kind::String: ::new (static_cast<void*>(&string_)) String(o.string_); break;
    case Kind::Array: ::new (static_cast<void*>(&array_)) Array(o.array_); break;
    case Kind::Object: ::new (static_cast<void*>(&object_)) Object(o.object_); break;
  }
  kind_ = o.kind_;
}

Value& Value::operator=(const Value& o) {
  if (this != &o) {
    Value copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Value::Value(Object o) : kind_(Kind::Null) { sorted_members(o.data(), o.data() + o.size(), emplace_object()); }

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::Object) return nullptr;
  const auto& members = as_object();
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, std::string_view k) { return m.key < k; });
  if (it == members.end() || it->key != key) return nullptr;
  return &it->value;
}

void Value::set(std::string_view key, Value v) {
  if (kind() != Kind::Object) *this = object_in_order(Object{});
  auto& members = as_object();
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, std::string_view k) { return m.key < k; });
  if (it != members.end() && it->key == key) {
    it->value = std::move(v);
  } else {
    members.insert(it, Member{String(key), std::move(v)});
  }
}

bool Value::operator==(const Value& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return bool_ == o.bool_;
    case Kind::Number: return number_ == o.number_;
    case Kind::String: return string_ == o.string_;
    case Kind::Array: return array_ == o.array_;
    case Kind::Object: return object_ == o.object_;
  }
  return false;
}

}  // namespace orvanel::json
