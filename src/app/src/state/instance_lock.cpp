/*
 * Holds an exclusive flock on a file in the application data directory while a StudioInstanceLock
 * object owns the descriptor. Acquiring creates the directory and the file if needed and does not
 * wait for another holder. Moves pass the descriptor on and leave -1 behind, so it is closed, and
 * the lock given up, once.
 */
#include "orvanel/app/state/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace orvanel::state {

StudioInstanceLock::StudioInstanceLock(StudioInstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

StudioInstanceLock& StudioInstanceLock::operator=(StudioInstanceLock&& other) noexcept {
  // Without this test a self-move would close the descriptor and keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

StudioInstanceLock::~StudioInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

OsResult<std::optional<StudioInstanceLock>> acquire_studio_instance_lock(const std::filesystem::path& app_data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(app_data_dir, ec);  // mkdir(2) with 0777
  if (ec) return std::unexpected(OsError::from_errno(ec.value()));

  const std::filesystem::path file = app_data_dir / kInstanceLockFileName;
  int fd;
  do {
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(OsError::from_errno(errno));

  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    // Held elsewhere gives an empty optional, not an error.
    if (error == EWOULDBLOCK) return std::optional<StudioInstanceLock>();
    return std::unexpected(OsError::from_errno(error));
  }
  return std::optional<StudioInstanceLock>(StudioInstanceLock(fd));
}

}  // namespace orvanel::state
