#pragma once

// Checks shared by the record tests: reading a text on every path a record
// offers (the borrowed and owned value trees must agree, and so must the
// streaming reader over bytes and over a file), the " at line L column C"
// suffix of stream errors, golden files and their round trip, enumeration
// tables, and tables of readings and refusals.

#include <gtest/gtest.h>

#include <concepts>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvanel/json/mapping.hpp"
#include "paths.hpp"

namespace orvanel::test {

using json::test::strip_position;

// ---------------------------------------------------------------------------
// Read paths

// The mark a case table puts before an error text, so that it cannot be taken
// for a compact form.
inline constexpr std::string_view kErrorMark = "error: ";

// The compact form of what was read, or the error text after `error_mark`.
template <class T>
std::string outcome(const json::Result<T>& r, std::string_view error_mark = {}) {
  if (!r) return std::string(error_mark) + r.error().message;
  return json::test::outcome(r);
}

// Two reads of the same input agree: both succeed with equal values and equal
// compact forms, or both fail with the same error.
template <class T>
void expect_agree(const json::Result<T>& a, const json::Result<T>& b, std::string_view paths, std::string_view input) {
  EXPECT_EQ(a.has_value(), b.has_value()) << paths << " differ for " << input;
  EXPECT_EQ(outcome(a), outcome(b)) << paths << " differ for " << input;
  if (a && b) {
    if constexpr (std::equality_comparable<T>) {
      EXPECT_TRUE(*a == *b) << paths << " read different values for " << input;
    }
  } else if (!a && !b) {
    EXPECT_EQ(a.error(), b.error()) << paths << " differ for " << input;
  }
}

// The streaming reader over an open file holding `text`.
template <class T>
json::Result<T> read_stream_file(std::string_view text) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return json::fail("no temporary file");
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  auto r = json::read_stream<T>(f);
  std::fclose(f);
  return r;
}

// The value tree of `text`, which must parse.
inline json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().message);
  return v ? std::move(*v) : json::Value{};
}

// A value tree read borrowed (command arguments) and owned (stored
// documents), which must agree; `input` names the tree in failure messages.
template <class T>
std::string read_both_trees(json::Value tree, std::string_view error_mark, std::string_view input) {
  auto borrowed = json::read_tree<T>(std::as_const(tree));
  auto owned = json::read_tree<T>(std::move(tree));
  expect_agree(borrowed, owned, "borrowed and owned trees", input);
  return outcome(borrowed, error_mark);
}

// `text` parsed and read on both value-tree paths. A text that does not parse
// gives the parser's error, which (unlike a read error on a tree) ends in its
// position.
template <class T>
std::string read_text_on_trees(std::string_view text, std::string_view error_mark) {
  auto tree = json::parse(text);
  if (!tree) return std::string(error_mark) + tree.error().message;
  return read_both_trees<T>(std::move(*tree), error_mark, text);
}

// `text` read by the streaming reader over bytes and over a file, which must
// agree.
template <class T>
std::string read_text_on_streams(std::string_view text, std::string_view error_mark) {
  auto bytes = json::read_stream<T>(text);
  auto file = read_stream_file<T>(text);
  expect_agree(bytes, file, "bytes and file", text);
  return outcome(bytes, error_mark);
}

// The compact form of what was read, or the whole error text (on the stream
// with its position).
template <class T>
std::string via_tree(std::string_view text) {
  return read_text_on_trees<T>(text, {});
}
template <class T>
std::string via_stream(std::string_view text) {
  return read_text_on_streams<T>(text, {});
}

// For case tables that mix readings and refusals: the same with an error
// given as "error: " and its text.
template <class T>
std::string tree_outcome(std::string_view text) {
  return read_text_on_trees<T>(text, kErrorMark);
}
template <class T>
std::string tree_value_outcome(json::Value tree) {
  return read_both_trees<T>(std::move(tree), kErrorMark, "the value tree");
}
template <class T>
std::string stream_outcome(std::string_view text) {
  return read_text_on_streams<T>(text, kErrorMark);
}

// One row of a case table: a reader above (tree_outcome<T>, stream_outcome<T>
// or via_tree<T>, via_stream<T>), its input and what it must give.
struct ReadCase {
  const char* what;
  std::string (*read)(std::string_view);
  std::string input;
  std::string expected;  // compact form, or "error: " and the error text
};

