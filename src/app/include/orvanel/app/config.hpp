#pragma once

// The configuration the shell is built with: the package information, the
// one window and the security policy of the page. All of it is fixed at build
// time; nothing is read from disk, the environment or the command line.

#include <string>
#include <string_view>

#include "orvanel/records/common.hpp"

namespace orvanel::config {

inline constexpr std::string_view kProductName = "ORVANEL Studio";
inline constexpr std::string_view kVersion = kAppVersion;
inline constexpr std::string_view kDescription = "Cross-platform visual inspection studio";
// Names the per-application folders and the single-instance hand-over, and
// with the scheme and host below the origin of the front end's local storage:
// never change it.
inline constexpr std::string_view kApplicationId = "com.orvanel.studio";

// The origin the page is served from.
inline constexpr std::string_view kScheme = "orvanel";
inline constexpr std::string_view kHost = "app";
inline constexpr std::string_view kWindowEndpoint = "orvanel://app";

struct WindowConfig {
  std::string_view label;
  std::string_view title;
  std::string_view page;
  int width;  // inner size, logical pixels
  int height;
  int min_width;  // no maximum size
  int min_height;
  bool centered;
  bool visible;
  bool focused;
  bool resizable;
  bool maximizable;
  bool minimizable;
  bool closable;
  bool decorated;
  bool shadow;
  bool fullscreen;
  bool maximized;
  bool always_on_top;
  bool always_on_bottom;
  bool visible_on_all_workspaces;
  bool content_protected;
  bool skip_taskbar;
  // The theme is not set: the window follows the system's.
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .title = "ORVANEL Studio",
    .page = "index.html",
    .width = 1440,
    .height = 900,
    .min_width = 1050,
    .min_height = 700,
    .centered = true,
    .visible = true,
    .focused = true,
    .resizable = true,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .decorated = true,
    .shadow = true,
    .fullscreen = false,
    .maximized = false,
    .always_on_top = false,
    .always_on_bottom = false,
    .visible_on_all_workspaces = false,
    .content_protected = false,
    .skip_taskbar = false,
};

// The content security policy sent with the page. `script_hash` is the
// source of the one script the shell injects ('sha256-' and 44 Base64
// characters, quoted); `connect_endpoint` the one place commands go to. There
// is no script-src: scripts fall under default-src.
std::string content_security_policy(std::string_view script_hash, std::string_view connect_endpoint);

}  // namespace orvanel::config
