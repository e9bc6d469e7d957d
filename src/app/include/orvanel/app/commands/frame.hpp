#pragma once

// The frame every command runs in: the command rows, reading the arguments,
// running a body in place (synchronous rows) or as a task (asynchronous
// rows), the operation lock, and exactly one answer.
//
// A row names its command, its kind, the values it receives from the shell
// (the application state, the shell's handle), whether it holds the
// operation lock, the area whose error answers a failure that escapes its
// body, and its parameters: the JSON keys in reading order, each with the
// type it reads into (`std::optional<T>` for a key that may be missing or
// `null`). The application's table is in handler.cpp; tests build their own.

#include <array>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "orvanel/app/commands/reply.hpp"
#include "orvanel/app/tasks/async_mutex.hpp"
#include "orvanel/app/tasks/main_thread.hpp"
#include "orvanel/app/tasks/runtime.hpp"
#include "orvanel/app/tasks/task.hpp"
#include "orvanel/app/tasks/task_areas.hpp"
#include "orvanel/json/mapping.hpp"
#include "orvanel/records/common.hpp"

namespace orvanel::state {
struct AppState;
}

namespace orvanel {
class ShellServices;
}

namespace orvanel::commands {

enum class CommandKind : std::uint8_t { Sync, Async };

// The values a body receives from the shell instead of the JSON.
enum Injected : unsigned {
  kInjectNone = 0,
  kInjectState = 1u << 0,
  kInjectApp = 1u << 1,
};

// What the dispatcher works with, handed over by the composition. It
// outlives every request.
struct DispatchEnvironment {
  tasks::Runtime* runtime = nullptr;
  tasks::MainThread* main_thread = nullptr;
  std::shared_ptr<tasks::AsyncMutex> operation_lock;
  std::shared_ptr<state::AppState> state;
  ShellServices* app = nullptr;
};

// One request as its body sees it: the command's name and the injected
// values of its row (the others are empty).
struct Call {
  std::string_view name;  // the table's own text
  std::shared_ptr<state::AppState> state;
  ShellServices* app = nullptr;
};

template <class T>
struct ParamTraits {
  using Value = T;
  static constexpr bool optional = false;
};
template <class T>
struct ParamTraits<std::optional<T>> {
  using Value = T;
  static constexpr bool optional = true;
};

template <class>
inline constexpr bool kNoMapping = false;

// The name of a parameter's type as the command table writes it.
template <class T>
constexpr std::string_view type_name() {
  using V = typename ParamTraits<T>::Value;
  if constexpr (std::is_same_v<V, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<V, bool>) {
    return "boolean";
  } else if constexpr (json::IsRecord<V>) {
    return json::Record<V>::name;
  } else if constexpr (json::IsEnum<V>) {
    return json::Enum<V>::name;
  } else if constexpr (json::IsVariantRecord<V>) {
    return json::VariantRecord<V>::name;
  } else {
    static_assert(kNoMapping<V>, "a command parameter needs a JSON mapping");
  }
}

template <CommandKind K, class... P>
using BodyFn = std::conditional_t<K == CommandKind::Sync, Reply (*)(const Call&, P...),
                                  tasks::Task<Reply> (*)(Call, P...)>;

AppError command_failed_error(std::string_view command, std::string_view what);

template <CommandKind K, class... P>
struct Row {
  static constexpr CommandKind kind = K;
  using Args = std::tuple<P...>;

  std::string_view name;
  unsigned injected = kInjectNone;
  bool operation_lock = false;
  std::optional<tasks::TaskArea> area;
  std::array<std::string_view, sizeof...(P)> keys{};
  BodyFn<K, P...> body = nullptr;

