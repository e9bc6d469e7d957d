#pragma once

// The front end's files as packed into the program when it is built: the
// page with the shell's script written into it, the style sheet and the
// module, each stored Brotli-compressed (serve them with `assets::serve`),
// and the page's security policy naming that script's hash.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "orvanel/app/assets.hpp"

namespace orvanel::assets {

// Every packed file, sorted by path.
std::span<const Asset> embedded_assets();

// The policy source of the script the shell writes into "/index.html":
// "'sha256-" and the 44 Base64 characters of the SHA-256 of exactly the
// script's bytes, then "'" (53 characters).
std::string_view injected_script_source();

// The page policy with kConnectPlaceholder where the command endpoint goes.
std::string_view policy_template();
inline constexpr std::string_view kConnectPlaceholder = "{connect-src}";

// The Content-Security-Policy of every page response, commands allowed only
// to `connect_endpoint` ("orvanel://app" in the window, the bridge's own
// "http://127.0.0.1:<port>").
inline std::string page_policy(std::string_view connect_endpoint) {
  std::string policy(policy_template());
  const std::size_t at = policy.find(kConnectPlaceholder);
  if (at != std::string::npos) policy.replace(at, kConnectPlaceholder.size(), connect_endpoint);
  return policy;
}

}  // namespace orvanel::assets
