/*
 * Captures from one camera at a time on its own thread and gives callers its frames, status and
 * control replies. `start` launches the thread and waits on a reply channel until the first frame
 * is published or the attempt fails. From then on, frames and status travel through `Shared`,
 * while control requests go down a command queue that the thread serves between reads.
 * `lifecycle_lock_` puts starts, stops and control calls in sequence, and `worker_slot_mutex_`
 * guards just the slot holding the running worker. `status` and `latest_frame` skip the lifecycle
 * lock, so a slow start does not hold them up.
 */
#include "orvanel/application/camera/controller.hpp"

#include <pthread.h>

#include <exception>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "orvanel/application/camera/software_controls.hpp"
#include "orvanel/application/clock.hpp"
#include "orvanel/domain/format.hpp"

namespace orvanel::camera {
namespace {

using Clock = std::chrono::steady_clock;

// As a barrier this hides every frame, because no sequence number can be greater than it.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr unsigned kFatalReadFailures = 5;

CameraFailure failure(std::string code, std::string message) { return {std::move(code), std::move(message)}; }

CameraFailure backend_panicked(const char* while_doing) {
  return failure("camera_backend_panicked",
                 fmt::format("The native camera backend panicked while {}.", std::string_view(while_doing)));
}

CameraRuntimeStatus idle_status() { return CameraRuntimeStatus{}; }

// Everything one capture thread works with.
struct WorkerContext {
  std::shared_ptr<CameraProvider> provider;
  CameraRequest request;
  // Raised by the controller to end the loop, and by the loop itself when the start reply can no
  // longer be delivered.
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<Shared> shared;
  Sender<StartReply> start_reply;
  Receiver<CaptureCommand> commands;
  CameraControllerOptions options;
};

class CaptureLoop {
 public:
  explicit CaptureLoop(WorkerContext context) : c_(std::move(context)) {}

  // Leaves early when the open fails, so the code after the loop can rely on `stream_` being set.
  void run() {
    if (!open_stream()) return;
    std::optional<CameraFailure> fatal;
    while (!c_.stop->load(std::memory_order_acquire)) {
      // Commands run between reads on this same thread, so a request waits until the read in
      // progress returns, and the stream is not used from two threads.
      serve_commands();
      // Holds an error until `next_frame` assigns it; a throw leaves the loop before the value is
      // looked at.
      CameraResult<std::optional<EncodedFrame>> read = std::unexpected(CameraFailure{});
      try {
        read = stream_->next_frame();
      } catch (...) {
        fatal = backend_panicked("reading a frame");
        break;
      }
      if (!read) {
        {
          // The lifecycle is left alone here, since a later good frame clears the message again in
          // `publish`.
          std::lock_guard lock(c_.shared->status_mutex);
          c_.shared->status.last_error = read.error().message;
        }
        // Failures 1 to 4 sleep and try again; the fifth without a published frame in between ends
        // the capture.
        if (++read_failures_ >= kFatalReadFailures) {
          fatal = std::move(read.error());
          break;
        }
        std::this_thread::sleep_for(c_.options.timings.read_retry_delay);
        continue;
      }
      // An empty read neither counts as a failure nor clears the count, so errors on both sides of
      // it still add up.
      if (!read->has_value()) continue;  // no frame within the stream's wait
      auto applied = apply_software_controls(software_, **read);
      if (!applied) {
        // A failed adjustment ends the capture at once, without the retries that a failed read
        // gets.
        fatal = std::move(applied.error());
        break;
      }
      publish(*applied);
      read_failures_ = 0;
    }
    if (fatal) {
      // The shared state is put in order before the reply goes out, so that a `start` woken by it
      // does not find an old frame or status.
      c_.shared->empty_latest_frame();
      c_.shared->set_error(fatal->message);
      answer_start(std::unexpected(*fatal));
    } else if (reply_owed_) {
      // Reached when the stop flag rises before the first frame, as when `finish_failed_start`
      // raises it after `start` has run out of time.
      const CameraFailure cancelled =
          failure("camera_start_cancelled", "Camera capture stopped before the first frame was available.");
      c_.shared->empty_latest_frame();
      c_.shared->set_error(cancelled.message);
      answer_start(std::unexpected(cancelled));
    }
    stop_stream();
  }

