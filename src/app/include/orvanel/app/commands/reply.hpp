#pragma once

// The answer of one command request, and the channel it goes back through.
//
// A reply is JSON text (the compact form of the result), raw bytes (the
// preview frame), an AppError, or a text of the shell itself (argument
// errors, unknown names), which the front end receives as plain text.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "orvanel/json/mapping.hpp"
#include "orvanel/records/common.hpp"

namespace orvanel::commands {

struct JsonReply {
  std::string json;
  bool operator==(const JsonReply&) const = default;
};
struct BytesReply {
  std::vector<std::uint8_t> bytes;
  bool operator==(const BytesReply&) const = default;
};
struct ShellText {
  std::string text;
  bool operator==(const ShellText&) const = default;
};

using Reply = std::variant<JsonReply, BytesReply, AppError, ShellText>;

// Takes exactly one reply. A second one is a fault of the caller (reported
// through the task runtime's fault channel, and dropped).
class ReplySink {
 public:
  using Fn = std::move_only_function<void(Reply)>;

  explicit ReplySink(Fn fn) : fn_(std::move(fn)) {}
  ReplySink(ReplySink&&) noexcept = default;
  ReplySink& operator=(ReplySink&&) noexcept = default;

  void send(Reply reply);
  bool sent() const { return !fn_; }

 private:
  Fn fn_;
};

// The JSON answer of a body's result: the compact form of the value (a list
// as an array, texts and booleans as JSON values, `null` for nothing), or the
// error itself.
template <class T>
Reply answer(const std::expected<T, AppError>& result) {
  if (!result) return result.error();
  if constexpr (std::is_void_v<T>) {
    return JsonReply{"null"};
  } else {
    return JsonReply{json::write_compact(*result)};
  }
}

}  // namespace orvanel::commands
