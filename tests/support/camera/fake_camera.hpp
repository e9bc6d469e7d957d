#pragma once

// A scripted camera backend for the controller and everything above it.
// Every delivered frame carries a unique tag (its first RGB bytes and its
// JPEG bytes), so tests can tell frames apart, unless `frame_maker` makes
// the frames.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "orvanel/application/camera/provider.hpp"

namespace orvanel::test {

// What one `next_frame` call does.
struct DeliverFrame {};
struct FailRead {
  camera::CameraFailure failure;
};
struct NoFrame {};
struct ThrowOnRead {};
struct BlockUntilReleased {};
using FrameStep = std::variant<DeliverFrame, FailRead, NoFrame, ThrowOnRead, BlockUntilReleased>;

// What `open` does.
struct OpenStream {};
struct FailOpen {
  camera::CameraFailure failure;
};
struct ThrowOnOpen {};
using OpenStep = std::variant<OpenStream, FailOpen, ThrowOnOpen>;

// Never keeps the completion without calling it; Dropped lets it go uncalled.
enum class AccessAnswer { GrantedAtOnce, Denied, Never, Fails, Dropped };

// Reads the tag of a frame made by the fake (0 for anything else).
std::uint64_t frame_tag(const camera::FrameBytes& rgb);

class FakeCameraProvider : public camera::CameraProvider, public std::enable_shared_from_this<FakeCameraProvider> {
 public:
  // The frame size delivered (RGB is width × height × 3 bytes).
  std::uint32_t frame_width = 4;
  std::uint32_t frame_height = 2;
  // Set to give every frame an RGB buffer of the wrong length.
  bool short_rgb = false;
  CameraDescriptor descriptor{"fake:0", "Fake camera", "scripted", "fake"};
  std::optional<CameraFormatDescriptor> negotiated;  // default: the request

  // Scripts: `open` and `next_frame` answer by call number (0 first). Set
  // before the first start; each is called with the provider's lock released.
  std::function<OpenStep(std::uint64_t)> open_script = [](std::uint64_t) { return OpenStep{OpenStream{}}; };
  // When set, `open` answers by the request instead of `open_script`.
  std::function<OpenStep(const CameraRequest&)> open_request_script;
  std::function<FrameStep(std::uint64_t)> frame_script = [](std::uint64_t) { return FrameStep{DeliverFrame{}}; };
  // Delay before a delivered frame.
  std::chrono::microseconds frame_delay{0};

  std::function<camera::CameraResult<std::vector<CameraControlDescriptor>>()> controls_script;
  std::function<camera::CameraResult<CameraControlDescriptor>(const CameraControlUpdate&)> set_control_script;
  std::function<camera::CameraResult<void>()> stop_script = [] { return camera::CameraResult<void>{}; };
  // When set, makes each delivered frame from its tag and the frame size
  // instead of the tagged bytes.
  std::function<camera::EncodedFrame(std::uint64_t tag, std::uint32_t width, std::uint32_t height)> frame_maker;
  // When set, answer `enumerate` and `formats` instead of the fixed answers.
  std::function<camera::CameraResult<std::vector<CameraDescriptor>>()> enumerate_script;
  std::function<camera::CameraResult<std::vector<CameraFormatDescriptor>>(const std::string&)> formats_script;
  camera::CameraResult<std::vector<CameraDescriptor>> enumerate_answer = std::vector<CameraDescriptor>{};
  camera::CameraResult<std::vector<CameraFormatDescriptor>> formats_answer = std::vector<CameraFormatDescriptor>{};
  AccessAnswer access_answer = AccessAnswer::GrantedAtOnce;

  // Counters, safe to read from any thread.
  std::atomic<std::uint64_t> opens{0};
  std::atomic<std::uint64_t> stop_calls{0};
  std::atomic<std::uint64_t> released_streams{0};
  std::atomic<std::uint64_t> next_frame_calls{0};
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<std::uint64_t> formats_calls{0};
  std::atomic<std::uint64_t> access_requests{0};

  // The highest tag given to a frame so far (0 before the first).
  std::uint64_t last_tag() const { return next_tag_.load() - 1; }

  // Changes scripts while a capture thread may be calling them.
  template <class Change>
  void with_scripts(Change change) {
    std::lock_guard lock(script_mutex_);
    change();
  }
  // A copy of one script, taken under the script lock.
  template <class Script>
  Script script(const Script& member) {
    std::lock_guard lock(script_mutex_);
    return member;
  }

  // Ends every `BlockUntilReleased` read, now and later.
  void release_blocked();
  // True while a read is blocked.
  bool blocked() const { return blocked_now_.load() > 0; }

  bool access_granted() override;
  camera::CameraResult<void> request_access(std::function<void(bool)> completion) override;
  camera::CameraResult<std::vector<CameraDescriptor>> enumerate() override;
  camera::CameraResult<std::vector<CameraFormatDescriptor>> formats(const std::string& camera_id) override;
  camera::CameraResult<std::unique_ptr<camera::CameraStream>> open(const CameraRequest& request) override;

  // Used by the stream.
  camera::CameraResult<std::optional<camera::EncodedFrame>> read_frame();
  void wait_released();
  camera::EncodedFrame make_frame();

 private:
  std::mutex mutex_;
  std::mutex script_mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::atomic<int> blocked_now_{0};
  std::atomic<std::uint64_t> next_tag_{1};
  std::vector<std::function<void(bool)>> kept_completions_;
};

}  // namespace orvanel::test