  // The stream goes first (closing the camera), then the command queue (its
  // requesters see a disconnected reply), then the reply sender.
  void release() {
    stream_.reset();
    c_.commands.reset();
    c_.start_reply.reset();
  }

 private:
  // On failure, records the error and answers `start` itself. On success the status is only
  // `Starting`; the first `publish` turns it to `Running`.
  bool open_stream() {
    CameraResult<std::unique_ptr<CameraStream>> opened = std::unexpected(CameraFailure{});
    try {
      opened = c_.provider->open(c_.request);
    } catch (...) {
      // Turned into an ordinary failure so that `start` receives this message, rather than the
      // thread ending with an escaped exception.
      opened = std::unexpected(backend_panicked("opening the device"));
    }
    if (!opened) {
      c_.shared->set_error(opened.error().message);
      answer_start(std::unexpected(opened.error()));
      return false;
    }
    stream_ = std::move(*opened);
    // Filled in locally, so the stream is queried without holding `status_mutex` and readers see
    // the new status appear whole.
    CameraRuntimeStatus status;
    status.lifecycle = CameraLifecycle::Starting;
    status.active_camera = stream_->descriptor();
    status.requested_size = Size{c_.request.width, c_.request.height};
    status.requested_fps = c_.request.fps;
    const CameraFormatDescriptor& negotiated = stream_->negotiated_format();
    status.negotiated_size = Size{negotiated.width, negotiated.height};
    status.negotiated_fps = negotiated.fps;
    status.source_format = negotiated.source_format;
    status.sequence = 0;
    {
      std::lock_guard lock(c_.shared->status_mutex);
      c_.shared->status = std::move(status);
    }
    // The rate window opens after the device does, so the time spent opening it does not lower the
    // first measured rate.
    window_start_ = c_.options.monotonic_clock();
    window_count_ = 0;
    read_failures_ = 0;
    software_ = SoftwareControls{};
    return true;
  }

  // Works through the queue until `try_recv` yields nothing, then returns to reading frames.
  void serve_commands() {
    while (true) {
      auto command = c_.commands.try_recv();
      if (!command) return;
      if (auto* read = std::get_if<ReadControlsCommand>(&*command)) {
        (void)read->reply.try_send(read_controls());
      } else {
        auto& set = std::get<SetControlCommand>(*command);
        // The change comes first, then the barrier, then the reply. With 41 as the last published
        // sequence the barrier becomes 41, and frame 42, read after the change, is the first that
        // `latest_frame` hands out. This also happens when the update is refused, because the
        // controller has already raised the barrier to its maximum and something must lower it.
        ControlReply outcome = set_control(set.update);
        std::uint64_t sequence = 0;
        {
          std::lock_guard lock(c_.shared->status_mutex);
          sequence = c_.shared->status.sequence;
        }
        c_.shared->empty_latest_frame();
        c_.shared->control_barrier.store(sequence, std::memory_order_release);
        (void)set.reply.try_send(std::move(outcome));
      }
    }
  }

  // Lists the software controls first and the device's after them. A device failure fails the
  // whole call, so no partial list is returned.
  ControlsReply read_controls() {
    auto list = descriptors(software_);
    try {
      auto device = stream_->controls();
      if (!device) return std::unexpected(std::move(device.error()));
      list.insert(list.end(), std::make_move_iterator(device->begin()), std::make_move_iterator(device->end()));
      return list;
    } catch (...) {
      return std::unexpected(backend_panicked("enumerating controls"));
    }
  }

  // Software ids change `software_` and do not reach the device. That needs no lock, as the
  // capture thread alone touches `software_`; the next frame picks the change up.
  ControlReply set_control(const CameraControlUpdate& update) {
    if (is_software_control_id(update.id)) return set_software_control(software_, update);
    try {
      return stream_->set_control(update);
    } catch (...) {
      return std::unexpected(backend_panicked("updating a control"));
    }
  }

