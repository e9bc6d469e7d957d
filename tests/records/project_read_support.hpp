#pragma once

// Test helpers of the Project, ROI and camera record tests: read a text on
// every path a record offers and give its compact form or the error text.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <utility>

#include "orvanel/json/mapping.hpp"

namespace orvanel::testing {

// Both value-tree paths (borrowed for command arguments, owned for stored
// documents) must agree; gives the compact form or the error text.
template <class T>
std::string tree_read(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return "parse: " + tree.error().message;
  auto borrowed = json::read_tree<T>(*tree);
  auto owned = json::read_tree<T>(std::move(*tree));
  EXPECT_EQ(borrowed.has_value(), owned.has_value()) << text;
  if (!borrowed) {
    if (!owned) {
      EXPECT_EQ(borrowed.error().message, owned.error().message) << text;
    }
    return borrowed.error().message;
  }
  if (owned) {
    EXPECT_EQ(*borrowed, *owned) << text;
  }
  return json::testing::compact_text(*borrowed);
}

inline std::string mask_position(const std::string& message) {
  static const std::regex position(" at line [0-9]+ column [0-9]+$");
  return std::regex_replace(message, position, " @pos");
}

// The streaming reader over bytes and over a file must agree; the position
// suffix of an error becomes " @pos".
template <class T>
std::string stream_read(std::string_view text) {
  auto from_bytes = json::read_stream<T>(text);
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  auto from_file = json::read_stream<T>(f);
  std::fclose(f);
  EXPECT_EQ(from_bytes.has_value(), from_file.has_value()) << text;
  if (!from_bytes) {
    if (!from_file) {
      EXPECT_EQ(from_bytes.error().message, from_file.error().message) << text;
    }
    return mask_position(from_bytes.error().message);
  }
  if (from_file) {
    EXPECT_EQ(*from_bytes, *from_file) << text;
  }
  return json::testing::compact_text(*from_bytes);
}

inline std::string golden_path(std::string_view name) {
  return std::string(ORVANEL_GOLDEN_DIR) + "/" + std::string(name);
}

inline std::string read_golden(std::string_view name) {
  std::ifstream in(golden_path(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << golden_path(name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace orvanel::testing
