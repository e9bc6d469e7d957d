/*
 * Emulates V4L2 devices in memory. `add_camera`, `add_node` and `add_symlink` fill a table of
 * paths; `open` turns a path into a descriptor, and `ioctl`, `mmap` and `poll` go from the
 * descriptor to a camera number and that camera's state. Capture follows the usual V4L2 order: set
 * the format, request, query, map and queue buffers, then poll and dequeue. `poll` and
 * VIDIOC_DQBUF share the script in `stream`, each consuming the events meant for it. `calls` keeps
 * a log of operations in the order they came.
 */
#include "fake_v4l2.hpp"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvanel::test {
namespace {

using camera_device::IoResult;
using camera_device::NodeInfo;
using camera_device::NodeType;

std::unexpected<int> fail(int error) { return std::unexpected(error); }

// The first character sits in the lowest byte: 0x56595559 gives "YUYV".
std::string fourcc_name(std::uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[static_cast<std::size_t>(i)] = static_cast<char>((code >> (8 * i)) & 0xFF);
  return text;
}

// The array is cleared first, so a 3-character text in a 16-byte field is followed by 13 zero
// bytes.
template <std::size_t N>
void put_text(__u8 (&target)[N], const std::string& text) {
  // Fills the whole array when the text is that long: no NUL, as drivers may.
  std::memset(target, 0, N);
  std::memcpy(target, text.data(), std::min(N, text.size()));
}

std::uint32_t bytes_per_pixel(std::uint32_t pixel_format) {
  switch (pixel_format) {
    case V4L2_PIX_FMT_YUYV:
      return 2;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
      return 3;
    default:
      return 1;
  }
}

// Spacing of the offsets handed out by VIDIOC_QUERYBUF; `mmap` divides by it to get the index
// back, so both must use the same value.
constexpr std::uint32_t page = 4096;

}  // namespace

FakeControl fake_control(std::uint32_t id, std::uint32_t type, const char* name, std::int32_t minimum,
                         std::int32_t maximum, std::int32_t step, std::int32_t default_value, std::int32_t value,
                         std::uint32_t flags) {
  FakeControl control;
  control.query.id = id;
  control.query.type = type;
  put_text(control.query.name, name);
  control.query.minimum = minimum;
  control.query.maximum = maximum;
  control.query.step = step;
  control.query.default_value = default_value;
  control.query.flags = flags;
  control.value = value;
  return control;
}

// Camera `n` gets device number 81 * 256 + n, so /dev/video2 has 20738; `n` must stay below 256 to
// leave the upper bits alone. The returned reference is to the stored camera, so a test can go on
// changing its script after adding it.
FakeCamera& FakeV4l2Io::add_camera(std::uint32_t n, FakeCamera camera) {
  nodes_["/dev/video" + std::to_string(n)] = Node{NodeType::CharacterDevice, (81u << 8) | n, {}, n};
  return cameras_[n] = std::move(camera);
}

// A node without a camera can be opened, but `ioctl` then answers ENOTTY, and `mmap` and `poll`
// answer EBADF.
void FakeV4l2Io::add_node(const std::string& path, NodeType type, std::uint64_t device_number) {
  nodes_[path] = Node{type, device_number, {}, std::nullopt};
}

void FakeV4l2Io::add_symlink(const std::string& path, const std::string& target) {
  nodes_[path] = Node{NodeType::Symlink, 0, target, std::nullopt};
}

std::size_t FakeV4l2Io::queued_buffers(std::uint32_t n) const {
  const auto it = queued_.find(n);
  return it == queued_.end() ? 0 : it->second.size();
}

IoResult<int> FakeV4l2Io::open(const std::string& path, int flags) {
  calls.push_back("open " + path);
  open_flags.push_back(flags);
  const auto node = nodes_.find(path);
  if (node == nodes_.end()) return fail(ENOENT);
  if (node->second.camera) {
    if (const int error = cameras_.at(*node->second.camera).open_errno; error != 0) return fail(error);
  }
  // The number only goes up, so a closed descriptor is not handed out again and later calls on it
  // get EBADF.
  const int fd = next_fd_++;
  fds_[fd] = Open{path, node->second.camera};
  return fd;
}

