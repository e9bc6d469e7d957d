#pragma once

// The front end's files built into the program, and the source of the one
// script injected into its page.

#include <span>
#include <string_view>

#include "orvanel/app/assets.hpp"

namespace orvanel::shell {

std::span<const assets::Asset> embedded_asset_table();
std::string_view embedded_script_hash();

}  // namespace orvanel::shell
