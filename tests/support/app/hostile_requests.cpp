/*
 * Builds, for one command, argument bodies that must be refused, each with the refusal text
 * expected. Bodies that break the parser use the first key; a loop then breaks each key in turn
 * while `before` carries valid values for the earlier ones. The walk ends after the first key
 * whose type has no entry in `valid_value`.
 */
#include "hostile_requests.hpp"

#include <map>
#include <optional>

namespace orvanel::testing {
namespace {

// A value that reads as its type, for the types a later key can follow.
std::optional<std::string> valid_value(std::string_view type) {
  // The values are raw JSON text, so strings carry their own quotes.
  static const std::map<std::string_view, std::string> values = {
      {"string", R"("x")"},
      {"boolean", "true"},
      {"Roi", R"({"x":0,"y":0,"width":1,"height":1})"},
      {"HistoricalResultKind", R"("workflow")"},
  };
  const auto it = values.find(type);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// A JSON value of another type than `type` reads.
std::string wrong_type_value(std::string_view type) { return type == "boolean" ? R"("yes")" : "true"; }

}  // namespace

std::vector<HostileRequest> hostile_requests(const commands::CommandInfo& c) {
  std::vector<HostileRequest> out;
  const auto args = c.arguments();
  if (args.empty()) return out;
  const std::string name(c.name);
  auto prefix = [&](std::string_view key) { return "invalid args `" + std::string(key) + "` for command `" + name + "`: "; };
  // The parser's refusals are met at the first key.
  const std::string first = prefix(args[0].key);
  // Parentheses select the count-and-character constructor; braces would give a two-character
  // string beginning with byte 1.
  std::string key0(1, '"');
  key0.append(args[0].key).append("\":");
  out.push_back({"not JSON", "{" + key0, first + "EOF while parsing a value", false});
  out.push_back({"nesting beyond 128", "{" + key0 + std::string(200, '[') + std::string(200, ']') + "}",
                 first + "recursion limit exceeded", false});
  // 1e400 is well-formed JSON but exceeds the largest double, about 1.8e308.
  out.push_back({"number out of range", "{" + key0 + "1e400}", first + "number out of range", false});
  // 0xC3 opens a two-byte UTF-8 sequence, and 0x28 is not a continuation byte.
  out.push_back({"invalid UTF-8", "{" + key0 + "\"\xc3\x28\"}", first + "invalid unicode code point", false});
  out.push_back({"unpaired surrogate", "{" + key0 + R"("\ud83d")" + "}", first + "lone leading surrogate", false});

  // Each key in turn, the keys before it valid.
  std::string before;
  for (const commands::ArgumentInfo& a : args) {
    const std::string key(a.key);
    const std::string p = prefix(key);
    // There is no closing brace yet: after a boolean key `a` this is `{"a":true,` and the bodies
    // that use it add the rest.
    const std::string open = "{" + before;
    if (!a.optional) {
      const std::string missing = p + "command " + name + " missing required key " + key;
      out.push_back({key + " missing", open + R"("unrelated":1})", missing, true});
      out.push_back({key + " null", open + "\"" + key + "\":null}", p + "invalid type: null, expected ", false});
      // `before` is empty only on the first pass, and a body with no usable key is refused at the
      // first key.
      if (before.empty()) {
        out.push_back({"empty body", "", missing, true});
        out.push_back({"an array body", "[{\"" + key + "\":1}]", missing, true});
        out.push_back({"a string body", "\"" + key + "\"", missing, true});
      }
    }
    out.push_back({key + " of a wrong type", open + "\"" + key + "\":" + wrong_type_value(a.type) + "}",
                   p + "invalid type: ", false});
    const auto valid = valid_value(a.type);
    if (!valid) break;  // later keys need a valid document here
    before += "\"" + key + "\":" + *valid + ",";
  }
  return out;
}

}  // namespace orvanel::testing
