/*
 * Plays a camera whose answers come from scripts and fixed fields of the provider. `open` picks an
 * outcome and may create a stream, and the stream passes reads, control calls and stops back to
 * the provider it shares. Scripts are copied under `script_mutex_` and called after it is
 * released, so a script may block while a test swaps it. `mutex_` guards the release latch and the
 * kept completions.
 */
#include "fake_camera.hpp"

#include <cstring>
#include <stdexcept>
#include <thread>

namespace orvanel::test {
namespace {

// The stream holds no frame state of its own; shared ownership keeps the provider alive until the
// stream's destructor has counted the release.
class FakeCameraStream : public camera::CameraStream {
 public:
  FakeCameraStream(std::shared_ptr<FakeCameraProvider> provider, CameraDescriptor descriptor,
                   CameraFormatDescriptor negotiated)
      : provider_(std::move(provider)), descriptor_(std::move(descriptor)), negotiated_(std::move(negotiated)) {}
  ~FakeCameraStream() override { ++provider_->released_streams; }

  const CameraDescriptor& descriptor() const override { return descriptor_; }
  const CameraFormatDescriptor& negotiated_format() const override { return negotiated_; }
  camera::CameraResult<std::optional<camera::EncodedFrame>> next_frame() override { return provider_->read_frame(); }

  camera::CameraResult<std::vector<CameraControlDescriptor>> controls() override {
    if (auto script = provider_->script(provider_->controls_script)) return script();
    CameraControlDescriptor gain;
    gain.id = "gain";
    gain.name = "Gain";
    gain.bounded = true;
    gain.maximum = 100;
    gain.step = 1;
    return std::vector<CameraControlDescriptor>{gain};
  }
  camera::CameraResult<CameraControlDescriptor> set_control(const CameraControlUpdate& update) override {
    if (auto script = provider_->script(provider_->set_control_script)) return script(update);
    CameraControlDescriptor d;
    d.id = update.id;
    d.value = update.value;
    return d;
  }
  camera::CameraResult<void> stop() override {
    ++provider_->stop_calls;
    // `stop_script` must hold a callable: calling an empty std::function throws
    // std::bad_function_call.
    return provider_->script(provider_->stop_script)();
  }

 private:
  std::shared_ptr<FakeCameraProvider> provider_;
  CameraDescriptor descriptor_;
  CameraFormatDescriptor negotiated_;
};

}  // namespace

std::uint64_t frame_tag(const camera::FrameBytes& rgb) {
  // Tags start at 1, so 0 can stand for no tag.
  if (!rgb || rgb->size() < 8) return 0;
  std::uint64_t tag = 0;
  std::memcpy(&tag, rgb->data(), 8);
  return tag;
}

void FakeCameraProvider::release_blocked() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

void FakeCameraProvider::wait_released() {
  std::unique_lock lock(mutex_);
  ++blocked_now_;
  // A release that came first is not lost: the predicate sees the flag and the wait returns at
  // once.
  released_cv_.wait(lock, [&] { return released_; });
  --blocked_now_;
}

bool FakeCameraProvider::access_granted() { return access_answer == AccessAnswer::GrantedAtOnce; }

camera::CameraResult<void> FakeCameraProvider::request_access(std::function<void(bool)> completion) {
  ++access_requests;
  switch (access_answer) {
    case AccessAnswer::GrantedAtOnce:
      // The completion runs on the caller's thread before this method returns, so the caller must
      // not hold a lock that the completion takes.
      completion(true);
      return {};
    case AccessAnswer::Denied:
      completion(false);
      return {};
    case AccessAnswer::Never: {
      std::lock_guard lock(mutex_);
      kept_completions_.push_back(std::move(completion));
      return {};
    }
    case AccessAnswer::Dropped:
      return {};
    case AccessAnswer::Fails:
      // Leaves the switch for the error return below; the completion goes uncalled.
      break;
  }
  return std::unexpected(camera::CameraFailure{"camera_permission_failed", "The fake refuses the request."});
}

camera::CameraResult<std::vector<CameraDescriptor>> FakeCameraProvider::enumerate() {
  if (auto answer = script(enumerate_script)) return answer();
  return enumerate_answer;
}

camera::CameraResult<std::vector<CameraFormatDescriptor>> FakeCameraProvider::formats(const std::string& camera_id) {
  ++formats_calls;
  if (auto answer = script(formats_script)) return answer(camera_id);
  return formats_answer;
}

camera::CameraResult<std::unique_ptr<camera::CameraStream>> FakeCameraProvider::open(const CameraRequest& request) {
  // Counted before the script decides, so failed and throwing attempts count too, and the first
  // call is number 0.
  const std::uint64_t call = opens++;
  const auto by_request = script(open_request_script);
  const OpenStep step = by_request ? by_request(request) : script(open_script)(call);
  if (const auto* failed = std::get_if<FailOpen>(&step)) return std::unexpected(failed->failure);
  if (std::holds_alternative<ThrowOnOpen>(step)) throw std::runtime_error("fake open exception");
  const CameraFormatDescriptor mode =
      negotiated.value_or(CameraFormatDescriptor{request.width, request.height, request.fps, request.source_format});
  // `shared_from_this` needs the provider to be owned by a std::shared_ptr; otherwise it throws
  // std::bad_weak_ptr.
  return std::unique_ptr<camera::CameraStream>(
      std::make_unique<FakeCameraStream>(shared_from_this(), descriptor, mode));
}

camera::EncodedFrame FakeCameraProvider::make_frame() {
  const std::uint64_t tag = next_tag_++;
  if (auto maker = script(frame_maker)) return maker(tag, frame_width, frame_height);
  // The default 4 × 2 size gives 24 bytes of 0x80, or 23 with `short_rgb`. The width is widened to
  // size_t first so that large sizes are not multiplied in 32 bits.
  std::vector<std::uint8_t> rgb(std::size_t{frame_width} * frame_height * 3 - (short_rgb ? 1 : 0), 0x80);
  if (rgb.size() >= 8) std::memcpy(rgb.data(), &tag, 8);
  std::vector<std::uint8_t> jpeg(8);
  std::memcpy(jpeg.data(), &tag, 8);
  return camera::EncodedFrame{camera::share_bytes(std::move(jpeg)), camera::share_bytes(std::move(rgb)), frame_width,
                              frame_height};
}

camera::CameraResult<std::optional<camera::EncodedFrame>> FakeCameraProvider::read_frame() {
  const std::uint64_t call = next_frame_calls++;
  const FrameStep step = script(frame_script)(call);
  if (const auto* failed = std::get_if<FailRead>(&step)) return std::unexpected(failed->failure);
  if (std::holds_alternative<NoFrame>(step)) return std::optional<camera::EncodedFrame>{};
  if (std::holds_alternative<ThrowOnRead>(step)) throw std::runtime_error("fake read exception");
  if (std::holds_alternative<BlockUntilReleased>(step)) {
    // A blocked read ends as a read without a frame, so neither `delivered` nor the tag moves.
    wait_released();
    return std::optional<camera::EncodedFrame>{};
  }
  if (frame_delay.count() > 0) std::this_thread::sleep_for(frame_delay);
  ++delivered;
  return std::optional<camera::EncodedFrame>{make_frame()};
}

}  // namespace orvanel::test
