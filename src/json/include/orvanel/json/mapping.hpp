#pragma once

// Record mapping: one declaration per record, enumeration or variant record
// drives every read path (value tree borrowed or owned, stream over bytes or a
// file, buffered copy inside a variant record) and every writer (compact,
// pretty, value tree).
//
// A record is declared by specialising json::Record<T>:
//
//   template <> struct json::Record<Size> {
//     static constexpr std::string_view name = "Size";      // for "struct Size"
//     static constexpr unsigned forms = json::kAllForms;     // optional
//     static constexpr auto fields = std::tuple{
//         json::field("width", &Size::width),
//         json::field("height", &Size::height),
//     };
//   };
//
// Field markings, in declaration order:
//   field(key, &T::m)                      required; optional when m is a std::optional
//   field(key, &T::m, defaults_to(v))      a declared default for an absent key (v a
//                                          value, a string literal or a function)
//   field(key, &T::m, defaults_to())       the value-initialised default ("", 0, false, [])
//   f.omitted_when_empty()                 a std::optional field f (as above) that is left
//                                          out of every written form while empty. It
//                                          changes nothing on input: combine it with
//                                          defaults_to() when its array element may
//                                          also be missing at the end.
//
// An enumeration is declared by specialising json::Enum<E> with
//   static constexpr std::string_view name = "ProjectMode";
//   static constexpr std::array values = {
//       json::EnumValue<E>{E::Inspection, "inspection", "Inspection"}, ...};
//
// A variant record is a std::variant of plain alternative structs, declared
// by specialising json::VariantRecord<V>:
//   static constexpr std::string_view name = "ManualMeasurementGeometry";
//   static constexpr auto alternatives = std::tuple{
//       json::alternative<Line>("line", "Line", std::tuple{json::field(...), ...}),
//       json::alternative<None>("none", "None", std::tuple{}), ...};
// in the order of the std::variant's alternatives. The `type` tag is written
// first; on input it may stand anywhere.

#include <array>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvanel/json/error.hpp"
#include "orvanel/json/reader.hpp"
#include "orvanel/json/text.hpp"
#include "orvanel/json/value.hpp"
#include "orvanel/json/writer.hpp"

namespace orvanel::json {

// Which operations a type offers.
enum Forms : unsigned {
  kReadTree = 1u << 0,
  kReadStream = 1u << 1,
  kWriteCompact = 1u << 2,
  kWritePretty = 1u << 3,
  kWriteTree = 1u << 4,
  kReadForms = kReadTree | kReadStream,
  kWriteForms = kWriteCompact | kWritePretty | kWriteTree,
  kAllForms = kReadForms | kWriteForms,
};

template <class T>
struct Record;
template <class T>
struct Codec;
template <class E>
struct Enum;
template <class V>
struct VariantRecord;

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

template <class X>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};
template <class X>
struct IsVector : std::false_type {};
template <class X, class A>
struct IsVector<std::vector<X, A>> : std::true_type {};

struct NoDefault {};
struct EmptyDefault {};
template <class D>
struct Default {
  D value;
};

template <class T, class M, class D>
struct Field {
  using Owner = T;
  using Member = M;
  std::string_view key;
  M T::*member;
  Presence presence;
  D def;
  bool omit_when_empty = false;

  constexpr Field omitted_when_empty() const {
    static_assert(IsOptional<M>::value, "only an optional value can be left out when empty");
    Field f = *this;
    f.omit_when_empty = true;
    return f;
  }
};

template <class T, class M>
constexpr Field<T, M, NoDefault> field(std::string_view key, M T::*member) {
  return {key, member, IsOptional<M>::value ? Presence::Optional : Presence::Required, {}};
}
template <class T, class M, class D>
constexpr Field<T, M, Default<D>> field(std::string_view key, M T::*member, Default<D> def) {
  return {key, member, Presence::Defaulted, def};
}
template <class D>
constexpr Default<D> defaults_to(D value) {
  return {value};
}
constexpr Default<EmptyDefault> defaults_to() { return {}; }

template <class E>
struct EnumValue {
  E value;
  std::string_view json;     // the JSON string
  std::string_view variant;  // the UpperCamelCase variant name
};

template <class A, class Fields>
struct Alternative {
  using Type = A;
  std::string_view tag;      // the `type` string
  std::string_view variant;  // the variant name in error texts
  Fields fields;
};
template <class A, class Fields>
constexpr Alternative<A, Fields> alternative(std::string_view tag, std::string_view variant, Fields fields) {
  return {tag, variant, fields};
}

template <class T>
concept IsRecord = requires { Record<T>::fields; };
template <class T>
concept IsEnum = std::is_enum_v<T> && requires { Enum<T>::values; };
template <class T>
concept IsVariantRecord = requires { VariantRecord<T>::alternatives; };

