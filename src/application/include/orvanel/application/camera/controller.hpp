#pragma once

// One native camera connection at a time, served by its own capture thread.
// Only the capture thread calls the open stream; every other thread reaches
// the camera through the controller.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <variant>
#include <vector>

#include "orvanel/application/camera/channel.hpp"
#include "orvanel/application/camera/provider.hpp"

namespace orvanel::camera {

// The controller's waits; the defaults are the product's.
struct CameraTimings {
  std::chrono::milliseconds start_wait{15000};
  std::chrono::milliseconds control_reply_wait{2000};
  std::chrono::milliseconds stop_wait{2000};
  std::chrono::milliseconds read_retry_delay{80};
  std::chrono::milliseconds join_poll{10};
};

// Wall-clock time for capture stamps, a monotonic clock for the frame-rate
// window, and the thread start (which may throw std::system_error).
struct CameraControllerOptions {
  CameraTimings timings{};
  std::function<std::chrono::system_clock::time_point()> wall_clock = [] { return std::chrono::system_clock::now(); };
  std::function<std::chrono::steady_clock::time_point()> monotonic_clock = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<std::thread(std::function<void()>)> start_thread = start_named_capture_thread;

  // Starts a thread with the OS name "orvanel-camera-" (the first 15 bytes of
  // "orvanel-camera-capture"); a refused name leaves the thread unnamed.
  static std::thread start_named_capture_thread(std::function<void()> body);
};

// The name of the capture thread.
inline constexpr const char* capture_thread_name = "orvanel-camera-capture";

// Capture time in milliseconds since the Unix epoch: saturating, 0 before it.
std::uint64_t capture_time_ms(std::chrono::system_clock::time_point now);

using ControlsReply = CameraResult<std::vector<CameraControlDescriptor>>;
using ControlReply = CameraResult<CameraControlDescriptor>;

struct ReadControlsCommand {
  Sender<ControlsReply> reply;
};
struct SetControlCommand {
  CameraControlUpdate update;
  Sender<ControlReply> reply;
};
using CaptureCommand = std::variant<ReadControlsCommand, SetControlCommand>;

using StartReply = CameraResult<CameraRuntimeStatus>;

// The state shared with the capture thread.
struct Shared {
  std::mutex status_mutex;
  CameraRuntimeStatus status;
  std::shared_mutex latest_frame_lock;
  std::optional<CapturedFrame> latest_frame;
  std::atomic<std::uint64_t> control_barrier{0};

  CameraRuntimeStatus status_copy();
  void empty_latest_frame();
  // lifecycle "error", no active camera, `lastError` = message.
  void set_error(const std::string& message);
};

// How a capture thread ended, set as its last action.
struct WorkerEnd {
  std::atomic<bool> finished{false};
  std::atomic<bool> escaped_failure{false};
};

struct CaptureWorker {
  Sender<CaptureCommand> commands;
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;
  std::shared_ptr<WorkerEnd> end;
};

class CameraController {
 public:
  explicit CameraController(std::shared_ptr<CameraProvider> provider, CameraControllerOptions options = {});
  ~CameraController();
  CameraController(const CameraController&) = delete;
  CameraController& operator=(const CameraController&) = delete;

  CameraResult<CameraRuntimeStatus> start(const CameraRequest& request);
  CameraResult<CameraRuntimeStatus> stop();
  CameraRuntimeStatus status();
  std::optional<CapturedFrame> latest_frame();
  CameraResult<std::vector<CameraControlDescriptor>> controls();
  CameraResult<CameraControlDescriptor> set_control(const CameraControlUpdate& update);
  CameraResult<std::vector<CameraFormatDescriptor>> formats(const std::string& camera_id);
  CameraResult<std::vector<CameraDescriptor>> enumerate();
  bool access_granted();
  CameraResult<void> request_access(std::function<void(bool)> completion);

 private:
  CameraResult<CameraRuntimeStatus> stop_inner();
  CameraResult<void> join_worker(bool reset);
  void finish_failed_start(const CameraFailure& failure);
  CameraResult<Sender<CaptureCommand>> command_sender();

  std::shared_ptr<CameraProvider> provider_;
  std::shared_ptr<Shared> shared_;
  std::mutex worker_slot_mutex_;
  std::optional<CaptureWorker> worker_slot_;
  std::mutex lifecycle_lock_;
  CameraControllerOptions options_;
};

}  // namespace orvanel::camera
