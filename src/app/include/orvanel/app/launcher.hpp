#pragma once

// Starts the system's open program on one path, as its own process that
// inherits no descriptor beyond standard input, output and error.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvanel {

inline constexpr std::string_view kOpenProgram = "xdg-open";

// Starts `program` (looked up on PATH when it holds no "/") with `path` as
// its one argument, and answers once the child runs: the operating system's
// error text when it could not be started. A detached waiter reaps the child.
std::expected<void, std::string> launch_open_program(const std::filesystem::path& path,
                                                     std::string_view program = kOpenProgram);

}  // namespace orvanel
