/*
 * Builds the wording of mapping errors as plain strings: lists of accepted names, and what a
 * struct or struct variant is with its element count.
 */
#include "orvanel/json/mapping.hpp"

namespace orvanel::json::detail {

// One item gives `a`, two give `a` or `b`, three give one of `a`, `b`, `c`; items are copied
// unescaped.
std::string quoted_list(const std::string_view* items, std::size_t n) {
  if (n == 0) return "there are no variants";
  std::string s;
  if (n > 2) s += "one of ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) s += n == 2 ? " or " : ", ";
    s += '`';
    s += items[i];
    s += '`';
  }
  return s;
}

std::string unknown_variant_text(std::string_view found, const std::string_view* items, std::size_t n) {
  // Handled here because quoted_list's empty text would read wrongly after "expected".
  if (n == 0) return "unknown variant `" + std::string(found) + "`, there are no variants";
  return "unknown variant `" + std::string(found) + "`, expected " + quoted_list(items, n);
}

std::string struct_text(std::string_view name) { return "struct " + std::string(name); }

std::string struct_length_text(std::string_view name, std::size_t fields) {
  // Only 1 is singular, so zero fields reads "0 elements".
  return "struct " + std::string(name) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

std::string variant_length_text(std::string_view name, std::string_view variant, std::size_t fields) {
  return "struct variant " + std::string(name) + "::" + std::string(variant) + " with " + std::to_string(fields) +
         (fields == 1 ? " element" : " elements");
}

}  // namespace orvanel::json::detail