  // Updates the status, then stores the frame, then answers `start` if it is still waiting. The
  // two locks are taken one after the other, never nested, so there is no lock order between them
  // to respect.
  void publish(const EncodedFrame& frame) {
    const std::uint64_t captured_at = capture_time_ms(c_.options.wall_clock());
    // Taken under the lock, so the frame's sequence and the start reply come from the same update.
    CameraRuntimeStatus copy;
    {
      std::lock_guard lock(c_.shared->status_mutex);
      CameraRuntimeStatus& status = c_.shared->status;
      status.last_frame_at_ms = captured_at;
      status.lifecycle = CameraLifecycle::Running;
      // The first frame gets sequence 1, which is above the barrier of 0 set by `start` and so
      // visible at once.
      status.sequence = saturating_add_u64(status.sequence, 1);
      // The size of the delivered frame replaces the one reported when the stream was opened.
      status.negotiated_size = Size{frame.width, frame.height};
      status.last_error.reset();
      const auto now = c_.options.monotonic_clock();
      const auto elapsed = now - window_start_;
      // The current frame is not yet in `window_count_`, hence the plus one. With a frame every 40
      // ms, 24 are counted and the 25th arrives at 1.0 s, giving 25 / 1.0 = 25 fps. Until a window
      // is complete the previous measurement stands.
      if (elapsed >= std::chrono::seconds(1)) {
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
        const double seconds = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
        status.measured_fps = static_cast<double>(window_count_ + 1) / seconds;
        window_start_ = now;
        window_count_ = 0;
      } else {
        ++window_count_;
      }
      copy = status;
    }
    {
      std::unique_lock lock(c_.shared->latest_frame_lock);
      c_.shared->latest_frame = CapturedFrame{frame.jpeg, frame.rgb, frame.width, frame.height, copy.sequence,
                                              captured_at};
    }
    // Sent after the frame is stored, so a caller returning from `start` can fetch it straight
    // away.
    if (reply_owed_) answer_start(std::move(copy));
  }

  // Sends the start reply once; a `start` that stopped waiting stops the thread.
  void answer_start(StartReply reply) {
    if (!reply_owed_) return;
    reply_owed_ = false;
    if (!c_.start_reply.try_send(std::move(reply))) c_.stop->store(true);
  }

  // Failures are kept here and noted in `last_error`. If one escaped, `join_worker` would report
  // the whole thread as having stopped unexpectedly.
  void stop_stream() {
    try {
      auto stopped = stream_->stop();
      if (!stopped) {
        std::lock_guard lock(c_.shared->status_mutex);
        c_.shared->status.last_error = stopped.error().message;
      }
    } catch (...) {
      std::lock_guard lock(c_.shared->status_mutex);
      c_.shared->status.last_error = "The native camera backend panicked while stopping the stream.";
    }
  }

  WorkerContext c_;
  std::unique_ptr<CameraStream> stream_;
  SoftwareControls software_;
  // True until `start` has been answered; it keeps the later failure paths from sending a second
  // reply.
  bool reply_owed_ = true;
  unsigned read_failures_ = 0;
  std::chrono::steady_clock::time_point window_start_{};
  // Frames published since `window_start_`, without the one that closes the window.
  std::uint64_t window_count_ = 0;
};

// The capture thread's body. Nothing escapes it: a failure that leaves the
// loop is recorded for `join_worker`, and the thread's handles are let go
// before it marks itself finished.
void capture_worker(WorkerContext context, const std::shared_ptr<WorkerEnd>& end) {
  try {
    CaptureLoop loop(std::move(context));
    try {
      loop.run();
    } catch (...) {
      // Done by hand on this path too, so the handles go in the same order as after a normal run.
      loop.release();
      throw;
    }
    loop.release();
  } catch (...) {
    end->escaped_failure.store(true);
  }
  // The thread's last write to shared state. It pairs with the acquire loads in `join_worker` and
  // the destructor, so whoever sees it also sees `escaped_failure`.
  end->finished.store(true, std::memory_order_release);
}

}  // namespace

std::uint64_t capture_time_ms(std::chrono::system_clock::time_point now) {
  // Floor to whole seconds so that a time before the epoch keeps a negative
  // second count and a nanosecond part in 0 .. 999999999.
  const auto since = now.time_since_epoch();
  // A time 0.25 s before the epoch becomes -1 s and 750000000 ns; plain truncation would give 0 s
  // and a negative nanosecond part.
  const auto whole = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole);
  return unix_ms_from_timespec(whole.count(), nanos.count());
}