template <class T>
constexpr unsigned declared_forms() {
  if constexpr (IsRecord<T>) {
    if constexpr (requires { Record<T>::forms; }) return Record<T>::forms;
    return kAllForms;
  } else if constexpr (IsVariantRecord<T>) {
    if constexpr (requires { VariantRecord<T>::forms; }) return VariantRecord<T>::forms;
    return kAllForms;
  } else if constexpr (IsEnum<T>) {
    if constexpr (requires { Enum<T>::forms; }) return Enum<T>::forms;
    return kAllForms;
  } else if constexpr (IsOptional<T>::value || IsVector<T>::value) {
    return declared_forms<typename T::value_type>();
  } else {
    return kAllForms;
  }
}
template <class T>
constexpr bool offers(unsigned form) {
  return (declared_forms<T>() & form) == form;
}

// ---------------------------------------------------------------------------
// Enumerations

// The JSON string of an enumeration value.
template <IsEnum E>
constexpr std::string_view json_string(E e) {
  for (const auto& v : Enum<E>::values)
    if (v.value == e) return v.json;
  return {};
}
// The variant name (`MeasureOnly`) that text outputs print.
template <IsEnum E>
constexpr std::string_view variant_name(E e) {
  for (const auto& v : Enum<E>::values)
    if (v.value == e) return v.variant;
  return {};
}
// The variant name in lower case (`measureonly`).
template <IsEnum E>
std::string lower_variant_name(E e) {
  std::string s(variant_name(e));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
template <IsEnum E>
constexpr std::optional<E> enum_from_json(std::string_view s) {
  for (const auto& v : Enum<E>::values) {
    if consteval {
      if (v.json == s) return v.value;
    } else {
      if (same_text(v.json, s)) return v.value;
    }
  }
  return std::nullopt;
}

namespace detail {

std::string quoted_list(const std::string_view* items, std::size_t n);
std::string unknown_variant_text(std::string_view found, const std::string_view* items, std::size_t n);
std::string struct_text(std::string_view name);
std::string struct_length_text(std::string_view name, std::size_t fields);
std::string variant_length_text(std::string_view name, std::string_view variant, std::size_t fields);

template <IsEnum E>
inline constexpr bool kEnumStringsArePlain = [] {
  for (const auto& v : Enum<E>::values)
    if (!is_plain_text(v.json)) return false;
  return true;
}();

template <IsEnum E>
const std::array<std::string_view, Enum<E>::values.size()>& enum_strings() {
  static const auto strings = [] {
    std::array<std::string_view, Enum<E>::values.size()> a{};
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = Enum<E>::values[i].json;
    return a;
  }();
  return strings;
}

template <class>
inline constexpr bool kAlwaysFalse = false;

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else static_assert(kAlwaysFalse<T>, "unsupported integer width");
}

template <class T>
constexpr bool kIsInteger = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
                            std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> ||
                            std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>;

template <class T>
Status integer_from(const Number& n, T& out) {
  constexpr auto expected = integer_name<T>();
  switch (n.cls) {
    case Number::Class::Unsigned:
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        out = static_cast<T>(n.u);
        return {};
      }
      break;
    case Number::Class::Signed:
      if constexpr (std::is_signed_v<T>) {
        if (n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          out = static_cast<T>(n.i);
          return {};
        }
      }
      break;
    case Number::Class::Float:
      return fail(invalid_type_text(describe(n), expected));
  }
  return fail(invalid_value_text(describe(n), expected));
}

template <class In, class T>
Status read_value(In& in, T& out);
template <class W, class T>
void write_value(W& w, const T& v);

template <class Fields, class F, std::size_t... I>
constexpr void for_each_field_impl(const Fields& fields, F&& f, std::index_sequence<I...>) {
  (f(std::get<I>(fields), std::integral_constant<std::size_t, I>{}), ...);
}
template <class Fields, class F>
constexpr void for_each_field(const Fields& fields, F&& f) {
  for_each_field_impl(fields, std::forward<F>(f), std::make_index_sequence<std::tuple_size_v<Fields>>{});
}

template <class Fld, class T>
void apply_default(const Fld& fld, T& obj) {
  using M = typename Fld::Member;
  using D = std::remove_cvref_t<decltype(fld.def)>;
  if constexpr (std::is_same_v<D, Default<EmptyDefault>>) {
    obj.*fld.member = M{};
  } else if constexpr (std::is_same_v<D, NoDefault>) {
    obj.*fld.member = M{};  // an optional field: empty
  } else if constexpr (std::is_invocable_v<decltype(fld.def.value)>) {
    obj.*fld.member = fld.def.value();
  } else {
    obj.*fld.member = M(fld.def.value);
  }
}

// Keys the stream reader may compare as they stand in the text: plain text
// (nothing to escape) and ASCII, so that equal bytes are an equal key.
template <class Fields>
constexpr bool plain_keys(const Fields& fields) {
  bool plain = true;
  for_each_field(fields, [&](const auto& fld, auto) {
    for (const char c : fld.key) plain = plain && static_cast<unsigned char>(c) < 0x80;
    plain = plain && is_plain_text(fld.key);
  });
  return plain;
}

