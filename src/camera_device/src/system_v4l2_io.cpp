/*
 * Forwards each device operation to the matching POSIX call and turns its failure convention into
 * an IoResult that carries errno. Nothing is retried here: an interrupted call comes back as
 * EINTR, and the caller decides. Descriptors and mappings are handed out raw, so the caller must
 * close or unmap them.
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "orvanel/camera_device/v4l2_io.hpp"

namespace orvanel::camera_device {
namespace {

// Must be the first thing after a failed call, since another library call may overwrite errno.
std::unexpected<int> last_errno() { return std::unexpected(errno); }

NodeInfo node_info(const struct stat& st) {
  NodeInfo info;
  if (S_ISCHR(st.st_mode)) {
    info.type = NodeType::CharacterDevice;
  } else if (S_ISBLK(st.st_mode)) {
    info.type = NodeType::BlockDevice;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = NodeType::Directory;
  } else if (S_ISFIFO(st.st_mode)) {
    info.type = NodeType::Fifo;
  } else if (S_ISSOCK(st.st_mode)) {
    info.type = NodeType::Socket;
  } else if (S_ISREG(st.st_mode)) {
    info.type = NodeType::Regular;
  } else if (S_ISLNK(st.st_mode)) {
    info.type = NodeType::Symlink;
  }
  // st_rdev is the device a node stands for, unlike st_dev, the filesystem it lies on;
  // open_capture_node compares it before and after opening.
  info.device_number = st.st_rdev;
  return info;
}

}  // namespace

IoResult<int> SystemV4l2Io::open(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return last_errno();
  return fd;
}

IoResult<void> SystemV4l2Io::close(int fd) {
  if (::close(fd) != 0) return last_errno();
  return {};
}

IoResult<void> SystemV4l2Io::ioctl(int fd, unsigned long request, void* arg) {
  if (::ioctl(fd, request, arg) != 0) return last_errno();
  return {};
}

IoResult<void*> SystemV4l2Io::mmap(std::size_t length, int fd, std::int64_t offset) {
  void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
  // mmap signals failure with MAP_FAILED, not with a null pointer.
  if (address == MAP_FAILED) return last_errno();
  return address;
}

IoResult<void> SystemV4l2Io::munmap(void* address, std::size_t length) {
  if (::munmap(address, length) != 0) return last_errno();
  return {};
}

IoResult<short> SystemV4l2Io::poll(int fd, short events, int timeout_ms) {
  pollfd entry{fd, events, 0};
  const int ready = ::poll(&entry, 1, timeout_ms);
  if (ready < 0) return last_errno();
  // 0 stands for a timeout; otherwise revents may hold POLLERR, POLLHUP or POLLNVAL even though
  // they were not requested.
  return ready == 0 ? short{0} : entry.revents;
}

IoResult<std::size_t> SystemV4l2Io::read(int fd, void* buffer, std::size_t length) {
  const ssize_t got = ::read(fd, buffer, length);
  if (got < 0) return last_errno();
  return static_cast<std::size_t>(got);
}

IoResult<std::vector<std::string>> SystemV4l2Io::list_dev() {
  // Closes the directory on return; a null handle is left alone, so errno survives for last_errno.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/dev"), ::closedir);
  if (!dir) return last_errno();
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
  return names;
}

IoResult<NodeInfo> SystemV4l2Io::lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return last_errno();
  return node_info(st);
}

IoResult<NodeInfo> SystemV4l2Io::fstat(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_errno();
  return node_info(st);
}

IoResult<std::string> SystemV4l2Io::resolve(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, so free must release it.
  const std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
  if (!real) return last_errno();
  return std::string(real.get());
}

}  // namespace orvanel::camera_device
