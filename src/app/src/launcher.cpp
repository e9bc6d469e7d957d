/*
 * Starts a program with one path as its argument and returns without waiting for it to finish.
 * Spawn attributes and file actions shield the child from the parent's descriptors and signal
 * settings, and a detached thread collects its exit status. Success means the program was started,
 * not that it opened the path.
 */
#include "orvanel/app/launcher.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "orvanel/app/file_system.hpp"

extern char** environ;

namespace orvanel {

std::expected<void, std::string> launch_open_program(const std::filesystem::path& path, std::string_view program) {
  const std::string program_text(program);
  const std::string path_text = path.string();
  // C strings end at the first NUL, so an embedded one would silently shorten the program name or
  // the path.
  if (program_text.find('\0') != std::string::npos || path_text.find('\0') != std::string::npos) {
    return std::unexpected(os_error_cause(EINVAL));
  }
  posix_spawn_file_actions_t actions;
  if (const int r = posix_spawn_file_actions_init(&actions); r != 0) return std::unexpected(os_error_cause(r));
  // Every descriptor from 3 up is closed in the child, whatever its flags.
  if (const int r = posix_spawn_file_actions_addclosefrom_np(&actions, 3); r != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(os_error_cause(r));
  }
  // The child starts with no signal blocked and every signal at its default.
  posix_spawnattr_t attributes;
  if (const int r = posix_spawnattr_init(&attributes); r != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(os_error_cause(r));
  }
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // The mask and the default set are ignored unless these flags are set.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(program_text.c_str()), const_cast<char*>(path_text.c_str()), nullptr};
  pid_t pid = 0;
  const int r = posix_spawnp(&pid, program_text.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return std::unexpected(os_error_cause(r));
  // Waiting for the child keeps it from staying a zombie. The pid is captured by value because
  // this function returns first.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace orvanel