  bool bound() const { return body != nullptr; }
};

template <class... P>
using SyncRow = Row<CommandKind::Sync, P...>;
template <class... P>
using AsyncRow = Row<CommandKind::Async, P...>;

// "invalid args `{}` for command `{}`: {}"
ShellText invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "command {} missing required key {}"
std::string missing_key(std::string_view command, std::string_view key);
// "Command {} not found"
ShellText command_not_found(std::string_view name);

namespace detail {

using Body = json::Result<json::Value>;

// The body parsed once; an empty body reads as `{}`.
Body parse_body(std::string_view body);

template <class P>
std::expected<P, ShellText> read_param(const Body& body, std::string_view command, std::string_view key) {
  using Traits = ParamTraits<P>;
  if (!body) return std::unexpected(invalid_args(key, command, body.error().message));
  const json::Value* value = body->find(key);  // nullptr also when the body is not an object
  if (value == nullptr || (Traits::optional && value->is_null())) {
    if constexpr (Traits::optional) {
      return P{};
    } else {
      return std::unexpected(invalid_args(key, command, missing_key(command, key)));
    }
  }
  auto read = json::read_tree<typename Traits::Value>(*value);
  if (!read) return std::unexpected(invalid_args(key, command, read.error().message));
  return P(std::move(*read));
}

template <class Tuple, std::size_t I = 0>
std::expected<void, ShellText> read_params(const Body& body, std::string_view command,
                                           const std::array<std::string_view, std::tuple_size_v<Tuple>>& keys,
                                           Tuple& out) {
  if constexpr (I == std::tuple_size_v<Tuple>) {
    return {};
  } else {
    auto value = read_param<std::tuple_element_t<I, Tuple>>(body, command, keys[I]);
    if (!value) return std::unexpected(std::move(value.error()));
    std::get<I>(out) = std::move(*value);
    return read_params<Tuple, I + 1>(body, command, keys, out);
  }
}

void operation_lock_acquired(std::string_view command);
void operation_lock_released(std::string_view command);

// What answers a failure that escaped a body of this row.
AppError escaped_error(std::string_view command, const std::optional<tasks::TaskArea>& area,
                       std::string_view what);
AppError escaped_error(std::string_view command, const std::optional<tasks::TaskArea>& area,
                       std::exception_ptr error);

// Hands the reply of an asynchronous command to the main thread.
void answer_on_main_thread(tasks::MainThread& main_thread, ReplySink sink, Reply reply);

}  // namespace detail

// Reads the row's arguments from `body` in the row's order: the first one
// that does not read ends with the shell's text. A row without parameters
// ignores its body.
template <CommandKind K, class... P>
std::expected<std::tuple<P...>, ShellText> read_arguments(const Row<K, P...>& row, std::string_view body) {
  std::tuple<P...> args;
  if constexpr (sizeof...(P) > 0) {
    const detail::Body parsed = detail::parse_body(body);
    if (auto st = detail::read_params(parsed, row.name, row.keys, args); !st) {
      return std::unexpected(std::move(st.error()));
    }
  }
  return args;
}

namespace detail {

inline Call call_for(const DispatchEnvironment& env, std::string_view name, unsigned injected) {
  Call call;
  call.name = name;
  if (injected & kInjectState) call.state = env.state;
  if (injected & kInjectApp) call.app = env.app;
  return call;
}

template <class... P>
void run_sync(const SyncRow<P...>& row, const DispatchEnvironment& env, std::string_view body, ReplySink sink) {
  auto args = read_arguments(row, body);
  if (!args) {
    sink.send(std::move(args.error()));
    return;
  }
  Reply reply;
  try {
    reply = std::apply([&](auto&&... a) { return row.body(call_for(env, row.name, row.injected), std::move(a)...); },
                       std::move(*args));
  } catch (...) {
    reply = escaped_error(row.name, row.area, std::current_exception());
  }
  sink.send(std::move(reply));
}

// The environment and the body belong to the calling task's frame, which
// outlives this one. (No temporaries here: g++ 12 mishandles temporaries of
// aggregate type that live across a co_await.)
template <class... P>
tasks::Task<Reply> answer_async(const AsyncRow<P...>& row, const DispatchEnvironment& env, const std::string& body) {
  auto args = read_arguments(row, body);
  if (!args) co_return std::move(args.error());
  std::optional<tasks::AsyncMutex::Guard> lock;
  if (row.operation_lock) {
    lock.emplace(co_await env.operation_lock->lock());
    operation_lock_acquired(row.name);
  }
  Reply reply;
  std::exception_ptr escaped;
  try {
    reply = co_await std::apply(
        [&](auto&&... a) { return row.body(call_for(env, row.name, row.injected), std::move(a)...); },
        std::move(*args));
  } catch (...) {
    escaped = std::current_exception();
  }
  if (escaped) reply = escaped_error(row.name, row.area, escaped);
  if (lock) {
    operation_lock_released(row.name);
    lock->release();
  }
  co_return reply;
}

template <class... P>
tasks::Task<void> run_async(const AsyncRow<P...>& row, DispatchEnvironment env, std::string body, ReplySink sink) {
  Reply reply;
  try {
    reply = co_await answer_async(row, env, body);
  } catch (...) {
    // Only what the frame itself could not do (memory) reaches here.
    reply = escaped_error(row.name, std::nullopt, std::current_exception());
  }
  answer_on_main_thread(*env.main_thread, std::move(sink), std::move(reply));
}

template <CommandKind K, class... P>
void start(const Row<K, P...>& row, const DispatchEnvironment& env, std::string_view body, ReplySink sink) {
  if constexpr (K == CommandKind::Sync) {
    run_sync(row, env, body, std::move(sink));
  } else {
    env.runtime->spawn(run_async(row, env, std::string(body), std::move(sink)));
  }
}

}  // namespace detail

// Routes one request by its exact name through `rows` (a tuple of rows with
// static storage). Synchronous rows answer before it returns; asynchronous
// ones start a task and answer through the main thread. An unknown name is
// answered "Command {} not found" and gives false.
template <class Rows>
bool dispatch_rows(const Rows& rows, const DispatchEnvironment& env, std::string_view name, std::string_view body,
                   ReplySink sink) {
  bool handled = false;
  std::apply(
      [&](const auto&... row) {
        auto try_row = [&](const auto& r) {
          if (handled || r.name != name) return;
          handled = true;
          detail::start(r, env, body, std::move(sink));
        };
        (try_row(row), ...);
      },
      rows);
  if (!handled) sink.send(command_not_found(name));
  return handled;
}

}  // namespace orvanel::commands
