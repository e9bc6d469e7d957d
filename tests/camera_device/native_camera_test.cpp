/*
 * Runs the camera provider against a scripted V4L2 layer, so that listing, opening, reading and
 * controls can be tested without hardware. A test first adds cameras and nodes to the shared fake,
 * then calls the provider or an open stream, and compares the returned value or error. It then
 * looks at the fake's call log and its counts of descriptors, mappings and queued buffers to see
 * that nothing was leaked. Frames and faults are queued as events before the read that consumes
 * them. Camera ids and the format list are tested on their own, without a device.
 */
#include "orvanel/camera_device/native_camera.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fake_v4l2.hpp"
#include "orvanel/application/jpeg.hpp"

namespace orvanel::camera_device {
namespace {

using test::FakeBuffer;
using test::FakeCamera;
using test::FakeInterval;
using test::FakePixelFormat;
using test::FakeSize;
using test::FakeV4l2Io;
using test::fourcc;

// A discrete size has one width and height, unlike the stepwise entry that the format test builds
// by hand.
FakeSize size(std::uint32_t w, std::uint32_t h, std::vector<FakeInterval> intervals) {
  return FakeSize{V4L2_FRMSIZE_TYPE_DISCRETE, w, h, std::move(intervals)};
}
// V4L2 gives seconds per frame, not frames per second: 1/30 is 30 FPS and 1001/30000 is about
// 29.97. A discrete interval has the same value at both ends.
FakeInterval every(std::uint32_t numerator, std::uint32_t denominator) {
  return FakeInterval{V4L2_FRMIVAL_TYPE_DISCRETE, {numerator, denominator}, {numerator, denominator}};
}

// A UVC camera: motion JPEG in two sizes, YUYV and H.264, which is skipped.
FakeCamera uvc_camera() {
  FakeCamera camera;
  // 640 x 480 is offered as both MJPG and YUYV, so the format list has to choose between them. The
  // last interval is just under 30 FPS and shows how a fractional rate is reported.
  camera.formats = {
      {fourcc('M', 'J', 'P', 'G'), {size(1280, 720, {every(1, 30), every(1, 15)}), size(640, 480, {every(1, 30)})}},
      {fourcc('H', '2', '6', '4'), {size(1920, 1080, {every(1, 30)})}},
      {fourcc('Y', 'U', 'Y', 'V'), {size(640, 480, {every(1, 30)}), size(160, 120, {every(1001, 30000)})}},
  };
  return camera;
}

// The defaults name a mode that uvc_camera() offers. The id comes last here but first in
// CameraRequest, so that a test can change the size or rate alone.
CameraRequest request(std::uint32_t w = 1280, std::uint32_t h = 720, std::uint32_t fps = 30,
                      std::string format = "MJPEG", std::string id = "index:0") {
  return CameraRequest{std::move(id), w, h, fps, std::move(format)};
}

class NativeCameraTest : public ::testing::Test {
 protected:
  // Declared before provider because members are initialised in this order and provider is built
  // from io. Both share the fake, so a test can alter a camera after the provider exists.
  std::shared_ptr<FakeV4l2Io> io = std::make_shared<FakeV4l2Io>();
  NativeCameraProvider provider{io, NativeCameraOptions{std::chrono::milliseconds(20)}};