// Throws `std::system_error` when the thread cannot be created, which `start` turns into a
// failure.
std::thread CameraControllerOptions::start_named_capture_thread(std::function<void()> body) {
  return std::thread([body = std::move(body)] {
    // Linux keeps 15 bytes of a thread name.
    const std::string name(capture_thread_name);
    (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    body();
  });
}

CameraRuntimeStatus Shared::status_copy() {
  std::lock_guard lock(status_mutex);
  return status;
}

void Shared::empty_latest_frame() {
  std::unique_lock lock(latest_frame_lock);
  latest_frame.reset();
}

// Leaves the sizes, rates and sequence of the last run readable. The `Error` state is enough to
// make `latest_frame` and `command_sender` turn callers away.
void Shared::set_error(const std::string& message) {
  std::lock_guard lock(status_mutex);
  status.lifecycle = CameraLifecycle::Error;
  status.active_camera.reset();
  status.last_error = message;
}

CameraController::CameraController(std::shared_ptr<CameraProvider> provider, CameraControllerOptions options)
    : provider_(std::move(provider)), shared_(std::make_shared<Shared>()), options_(std::move(options)) {
  shared_->status = idle_status();
}

CameraController::~CameraController() {
  std::lock_guard lifecycle(lifecycle_lock_);
  std::optional<CaptureWorker> worker;
  {
    std::lock_guard slot(worker_slot_mutex_);
    worker.swap(worker_slot_);
  }
  if (!worker) return;
  worker->stop->store(true);
  // Waits are measured on the real steady clock; the `monotonic_clock` option serves the frame
  // rate window.
  const auto deadline = Clock::now() + options_.timings.stop_wait;
  while (!worker->end->finished.load(std::memory_order_acquire) && Clock::now() < deadline) {
    std::this_thread::sleep_for(options_.timings.join_poll);
  }
  // A thread that has not ended holds only shared handles: let it go rather
  // than end the process through a joinable thread.
  if (worker->end->finished.load(std::memory_order_acquire)) {
    worker->thread.join();
  } else {
    worker->thread.detach();
  }
}

// Ends any earlier capture first and fails if that one will not stop. The lifecycle lock is held
// through the whole wait for the first frame, so stops and control calls queue behind it.
CameraResult<CameraRuntimeStatus> CameraController::start(const CameraRequest& request) {
  std::lock_guard lifecycle(lifecycle_lock_);
  auto stopped = stop_inner();
  if (!stopped) return std::unexpected(std::move(stopped.error()));
  shared_->empty_latest_frame();
  // A refused `set_control` can leave the barrier at its maximum, which would hide the frames of
  // the new run.
  shared_->control_barrier.store(0);
  {
    std::lock_guard lock(shared_->status_mutex);
    shared_->status = CameraRuntimeStatus{};
    shared_->status.lifecycle = CameraLifecycle::Starting;
  }
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  // One slot is enough, because the worker answers once and does not wait for `start` to be
  // receiving.
  auto [reply_tx, reply_rx] = make_channel<StartReply>(1);
  // Callers send one at a time under the lifecycle lock, so commands pile up here when earlier
  // callers gave up waiting.
  auto [command_tx, command_rx] = make_channel<CaptureCommand>(8);
  auto end = std::make_shared<WorkerEnd>();
  std::thread thread;
  try {
    // `std::function` needs a copyable body, so the context sits behind a shared pointer and the
    // thread moves it out as its first step.
    auto context = std::make_shared<WorkerContext>(WorkerContext{provider_, request, stop_flag, shared_,
                                                                 std::move(reply_tx), std::move(command_rx), options_});
    thread = options_.start_thread([context, end]() mutable {
      WorkerContext own = std::move(*context);
      context.reset();
      capture_worker(std::move(own), end);
    });
  } catch (const std::system_error& error) {
    // The worker slot is still empty here, so there is no thread to stop or join.
    const CameraFailure failed = failure(
        "camera_thread_failed", fmt::format("Unable to start the camera capture thread: {}", error.code().message()));
    shared_->empty_latest_frame();
    shared_->set_error(failed.message);
    return std::unexpected(failed);
  }
  {
    std::lock_guard slot(worker_slot_mutex_);
    // Stored before the wait, because `finish_failed_start` finds the worker to stop through this
    // slot.
    worker_slot_ = CaptureWorker{std::move(command_tx), stop_flag, std::move(thread), end};
  }
  auto reply = reply_rx.recv_for(options_.timings.start_wait);
  // Two layers: the outer result says whether a reply arrived, the inner one whether the camera
  // started.
  if (reply) {
    if (*reply) return std::move(**reply);
    finish_failed_start(reply->error());
    return std::unexpected(std::move(reply->error()));
  }
  // Also reached when the worker went away without replying; the channel's error text is added to
  // the message.
  const CameraFailure timed_out =
      failure("camera_start_timeout", fmt::format("Camera did not start within 15 seconds: {}",
                                                  channel_error_text(reply.error())));
  finish_failed_start(timed_out);
  return std::unexpected(timed_out);
}

// With no worker present this still succeeds and resets the status to idle, which clears an
// earlier error.
CameraResult<CameraRuntimeStatus> CameraController::stop() {
  std::lock_guard lifecycle(lifecycle_lock_);
  return stop_inner();
}

CameraRuntimeStatus CameraController::status() { return shared_->status_copy(); }

// Gives nothing unless the camera is `Running` and the stored frame is newer than the last control
// change.
std::optional<CapturedFrame> CameraController::latest_frame() {
  if (shared_->status_copy().lifecycle != CameraLifecycle::Running) return std::nullopt;
  const std::uint64_t barrier = shared_->control_barrier.load(std::memory_order_acquire);
  std::shared_lock lock(shared_->latest_frame_lock);
  if (shared_->latest_frame && shared_->latest_frame->sequence > barrier) return shared_->latest_frame;
  return std::nullopt;
}

CameraResult<std::vector<CameraControlDescriptor>> CameraController::controls() {
  std::lock_guard lifecycle(lifecycle_lock_);
  auto sender = command_sender();
  if (!sender) return std::unexpected(std::move(sender.error()));
  // One deadline covers both sending and waiting for the reply, so time spent on a full queue
  // shortens the wait for the answer.
  const auto deadline = Clock::now() + options_.timings.control_reply_wait;
  auto [reply_tx, reply_rx] = make_channel<ControlsReply>(1);
  const auto timed_out = [](ChannelError error) {
    return failure("camera_control_timeout",
                   fmt::format("Timed out while reading camera controls: {}", channel_error_text(error)));
  };
  auto sent = sender->send_until(ReadControlsCommand{std::move(reply_tx)}, deadline);
  if (!sent) {
    // The capture thread has dropped its end of the queue, so waiting longer would not help.
    if (sent.error().error == ChannelError::Disconnected) {
      return std::unexpected(
          failure("camera_worker_unavailable", "The camera capture worker is no longer available."));
    }
    return std::unexpected(timed_out(ChannelError::Timeout));
  }
  auto reply = reply_rx.recv_until(deadline);
  if (!reply) return std::unexpected(timed_out(reply.error()));
  return std::move(*reply);
}

CameraResult<CameraControlDescriptor> CameraController::set_control(const CameraControlUpdate& update) {
  std::lock_guard lifecycle(lifecycle_lock_);
  // The barrier must rise before the frame is emptied. In the opposite order, a frame published
  // between the two steps would stay visible although it predates the change.
  shared_->control_barrier.store(kMaxU64);
  shared_->empty_latest_frame();
  auto sender = command_sender();
  if (!sender) return std::unexpected(std::move(sender.error()));
  const auto deadline = Clock::now() + options_.timings.control_reply_wait;
  auto [reply_tx, reply_rx] = make_channel<ControlReply>(1);
  const auto timed_out = [](ChannelError error) {
    return failure("camera_control_timeout",
                   fmt::format("Timed out while updating the camera control: {}", channel_error_text(error)));
  };
  auto sent = sender->send_until(SetControlCommand{update, std::move(reply_tx)}, deadline);
  if (!sent) {
    if (sent.error().error == ChannelError::Disconnected) {
      return std::unexpected(
          failure("camera_worker_unavailable", "The camera capture worker is no longer available."));
    }
    return std::unexpected(timed_out(ChannelError::Timeout));
  }
  auto reply = reply_rx.recv_until(deadline);
  // Giving up does not withdraw the command: if it is still queued, the worker may yet apply it
  // and lower the barrier.
  if (!reply) return std::unexpected(timed_out(reply.error()));
  return std::move(*reply);
}

// Refuses while the slot is filled, even if the thread has already ended with an error; `stop`
// empties it. Keeping the lifecycle lock during the query prevents a `start` from opening a camera
// meanwhile.
CameraResult<std::vector<CameraFormatDescriptor>> CameraController::formats(const std::string& camera_id) {
  std::lock_guard lifecycle(lifecycle_lock_);
  {
    std::lock_guard slot(worker_slot_mutex_);
    if (worker_slot_) {
      return std::unexpected(failure("camera_in_use", "Disconnect the active camera before discovering formats."));
    }
  }
  return provider_->formats(camera_id);
}

// Unlike `formats`, this is allowed during a capture, so the provider can be called here while its
// stream is in use on the capture thread.
CameraResult<std::vector<CameraDescriptor>> CameraController::enumerate() {
  std::lock_guard lifecycle(lifecycle_lock_);
  return provider_->enumerate();
}

bool CameraController::access_granted() { return provider_->access_granted(); }

CameraResult<void> CameraController::request_access(std::function<void(bool)> completion) {
  return provider_->request_access(std::move(completion));
}

// The caller must hold `lifecycle_lock_`. `Stopping` is shown only if there is a worker to wait
// for.
CameraResult<CameraRuntimeStatus> CameraController::stop_inner() {
  bool present = false;
  {
    std::lock_guard slot(worker_slot_mutex_);
    present = worker_slot_.has_value();
  }
  if (present) {
    std::lock_guard lock(shared_->status_mutex);
    shared_->status.lifecycle = CameraLifecycle::Stopping;
  }
  auto joined = join_worker(true);
  if (!joined) return std::unexpected(std::move(joined.error()));
  return shared_->status_copy();
}

// Takes the worker out of the slot so that the slot mutex is free during the wait. `reset` is
// false for a failed start, whose error must stay in the status instead of being replaced by idle.
CameraResult<void> CameraController::join_worker(bool reset) {
  std::optional<CaptureWorker> worker;
  {
    std::lock_guard slot(worker_slot_mutex_);
    worker.swap(worker_slot_);
  }
  if (worker) {
    worker->stop->store(true);
    const auto deadline = Clock::now() + options_.timings.stop_wait;
    while (!worker->end->finished.load(std::memory_order_acquire)) {
      if (Clock::now() >= deadline) {
        std::lock_guard slot(worker_slot_mutex_);
        // Put back so that a later `stop` or `start` can try again. The lifecycle lock held by the
        // caller ensures that no other worker has taken the slot.
        worker_slot_ = std::move(worker);
        return std::unexpected(
            failure("camera_stop_timeout", "The camera capture thread did not stop within 2 seconds."));
      }
      std::this_thread::sleep_for(options_.timings.join_poll);
    }
    worker->thread.join();
    const bool escaped = worker->end->escaped_failure.load();
    worker.reset();
    // Returns before the reset, but the slot is already empty, so the next `start` does not meet
    // this worker again.
    if (escaped) {
      return std::unexpected(failure("camera_thread_panicked", "The camera capture thread stopped unexpectedly."));
    }
  }
  if (reset) {
    shared_->empty_latest_frame();
    shared_->control_barrier.store(0);
    std::lock_guard lock(shared_->status_mutex);
    shared_->status = idle_status();
  }
  return {};
}

// Checks the state first, because the slot is also filled while a camera is starting or after it
// failed. The sender is returned as a copy, so the slot mutex is not held while a command waits
// for room.
CameraResult<Sender<CaptureCommand>> CameraController::command_sender() {
  const CameraFailure not_running{"camera_not_running", "Connect a camera before reading or changing its controls."};
  if (shared_->status_copy().lifecycle != CameraLifecycle::Running) return std::unexpected(not_running);
  std::lock_guard slot(worker_slot_mutex_);
  if (!worker_slot_) return std::unexpected(not_running);
  return worker_slot_->commands;
}

void CameraController::finish_failed_start(const CameraFailure& failed) {
  {
    std::lock_guard slot(worker_slot_mutex_);
    if (worker_slot_) worker_slot_->stop->store(true);
  }
  (void)join_worker(false);
  // Written after the join, so that a worker which has ended cannot overwrite the reported error.
  // If the join timed out, the worker stays in the slot for the next `stop` or `start`.
  shared_->empty_latest_frame();
  shared_->set_error(failed.message);
}


}  // namespace orvanel::camera