IoResult<void> FakeV4l2Io::close(int fd) {
  const auto it = fds_.find(fd);
  if (it == fds_.end()) return fail(EBADF);
  calls.push_back("close " + it->second.path);
  fds_.erase(it);
  return {};
}

IoResult<void> FakeV4l2Io::ioctl(int fd, unsigned long request, void* arg) {
  const auto it = fds_.find(fd);
  if (it == fds_.end()) return fail(EBADF);
  if (!it->second.camera) return fail(ENOTTY);
  const std::uint32_t n = *it->second.camera;
  // Set when `poll` consumes an unplug event. The state belongs to the camera, so other
  // descriptors open on it fail as well.
  if (unplugged_[n]) {
    calls.push_back("ioctl after unplug");
    return fail(ENODEV);
  }
  return camera_ioctl(n, request, arg);
}

IoResult<void> FakeV4l2Io::camera_ioctl(std::uint32_t n, unsigned long request, void* arg) {
  FakeCamera& camera = cameras_.at(n);
  switch (request) {
    case VIDIOC_QUERYCAP: {
      calls.push_back("VIDIOC_QUERYCAP");
      if (camera.querycap_errno != 0) return fail(camera.querycap_errno);
      auto& cap = *static_cast<v4l2_capability*>(arg);
      put_text(cap.driver, camera.driver);
      put_text(cap.card, camera.card);
      put_text(cap.bus_info, camera.bus_info);
      cap.capabilities = camera.capabilities;
      cap.device_caps = camera.device_caps;
      return {};
    }
    case VIDIOC_ENUM_FMT: {
      auto& desc = *static_cast<v4l2_fmtdesc*>(arg);
      calls.push_back("VIDIOC_ENUM_FMT " + std::to_string(desc.index));
      // The scripted error applies to the first index only. With two formats, indexes 0 and 1
      // succeed and 2 gives EINVAL, which in V4L2 marks the end of the list.
      if (desc.index == 0 && camera.enum_fmt_errno != 0) return fail(camera.enum_fmt_errno);
      if (desc.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc.index >= camera.formats.size()) return fail(EINVAL);
      desc.pixelformat = camera.formats[desc.index].pixel_format;
      return {};
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto& size = *static_cast<v4l2_frmsizeenum*>(arg);
      calls.push_back("VIDIOC_ENUM_FRAMESIZES " + fourcc_name(size.pixel_format) + " " + std::to_string(size.index));
      const auto format = std::find_if(camera.formats.begin(), camera.formats.end(),
                                       [&](const FakePixelFormat& f) { return f.pixel_format == size.pixel_format; });
      if (format == camera.formats.end() || size.index >= format->sizes.size()) return fail(EINVAL);
      const FakeSize& s = format->sizes[size.index];
      size.type = s.type;
      if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        size.discrete = {s.width, s.height};
      } else {
        // Both kinds of range start at 16 and end at the configured size; only the step differs. A
        // stepwise 640x480 offers widths 16, 32 and so on up to 640.
        size.stepwise = {16, s.width, s.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1u : 16u,
                         16, s.height, s.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1u : 16u};
      }
      return {};
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto& interval = *static_cast<v4l2_frmivalenum*>(arg);
      calls.push_back("VIDIOC_ENUM_FRAMEINTERVALS " + fourcc_name(interval.pixel_format) + " " +
                      std::to_string(interval.width) + "x" + std::to_string(interval.height) + " " +
                      std::to_string(interval.index));
      for (const FakePixelFormat& format : camera.formats) {
        if (format.pixel_format != interval.pixel_format) continue;
        for (const FakeSize& size : format.sizes) {
          // Sizes must match exactly, so a range has intervals only at its configured maximum.
          if (size.width != interval.width || size.height != interval.height) continue;
          if (interval.index >= size.intervals.size()) return fail(EINVAL);
          const FakeInterval& i = size.intervals[interval.index];
          interval.type = i.type;
          if (i.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            interval.discrete = i.min;
          } else {
            interval.stepwise = {i.min, i.max, v4l2_fract{1, 1}};
          }
          return {};
        }
      }
      return fail(EINVAL);
    }
    case VIDIOC_S_FMT: {
      auto& format = *static_cast<v4l2_format*>(arg);
      calls.push_back("VIDIOC_S_FMT " + std::to_string(format.fmt.pix.width) + "x" +
                      std::to_string(format.fmt.pix.height) + " " + fourcc_name(format.fmt.pix.pixelformat));
      if (camera.s_fmt_errno != 0) return fail(camera.s_fmt_errno);
      // `adjust` works on a copy and may change the size or format, as a driver may; the result
      // goes both to the caller and to `current_` for VIDIOC_G_FMT.
      v4l2_pix_format pix = format.fmt.pix;
      if (camera.adjust) camera.adjust(pix);
      // Computed after `adjust` so that it follows the final width: YUYV at 640x480 gives 1280
      // bytes per line and 614400 in all. A nonzero `bytes_per_line` replaces the row length, and
      // `sizeimage` follows it.
      const std::uint32_t row = pix.width * bytes_per_pixel(pix.pixelformat);
      pix.bytesperline = camera.bytes_per_line != 0 ? camera.bytes_per_line : row;
      pix.sizeimage = pix.bytesperline * pix.height;
      current_[n] = pix;
      format.fmt.pix = pix;
      return {};
    }
    case VIDIOC_G_FMT: {
      calls.push_back("VIDIOC_G_FMT");
      auto& format = *static_cast<v4l2_format*>(arg);
      format.fmt.pix = current_[n];
      return {};
    }
    case VIDIOC_G_PARM: {
      calls.push_back("VIDIOC_G_PARM");
      auto& parm = *static_cast<v4l2_streamparm*>(arg);
      parm.parm.capture.capability = camera.time_per_frame ? V4L2_CAP_TIMEPERFRAME : 0;
      // `reported_interval` lets a camera report another rate than the one set; without it the
      // last VIDIOC_S_PARM is echoed.
      parm.parm.capture.timeperframe = camera.reported_interval.value_or(interval_[n]);
      return {};
    }
    case VIDIOC_S_PARM: {
      auto& parm = *static_cast<v4l2_streamparm*>(arg);
      calls.push_back("VIDIOC_S_PARM " + std::to_string(parm.parm.capture.timeperframe.numerator) + "/" +
                      std::to_string(parm.parm.capture.timeperframe.denominator));
      interval_[n] = parm.parm.capture.timeperframe;
      return {};
    }
    case VIDIOC_REQBUFS: {
      auto& request_buffers = *static_cast<v4l2_requestbuffers*>(arg);
      calls.push_back("VIDIOC_REQBUFS " + std::to_string(request_buffers.count));
      request_buffers.count = camera.buffer_count;
      storage_[n].assign(camera.buffer_count, std::vector<std::uint8_t>(camera.buffer_length));
      return {};
    }
    case VIDIOC_QUERYBUF: {
      auto& buffer = *static_cast<v4l2_buffer*>(arg);
      calls.push_back("VIDIOC_QUERYBUF " + std::to_string(buffer.index));
      if (buffer.index >= storage_[n].size()) return fail(EINVAL);
      buffer.length = camera.buffer_length;
      // Buffer 2 gets 8192. The offset is a token for `mmap`, not a position, so buffers longer
      // than a page do not clash.
      buffer.m.offset = buffer.index * page;
      return {};
    }
    case VIDIOC_QBUF: {
      auto& buffer = *static_cast<v4l2_buffer*>(arg);
      calls.push_back("VIDIOC_QBUF " + std::to_string(buffer.index));
      // A queued buffer belongs to the driver; queueing it again is refused until it has been
      // dequeued or the stream stopped.
      if (buffer.index >= storage_[n].size() || queued_[n].contains(buffer.index)) return fail(EINVAL);
      queued_[n].insert(buffer.index);
      return {};
    }
    case VIDIOC_DQBUF: {
      calls.push_back("VIDIOC_DQBUF");
      auto& buffer = *static_cast<v4l2_buffer*>(arg);
      if (camera.stream.empty()) return fail(EAGAIN);
      // A copy, since `pop_front` destroys the element that `error` and `delivered` would
      // otherwise point into.
      FakeStreamEvent event = camera.stream.front();
      if (const auto* error = std::get_if<FakeDqbufErrno>(&event)) {
        camera.stream.pop_front();
        return fail(error->error);
      }
      const auto* delivered = std::get_if<FakeBuffer>(&event);
      // Nothing is popped here: an event meant for `poll`, or a frame that finds no queued buffer,
      // stays at the front.
      if (delivered == nullptr || queued_[n].empty()) return fail(EAGAIN);
      camera.stream.pop_front();
      const std::uint32_t index = *queued_[n].begin();
      queued_[n].erase(index);
      auto& bytes = storage_[n][index];
      // Bytes the frame does not cover become 0xEE instead of keeping an older frame's data: 5
      // bytes in an 8-byte buffer leave three of 0xEE.
      std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xEE});
      std::copy_n(delivered->bytes.begin(), std::min(delivered->bytes.size(), bytes.size()), bytes.begin());
      buffer.index = index;
      buffer.flags = delivered->flags;
      buffer.bytesused = delivered->bytes_used.value_or(static_cast<std::uint32_t>(delivered->bytes.size()));
      return {};
    }
    case VIDIOC_STREAMON:
      calls.push_back("VIDIOC_STREAMON");
      if (camera.streamon_errno != 0) return fail(camera.streamon_errno);
      streaming_[n] = true;
      return {};
    case VIDIOC_STREAMOFF:
      calls.push_back("VIDIOC_STREAMOFF");
      streaming_[n] = false;
      // Stopping takes back all queued buffers, so they must be queued again before another frame
      // can be dequeued.
      queued_[n].clear();
      return {};
    case VIDIOC_QUERYCTRL: {
      auto& query = *static_cast<v4l2_queryctrl*>(arg);
      calls.push_back("VIDIOC_QUERYCTRL " + std::to_string(query.id));
      // With the flag, the search wants the lowest id above the given one, whatever the order of
      // `controls`. For ids 9, 3 and 5, starting from 0, the answers are 3, 5, 9 and then EINVAL.
      const bool next = (query.id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0;
      const std::uint32_t id = query.id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
      const FakeControl* found = nullptr;
      for (const FakeControl& control : camera.controls) {
        if (next ? control.query.id > id && (found == nullptr || control.query.id < found->query.id)
                 : control.query.id == id) {
          found = &control;
        }
      }
      if (found == nullptr) return fail(EINVAL);
      // This overwrites the id too, so the flag is gone and the caller must set it again to
      // continue the walk.
      query = found->query;
      return {};
    }
    case VIDIOC_QUERYMENU: {
      auto& item = *static_cast<v4l2_querymenu*>(arg);
      for (const FakeControl& control : camera.controls) {
        // Only existence is answered: a known index succeeds with the item left as it was, and a
        // gap in the menu gives EINVAL.
        if (control.query.id == item.id && control.menu.contains(item.index)) return {};
      }
      return fail(EINVAL);
    }
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: {
      auto& value = *static_cast<v4l2_control*>(arg);
      const bool set = request == VIDIOC_S_CTRL;
      calls.push_back(std::string(set ? "VIDIOC_S_CTRL " : "VIDIOC_G_CTRL ") + std::to_string(value.id) +
                      (set ? " " + std::to_string(value.value) : std::string()));
      for (FakeControl& control : camera.controls) {
        if (control.query.id != value.id) continue;
        if (set) {
          if (control.set_errno != 0) return fail(control.set_errno);
          control.value = value.value;
          // Arms later reads to fail, so a write can succeed while reading the value back does
          // not.
          if (control.get_errno_after_set != 0) control.get_errno = control.get_errno_after_set;
        } else {
          if (control.get_errno != 0) return fail(control.get_errno);
          value.value = control.value;
        }
        return {};
      }
      return fail(EINVAL);
    }
    default:
      calls.push_back("unexpected ioctl " + std::to_string(request));
      return fail(ENOTTY);
  }
}

