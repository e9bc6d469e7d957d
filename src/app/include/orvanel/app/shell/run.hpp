#pragma once

// The desktop application: one GtkApplication with one window whose web view
// shows the embedded front end and sends its commands to the core. Only the
// shell module, the executable and the test bridge see GTK; this header does
// not.

#include <expected>
#include <functional>
#include <span>
#include <string>

#include "orvanel/app/assets.hpp"
#include "orvanel/app/config.hpp"

namespace orvanel::shell {

// What the shell is built with: the front end's files, the policy sent with
// the page (commands allowed to the window's own scheme), the window.
struct Context {
  std::span<const assets::Asset> assets;
  std::string policy;
  config::WindowConfig window = config::kMainWindow;
};

using ContextBuilder = std::function<std::expected<Context, std::string>()>;

// The stack of the thread the context is built on.
inline constexpr std::size_t kContextStackSize = 8u << 20;
// Exit status when the context cannot be built.
inline constexpr int kContextFailureStatus = 101;

// The context of the files built into the program: every file decodes and
// "/index.html" is among them.
std::expected<Context, std::string> embedded_context();

// Builds the context with `build` on its own thread (its failure: the text on
// stderr, status 101), then runs the application until its window closes or
// SIGTERM or SIGINT arrives. Only `argv0` reaches GTK. Returns the process's
// exit status; most paths end the process themselves.
int run(const char* argv0, const ContextBuilder& build = embedded_context);

}  // namespace orvanel::shell