// Each case gives exactly its expected text.
inline void expect_read_cases(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.read(c.input), c.expected);
  }
}

// ---------------------------------------------------------------------------
// The position suffix of stream errors

// " at line L column C" at the end of `message` becomes " @pos".
inline std::string mask_position(std::string message) {
  if (strip_position(message)) message += " @pos";
  return message;
}

// True when `message` is `reason` followed by " at line L column C".
inline bool is_positioned(std::string_view message, std::string_view reason) {
  std::string s(message);
  return strip_position(s) && s == reason;
}

// via_stream with the position suffix of an error given as " @pos".
template <class T>
std::string via_stream_masked(std::string_view text) {
  return mask_position(via_stream<T>(text));
}

// The stream outcome of a text that must fail: the error without its
// position, or a marker when no position was appended.
template <class T>
std::string stream_error(std::string_view text) {
  std::string e = via_stream<T>(text);
  if (!strip_position(e)) return "no position: " + e;
  return e;
}

// Cases read on the streaming path: an expected "error: " text is the error
// without its position, which must follow it.
inline void expect_stream_cases(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = c.read(c.input);
    if (!c.expected.starts_with(kErrorMark)) {
      EXPECT_EQ(got, c.expected);
      continue;
    }
    std::string reason = got;
    ASSERT_TRUE(strip_position(reason)) << got;
    EXPECT_EQ(reason, c.expected);
  }
}

// ---------------------------------------------------------------------------
// Texts and golden files

// `text` with its one occurrence of `from` replaced by `to`.
inline std::string with(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "no " << from << " in " << text;
  if (at == std::string::npos) return text;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from << " occurs twice";
  return text.replace(at, from.size(), to);
}

// The bytes of a checked-in golden file, relative to the golden folder.
inline std::string golden(std::string_view relative) {
  const std::string path = std::string(ORVANEL_GOLDEN_DIR) + "/" + std::string(relative);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes json::write_pretty(FILE*, v) puts in a file.
template <class T>
std::string pretty_file_text(const T& v) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return {};
  const auto written = json::write_pretty(f, v);
  EXPECT_TRUE(written) << (written ? "" : written.error().message);
  std::rewind(f);
  std::string bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<char>(c));
  std::fclose(f);
  return bytes;
}

// ---------------------------------------------------------------------------
// Enumerations

struct EnumRow {
  std::string_view json;
  std::string_view variant;
  std::string_view lower;
};

// The same with the value the row belongs to.
template <class E>
struct EnumValueRow {
  E value;
  std::string_view json;
  std::string_view variant;
  std::string_view lower;
};

// Value `e`, declared at position `i`: its JSON string, variant name and
// lower-case variant name, its compact form, and the string and the one-key
// object read back on every path E offers.
template <class E>
void expect_enum_value(E e, std::size_t i, const EnumRow& row) {
  SCOPED_TRACE(std::string(json::Enum<E>::name) + " #" + std::to_string(i));
  EXPECT_EQ(static_cast<std::size_t>(e), i);
  EXPECT_EQ(json::json_string(e), row.json);
  EXPECT_EQ(json::variant_name(e), row.variant);
  EXPECT_EQ(json::lower_variant_name(e), row.lower);
  const std::string text = "\"" + std::string(row.json) + "\"";
  if constexpr (json::offers<E>(json::kWriteCompact)) {
    EXPECT_EQ(json::write_compact(e), text);
  }
  for (const std::string& input : {text, "{" + text + ":null}"}) {
    if constexpr (json::offers<E>(json::kReadTree)) {
      EXPECT_EQ(via_tree<E>(input), text) << input;
    }
    if constexpr (json::offers<E>(json::kReadStream)) {
      EXPECT_EQ(via_stream<E>(input), text) << input;
    }
  }
}

