#pragma once

// The single-instance lock: one open file in the application data folder,
// locked exclusively with flock(2) for the life of the process. The lock
// belongs to the open file description, so two opens conflict inside one
// process too, and the operating system drops it when the process ends. The
// descriptor is close-on-exec: a program the application starts cannot keep
// the lock after the application closed.

#include <filesystem>
#include <optional>
#include <string_view>

#include "orvanel/app/file_system.hpp"

namespace orvanel::state {

inline constexpr std::string_view kInstanceLockFileName = ".orvanel-studio.instance.lock";

class StudioInstanceLock {
 public:
  explicit StudioInstanceLock(int fd) : fd_(fd) {}
  StudioInstanceLock(StudioInstanceLock&& other) noexcept;
  StudioInstanceLock& operator=(StudioInstanceLock&& other) noexcept;
  StudioInstanceLock(const StudioInstanceLock&) = delete;
  StudioInstanceLock& operator=(const StudioInstanceLock&) = delete;
  // Closing the file drops the lock; the file itself stays.
  ~StudioInstanceLock();

  int descriptor() const { return fd_; }

 private:
  int fd_;
};

// Creates `app_data_dir` with its missing ancestors (0777 before the umask),
// opens the lock file in it for reading and writing (created 0666 before the
// umask, neither truncated nor appended) and locks it without waiting. No
// lock when another open file holds it (the file is closed again); the
// operating system's error for anything else that fails.
OsResult<std::optional<StudioInstanceLock>> acquire_studio_instance_lock(const std::filesystem::path& app_data_dir);

}  // namespace orvanel::state
