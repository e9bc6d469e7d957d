#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvanel::json {

// The one error of a read: the record-level reason as text. On the streaming
// path the reader's position is appended once, at the outermost level.
struct Error {
  std::string message;

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

}  // namespace orvanel::json

// Propagate the error of an expression that yields a Result or a Status.
#define ORV_JSON_CONCAT_(a, b) a##b
#define ORV_JSON_CONCAT(a, b) ORV_JSON_CONCAT_(a, b)
#define ORV_TRY(expr)                                         \
  do {                                                        \
    if (auto orv_try_r_ = (expr); !orv_try_r_)                \
      return std::unexpected(std::move(orv_try_r_.error()));  \
  } while (false)
#define ORV_TRY_ASSIGN_IMPL_(tmp, lhs, expr)          \
  auto tmp = (expr);                                  \
  if (!tmp) return std::unexpected(std::move(tmp.error())); \
  lhs = std::move(*tmp)
#define ORV_TRY_ASSIGN(lhs, expr) ORV_TRY_ASSIGN_IMPL_(ORV_JSON_CONCAT(orv_try_v_, __LINE__), lhs, expr)
