// The JSON reader: bytes parsed to a value tree. The streaming reader over a
// file must accept and refuse exactly what the reader over bytes does, with
// the same tree or the same error text. A parsed tree written compactly or
// pretty parses again to an equal tree and the same compact bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "check.hpp"
#include "orvanel/json/reader.hpp"
#include "orvanel/json/writer.hpp"

namespace orvanel::fuzz {
namespace {

std::string tree_outcome(const json::Result<json::Value>& r) {
  return r ? "tree: " + json::to_compact(*r) : "error: " + r.error().message;
}

json::Result<json::Value> parse_file(std::FILE* f) {
  json::StreamCursor c(f);
  auto v = c.tree();
  if (!v) return json::fail(v.error().message + c.position_suffix());
  if (auto st = c.finish(); !st) return json::fail(st.error().message + c.position_suffix());
  return v;
}

void check(const Input& in) {
  auto tree = json::parse(in.bytes);
  if (std::FILE* f = open_bytes(in.bytes)) {
    auto from_file = parse_file(f);
    std::fclose(f);
    if (tree_outcome(tree) != tree_outcome(from_file)) {
      fail(in, "the reader reads bytes and a file differently", tree_outcome(tree) + "\n" + tree_outcome(from_file));
    }
  }
  if (!tree) {
    if (tree.error().message.empty()) fail(in, "a refusal without a reason", "");
    return;
  }
  const std::string compact = json::to_compact(*tree);
  for (const std::string& text : {compact, json::to_pretty(*tree)}) {
    auto again = json::parse(text);
    if (!again) fail(in, "the written tree does not parse again", text + "\n" + again.error().message);
    if (!(*again == *tree)) fail(in, "the written tree parses to another tree", text);
    if (json::to_compact(*again) != compact) fail(in, "the written tree reads back with other bytes", compact);
  }
}

}  // namespace
}  // namespace orvanel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvanel::fuzz::check({"", std::string_view(reinterpret_cast<const char*>(data), size)});
  return 0;
}
