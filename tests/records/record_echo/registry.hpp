#pragma once

// record_echo: reads JSON text from standard input as the named record type on
// one read path and prints its compact (or pretty) form, or the whole error.
// Each record file registers its types with ORV_ECHO(Type).

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "orvanel/json/mapping.hpp"

namespace orvanel::echo {

// Returns 0 and sets `out` to the form, or 1 and sets `out` to the error text.
using EchoFn = std::function<int(std::string_view form, const std::string& input, std::string& out)>;

std::map<std::string, EchoFn, std::less<>>& registry();

template <class T>
int echo(std::string_view form, const std::string& input, std::string& out) {
  const bool pretty = form == "pretty";
  auto emit = [&](const T& value) {
    out = pretty ? json::testing::pretty_text(value) : json::testing::compact_text(value);
    return 0;
  };
  constexpr bool tree = json::offers<T>(json::kReadTree);
  constexpr bool stream = json::offers<T>(json::kReadStream);
  if (form == "tree" || (pretty && tree)) {
    if constexpr (tree) {
      auto parsed = json::parse(input);
      if (!parsed) {
        out = parsed.error().message;
        return 1;
      }
      auto r = json::read_tree<T>(*parsed);
      if (!r) {
        out = r.error().message;
        return 1;
      }
      return emit(*r);
    }
  } else if (form == "stream" || pretty) {
    if constexpr (stream) {
      auto r = json::read_stream<T>(input);
      if (!r) {
        out = r.error().message;
        return 1;
      }
      return emit(*r);
    }
  }
  out = "this type is not read on that path";
  return 2;
}

struct Registrar {
  Registrar(std::string name, EchoFn fn) { registry().emplace(std::move(name), std::move(fn)); }
};

}  // namespace orvanel::echo

#define ORV_ECHO_CAT_(a, b) a##b
#define ORV_ECHO_CAT(a, b) ORV_ECHO_CAT_(a, b)
#define ORV_ECHO(T) \
  static const ::orvanel::echo::Registrar ORV_ECHO_CAT(orv_echo_, __COUNTER__)(#T, &::orvanel::echo::echo<T>)