// Reads the value of field i, one of [Lo, Hi), found by halving the range.
template <std::size_t Lo, std::size_t Hi, class In, class T, class Fields>
Status read_field_at(In& in, T& obj, const Fields& fields, std::size_t i) {
  if constexpr (Hi == Lo) {
    return {};  // a record without fields finds none
  } else if constexpr (Hi - Lo == 1) {
    return read_value(in, obj.*std::get<Lo>(fields).member);
  } else {
    constexpr std::size_t mid = Lo + (Hi - Lo) / 2;
    if (i < mid) return read_field_at<Lo, mid>(in, obj, fields, i);
    return read_field_at<mid, Hi>(in, obj, fields, i);
  }
}

// The fields of a record, and of one alternative of a variant record, as
// constants: the writers take each key at compile time and copy the keys
// that need no escaping as they are.
template <class T>
struct RecordFields {
  static constexpr const auto& fields = Record<T>::fields;
};
template <class V, std::size_t I>
struct AlternativeFields {
  static constexpr const auto& fields = std::get<I>(VariantRecord<V>::alternatives).fields;
};

// One step of read_fields_in_order, for field I of Source: false when the key
// is not the expected one, or on an error (then in `st`).
template <class Source, std::size_t I, class In, class T>
[[gnu::always_inline]] inline bool read_field_in_order(In& in, T& obj, Status& st, bool& more, std::string_view& key) {
  static constexpr const auto& fld = std::get<I>(Source::fields);
  static constexpr QuotedKey<fld.key.size()> kQuoted{fld.key};
  auto r = in.template next_key_as<I != 0>(key, fld.key, kQuoted);
  if (!r) {
    st = std::unexpected(std::move(r.error()));
    return false;
  }
  if (*r != StreamCursor::KeyFound::Expected) {
    more = *r == StreamCursor::KeyFound::Other;
    return false;
  }
  auto read = read_value(in, obj.*fld.member);
  if (!read) {
    st = std::unexpected(std::move(read.error()));
    return false;
  }
  return true;
}

// The stream reader's usual case: the keys come in declaration order, each
// the one the reader was told to expect. Reads the fields from the first on
// for as long as that holds, and returns how many it read; the first key
// that broke the order (if `more`) is left in `key` for the caller.
template <class Source, class In, class T, std::size_t... I>
std::size_t read_fields_in_order(In& in, T& obj, Status& st, bool& more, std::string_view& key,
                                 std::index_sequence<I...>) {
  std::size_t done = 0;
  (void)((read_field_in_order<Source, I>(in, obj, st, more, key) && (++done, true)) && ...);
  return done;
}

// Object form: steps of reading keys, nulls, unknown keys and missing keys,
// from the field `next` on; the fields before it are read. When `pending`,
// the next key is read already (`more` and `key`). A key equal to `refused`,
// when given, ends the read with an error. When `Hinted`, every key of
// `fields` is plain (plain_keys) and the reader is told which key to expect.
template <bool Hinted, class In, class T, class Fields>
Status read_remaining_members(In& in, T& obj, const Fields& fields, const std::string_view* refused,
                              std::size_t next, bool pending, bool more, std::string_view key) {
  constexpr std::size_t n = std::tuple_size_v<Fields>;
  std::bitset<n == 0 ? 1 : n> seen;
  for (std::size_t i = 0; i < next; ++i) seen[i] = true;
  const auto keys = std::apply([](const auto&... f) { return std::array<std::string_view, n>{f.key...}; }, fields);
  // Keys mostly come in declaration order: the field after the last one read
  // is expected first.
  for (;;) {
    if (!pending) {
      if (Hinted && next < n) {
        ORV_TRY_ASSIGN(more, in.next_key(key, keys[next]));
      } else {
        ORV_TRY_ASSIGN(more, in.next_key(key));
      }
    }
    pending = false;
    if (!more) break;
    std::size_t found = n;
    if (next < n && (key.data() == keys[next].data() || same_text(keys[next], key))) {
      found = next;
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        if (same_text(keys[i], key)) {
          found = i;
          break;
        }
      }
    }
    if (found == n) {
      if (refused != nullptr && key == *refused) return fail("duplicate field `" + std::string(key) + "`");
      ORV_TRY(in.skip());
      continue;
    }
    if (seen[found]) return fail("duplicate field `" + std::string(key) + "`");
    seen[found] = true;
    next = found + 1;
    ORV_TRY((read_field_at<0, n>(in, obj, fields, found)));
  }
  ORV_TRY(in.leave_object());
  if constexpr (n > 0) {
    if (seen.all()) return {};
  }
  Status st;
  for_each_field(fields, [&](const auto& fld, auto idx) {
    if (!st || seen[idx]) return;
    if (fld.presence == Presence::Required) {
      st = fail("missing field `" + std::string(fld.key) + "`");
    } else {
      apply_default(fld, obj);
    }
  });
  return st;
}