IoResult<void*> FakeV4l2Io::mmap(std::size_t length, int fd, std::int64_t offset) {
  const auto it = fds_.find(fd);
  if (it == fds_.end() || !it->second.camera) return fail(EBADF);
  const std::uint32_t n = *it->second.camera;
  const auto index = static_cast<std::size_t>(offset / page);
  auto& buffers = storage_[n];
  if (index >= buffers.size() || length != buffers[index].size()) return fail(EINVAL);
  calls.push_back("mmap " + std::to_string(index));
  // The address is the storage itself, so the bytes VIDIOC_DQBUF writes are what the caller sees.
  void* address = buffers[index].data();
  mapped_[address] = n;
  return address;
}

IoResult<void> FakeV4l2Io::munmap(void* address, std::size_t) {
  if (!mapped_.erase(address)) return fail(EINVAL);
  calls.push_back("munmap");
  return {};
}

IoResult<short> FakeV4l2Io::poll(int fd, short, int) {
  const auto it = fds_.find(fd);
  if (it == fds_.end() || !it->second.camera) return fail(EBADF);
  const std::uint32_t n = *it->second.camera;
  if (unplugged_[n]) return short{POLLERR};
  auto& stream = cameras_.at(n).stream;
  if (stream.empty()) return short{0};
  const FakeStreamEvent event = stream.front();
  if (std::holds_alternative<FakePollTimeout>(event)) {
    stream.pop_front();
    return short{0};
  }
  if (const auto* events = std::get_if<FakePollEvents>(&event)) {
    stream.pop_front();
    return events->revents;
  }
  if (const auto* error = std::get_if<FakePollErrno>(&event)) {
    stream.pop_front();
    return fail(error->error);
  }
  if (std::holds_alternative<FakeUnplug>(event)) {
    stream.pop_front();
    unplugged_[n] = true;
    return short{POLLERR};
  }
  // What is left, such as a frame or a dequeue error, is announced without being popped, because
  // VIDIOC_DQBUF consumes it.
  return short{POLLIN};
}

