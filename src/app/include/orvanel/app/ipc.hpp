#pragma once

// The command protocol between the page and the core, the same for the
// window and the test bridge: a command is `POST /ipc/<name>` with the name
// percent-encoded and the JSON arguments as the body, and every reply of the
// dispatcher maps to one response here. The hosts only move bytes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvanel/app/commands/reply.hpp"

namespace orvanel::ipc {

inline constexpr std::string_view kCommandPrefix = "/ipc/";
// The header that marks a refusal: "app" for an AppError, "shell" for a text
// of the shell itself.
inline constexpr std::string_view kErrorHeader = "X-Orvanel-Error";
// The shell's answer to every request once shutdown began.
inline constexpr std::string_view kShuttingDown = "ORVANEL Studio is shutting down.";
// The one operation of the shell the page may call besides the commands.
inline constexpr std::string_view kOpenDialogCommand = "plugin:dialog|open";

struct Response {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::vector<std::uint8_t> body;
  bool operator==(const Response&) const = default;
};

// Status 200 and "Cache-Control: no-store" for every reply: JSON as
// application/json; bytes as application/octet-stream; an AppError as its
// compact JSON with "X-Orvanel-Error: app"; a shell text as UTF-8 plain text
// with "X-Orvanel-Error: shell".
Response to_response(const commands::Reply& reply);

// 405 for a method other than POST on a command path.
Response method_not_allowed();

// The command name of a request path under "/ipc/": the rest of the path
// percent-decoded to bytes (a '%' not followed by two hex digits stays as it
// is). Nothing for a path outside "/ipc/".
std::optional<std::string> command_name(std::string_view path);

// The options of the open-file dialog: one existing file, in the start
// folder when given, with at most one filter.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
  bool operator==(const DialogFilter&) const = default;
};
struct OpenDialogOptions {
  std::optional<std::string> default_path;
  std::optional<DialogFilter> filter;
  bool operator==(const OpenDialogOptions&) const = default;
};

// Reads the dialog's body: {"defaultPath": text, "filters": [{"name": text,
// "extensions": [text]}], "multiple": false, "directory": false}, where
// defaultPath, filters and the two flags may be left out, filters holds at
// most one filter and the flags are false. Anything else is refused with the
// shell's text.
std::expected<OpenDialogOptions, commands::ShellText> read_open_dialog_options(std::string_view body);

}  // namespace orvanel::ipc
