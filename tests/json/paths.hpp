#pragma once

// Runs one JSON text through every read path of the mapping and gives back
// the compact form of what was read, or the whole error text.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "orvanel/json/mapping.hpp"

namespace orvanel::json::test {

template <class R>
std::string outcome(const R& r) {
  if (!r) return r.error().message;
  return testing::compact_text(*r);
}

template <class T>
std::string via_tree(const std::string& text) {
  auto tree = parse(text);
  if (!tree) return "parse: " + tree.error().message;
  const std::string borrowed = outcome(read_tree<T>(*tree));
  const std::string owned = outcome(read_tree<T>(std::move(*tree)));
  EXPECT_EQ(borrowed, owned) << "borrowed and owned trees differ for " << text;
  return borrowed;
}

template <class T>
std::string via_stream(const std::string& text) {
  const std::string bytes = outcome(read_stream<T>(std::string_view(text)));
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  const std::string file = outcome(read_stream<T>(f));
  std::fclose(f);
  EXPECT_EQ(bytes, file) << "bytes and file differ for " << text;
  return bytes;
}

// Strips a trailing " at line L column C"; returns whether one was there.
inline bool strip_position(std::string& s) {
  static const std::regex kSuffix(" at line [0-9]+ column [0-9]+$");
  std::smatch m;
  if (!std::regex_search(s, m, kSuffix)) return false;
  s.erase(static_cast<std::size_t>(m.position(0)));
  return true;
}

}  // namespace orvanel::json::test