// The members of an entered object (see read_remaining_members). On the
// stream, the fields in declaration order are read first without the
// bookkeeping the other orders need; Source holds `fields` as constants.
template <bool Hinted, class Source, class In, class T, class Fields>
Status read_object_members(In& in, T& obj, const Fields& fields, const std::string_view* refused = nullptr) {
  constexpr std::size_t n = std::tuple_size_v<Fields>;
  if constexpr (Hinted && In::streaming && n > 0) {
    Status st;
    bool more = false;
    std::string_view key;
    const std::size_t done = read_fields_in_order<Source>(in, obj, st, more, key, std::make_index_sequence<n>{});
    if (!st) return st;
    if (done == n) {
      if (in.left_object()) return {};
      ORV_TRY_ASSIGN(more, in.next_key(key));
      if (!more) return in.leave_object();
    }
    return read_remaining_members<Hinted>(in, obj, fields, refused, done, true, more, key);
  } else {
    return read_remaining_members<Hinted>(in, obj, fields, refused, 0, false, false, {});
  }
}

template <bool Hinted, class Source, class In, class T, class Fields>
Status read_object_fields(In& in, T& obj, const Fields& fields) {
  ORV_TRY(in.enter_object());
  return read_object_members<Hinted, Source>(in, obj, fields);
}

// Array form: one element per field in declaration order; a missing element
// takes the field's default, or ends the read with the field's position.
template <class In, class T, class Fields>
Status read_array_fields(In& in, T& obj, const Fields& fields, const std::string& length_expected) {
  bool ended = false;
  Status st;
  for_each_field(fields, [&](const auto& fld, auto idx) {
    if (!st) return;
    if (!ended) {
      auto more = in.next_element();
      if (!more) {
        st = std::unexpected(std::move(more.error()));
        return;
      }
      ended = !*more;
    }
    if (ended) {
      if (fld.presence == Presence::Defaulted) {
        apply_default(fld, obj);
      } else {
        st = fail(invalid_length_text(idx, length_expected));
      }
      return;
    }
    st = read_value(in, obj.*fld.member);
  });
  if (!st) return st;
  return in.leave_array(std::tuple_size_v<Fields>);
}

template <class In, class T>
Status read_record(In& in, T& out) {
  using R = Record<T>;
  ORV_TRY_ASSIGN(Kind k, in.peek());
  if (k == Kind::Object) return read_object_fields<plain_keys(R::fields), RecordFields<T>>(in, out, R::fields);
  if (k == Kind::Array) {
    ORV_TRY(in.enter_array());
    return read_array_fields(in, out, R::fields,
                             struct_length_text(R::name, std::tuple_size_v<decltype(R::fields)>));
  }
  return in.invalid_type(struct_text(R::name));
}

template <class In, class E>
Status read_enum(In& in, E& out) {
  const auto& strings = enum_strings<E>();
  auto match = [&](std::string_view s) -> Status {
    if (auto e = enum_from_json<E>(s)) {
      out = *e;
      return {};
    }
    return fail(unknown_variant_text(s, strings.data(), strings.size()));
  };
  ORV_TRY_ASSIGN(Kind k, in.peek());
  if (k == Kind::String) {
    if constexpr (In::streaming && kEnumStringsArePlain<E>) {
      const int i = in.plain_string_among(strings.data(), strings.size());
      if (i >= 0) {
        out = Enum<E>::values[static_cast<std::size_t>(i)].value;
        return {};
      }
    }
    std::string_view s;
    ORV_TRY(in.string_in_place(s));
    return match(s);
  }
  if (k != Kind::Object) return in.enum_wrong_type();
  if constexpr (In::streaming) {
    ORV_TRY(in.enter_object());
    std::string_view key;
    ORV_TRY_ASSIGN(bool more, in.next_key(key));
    if (!more) return fail("expected value");
    ORV_TRY(match(key));
    ORV_TRY_ASSIGN(Kind vk, in.peek());
    if (vk != Kind::Null) return in.invalid_type("unit");
    ORV_TRY(in.null());
    ORV_TRY_ASSIGN(more, in.next_key(key));
    if (more) return fail("expected value");
    return in.leave_object();
  } else {
    auto& members = in.node().as_object();
    if (members.size() != 1) return fail(invalid_value_text("map", "map with a single key"));
    ORV_TRY(match(members[0].key));
    if (!members[0].value.is_null()) return fail(invalid_type_text(describe(members[0].value), "unit"));
    return {};
  }
}

