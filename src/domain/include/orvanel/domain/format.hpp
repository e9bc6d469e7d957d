#pragma once

// Message formatting for a standard library without <format>: each "{}" of
// the pattern takes the next argument (integers in decimal, floating point in
// the shortest form that reads back, texts as they are); "{:.N}" writes a
// floating-point argument fixed-point with N decimals; "{{" and "}}" are
// literal braces.

#include <charconv>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvanel::fmt {

namespace detail {

template <class T>
void append_arg(std::string& out, const T& value, int decimals) {
  char buffer[400];
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, char>) {
    out += value;
  } else if constexpr (std::integral<T>) {
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
  } else if constexpr (std::floating_point<T>) {
    const auto r = decimals < 0 ? std::to_chars(buffer, buffer + sizeof buffer, value)
                                : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                                decimals);
    out.append(buffer, r.ptr);
  } else {
    out += std::string_view(value);
  }
}

// Appends the pattern up to the next placeholder; returns false at the end.
// `decimals` is N of "{:.N}", or -1 for "{}".
inline bool next_placeholder(std::string& out, std::string_view pattern, std::size_t& pos, int& decimals) {
  while (pos < pattern.size()) {
    const char c = pattern[pos];
    if (c == '{' && pos + 1 < pattern.size() && pattern[pos + 1] == '{') {
      out += '{';
      pos += 2;
    } else if (c == '}' && pos + 1 < pattern.size() && pattern[pos + 1] == '}') {
      out += '}';
      pos += 2;
    } else if (c == '{') {
      const std::size_t close = pattern.find('}', pos);
      const std::string_view spec = pattern.substr(pos + 1, close - pos - 1);
      decimals = -1;
      if (spec.size() > 2 && spec[0] == ':' && spec[1] == '.') {
        decimals = 0;
        for (char d : spec.substr(2)) decimals = decimals * 10 + (d - '0');
      }
      pos = close + 1;
      return true;
    } else {
      out += c;
      ++pos;
    }
  }
  return false;
}

}  // namespace detail

template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(Args));
  std::size_t pos = 0;
  [[maybe_unused]] auto one = [&](const auto& value) {
    int decimals = -1;
    if (detail::next_placeholder(out, pattern, pos, decimals)) detail::append_arg(out, value, decimals);
  };
  (one(args), ...);
  int ignored = -1;
  while (detail::next_placeholder(out, pattern, pos, ignored)) {
  }
  return out;
}

}  // namespace orvanel::fmt
