#pragma once

// The one seam between the V4L2 layer and the kernel: every system call the
// layer makes, plus the /dev listing and the file checks of the camera ids.
// Errors are errno values.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace orvanel::camera_device {

template <class T>
using IoResult = std::expected<T, int>;  // the errno of a failed call

enum class NodeType : std::uint8_t { CharacterDevice, BlockDevice, Directory, Fifo, Socket, Regular, Symlink, Other };

struct NodeInfo {
  NodeType type = NodeType::Other;
  std::uint64_t device_number = 0;  // st_rdev of a device node
  bool operator==(const NodeInfo&) const = default;
};

class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  virtual IoResult<int> open(const std::string& path, int flags) = 0;
  virtual IoResult<void> close(int fd) = 0;
  // `request` is a VIDIOC_* code; `arg` its structure.
  virtual IoResult<void> ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual IoResult<void*> mmap(std::size_t length, int fd, std::int64_t offset) = 0;
  virtual IoResult<void> munmap(void* address, std::size_t length) = 0;
  // The returned events, 0 when the wait ended first.
  virtual IoResult<short> poll(int fd, short events, int timeout_ms) = 0;
  virtual IoResult<std::size_t> read(int fd, void* buffer, std::size_t length) = 0;
  // The names in /dev, in any order.
  virtual IoResult<std::vector<std::string>> list_dev() = 0;
  // The node itself, symbolic links not followed.
  virtual IoResult<NodeInfo> lstat(const std::string& path) = 0;
  virtual IoResult<NodeInfo> fstat(int fd) = 0;
  // The absolute path with every symbolic link followed.
  virtual IoResult<std::string> resolve(const std::string& path) = 0;
};

// The kernel itself.
class SystemV4l2Io final : public V4l2Io {
 public:
  IoResult<int> open(const std::string& path, int flags) override;
  IoResult<void> close(int fd) override;
  IoResult<void> ioctl(int fd, unsigned long request, void* arg) override;
  IoResult<void*> mmap(std::size_t length, int fd, std::int64_t offset) override;
  IoResult<void> munmap(void* address, std::size_t length) override;
  IoResult<short> poll(int fd, short events, int timeout_ms) override;
  IoResult<std::size_t> read(int fd, void* buffer, std::size_t length) override;
  IoResult<std::vector<std::string>> list_dev() override;
  IoResult<NodeInfo> lstat(const std::string& path) override;
  IoResult<NodeInfo> fstat(int fd) override;
  IoResult<std::string> resolve(const std::string& path) override;
};

}  // namespace orvanel::camera_device
