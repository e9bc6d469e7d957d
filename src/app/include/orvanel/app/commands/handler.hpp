#pragma once

// The dispatcher: the one entry point of every command request of the front
// end, and the command table it routes by.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvanel/app/commands/frame.hpp"
#include "orvanel/app/commands/reply.hpp"
#include "orvanel/app/tasks/task_areas.hpp"

namespace orvanel::commands {

struct ArgumentInfo {
  std::string_view key;
  std::string_view type;
  bool optional = false;
};

// One row of the command table as data.
struct CommandInfo {
  std::string_view name;
  CommandKind kind = CommandKind::Sync;
  std::array<ArgumentInfo, 2> argument_slots{};
  std::size_t argument_count = 0;
  unsigned injected = kInjectNone;
  bool operation_lock = false;
  std::optional<tasks::TaskArea> area;
  bool bound = false;  // the row names its body

  std::span<const ArgumentInfo> arguments() const { return {argument_slots.data(), argument_count}; }
};

// Every command, in table order.
std::span<const CommandInfo> command_table();

class Dispatcher {
 public:
  explicit Dispatcher(DispatchEnvironment environment) : environment_(std::move(environment)) {}

  // Called on the main thread for every request. Returns whether the name
  // is a command; `sink` gets exactly one reply either way (an unknown name
  // gets "Command {} not found").
  bool dispatch(std::string_view name, std::string_view body, ReplySink sink) const;

 private:
  DispatchEnvironment environment_;
};

// Reads the arguments of the row at `index` of the table from `body` without
// running anything: nothing, or the shell's refusal. For checks of the
// argument reading.
std::expected<void, ShellText> read_command_arguments(std::size_t index, std::string_view body);

}  // namespace orvanel::commands