IoResult<std::size_t> FakeV4l2Io::read(int, void*, std::size_t) {
  // Read I/O fails on any descriptor; frames come only through the mapped buffers.
  calls.push_back("read");
  return fail(EINVAL);
}

IoResult<std::vector<std::string>> FakeV4l2Io::list_dev() {
  if (list_dev_errno != 0) return fail(list_dev_errno);
  std::vector<std::string> names;
  for (const auto& [path, node] : nodes_) {
    // The prefix is 5 characters long: /dev/video0 is listed as video0, while /dev/v4l/by-id is
    // left out for its further slash.
    if (path.starts_with("/dev/") && path.find('/', 5) == std::string::npos) names.push_back(path.substr(5));
  }
  // The kernel lists in no particular order.
  std::reverse(names.begin(), names.end());
  return names;
}

IoResult<NodeInfo> FakeV4l2Io::lstat(const std::string& path) {
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) return fail(ENOENT);
  return NodeInfo{it->second.type, it->second.device_number};
}

IoResult<NodeInfo> FakeV4l2Io::fstat(int fd) {
  const auto it = fds_.find(fd);
  if (it == fds_.end()) return fail(EBADF);
  return lstat(it->second.path);
}

IoResult<std::string> FakeV4l2Io::resolve(const std::string& path) {
  std::string current = path;
  // Eight lookups are made: up to seven links in a row reach their target, while eight or a loop
  // give ELOOP.
  for (int hops = 0; hops < 8; ++hops) {
    const auto it = nodes_.find(current);
    if (it == nodes_.end()) return fail(ENOENT);
    if (it->second.type != NodeType::Symlink) return current;
    current = it->second.target;
  }
  return fail(ELOOP);
}

}  // namespace orvanel::test