template <class V, class Node>
Status read_variant_buffered(Node& node, V& out) {
  using VR = VariantRecord<V>;
  constexpr auto& alts = VR::alternatives;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(alts)>>;
  static const auto tags = [] {
    std::array<std::string_view, count> a{};
    for_each_field(VR::alternatives, [&](const auto& alt, auto idx) { a[idx] = alt.tag; });
    return a;
  }();
  constexpr bool owned = !std::is_const_v<Node>;
  DomCursor<owned, true> cursor(node);

  auto select = [&](const Value& tag, std::size_t& which) -> Status {
    if (tag.kind() != Kind::String) return fail(invalid_type_text(describe(tag), "variant identifier"));
    for (std::size_t i = 0; i < count; ++i) {
      if (tags[i] == tag.as_string()) {
        which = i;
        return {};
      }
    }
    return fail(unknown_variant_text(tag.as_string(), tags.data(), tags.size()));
  };

  std::size_t which = count;
  const bool is_object = node.kind() == Kind::Object;
  if (is_object) {
    bool found = false;
    for (const auto& m : node.as_object()) {
      if (m.key != "type") continue;
      if (found) return fail("duplicate field `type`");
      found = true;
      ORV_TRY(select(m.value, which));
    }
    if (!found) return fail("missing field `type`");
  } else {
    const auto& items = node.as_array();
    if (items.empty()) return fail("missing field `type`");
    ORV_TRY(select(items[0], which));
  }

  Status st;
  for_each_field(alts, [&](const auto& alt, auto idx) {
    if (idx != which) return;
    using A = typename std::remove_cvref_t<decltype(alt)>::Type;
    A value{};
    if (is_object) {
      st = read_object_fields<false, void>(cursor, value, alt.fields);
    } else {
      (void)cursor.enter_array();
      cursor.drop_front();
      st = read_array_fields(cursor, value, alt.fields,
                             variant_length_text(VR::name, alt.variant,
                                                 std::tuple_size_v<std::remove_cvref_t<decltype(alt.fields)>>));
    }
    if (st) out.template emplace<idx>(std::move(value));
  });
  return st;
}

template <class V>
constexpr bool kTagIsAField = [] {
  bool found = false;
  for_each_field(VariantRecord<V>::alternatives, [&](const auto& alt, auto) {
    for_each_field(alt.fields, [&](const auto& fld, auto) { found = found || fld.key == "type"; });
  });
  return found;
}();

template <class V>
constexpr bool kPlainAlternativeKeys = [] {
  bool plain = true;
  for_each_field(VariantRecord<V>::alternatives, [&](const auto& alt, auto) { plain = plain && plain_keys(alt.fields); });
  return plain;
}();

// A variant record in the form the writers give it, read straight from the
// stream: an object whose first key is the `type` tag of one of the
// alternatives, and no other `type` key. Any other form, and any refusal,
// returns false with `out` untouched: the caller then reads the value again,
// buffered, for the outcome the buffered read gives.
template <class V>
bool read_variant_streamed(StreamCursor& in, V& out) {
  static constexpr std::string_view kTag = "type";
  if (!in.enter_object()) return false;
  std::string_view key;
  auto more = in.next_key(key);
  if (!more || !*more || key != kTag) return false;
  auto kind = in.peek();
  if (!kind || *kind != Kind::String) return false;
  std::string_view tag;
  if (!in.string_in_place(tag)) return false;
  bool matched = false;
  bool read = false;
  for_each_field(VariantRecord<V>::alternatives, [&](const auto& alt, auto idx) {
    if (matched || alt.tag != tag) return;
    matched = true;
    typename std::remove_cvref_t<decltype(alt)>::Type value{};
    using Source = AlternativeFields<V, decltype(idx)::value>;
    if (!read_object_members<kPlainAlternativeKeys<V>, Source>(in, value, alt.fields, &kTag)) return;
    out.template emplace<idx>(std::move(value));
    read = true;
  });
  return read;
}

template <class In, class V>
Status read_variant(In& in, V& out) {
  using VR = VariantRecord<V>;
  ORV_TRY_ASSIGN(Kind k, in.peek());
  if (k != Kind::Object && k != Kind::Array)
    return in.invalid_type("internally tagged enum " + std::string(VR::name));
  if constexpr (In::streaming) {
    if constexpr (!kTagIsAField<V>) {
      if (k == Kind::Object) {
        const auto m = in.mark();
        const bool read = read_variant_streamed(in, out);
        if (!read) in.rewind(m);
        in.drop(m);
        if (read) return {};
      }
    }
    ORV_TRY_ASSIGN(Value buffered, in.buffer());
    return read_variant_buffered(buffered, out);
  } else {
    return read_variant_buffered(in.node(), out);
  }
}

