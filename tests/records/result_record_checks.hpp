#pragma once

// Checks shared by the measurement, inspection and auto-measurement record
// tests: golden files, reading on every path a record offers, and refusals
// compared whole (on the stream with the position suffix matched by pattern).

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "orvanel/json/mapping.hpp"

namespace orvanel::checks {

inline std::string golden(std::string_view relative) {
  const std::string path = std::string(ORVANEL_GOLDEN_DIR) + "/" + std::string(relative);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// True when `message` is `reason` followed by " at line L column C".
inline bool is_positioned(std::string_view message, std::string_view reason) {
  constexpr std::string_view kLine = " at line ";
  constexpr std::string_view kColumn = " column ";
  if (message.substr(0, reason.size()) != reason) return false;
  std::string_view rest = message.substr(reason.size());
  auto digits = [&rest] {
    std::size_t n = 0;
    while (n < rest.size() && std::isdigit(static_cast<unsigned char>(rest[n]))) ++n;
    rest.remove_prefix(n);
    return n > 0;
  };
  if (rest.substr(0, kLine.size()) != kLine) return false;
  rest.remove_prefix(kLine.size());
  if (!digits()) return false;
  if (rest.substr(0, kColumn.size()) != kColumn) return false;
  rest.remove_prefix(kColumn.size());
  return digits() && rest.empty();
}

// The streaming reader over an open file holding `text`.
template <class T>
json::Result<T> read_stream_file(std::string_view text) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  auto r = json::read_stream<T>(f);
  std::fclose(f);
  return r;
}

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

}  // namespace orvanel::checks