// Every value of E in declaration order, checked as above.
template <class E>
void expect_enum_table(const std::vector<EnumRow>& rows) {
  const auto& values = json::Enum<E>::values;
  ASSERT_EQ(values.size(), rows.size()) << json::Enum<E>::name;
  for (std::size_t i = 0; i < rows.size(); ++i) expect_enum_value(values[i].value, i, rows[i]);
}
template <class E>
void expect_enum_table(const std::vector<EnumValueRow<E>>& rows) {
  const auto& values = json::Enum<E>::values;
  ASSERT_EQ(values.size(), rows.size()) << json::Enum<E>::name;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(values[i].value == rows[i].value) << json::Enum<E>::name << " #" << i;
    expect_enum_value(rows[i].value, i, EnumRow{rows[i].json, rows[i].variant, rows[i].lower});
  }
}

// ---------------------------------------------------------------------------
// Tables of readings and refusals

// Reads `text` on every path T offers and expects `expected` on each.
template <class T>
void expect_reads(std::string_view text, const T& expected) {
  if constexpr (json::offers<T>(json::kReadTree)) {
    auto tree = json::parse(text);
    ASSERT_TRUE(tree) << tree.error().message;
    auto borrowed = json::read_tree<T>(*tree);
    ASSERT_TRUE(borrowed) << "tree: " << borrowed.error().message;
    EXPECT_TRUE(*borrowed == expected) << "tree: " << text;
    auto owned = json::read_tree<T>(std::move(*tree));
    ASSERT_TRUE(owned) << "owned tree: " << owned.error().message;
    EXPECT_TRUE(*owned == expected) << "owned tree: " << text;
  }
  if constexpr (json::offers<T>(json::kReadStream)) {
    auto bytes = json::read_stream<T>(text);
    ASSERT_TRUE(bytes) << "stream: " << bytes.error().message;
    EXPECT_TRUE(*bytes == expected) << "stream: " << text;
    auto file = read_stream_file<T>(text);
    ASSERT_TRUE(file) << "file: " << file.error().message;
    EXPECT_TRUE(*file == expected) << "file: " << text;
  }
}

// `v` written compact and pretty gives the golden files `<base>.compact.json`
// and `<base>.pretty.json`; the pretty file read back on every path T offers
// equals `v` and writes back to the same bytes.
template <class T>
void expect_golden_round_trip(const T& v, std::string_view base) {
  const std::string name(base);
  EXPECT_EQ(json::write_compact(v), golden(name + ".compact.json"));
  const std::string pretty = golden(name + ".pretty.json");
  EXPECT_EQ(json::write_pretty(v), pretty);
  expect_reads(pretty, v);
  auto back = json::read_stream<T>(std::string_view(pretty));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(json::write_pretty(*back), pretty);
}

// One refusal: `tree` is the text on the value tree; `stream` the reason on
// the streaming reader (nullptr: the same as on the tree; "" : not run there).
struct Refusal {
  const char* label;
  const char* input;
  const char* tree;
  const char* stream = nullptr;
};

template <class T>
void expect_refused(const Refusal& c) {
  SCOPED_TRACE(c.label);
  if constexpr (json::offers<T>(json::kReadTree)) {
    if (c.tree[0] != '\0') {
      auto tree = json::parse(c.input);
      ASSERT_TRUE(tree) << tree.error().message;
      auto borrowed = json::read_tree<T>(*tree);
      ASSERT_FALSE(borrowed) << "tree read " << c.input;
      EXPECT_EQ(borrowed.error().message, c.tree);
      auto owned = json::read_tree<T>(std::move(*tree));
      ASSERT_FALSE(owned);
      EXPECT_EQ(owned.error().message, c.tree);
    }
  }
  if constexpr (json::offers<T>(json::kReadStream)) {
    const char* reason = c.stream != nullptr ? c.stream : c.tree;
    if (reason[0] != '\0') {
      auto bytes = json::read_stream<T>(std::string_view(c.input));
      ASSERT_FALSE(bytes) << "stream read " << c.input;
      EXPECT_TRUE(is_positioned(bytes.error().message, reason)) << bytes.error().message;
      auto file = read_stream_file<T>(c.input);
      ASSERT_FALSE(file);
      EXPECT_TRUE(is_positioned(file.error().message, reason)) << file.error().message;
    }
  }
}

template <class T, std::size_t N>
void expect_all_refused(const Refusal (&cases)[N]) {
  for (const auto& c : cases) expect_refused<T>(c);
}

}  // namespace orvanel::test
