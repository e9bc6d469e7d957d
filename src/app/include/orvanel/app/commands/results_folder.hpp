#pragma once

// The results root of the commands that write or show result folders, formed
// anew at every call from the shell's Pictures folder.

#include <filesystem>

#include "orvanel/domain/expected.hpp"

namespace orvanel {
class ShellServices;
}

namespace orvanel::commands {

// "<Pictures>/ORVANEL Studio", or the recoverable `pictures_directory_unavailable`
// "Unable to locate the Pictures directory: {}" with the shell's text.
Expected<std::filesystem::path> results_root(ShellServices& app);

}  // namespace orvanel::commands