template <class In, class T>
Status read_value(In& in, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    ORV_TRY_ASSIGN(Kind k, in.peek());
    if (k != Kind::Bool) return in.invalid_type("a boolean");
    ORV_TRY_ASSIGN(out, in.boolean());
    return {};
  } else if constexpr (kIsInteger<T>) {
    ORV_TRY_ASSIGN(Kind k, in.peek());
    if (k != Kind::Number) return in.invalid_type(integer_name<T>());
    ORV_TRY_ASSIGN(Number n, in.number());
    return integer_from(n, out);
  } else if constexpr (std::is_same_v<T, double>) {
    if constexpr (In::streaming) {
      return in.f64(out);
    } else {
      ORV_TRY_ASSIGN(Kind k, in.peek());
      if (k != Kind::Number) return in.invalid_type("f64");
      ORV_TRY_ASSIGN(Number n, in.number());
      out = n.as_double();
      return {};
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    ORV_TRY_ASSIGN(Kind k, in.peek());
    if (k != Kind::String) return in.invalid_type("a string");
    return in.string(out);
  } else if constexpr (IsOptional<T>::value) {
    ORV_TRY_ASSIGN(Kind k, in.peek());
    if (k == Kind::Null) {
      out.reset();
      return in.null();
    }
    // A failed read leaves no record at all, so the value is read in place.
    ORV_TRY(read_value(in, out.emplace()));
    return {};
  } else if constexpr (IsVector<T>::value) {
    ORV_TRY_ASSIGN(Kind k, in.peek());
    if (k != Kind::Array) return in.invalid_type("a sequence");
    out.clear();
    ORV_TRY(in.enter_array());
    for (;;) {
      ORV_TRY_ASSIGN(bool more, in.next_element());
      if (!more) break;
      ORV_TRY(read_value(in, out.emplace_back()));
    }
    return in.leave_array(0);
  } else if constexpr ((IsRecord<T> || IsVariantRecord<T>) && requires { Codec<T>::read(in, out); }) {
    return Codec<T>::read(in, out);
  } else if constexpr (IsRecord<T>) {
    return read_record(in, out);
  } else if constexpr (IsEnum<T>) {
    return read_enum(in, out);
  } else if constexpr (IsVariantRecord<T>) {
    return read_variant(in, out);
  } else {
    static_assert(kAlwaysFalse<T>, "type has no JSON mapping");
  }
}

template <class Source, class W, class T>
void write_fields(W& w, const T& obj) {
  for_each_field(Source::fields, [&](const auto& fld, auto idx) {
    constexpr std::string_view key = std::get<decltype(idx)::value>(Source::fields).key;
    const auto& m = obj.*fld.member;
    if constexpr (IsOptional<std::remove_cvref_t<decltype(m)>>::value) {
      if (fld.omit_when_empty && !m.has_value()) return;
    }
    if constexpr (is_plain_text(key)) {
      w.plain_key(key);
    } else {
      w.key(key);
    }
    write_value(w, m);
  });
}

template <class W, class T>
void write_record(W& w, const T& v) {
  w.begin_object();
  write_fields<RecordFields<T>>(w, v);
  w.end_object();
}

template <class W, class V>
void write_variant(W& w, const V& v) {
  for_each_field(VariantRecord<V>::alternatives, [&](const auto& alt, auto idx) {
    if (v.index() != idx) return;
    constexpr std::string_view tag = std::get<decltype(idx)::value>(VariantRecord<V>::alternatives).tag;
    w.begin_object();
    w.plain_key("type");
    if constexpr (is_plain_text(tag)) {
      w.plain_string(tag);
    } else {
      w.string(alt.tag);
    }
    write_fields<AlternativeFields<V, decltype(idx)::value>>(w, std::get<idx>(v));
    w.end_object();
  });
}

