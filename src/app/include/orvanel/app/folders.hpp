#pragma once

// Where the application keeps its files on Linux, resolved the way the
// desktop does: the data folder under $XDG_DATA_HOME, the Pictures folder
// from the XDG user directories (read again at every call), the resources
// next to the executable.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel::folders {

// The shell's text for a folder it cannot resolve.
inline constexpr std::string_view kUnknownPath = "unknown path";

// What the folders are resolved from.
struct Environment {
  std::optional<std::string> home;             // $HOME, else the password database's entry
  std::optional<std::string> xdg_data_home;    // $XDG_DATA_HOME
  std::optional<std::string> xdg_config_home;  // $XDG_CONFIG_HOME
};

// The environment of this process now.
Environment current_environment();

// <data>: $XDG_DATA_HOME/<application id> when $XDG_DATA_HOME is an absolute
// path, else <home>/.local/share/<application id>.
std::expected<std::filesystem::path, std::string> app_data_dir(const Environment& env);

// The Pictures entry of <config>/user-dirs.dirs ($XDG_CONFIG_HOME, else
// <home>/.config), falling back to <home>/Pictures.
std::expected<std::filesystem::path, std::string> pictures_dir(const Environment& env);

// The value of one `XDG_<NAME>_DIR="..."` line of user-dirs.dirs: "$HOME"
// at its start replaced by `home`, backslash escapes undone, a trailing "/"
// dropped. Nothing for a line that is not such an entry of `name`.
std::optional<std::filesystem::path> user_dir_entry(std::string_view line, std::string_view name,
                                                    const std::filesystem::path& home);

// <executable dir>/../share/orvanel-studio.
std::expected<std::filesystem::path, std::string> resource_dir();

}  // namespace orvanel::folders
