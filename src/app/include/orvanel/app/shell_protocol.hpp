#pragma once

// The shell protocol as the hosts (the window's URI scheme, the test bridge's
// HTTP server) hand it their requests: GET serves the embedded front end with
// its content security policy, `POST /ipc/<name>` runs a command through the
// dispatcher, and "plugin:dialog|open" asks the host for a file. Every
// answer goes back through a callback on the host's main thread; the hosts
// only move bytes.

#include <atomic>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orvanel/app/assets.hpp"
#include "orvanel/app/commands/handler.hpp"
#include "orvanel/app/ipc.hpp"

namespace orvanel::shell_protocol {

using Respond = std::move_only_function<void(ipc::Response)>;
// The chosen file, or nothing when the dialog was cancelled.
using DialogAnswer = std::move_only_function<void(std::optional<std::string>)>;
using OpenDialog = std::function<void(ipc::OpenDialogOptions, DialogAnswer)>;
// The core's entry point for one command: exactly one reply through the sink.
using Dispatch = std::function<void(std::string_view name, std::string_view body, commands::ReplySink sink)>;

class Handler {
 public:
  // `policy` is the Content-Security-Policy value sent with every page.
  Handler(std::span<const assets::Asset> assets, std::string policy, OpenDialog open_dialog);

  // Commands reach the core once the state is registered.
  void set_dispatch(Dispatch dispatch) { dispatch_ = std::move(dispatch); }
  // From here every request is answered "ORVANEL Studio is shutting down.".
  void begin_shutdown() { shutting_down_.store(true); }
  bool shutting_down() const { return shutting_down_.load(); }

  // One request of the page, on the main thread. `target` is the path with
  // its query and fragment; `respond` is called exactly once, now or later
  // on the main thread.
  void handle(std::string_view method, std::string_view target, std::string_view body, Respond respond) const;

 private:
  void open_dialog(std::string_view body, Respond respond) const;

  std::span<const assets::Asset> assets_;
  std::string policy_;
  OpenDialog open_dialog_;
  Dispatch dispatch_;
  std::atomic<bool> shutting_down_{false};
};

}  // namespace orvanel::shell_protocol
