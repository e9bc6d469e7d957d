/*
 * Turns the outcome of a command into one reply: it parses the request body, words the errors and
 * delivers the answer. An exception that escapes a command becomes an AppError in escaped_error,
 * and answer_on_main_thread posts a job that calls ReplySink::send.
 */
#include "orvanel/app/commands/frame.hpp"

#include "orvanel/domain/format.hpp"
#include "tasks/hooks.hpp"

namespace orvanel::commands {

// The callback leaves the sink before it runs, so a nested send from inside it already counts as a
// second reply.
void ReplySink::send(Reply reply) {
  if (!fn_) {
    tasks::detail::runtime_fault("ReplySink::send", "a second reply to one request");
    return;
  }
  Fn fn = std::move(fn_);
  // Cleared explicitly, since a moved-from standard function wrapper need not test as empty.
  fn_ = nullptr;
  fn(std::move(reply));
}

AppError command_failed_error(std::string_view command, std::string_view what) {
  return AppError::fatal("command_failed", fmt::format("The command '{}' stopped unexpectedly: {}", command, what));
}

ShellText invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return ShellText{fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason)};
}

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

ShellText command_not_found(std::string_view name) { return ShellText{fmt::format("Command {} not found", name)}; }

namespace detail {

Body parse_body(std::string_view body) {
  // Empty text is not valid JSON, so a request without a body is read as an object with no keys.
  if (body.empty()) return json::Value(json::Object{});
  return json::parse(body);
}

void operation_lock_acquired(std::string_view command) {
  if (tasks::testing::Hooks* hooks = tasks::detail::installed_hooks()) hooks->operation_lock_acquired(command);
}

void operation_lock_released(std::string_view command) {
  if (tasks::testing::Hooks* hooks = tasks::detail::installed_hooks()) hooks->operation_lock_released(command);
}

AppError escaped_error(std::string_view command, const std::optional<tasks::TaskArea>& area, std::string_view what) {
  // With an area the failure is reported as that task's; without one it becomes command_failed and
  // carries the command name.
  return area ? tasks::task_failure(*area, what) : command_failed_error(command, what);
}

AppError escaped_error(std::string_view command, const std::optional<tasks::TaskArea>& area,
                       std::exception_ptr error) {
  try {
    // Rethrowing gives access to the exception's type and message. The pointer must not be null.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return escaped_error(command, area, e.what());
  } catch (...) {
    return escaped_error(command, area, tasks::detail::kUnknownFailure);
  }
}

void answer_on_main_thread(tasks::MainThread& main_thread, ReplySink sink, Reply reply) {
  // Once shutdown began the main thread takes no more jobs: the reply is
  // dropped with the job.
  main_thread.post([sink = std::move(sink), reply = std::move(reply)]() mutable { sink.send(std::move(reply)); });
}

}  // namespace detail

}  // namespace orvanel::commands
