/*
 * Works out where the program keeps its data, finds the user's pictures and loads its resources.
 * current_environment reads the variables once into an Environment, and the lookups that take one
 * work from that snapshot, so they can be run with made-up values. Relative paths in it count as
 * absent, and without an absolute home most lookups end in an error string. resource_dir stands
 * apart and starts from the running executable.
 */
#include "orvanel/app/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "orvanel/app/config.hpp"

namespace orvanel::folders {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// Looks up the effective user's home in the password database. The strings in pw point into
// buffer, so the directory is copied out before buffer goes away.
std::optional<std::string> passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  passwd pw{};
  passwd* found = nullptr;
  // A user with no entry is reported as return value 0 with found left null, so both have to be
  // checked.
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (pw.pw_dir == nullptr || *pw.pw_dir == '\0') return std::nullopt;
  return std::string(pw.pw_dir);
}

bool absolute(const std::optional<std::string>& p) { return p && !p->empty() && p->front() == '/'; }

std::expected<std::filesystem::path, std::string> home_of(const Environment& env) {
  if (!absolute(env.home)) return std::unexpected(std::string(kUnknownPath));
  return std::filesystem::path(*env.home);
}

}  // namespace

Environment current_environment() {
  Environment env;
  env.home = variable("HOME");
  // The fallback covers an unset or empty HOME. A relative HOME is kept here and later refused by
  // home_of.
  if (!env.home) env.home = passwd_home();
  env.xdg_data_home = variable("XDG_DATA_HOME");
  env.xdg_config_home = variable("XDG_CONFIG_HOME");
  return env;
}

std::expected<std::filesystem::path, std::string> app_data_dir(const Environment& env) {
  // An absolute XDG_DATA_HOME is enough by itself, so a missing home is no error on this path.
  if (absolute(env.xdg_data_home)) return std::filesystem::path(*env.xdg_data_home) / config::kApplicationId;
  auto home = home_of(env);
  if (!home) return std::unexpected(home.error());
  return *home / ".local" / "share" / config::kApplicationId;
}

// Parses one line of user-dirs.dirs, or returns nullopt if it is no entry for name. With home
// /home/u, the line XDG_PICTURES_DIR="$HOME/Bilder/" leaves the value /Bilder and gives
// /home/u/Bilder. Text after the closing quote is ignored.
std::optional<std::filesystem::path> user_dir_entry(std::string_view line, std::string_view name,
                                                    const std::filesystem::path& home) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  bool relative_to_home = false;
  if (line.starts_with("$HOME")) {
    line.remove_prefix(5);
    relative_to_home = true;
  } else if (!line.starts_with('/')) {
    return std::nullopt;  // only "$HOME/..." and absolute paths are entries
  }
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // A backslash makes the next character literal, so an escaped quote does not end the value.
    if (c == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (c == '"') {
      closed = true;
      break;
    } else {
      value += c;
    }
  }
  if (!closed) return std::nullopt;
  if (relative_to_home && !value.empty() && value.front() != '/') return std::nullopt;  // "$HOMEx"
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  if (!relative_to_home) return std::filesystem::path(value);
  if (value.empty() || value == "/") return home;
  // Joined as strings because value starts with a slash, and the path operator / would drop home
  // in favour of an absolute right side.
  return std::filesystem::path(home.string() + value);
}

std::expected<std::filesystem::path, std::string> pictures_dir(const Environment& env) {
  auto home = home_of(env);
  if (!home) return std::unexpected(home.error());
  const std::filesystem::path config_dir =
      absolute(env.xdg_config_home) ? std::filesystem::path(*env.xdg_config_home) : *home / ".config";
  std::optional<std::filesystem::path> found;
  std::ifstream in(config_dir / "user-dirs.dirs");
  std::string line;
  // A file that cannot be opened skips the loop, which leads to the Pictures default below.
  while (in && std::getline(in, line)) {
    if (auto entry = user_dir_entry(line, "PICTURES", *home)) found = std::move(entry);  // the last one counts
  }
  return found ? *found : *home / "Pictures";
}

std::expected<std::filesystem::path, std::string> resource_dir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing. An executable at /opt/x/bin/app
  // gives /opt/x/share/orvanel-studio.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return exe.parent_path().parent_path() / "share" / "orvanel-studio";
}

}  // namespace orvanel::folders
