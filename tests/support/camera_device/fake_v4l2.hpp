#pragma once

// A V4L2 kernel in memory behind the `V4l2Io` seam: /dev nodes of every type,
// cameras with formats, sizes, intervals and controls, a driver that may
// adjust the mode, and a scripted stream of buffers, timeouts and errors.
// Every call is logged, with the fields the code sent, so tests can check
// the conversation.

#include <linux/videodev2.h>
#include <poll.h>

#include <cerrno>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvanel/camera_device/v4l2_io.hpp"

namespace orvanel::test {

constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(a) | (static_cast<std::uint32_t>(b) << 8) | (static_cast<std::uint32_t>(c) << 16) |
         (static_cast<std::uint32_t>(d) << 24);
}

struct FakeInterval {
  std::uint32_t type = V4L2_FRMIVAL_TYPE_DISCRETE;
  v4l2_fract min{1, 30};  // the discrete interval, or the shortest of a range
  v4l2_fract max{1, 30};
};
struct FakeSize {
  std::uint32_t type = V4L2_FRMSIZE_TYPE_DISCRETE;
  std::uint32_t width = 0;  // a range: its largest size; the smallest is 16 x 16
  std::uint32_t height = 0;
  std::vector<FakeInterval> intervals;
};
struct FakePixelFormat {
  std::uint32_t pixel_format = 0;
  std::vector<FakeSize> sizes;
};
struct FakeControl {
  v4l2_queryctrl query{};
  std::int32_t value = 0;
  std::set<std::uint32_t> menu;  // the indices QUERYMENU answers
  int get_errno = 0;
  int set_errno = 0;
  int get_errno_after_set = 0;
};
FakeControl fake_control(std::uint32_t id, std::uint32_t type, const char* name, std::int32_t minimum,
                         std::int32_t maximum, std::int32_t step, std::int32_t default_value, std::int32_t value,
                         std::uint32_t flags = 0);

// Stream events, consumed in order by poll and DQBUF. With none left, poll
// times out.
struct FakeBuffer {
  FakeBuffer(std::vector<std::uint8_t> contents, std::uint32_t buffer_flags = 0,
             std::optional<std::uint32_t> used = std::nullopt)
      : bytes(std::move(contents)), flags(buffer_flags), bytes_used(used) {}
  std::vector<std::uint8_t> bytes;
  std::uint32_t flags = 0;
  std::optional<std::uint32_t> bytes_used;  // default: bytes.size()
};
struct FakePollTimeout {};
struct FakePollEvents {
  short revents = POLLERR;
};
struct FakePollErrno {
  int error = EINTR;
};
struct FakeDqbufErrno {  // poll says ready, then DQBUF fails
  int error = EAGAIN;
};
struct FakeUnplug {};  // from here on every ioctl fails with ENODEV and poll reports POLLERR
using FakeStreamEvent = std::variant<FakeBuffer, FakePollTimeout, FakePollEvents, FakePollErrno, FakeDqbufErrno, FakeUnplug>;

struct FakeCamera {
  std::string driver = "uvcvideo";
  std::string card = "Fake UVC Camera";
  std::string bus_info = "usb-0000:00:14.0-1";
  std::uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
  std::uint32_t device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  std::vector<FakePixelFormat> formats;
  int open_errno = 0;
  int querycap_errno = 0;
  int enum_fmt_errno = 0;  // at the first ENUM_FMT
  int s_fmt_errno = 0;
  int streamon_errno = 0;
  bool time_per_frame = true;
  // The driver's changes to what S_FMT asked for.
  std::function<void(v4l2_pix_format&)> adjust;
  // What G_PARM reports after S_PARM (default: what S_PARM asked for).
  std::optional<v4l2_fract> reported_interval;
  std::uint32_t bytes_per_line = 0;  // 0: width × bytes per pixel
  std::uint32_t buffer_count = 3;    // what REQBUFS grants
  std::uint32_t buffer_length = 65536;
  std::vector<FakeControl> controls;
  std::deque<FakeStreamEvent> stream;
};

class FakeV4l2Io : public camera_device::V4l2Io {
 public:
  // /dev/video<n>, a character device.
  FakeCamera& add_camera(std::uint32_t n, FakeCamera camera = {});
  // Any other node: a character device without a camera, a FIFO, a file, ...
  void add_node(const std::string& path, camera_device::NodeType type, std::uint64_t device_number = 0);
  void add_symlink(const std::string& path, const std::string& target);
  FakeCamera& camera(std::uint32_t n) { return cameras_.at(n); }

  int list_dev_errno = 0;

  // What happened: one line per call ("open /dev/video0", "VIDIOC_S_FMT
  // 1280x720 MJPG", "munmap 0", "close /dev/video0").
  std::vector<std::string> calls;
  std::vector<int> open_flags;
  int open_descriptors() const { return static_cast<int>(fds_.size()); }
  int mapped_buffers() const { return static_cast<int>(mapped_.size()); }
  std::size_t queued_buffers(std::uint32_t n) const;
  bool streaming(std::uint32_t n) const { return streaming_.contains(n) && streaming_.at(n); }

  camera_device::IoResult<int> open(const std::string& path, int flags) override;
  camera_device::IoResult<void> close(int fd) override;
  camera_device::IoResult<void> ioctl(int fd, unsigned long request, void* arg) override;
  camera_device::IoResult<void*> mmap(std::size_t length, int fd, std::int64_t offset) override;
  camera_device::IoResult<void> munmap(void* address, std::size_t length) override;
  camera_device::IoResult<short> poll(int fd, short events, int timeout_ms) override;
  camera_device::IoResult<std::size_t> read(int fd, void* buffer, std::size_t length) override;
  camera_device::IoResult<std::vector<std::string>> list_dev() override;
  camera_device::IoResult<camera_device::NodeInfo> lstat(const std::string& path) override;
  camera_device::IoResult<camera_device::NodeInfo> fstat(int fd) override;
  camera_device::IoResult<std::string> resolve(const std::string& path) override;

 private:
  struct Node {
    camera_device::NodeType type;
    std::uint64_t device_number = 0;
    std::string target;  // of a symbolic link
    std::optional<std::uint32_t> camera;
  };
  struct Open {
    std::string path;
    std::optional<std::uint32_t> camera;
  };
  camera_device::IoResult<void> camera_ioctl(std::uint32_t n, unsigned long request, void* arg);

  std::map<std::string, Node> nodes_;
  std::map<std::uint32_t, FakeCamera> cameras_;
  std::map<int, Open> fds_;
  int next_fd_ = 3;
  std::map<std::uint32_t, std::vector<std::vector<std::uint8_t>>> storage_;
  std::map<std::uint32_t, std::set<std::uint32_t>> queued_;
  std::map<std::uint32_t, bool> streaming_;
  std::map<std::uint32_t, bool> unplugged_;
  std::map<std::uint32_t, v4l2_pix_format> current_;
  std::map<std::uint32_t, v4l2_fract> interval_;
  std::map<void*, std::uint32_t> mapped_;
};

}  // namespace orvanel::test