template <class W, class T>
void write_value(W& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (kIsInteger<T>) {
    if constexpr (std::is_signed_v<T>) {
      w.signed_integer(static_cast<std::int64_t>(v));
    } else {
      w.unsigned_integer(static_cast<std::uint64_t>(v));
    }
  } else if constexpr (std::is_same_v<T, double>) {
    w.f64(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (IsOptional<T>::value) {
    if (v.has_value()) {
      write_value(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (IsVector<T>::value) {
    w.begin_array();
    auto it = v.begin();
    if constexpr (requires { w.reserve_entries(w.text_size(), v.size()); }) {
      if (v.size() > 1) {
        const std::size_t before = w.text_size();
        write_value(w, *it++);
        w.reserve_entries(before, v.size() - 1);
      }
    }
    for (; it != v.end(); ++it) write_value(w, *it);
    w.end_array();
  } else if constexpr ((IsRecord<T> || IsVariantRecord<T>) && requires { Codec<T>::write(w, v); }) {
    Codec<T>::write(w, v);
  } else if constexpr (IsRecord<T>) {
    write_record(w, v);
  } else if constexpr (IsEnum<T>) {
    if constexpr (kEnumStringsArePlain<T>) {
      w.plain_string(json_string(v));
    } else {
      w.string(json_string(v));
    }
  } else if constexpr (IsVariantRecord<T>) {
    write_variant(w, v);
  } else {
    static_assert(kAlwaysFalse<T>, "type has no JSON mapping");
  }
}

// The text of a value in one writer's form. The writer trims the text to
// its length as it ends, so it ends before the text is handed on.
template <class Writer, class T>
std::string text_of(const T& v) {
  std::string out;
  {
    Writer w(out);
    write_value(w, v);
  }
  return out;
}

template <class T, class Cursor>
Result<T> read_from(Cursor& c) {
  T out{};
  ORV_TRY(read_value(c, out));
  return out;
}

template <class T>
Result<T> read_stream_cursor(StreamCursor& c) {
  T out{};
  if (auto st = read_value(c, out); !st) return fail(st.error().message + c.position_suffix());
  if (auto st = c.finish(); !st) return fail(st.error().message + c.position_suffix());
  return out;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The operations of one record or variant record, compiled once.
//
// The header that declares a record's mapping also declares
//
//   extern template struct Codec<Size>;
//
// and one source of its library defines it (`template struct Codec<Size>;`):
// every other file that reads or writes the record, alone, in a sequence or
// nested in another record, then calls these and instantiates none of the
// engine's templates for it. Each operation exists only where the record's
// forms offer it; a record read or written in a form it does not offer (as a
// field of another record) is compiled where it is used. The members are
// defined outside the class so that they are never inline: the declaration
// keeps even an optimising build from compiling them again.
template <class T>
struct Codec {
  using Borrowed = DomCursor<false, false>;
  using Owned = DomCursor<true, false>;
  using BorrowedCopy = DomCursor<false, true>;
  using OwnedCopy = DomCursor<true, true>;
  static constexpr bool kTree = offers<T>(kReadTree);
  static constexpr bool kStream = offers<T>(kReadStream);

  static Result<T> read_tree(const Value& v)
    requires(kTree);
  static Result<T> read_tree(Value&& v)
    requires(kTree);
  static Result<T> read_stream(std::string_view bytes)
    requires(kStream);
  static Result<T> read_stream(std::FILE* file)
    requires(kStream);
  static std::string write_compact(const T& v)
    requires(offers<T>(kWriteCompact));
  static std::string write_pretty(const T& v)
    requires(offers<T>(kWritePretty));
  static void append_pretty(std::string& out, const T& v, int level)
    requires(offers<T>(kWritePretty));
  static Value write_tree(const T& v)
    requires(offers<T>(kWriteTree));

  // The value nested in a larger document, on each reader and writer.
  static Status read(Borrowed& in, T& out)
    requires(kTree);
  static Status read(Owned& in, T& out)
    requires(kTree);
  static Status read(BorrowedCopy& in, T& out)
    requires(kTree);
  // Inside a variant record read from an owned tree or buffered from the stream.
  static Status read(OwnedCopy& in, T& out)
    requires(kTree || kStream);
  static Status read(StreamCursor& in, T& out)
    requires(kStream);
  static void write(CompactWriter& w, const T& v)
    requires(offers<T>(kWriteCompact));
  static void write(PrettyWriter& w, const T& v)
    requires(offers<T>(kWritePretty));
  static void write(TreeWriter& w, const T& v)
    requires(offers<T>(kWriteTree));

 private:
  template <class In>
  static Status read_mapped(In& in, T& out) {
    if constexpr (IsRecord<T>) {
      return detail::read_record(in, out);
    } else {
      return detail::read_variant(in, out);
    }
  }
  template <class W>
  static void write_mapped(W& w, const T& v) {
    if constexpr (IsRecord<T>) {
      detail::write_record(w, v);
    } else {
      detail::write_variant(w, v);
    }
  }
};

template <class T>
Result<T> Codec<T>::read_tree(const Value& v)
  requires(kTree)
{
  Borrowed c(v);
  return detail::read_from<T>(c);
}
template <class T>
Result<T> Codec<T>::read_tree(Value&& v)
  requires(kTree)
{
  Owned c(v);
  return detail::read_from<T>(c);
}
template <class T>
Result<T> Codec<T>::read_stream(std::string_view bytes)
  requires(kStream)
{
  StreamCursor c(bytes);
  return detail::read_stream_cursor<T>(c);
}
template <class T>
Result<T> Codec<T>::read_stream(std::FILE* file)
  requires(kStream)
{
  StreamCursor c(file);
  return detail::read_stream_cursor<T>(c);
}
template <class T>
std::string Codec<T>::write_compact(const T& v)
  requires(offers<T>(kWriteCompact))
{
  return detail::text_of<CompactWriter>(v);
}
template <class T>
std::string Codec<T>::write_pretty(const T& v)
  requires(offers<T>(kWritePretty))
{
  return detail::text_of<PrettyWriter>(v);
}
template <class T>
void Codec<T>::append_pretty(std::string& out, const T& v, int level)
  requires(offers<T>(kWritePretty))
{
  PrettyWriter w(out, level);
  write_mapped(w, v);
}
template <class T>
Value Codec<T>::write_tree(const T& v)
  requires(offers<T>(kWriteTree))
{
  TreeWriter w;
  write_mapped(w, v);
  return w.take();
}
template <class T>
Status Codec<T>::read(Borrowed& in, T& out)
  requires(kTree)
{
  return read_mapped(in, out);
}
template <class T>
Status Codec<T>::read(Owned& in, T& out)
  requires(kTree)
{
  return read_mapped(in, out);
}
template <class T>
Status Codec<T>::read(BorrowedCopy& in, T& out)
  requires(kTree)
{
  return read_mapped(in, out);
}
template <class T>
Status Codec<T>::read(OwnedCopy& in, T& out)
  requires(kTree || kStream)
{
  return read_mapped(in, out);
}
template <class T>
Status Codec<T>::read(StreamCursor& in, T& out)
  requires(kStream)
{
  return read_mapped(in, out);
}
template <class T>
void Codec<T>::write(CompactWriter& w, const T& v)
  requires(offers<T>(kWriteCompact))
{
  write_mapped(w, v);
}
template <class T>
void Codec<T>::write(PrettyWriter& w, const T& v)
  requires(offers<T>(kWritePretty))
{
  write_mapped(w, v);
}
template <class T>
void Codec<T>::write(TreeWriter& w, const T& v)
  requires(offers<T>(kWriteTree))
{
  write_mapped(w, v);
}

template <class T>
concept HasCodec = IsRecord<T> || IsVariantRecord<T>;

// ---------------------------------------------------------------------------
// The operations of every mapped type.

// Read from a value tree (command arguments): borrowed.
template <class T>
  requires(offers<T>(kReadTree))
Result<T> read_tree(const Value& v) {
  if constexpr (HasCodec<T>) {
    return Codec<T>::read_tree(v);
  } else {
    DomCursor<false, false> c(v);
    return detail::read_from<T>(c);
  }
}
// Read from an owned value tree (stored documents).
template <class T>
  requires(offers<T>(kReadTree))
Result<T> read_tree(Value&& v) {
  if constexpr (HasCodec<T>) {
    return Codec<T>::read_tree(std::move(v));
  } else {
    DomCursor<true, false> c(v);
    return detail::read_from<T>(c);
  }
}
// Streaming reader over bytes in memory.
template <class T>
  requires(offers<T>(kReadStream))
Result<T> read_stream(std::string_view bytes) {
  if constexpr (HasCodec<T>) {
    return Codec<T>::read_stream(bytes);
  } else {
    StreamCursor c(bytes);
    return detail::read_stream_cursor<T>(c);
  }
}
// Streaming reader over an open file, from its current position to its end.
template <class T>
  requires(offers<T>(kReadStream))
Result<T> read_stream(std::FILE* file) {
  if constexpr (HasCodec<T>) {
    return Codec<T>::read_stream(file);
  } else {
    StreamCursor c(file);
    return detail::read_stream_cursor<T>(c);
  }
}

template <class T>
  requires(offers<T>(kWriteCompact))
std::string write_compact(const T& v) {
  if constexpr (HasCodec<T>) {
    return Codec<T>::write_compact(v);
  } else {
    return detail::text_of<CompactWriter>(v);
  }
}
template <class T>
  requires(offers<T>(kWritePretty))
std::string write_pretty(const T& v) {
  if constexpr (HasCodec<T>) {
    return Codec<T>::write_pretty(v);
  } else {
    return detail::text_of<PrettyWriter>(v);
  }
}
template <class T>
  requires(offers<T>(kWritePretty))
Status write_pretty(std::FILE* file, const T& v) {
  return write_file(file, write_pretty(v));
}
template <class T>
  requires(offers<T>(kWriteTree))
Value write_tree(const T& v) {
  if constexpr (HasCodec<T>) {
    return Codec<T>::write_tree(v);
  } else {
    TreeWriter w;
    detail::write_value(w, v);
    return w.take();
  }
}

// Appends the pretty form of a value nested in a larger pretty document at
// the given indent level (the caller writes the key before it).
template <class T>
  requires(offers<T>(kWritePretty))
void append_pretty(std::string& out, const T& v, int level) {
  if constexpr (HasCodec<T>) {
    Codec<T>::append_pretty(out, v, level);
  } else {
    PrettyWriter w(out, level);
    detail::write_value(w, v);
  }
}

// Test tools print the compact form of records that the system only reads.
namespace testing {
template <class T>
std::string compact_text(const T& v) {
  return detail::text_of<CompactWriter>(v);
}
template <class T>
std::string pretty_text(const T& v) {
  return detail::text_of<PrettyWriter>(v);
}
}  // namespace testing

}  // namespace orvanel::json