  bool opened(const std::string& path) const {
    return std::find(io->calls.begin(), io->calls.end(), "open " + path) != io->calls.end();
  }
  // Call this once the streams are gone, since an open one still holds a descriptor and mapped
  // buffers. The log check sees only calls made since the test last cleared io->calls, while the
  // flags of all recorded opens are checked.
  void expect_everything_released() const {
    EXPECT_EQ(io->open_descriptors(), 0);
    EXPECT_EQ(io->mapped_buffers(), 0);
    for (const int flags : io->open_flags) EXPECT_EQ(flags, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    for (std::size_t i = 0; i < io->calls.size(); ++i) {
      EXPECT_FALSE(io->calls[i].starts_with("unexpected ioctl")) << "call " << i << ": " << io->calls[i];
    }
  }
};

TEST(CameraIndexCodec, IdsAndTheirRefusals) {
  struct Case {
    std::string id;
    std::optional<CameraIndex> index;
    std::string message;
  };
  // 4294967295 is the largest 32-bit index and one more is refused. A leading plus is accepted,
  // but a minus, a space or a lone plus is not. "string:" decodes to an empty path here; opening
  // it is what fails.
  const std::vector<Case> cases = {
      {"index:0", CameraIndex{0u}, ""},
      {"index:+3", CameraIndex{3u}, ""},
      {"index:4294967295", CameraIndex{4294967295u}, ""},
      {"string:", CameraIndex{std::string()}, ""},
      {"string:/dev/v4l/by-id/usb-cam", CameraIndex{std::string("/dev/v4l/by-id/usb-cam")}, ""},
      {"index:", std::nullopt, "Invalid numeric camera ID 'index:': cannot parse integer from empty string"},
      {"index:-1", std::nullopt, "Invalid numeric camera ID 'index:-1': invalid digit found in string"},
      {"index:+", std::nullopt, "Invalid numeric camera ID 'index:+': invalid digit found in string"},
      {"index: 1", std::nullopt, "Invalid numeric camera ID 'index: 1': invalid digit found in string"},
      {"index:4294967296", std::nullopt,
       "Invalid numeric camera ID 'index:4294967296': number too large to fit in target type"},
      {"index", std::nullopt, "Unsupported camera ID 'index'."},
      {"/dev/video0", std::nullopt, "Unsupported camera ID '/dev/video0'."},
      {"", std::nullopt, "Unsupported camera ID ''."},
  };
  for (const Case& c : cases) {
    const auto decoded = decode_camera_index(c.id);
    if (c.index) {
      ASSERT_TRUE(decoded.has_value()) << c.id;
      EXPECT_EQ(*decoded, *c.index) << c.id;
      // "index:+3" decodes to 3 and so cannot give back its plus sign; the other accepted ids must
      // survive the round trip unchanged.
      if (c.id != "index:+3") {
        EXPECT_EQ(encode_camera_index(*decoded), c.id);
      }
    } else {
      EXPECT_EQ(decoded.error(), (camera::CameraFailure{"invalid_camera_id", c.message})) << c.id;
    }
  }
}

// Cameras are added out of order, and the ids must come back as 2, 8, 10. That is numeric order:
// sorted as text, 10 would come before 2.
TEST_F(NativeCameraTest, ListsStreamingCaptureNodesInAscendingOrder) {
  io->add_camera(10, uvc_camera());
  FakeCamera& first = io->add_camera(2, uvc_camera());
  first.card = std::string(32, 'C');  // fills the array: no NUL
  // The byte FF is not valid UTF-8, so the description must carry the replacement character EF BF
  // BD in its place.
  first.driver = "uvc\xff";
  FakeCamera metadata = uvc_camera();
  // The node's own capabilities decide: this one can stream, but not video.
  metadata.device_caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;  // the camera's metadata node
  io->add_camera(3, metadata);
  FakeCamera multiplanar;
  // Without per-node capabilities the device-wide ones count. They offer only multiplanar capture
  // here, which is not listed.
  multiplanar.capabilities = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
  multiplanar.device_caps = 0;
  io->add_camera(4, multiplanar);
  FakeCamera no_streaming;
  // Capture by read() alone is not enough; the node must support streaming.
  no_streaming.device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
  io->add_camera(5, no_streaming);
  FakeCamera locked;
  // A node that cannot be opened or queried is left out, and the rest of the list is still
  // returned.
  locked.open_errno = EACCES;
  io->add_camera(6, locked);
  FakeCamera unqueryable;
  unqueryable.querycap_errno = EIO;
  io->add_camera(7, unqueryable);
  FakeCamera old_driver;  // no per-node capabilities
  old_driver.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  old_driver.device_caps = 0;
  // With no bus text the description is the driver name alone, without a trailing comma.
  old_driver.bus_info = "";
  io->add_camera(8, old_driver);
  // These three are skipped for their type or name: a FIFO, and two nodes whose names do not end
  // in a number.
  io->add_node("/dev/video9", NodeType::Fifo);
  io->add_node("/dev/videoX", NodeType::CharacterDevice);
  io->add_node("/dev/video", NodeType::CharacterDevice);

  const auto cameras = provider.enumerate();
  ASSERT_TRUE(cameras.has_value()) << cameras.error().message;
  ASSERT_EQ(cameras->size(), 3u);
  EXPECT_EQ((*cameras)[0], (CameraDescriptor{"index:2", std::string(32, 'C'), "uvc\xEF\xBF\xBD, usb-0000:00:14.0-1", "v4l2"}));
  EXPECT_EQ((*cameras)[1], (CameraDescriptor{"index:8", "Fake UVC Camera", "uvcvideo", "v4l2"}));
  EXPECT_EQ((*cameras)[2].id, "index:10");
  // The FIFO must be ruled out by its node type before any open.
  EXPECT_FALSE(opened("/dev/video9"));
  expect_everything_released();

  // Failing to list the device directory is an error for the whole call, unlike a single bad node.
  io->list_dev_errno = EACCES;
  EXPECT_EQ(provider.enumerate().error(),
            (camera::CameraFailure{"camera_enumeration_failed", "Unable to enumerate V4L2 cameras: Permission denied"}));
}

TEST(CameraFormatList, OneEntryPerResolutionLargestFirst) {
  using F = FrameFormat;
  // If infinity counted as a rate, it would be the highest one. The expected 29 for 320 x 240
  // shows that non-finite rates are ignored and 29.97 is cut to a whole number.
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<RawFormat> raw = {
      {640, 480, {15, 30}, F::Yuyv},
      {1920, 1080, {5}, F::Yuyv},
      {1280, 720, {10}, F::Yuyv},
      {640, 480, {25}, F::Mjpeg},         // replaces the YUYV entry, in place
      {1280, 720, {0.5}, F::Mjpeg},       // no usable rate: removes 1280 x 720
      {320, 240, {nan, inf, 29.97}, F::Gray},
      {240, 320, {30}, F::Nv12},          // the same pixel count
      {240, 320, {30}, F::Nv12},          // replaced by itself
      {-5, 100, {30}, F::RawRgb},         // negative width counts as 0
      {0, 100, {60}, F::RawBgr},          // replaces it
      {800, 600, {}, F::RawRgb},          // no rate at all: nothing to remove
      {1920, 1080, {5000000000.0}, F::Mjpeg},
  };
  // The later entry wins even when it is slower: 25 FPS MJPEG replaces 30 FPS YUYV. A rate of
  // 5000000000 is held at the largest 32-bit value. Entries are ordered by pixel count, and of the
  // two with 76800 pixels, the one that came later in the input stands first.
  const std::vector<CameraFormatDescriptor> expected = {
      {1920, 1080, 4294967295u, "MJPEG"}, {640, 480, 25, "MJPEG"}, {240, 320, 30, "NV12"},
      {320, 240, 29, "GRAY"},             {0, 100, 60, "RAWBGR"},
  };
  EXPECT_EQ(camera_format_list(raw), expected);
  // Equal entries in a row are dropped.
  EXPECT_EQ(camera_format_list({{4, 4, {30}, F::Gray}, {4, 4, {30}, F::Gray}}),
            (std::vector<CameraFormatDescriptor>{{4, 4, 30, "GRAY"}}));
}

TEST_F(NativeCameraTest, FormatsComeFromTheDeviceWithUnknownPixelFormatsSkipped) {
  FakeCamera camera = uvc_camera();
  // A stepwise size gives one entry, and a continuous interval from 1/60 to 1/2 second gives its
  // fastest rate, 60 FPS.
  camera.formats.push_back({fourcc('G', 'R', 'E', 'Y'),
                            {FakeSize{V4L2_FRMSIZE_TYPE_STEPWISE, 2592, 1944,
                                      {FakeInterval{V4L2_FRMIVAL_TYPE_CONTINUOUS, {1, 60}, {1, 2}}}}}});
  io->add_camera(0, camera);
  const auto formats = provider.formats("index:0");
  ASSERT_TRUE(formats.has_value()) << formats.error().message;
  // The 1920 x 1080 size is absent because only H.264 offers it. YUYV stands at 640 x 480 because
  // the device lists it after MJPG, and 30000/1001 is cut to 29.
  const std::vector<CameraFormatDescriptor> expected = {
      {2592, 1944, 60, "GRAY"}, {1280, 720, 30, "MJPEG"}, {640, 480, 30, "YUYV"}, {160, 120, 29, "YUYV"}};
  EXPECT_EQ(*formats, expected);
  expect_everything_released();

  EXPECT_EQ(provider.formats("index:7").error(),
            (camera::CameraFailure{"camera_format_enumeration_failed",
                                   "Unable to access the camera for format enumeration: /dev/video7: No such file or "
                                   "directory"}));
  EXPECT_EQ(provider.formats("camera 0").error().code, "invalid_camera_id");
  // The camera now opens but fails while its formats are read, so the release check below also
  // covers an error that comes after the open.
  io->camera(0).enum_fmt_errno = EIO;
  EXPECT_EQ(provider.formats("index:0").error(),
            (camera::CameraFailure{"camera_format_enumeration_failed",
                                   "Unable to enumerate supported camera formats: Input/output error"}));
  expect_everything_released();
}

TEST_F(NativeCameraTest, OpensTheExactModeAndReleasesEverything) {
  io->add_camera(0, uvc_camera());
  auto stream = provider.open(request());
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  EXPECT_EQ((*stream)->descriptor(),
            (CameraDescriptor{"index:0", "Fake UVC Camera", "uvcvideo, usb-0000:00:14.0-1", "v4l2"}));
  EXPECT_EQ((*stream)->negotiated_format(), (CameraFormatDescriptor{1280, 720, 30, "MJPEG"}));
  const std::vector<std::string> opening(io->calls.begin(), io->calls.end());
  // Checks that each call was made with the exact requested values, not the order they came in.
  for (const char* call : {"VIDIOC_S_FMT 1280x720 MJPG", "VIDIOC_S_PARM 1/30", "VIDIOC_REQBUFS 3", "VIDIOC_STREAMON"}) {
    EXPECT_NE(std::find(opening.begin(), opening.end(), call), opening.end()) << call;
  }
  EXPECT_TRUE(io->streaming(0));
  // All three buffers must be with the driver before the first read, or it would have fewer to
  // fill.
  EXPECT_EQ(io->queued_buffers(0), 3u);
  EXPECT_EQ(io->mapped_buffers(), 3);
  // The second stop must succeed as well, so callers need not track whether they have already
  // stopped.
  ASSERT_TRUE((*stream)->stop().has_value());
  ASSERT_TRUE((*stream)->stop().has_value());
  EXPECT_TRUE(io->streaming(0));  // stop only records; the release closes
  // Leaves only the calls made by the release in the log.
  io->calls.clear();
  stream->reset();
  // The order matters: streaming ends before the buffers it fills are unmapped, and the descriptor
  // is closed last because STREAMOFF needs it.
  EXPECT_EQ(io->calls, (std::vector<std::string>{"VIDIOC_STREAMOFF", "munmap", "munmap", "munmap", "close /dev/video0"}));
  expect_everything_released();
}

TEST_F(NativeCameraTest, OpenFailuresCloseTheCamera) {
  struct Case {
    const char* what;
    CameraRequest request;
    std::function<void(FakeCamera&)> setup;
    camera::CameraFailure failure;
  };
  // A V4L2 driver may answer a format request by changing it instead of failing. This builds a
  // setup that does so. The lambdas capture by copy because they run after this call has returned.
  const auto adjust_to = [](std::uint32_t w, std::uint32_t h, std::uint32_t pixel_format) {
    return [=](FakeCamera& c) {
      c.adjust = [=](v4l2_pix_format& pix) {
        pix.width = w;
        pix.height = h;
        pix.pixelformat = pixel_format;
      };
    };
  };
  const auto none = [](FakeCamera&) {};
  // The rows follow the stages of opening: the request's numbers, the id, the format name, the
  // device and its mode, the stream, and last the comparison of the negotiated mode with the
  // request. Each stage has its own error code. A rate of 1001/30000 counts as 29 FPS, so it does
  // not satisfy a request for 30.
  const std::vector<Case> cases = {
      {"zero fps", request(1280, 720, 0), none,
       {"invalid_camera_request", "Camera width, height, and FPS must be greater than zero."}},
      {"zero width", request(0, 720), none,
       {"invalid_camera_request", "Camera width, height, and FPS must be greater than zero."}},
      {"bad id", request(1280, 720, 30, "MJPEG", "index:x"), none,
       {"invalid_camera_id", "Invalid numeric camera ID 'index:x': invalid digit found in string"}},
      {"lower-case format", request(1280, 720, 30, "mjpeg"), none,
       {"invalid_camera_source_format",
        "Unsupported camera source format 'mjpeg': expected one of MJPEG, YUYV, NV12, GRAY, RAWRGB, RAWBGR. No match "
        "for mjpeg"}},
      {"absent camera", request(1280, 720, 30, "MJPEG", "index:5"), none,
       {"camera_format_failed",
        "Unable to open the selected exact camera mode 1280×720 @ 30 FPS MJPEG: /dev/video5: No such file or "
        "directory"}},
      {"held by another program", request(), [](FakeCamera& c) { c.s_fmt_errno = EBUSY; },
       {"camera_format_failed", "Unable to open the selected exact camera mode 1280×720 @ 30 FPS MJPEG: Already in use"}},
      {"format not offered", request(1280, 720, 30, "NV12"), none,
       {"camera_format_failed",
        "Unable to open the selected exact camera mode 1280×720 @ 30 FPS NV12: the camera offers no NV12 format"}},
      {"stream refused", request(), [](FakeCamera& c) { c.streamon_errno = ENOSPC; },
       {"camera_open_failed", "Unable to open camera stream: No space left on device"}},
      {"too few buffers", request(), [](FakeCamera& c) { c.buffer_count = 1; },
       {"camera_open_failed", "Unable to open camera stream: the driver gave 1 buffers"}},
      {"driver picks another size", request(), adjust_to(640, 480, fourcc('M', 'J', 'P', 'G')),
       {"camera_format_mismatch",
        "The camera negotiated 640x480@30FPS, MJPEG Format instead of the requested 1280×720 @ 30 FPS MJPEG."}},
      {"driver picks another format", request(), adjust_to(1280, 720, fourcc('H', '2', '6', '4')),
       {"camera_format_mismatch",
        "The camera negotiated 1280x720@30FPS, H264 Format instead of the requested 1280×720 @ 30 FPS MJPEG."}},
      {"29.97 frames a second", request(), [](FakeCamera& c) { c.reported_interval = v4l2_fract{1001, 30000}; },
       {"camera_format_mismatch",
        "The camera negotiated 1280x720@29FPS, MJPEG Format instead of the requested 1280×720 @ 30 FPS MJPEG."}},
      {"no frame interval", request(),
       [](FakeCamera& c) {
         // An interval of 0/0 has no rate to compute. It must be reported as 0 FPS, which then
         // fails the comparison with 30.
         c.time_per_frame = false;
         c.reported_interval = v4l2_fract{0, 0};
       },
       {"camera_format_mismatch",
        "The camera negotiated 1280x720@0FPS, MJPEG Format instead of the requested 1280×720 @ 30 FPS MJPEG."}},
  };
  for (const Case& c : cases) {
    // Each case gets a new fake and a provider built on it, since the fixture's provider still
    // holds the first one. Assigning to io makes the release check look at this case's fake.
    io = std::make_shared<FakeV4l2Io>();
    NativeCameraProvider fresh(io);
    FakeCamera& camera = io->add_camera(0, uvc_camera());
    c.setup(camera);
    const auto opened_stream = fresh.open(c.request);
    ASSERT_FALSE(opened_stream.has_value()) << c.what;
    EXPECT_EQ(opened_stream.error(), c.failure) << c.what;
    expect_everything_released();
    // The device must not be left streaming, even in the mismatch cases.
    EXPECT_FALSE(io->streaming(0)) << c.what;
  }
}

TEST_F(NativeCameraTest, TextIdsOpenOnlyVideoCharacterDevices) {
  io->add_camera(0, uvc_camera());
  io->add_node("/dev/v4l", NodeType::Directory);
  // A link is accepted when it leads to a /dev/video node, wherever the link itself is.
  io->add_symlink("/dev/v4l/by-id/usb-cam", "/dev/video0");
  io->add_node("/dev/video7", NodeType::Fifo);
  io->add_node("/dev/video8", NodeType::Regular);
  // This is a character device called video0, but outside /dev, so neither its type nor its file
  // name is enough. The link below leads to it and must be refused too.
  io->add_node("/home/user/video0", NodeType::CharacterDevice, (81u << 8) | 0);
  io->add_symlink("/dev/v4l/by-id/elsewhere", "/home/user/video0");
  io->add_node("/dev/tty0", NodeType::CharacterDevice, (4u << 8) | 0);
  // The reverse case: the name looks right, but the target is a terminal. The check has to follow
  // the link.
  io->add_symlink("/dev/video3", "/dev/tty0");

  auto linked = provider.open(request(1280, 720, 30, "MJPEG", "string:/dev/v4l/by-id/usb-cam"));
  ASSERT_TRUE(linked.has_value()) << linked.error().message;
  // The descriptor keeps the id as requested, not the path that the link resolves to.
  EXPECT_EQ((*linked)->descriptor().id, "string:/dev/v4l/by-id/usb-cam");
  linked->reset();

  const std::string prefix = "Unable to open the selected exact camera mode 1280×720 @ 30 FPS MJPEG: ";
  struct Case {
    std::string id, cause;
  };
  // Index ids go through the same node check, as the last row shows. Messages name the path as
  // given, not the link's target.
  for (const Case& c : std::vector<Case>{
           {"string:/dev/video7", "/dev/video7 is not a character device"},
           {"string:/dev/video8", "/dev/video8 is not a character device"},
           {"string:/home/user/video0", "/home/user/video0 is not a /dev/video device node"},
           {"string:/dev/v4l/by-id/elsewhere", "/dev/v4l/by-id/elsewhere is not a /dev/video device node"},
           {"string:/dev/tty0", "/dev/tty0 is not a /dev/video device node"},
           {"string:/dev/video3", "/dev/video3 is not a /dev/video device node"},
           {"string:", "an empty path names no camera"},
           {"string:/dev/missing", "/dev/missing: No such file or directory"},
           {"index:7", "/dev/video7 is not a character device"},
       }) {
    io->calls.clear();
    const auto refused = provider.open(request(1280, 720, 30, "MJPEG", c.id));
    ASSERT_FALSE(refused.has_value()) << c.id;
    EXPECT_EQ(refused.error(), (camera::CameraFailure{"camera_format_failed", prefix + c.cause})) << c.id;
    // The refusal must come before the open, because opening a device can itself have side
    // effects.
    EXPECT_TRUE(std::none_of(io->calls.begin(), io->calls.end(),
                             [](const std::string& call) { return call.starts_with("open "); }))
        << c.id << " was opened";
  }
  expect_everything_released();
}

// A 2 x 2 YUYV camera with padded rows: 8 bytes a row for 4 of pixels.
class NativeStreamTest : public NativeCameraTest {
 protected:
  // As a member of the derived class it is destroyed before the provider and the fake in the base.
  std::unique_ptr<camera::CameraStream> stream;

  // Must run before push() or any use of stream: it adds camera 0 and opens it.
  void open_yuyv() {
    FakeCamera camera;
    camera.formats = {{fourcc('Y', 'U', 'Y', 'V'), {size(2, 2, {every(1, 30)})}},
                      {fourcc('M', 'J', 'P', 'G'), {size(16, 8, {every(1, 30)})}}};
    camera.bytes_per_line = 8;
    io->add_camera(0, camera);
    stream = provider.open(request(2, 2, 30, "YUYV")).value();
  }
  // Events are taken from the front, so they take effect in the order pushed.
  void push(test::FakeStreamEvent event) { io->camera(0).stream.push_back(std::move(event)); }
  static std::vector<std::uint8_t> padded_yuyv(std::uint8_t y) {
    // Two rows at a stride of 8, the last without padding: 8 + 4 = 12 bytes. Chroma of 128 is
    // neutral, so y alone sets the grey level: 16 gives black and 235 white.
    return {y, 128, y, 128, 0xEE, 0xEE, 0xEE, 0xEE, y, 128, y, 128};
  }
};

TEST_F(NativeStreamTest, DeliversWholeFramesAndDropsDamagedBuffers) {
  open_yuyv();
  // A single next_frame() call has to get past six events to reach the good buffer. The damaged
  // ones are black and the good one is white, so the pixels tell which buffer was delivered.
  push(test::FakePollErrno{EINTR});
  push(FakeBuffer{padded_yuyv(16), V4L2_BUF_FLAG_ERROR});
  push(FakeBuffer{padded_yuyv(16), 0, 0u});               // empty
  push(FakeBuffer{{16, 128, 16, 128, 0xEE}, 0});          // short: the rows do not fit
  push(test::FakeDqbufErrno{EAGAIN});
  push(test::FakeDqbufErrno{EINTR});
  push(FakeBuffer{padded_yuyv(235)});
  const auto frame = stream->next_frame();
  ASSERT_TRUE(frame.has_value()) << frame.error().message;
  ASSERT_TRUE(frame->has_value());
  // 2 x 2 pixels of 3 bytes each, all white.
  EXPECT_EQ(*(*frame)->rgb, std::vector<std::uint8_t>(12, 255));
  EXPECT_EQ(jpeg::decode_rgb(*(*frame)->jpeg)->width, 2u);
  EXPECT_EQ(io->queued_buffers(0), 3u);  // every buffer is back with the driver
  EXPECT_TRUE(io->camera(0).stream.empty());

  // Nothing within the wait: no frame and no failure.
  push(test::FakePollTimeout{});
  // The outer value says that nothing failed; the inner one is empty because there is no frame.
  // Callers have to test both.
  const auto quiet = stream->next_frame();
  ASSERT_TRUE(quiet.has_value());
  EXPECT_FALSE(quiet->has_value());
  // Only damaged buffers: still a bounded wait without a frame.
  for (int i = 0; i < 20; ++i) push(FakeBuffer{padded_yuyv(16), V4L2_BUF_FLAG_ERROR});
  const auto damaged = stream->next_frame();
  ASSERT_TRUE(damaged.has_value());
  EXPECT_FALSE(damaged->has_value());
  // Giving up must not keep buffers back: each damaged one was queued again, or the driver would
  // run out.
  EXPECT_EQ(io->queued_buffers(0), 3u);
}

TEST_F(NativeStreamTest, AVanishingDeviceFailsReadsAndIsStillReleased) {
  open_yuyv();
  // A single failed dequeue is reported once and does not end the stream; the good buffer pushed
  // next is still delivered.
  push(test::FakeDqbufErrno{EIO});
  EXPECT_EQ(stream->next_frame().error(),
            (camera::CameraFailure{"camera_frame_failed", "Unable to capture a camera frame: Input/output error"}));
  push(FakeBuffer{padded_yuyv(16)});
  ASSERT_TRUE(stream->next_frame().value().has_value());  // the stream goes on
  push(test::FakeUnplug{});
  // After the unplug, repeated reads must keep returning the same error.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(stream->next_frame().error(),
              (camera::CameraFailure{"camera_frame_failed",
                                     "Unable to capture a camera frame: the device reported an error while waiting for "
                                     "a frame"}));
  }
  io->calls.clear();
  stream.reset();
  // The first entry is the failed attempt to stop streaming. Its failure must not prevent the
  // unmapping and the close that follow.
  EXPECT_EQ(io->calls, (std::vector<std::string>{"ioctl after unplug", "munmap", "munmap", "munmap", "close /dev/video0"}));
  expect_everything_released();
}

TEST_F(NativeStreamTest, ACorruptMotionJpegFrameIsOneDecodeFailure) {
  // Sets up its own camera instead of calling open_yuyv(), because the stream has to be opened as
  // MJPEG.
  FakeCamera camera;
  camera.formats = {{fourcc('M', 'J', 'P', 'G'), {size(16, 8, {every(1, 30)})}}};
  io->add_camera(0, camera);
  stream = provider.open(request(16, 8, 30, "MJPEG")).value();
  testing::internal::CaptureStderr();
  push(FakeBuffer{{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0x13, 0x37}});
  const auto corrupt = stream->next_frame();
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_EQ(corrupt.error().code, "camera_decode_failed");
  EXPECT_TRUE(corrupt.error().message.starts_with("Unable to decode MJPEG camera frame: Could not process frame MJPEG "
                                                  "to RGB888: "));
  RgbImage image{16, 8, std::vector<std::uint8_t>(16 * 8 * 3, 90)};
  // The variable may share its name with the namespace: before ::, C++ looks only for namespaces
  // and types, so jpeg::encode still resolves.
  const auto jpeg = jpeg::encode(image, 80).value();
  push(FakeBuffer{jpeg});
  // A decode failure costs one frame only, and the next buffer is decoded as usual.
  const auto good = stream->next_frame();
  ASSERT_TRUE(good.has_value() && good->has_value());
  EXPECT_EQ(*(*good)->jpeg, jpeg);  // the camera's own bytes
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(NativeStreamTest, ControlsFromTheDriver) {
  open_yuyv();
  // A reference into the fake, so later changes to a control are seen by the stream that is
  // already open.
  auto& controls = io->camera(0).controls;
  // A class entry is a heading, not a control, and must not be listed.
  controls.push_back(test::fake_control(V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0, 0, 0));
  controls.push_back(test::fake_control(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 1, 0, 5));
  // Grabbed means that the driver refuses changes for now, which is reported as read-only with a
  // reason.
  controls.push_back(test::fake_control(V4L2_CID_GAIN, V4L2_CTRL_TYPE_INTEGER, "Gain", 0, 100, 1, 10, 50,
                                        V4L2_CTRL_FLAG_GRABBED));
  // The name is blank, so a built-in one has to be used instead.
  controls.push_back(test::fake_control(V4L2_CID_BACKLIGHT_COMPENSATION, V4L2_CTRL_TYPE_BOOLEAN, "  ", 0, 1, 1, 1, 0));
  auto exposure_auto =
      test::fake_control(V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 0, 3, 1, 3, 3);
  exposure_auto.menu = {1, 3};  // a menu with gaps
  controls.push_back(exposure_auto);
  // An inactive flag on the exposure control is reported as automatic.
  controls.push_back(test::fake_control(V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Exposure Time", 3, 2047,
                                        1, 250, 156, V4L2_CTRL_FLAG_INACTIVE));
  auto focus = test::fake_control(V4L2_CID_FOCUS_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Focus", 0, 250, 5, 0, 0,
                                  V4L2_CTRL_FLAG_WRITE_ONLY);
  focus.get_errno = EACCES;  // never read: a write-only control reports its default
  controls.push_back(focus);
  controls.push_back(test::fake_control(V4L2_CID_CAMERA_CLASS_BASE + 40, V4L2_CTRL_TYPE_STRING, "Text", 0, 16, 1, 0, 0));

  const auto listed = stream->controls();
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  // Eight entries were added; the class heading and the string control are left out.
  ASSERT_EQ(listed->size(), 6u);
  const auto& d = *listed;
  EXPECT_EQ(d[0].id, "brightness");
  EXPECT_EQ(d[0].value, 5.0);
  EXPECT_TRUE(d[0].bounded);
  EXPECT_FALSE(d[0].read_only);
  EXPECT_EQ(d[1].id, "gain");
  EXPECT_EQ(d[1].read_only_reason, "Read-only in the camera's current operating mode.");
  EXPECT_EQ(d[2].id, "backlight-compensation");
  EXPECT_EQ(d[2].name, "BacklightComp");
  EXPECT_EQ(d[2].value_kind, CameraControlValueKind::Boolean);
  EXPECT_EQ(d[2].default_value, 1.0);
  // A control without a name of its own gets an id made from its V4L2 number.
  EXPECT_EQ(d[3].id, "other:" + std::to_string(V4L2_CID_EXPOSURE_AUTO));
  // Only the entries that exist are allowed values, not the whole range from 0 to 3.
  EXPECT_EQ(d[3].allowed_values, (std::vector<double>{1, 3}));
  EXPECT_EQ(d[4].id, "exposure");
  EXPECT_TRUE(d[4].automatic);
  EXPECT_EQ(d[5].id, "focus");
  EXPECT_EQ(d[5].value, 0.0);

  const auto set = stream->set_control({"brightness", 12.5});
  ASSERT_TRUE(set.has_value()) << set.error().message;
  // With a step of 1, 12.5 lies halfway between two values and goes up to 13. The driver must
  // receive that rounded number.
  EXPECT_EQ(set->value, 13.0);
  EXPECT_NE(std::find(io->calls.begin(), io->calls.end(), "VIDIOC_S_CTRL " + std::to_string(V4L2_CID_BRIGHTNESS) + " 13"),
            io->calls.end());
  // 2 is within the range of 0 to 3 but falls in a gap of the menu, so it is refused.
  EXPECT_EQ(stream->set_control({"other:" + std::to_string(V4L2_CID_EXPOSURE_AUTO), 2}).error().message,
            "Value 2 is not supported by this camera control.");
  // This number does not fit in a 32-bit control id. It must be treated as an absent control, not
  // cut down to some other id.
  EXPECT_EQ(stream->set_control({"other:99999999999", 1}).error(),
            (camera::CameraFailure{"camera_control_unavailable",
                                   "Unable to read camera control 'other:99999999999': the camera has no such control"}));
  EXPECT_EQ(stream->set_control({"hue", 1}).error(),
            (camera::CameraFailure{"camera_control_unavailable",
                                   "Unable to read camera control 'hue': the camera has no such control"}));
  // The string control exists, so the error is that it is unsupported, not that it is unavailable.
  EXPECT_EQ(stream->set_control({"other:" + std::to_string(V4L2_CID_CAMERA_CLASS_BASE + 40), 1}).error().code,
            "camera_control_unsupported");

  // Index 1 is brightness, because the class heading takes index 0.
  controls[1].set_errno = EBUSY;
  EXPECT_EQ(stream->set_control({"brightness", 1}).error(),
            (camera::CameraFailure{"camera_control_update_failed",
                                   "Unable to update camera control 'brightness': Device or resource busy"}));
  // The write now succeeds and the read after it fails, which has its own error code.
  controls[1].set_errno = 0;
  controls[1].get_errno_after_set = EIO;
  EXPECT_EQ(stream->set_control({"brightness", -7}).error().code, "camera_control_refresh_failed");
  // A refresh failure therefore does not mean that the old value is still in place.
  EXPECT_EQ(controls[1].value, -7);  // the device took it
  // Brightness is still unreadable, and one unreadable control fails the whole listing. This check
  // comes last for that reason.
  EXPECT_EQ(stream->controls().error(),
            (camera::CameraFailure{"camera_controls_failed", "Unable to read camera controls: Input/output error"}));
}

TEST_F(NativeCameraTest, PermissionIsAlwaysGranted) {
  EXPECT_TRUE(provider.access_granted());
  int calls = 0;
  bool granted = false;
  // The callback captures local variables and its effects are checked right after the call, so it
  // has to run exactly once before request_access returns.
  EXPECT_TRUE(provider.request_access([&](bool g) {
                        ++calls;
                        granted = g;
                      }).has_value());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(granted);
}

}  // namespace
}  // namespace orvanel::camera_device
