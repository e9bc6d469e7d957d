#include "orvanel/app/commands/camera.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvanel/app/composition/create_app_state.hpp"
#include "orvanel/app/file_exports.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "orvanel/app/shell_services.hpp"
#include "orvanel/app/state/app_state.hpp"
#include "orvanel/app/tasks/runtime.hpp"
#include "orvanel/application/camera/channel.hpp"
#include "orvanel/domain/expected.hpp"

namespace orvanel::commands::camera {
namespace {

using tasks::TaskArea;
using State = std::shared_ptr<state::AppState>;

std::atomic<std::int64_t> permission_wait_ms{0};

std::chrono::milliseconds permission_wait() {
  const std::int64_t set = permission_wait_ms.load(std::memory_order_relaxed);
  if (set > 0) return std::chrono::milliseconds(set);
  return kPermissionWait;
}

template <class T>
Expected<T> from_camera(orvanel::camera::CameraResult<T> result) {
  if (!result) return fail(runtime::camera_failure(std::move(result.error())));
  return std::move(*result);
}

// Counts one control change under way for as long as it lives: from before
// the blocking step is handed out until its outcome is in, or until the
// request is dropped.
class ControlChangeInFlight {
 public:
  explicit ControlChangeInFlight(State state) : state_(std::move(state)) {
    state_->controls_in_flight.fetch_add(1, std::memory_order_acq_rel);
  }
  ~ControlChangeInFlight() { state_->controls_in_flight.fetch_sub(1, std::memory_order_acq_rel); }
  ControlChangeInFlight(const ControlChangeInFlight&) = delete;
  ControlChangeInFlight& operator=(const ControlChangeInFlight&) = delete;

 private:
  State state_;
};

// The outcome of a permission request as the main thread hands it back.
using AccessOutcome = std::expected<bool, orvanel::camera::CameraFailure>;

}  // namespace

tasks::Task<Reply> list_cameras(Call call) {
  auto listed = co_await tasks::run_blocking(
      TaskArea::Camera,
      [](const State& state) { return from_camera(runtime::list_cameras(state->runtime_fields())); }, call.state);
  co_return answer(listed);
}

tasks::Task<Reply> list_camera_formats(Call call, std::string camera_id) {
  auto listed = co_await tasks::run_blocking(
      TaskArea::Camera,
      [](const State& state, const std::string& id) {
        return from_camera(runtime::list_camera_formats(state->runtime_fields(), id));
      },
      call.state, std::move(camera_id));
  co_return answer(listed);
}

tasks::Task<Reply> list_camera_controls(Call call) {
  auto listed = co_await tasks::run_blocking(
      TaskArea::Camera, [](const State& state) { return from_camera(state->camera_controller->controls()); },
      call.state);
  co_return answer(listed);
}

tasks::Task<Reply> set_camera_control(Call call, CameraControlUpdate update) {
  {
    Expected<std::optional<std::string>> active = runtime::mutex_lock(*call.state->batch_repository)->active_batch_id();
    if (!active) co_return active.error();
    if (*active) {
      co_return AppError::recoverable("camera_control_batch_active",
                                      "End the active Batch before changing camera controls.");
    }
  }
  const ControlChangeInFlight in_flight(call.state);
  auto changed = co_await tasks::run_blocking(
      TaskArea::Camera,
      [](const State& state, const CameraControlUpdate& u) {
        return from_camera(runtime::set_camera_control(state->runtime_fields(), u));
      },
      call.state, std::move(update));
  co_return answer(changed);
}

tasks::Task<Reply> start_camera(Call call, CameraRequest request) {
  auto started = co_await tasks::run_blocking(
      TaskArea::Camera,
      [](const State& state, const CameraRequest& r) {
        return from_camera(runtime::start_camera(state->runtime_fields(), r));
      },
      call.state, std::move(request));
  co_return answer(started);
}

tasks::Task<Reply> stop_camera(Call call) {
  const runtime::RuntimeFields fields = call.state->runtime_fields();
  auto stopped = co_await runtime::stop_camera_and_select_synthetic(fields, *call.state->operation_lock);
  co_return answer(stopped);
}

tasks::Task<Reply> initialize_camera_access(Call call) {
  const std::shared_ptr<orvanel::camera::CameraController> controller = call.state->camera_controller;
  if (controller->access_granted()) co_return JsonReply{"true"};

  auto channel = orvanel::camera::make_channel<AccessOutcome>(1);
  const bool handed_over = call.app->post([controller, sender = std::move(channel.first)]() mutable {
    // The callback never blocks; an outcome nobody waits for is dropped.
    auto requested = controller->request_access([reply = sender](bool granted) mutable {
      (void)reply.try_send(AccessOutcome(granted));
    });
    if (!requested) (void)sender.try_send(AccessOutcome(std::unexpected(std::move(requested.error()))));
  });
  if (!handed_over) {
    co_return AppError::fatal("camera_permission_dispatch_failed",
                              "Unable to request camera access on the main thread: the main thread is shutting down");
  }
  auto waited = co_await tasks::run_blocking(
      TaskArea::CameraPermission,
      [](orvanel::camera::Receiver<AccessOutcome> from, std::chrono::milliseconds wait) {
        return from.recv_for(wait);
      },
      std::move(channel.second), permission_wait());
  if (!waited) co_return waited.error();
  std::expected<AccessOutcome, orvanel::camera::ChannelError>& received = *waited;
  if (!received) {
    co_return AppError::recoverable("camera_permission_timeout",
                                    "Camera permission did not resolve within 30 seconds: " +
                                        std::string(orvanel::camera::channel_error_text(received.error())));
  }
  AccessOutcome& outcome = *received;
  if (!outcome) co_return runtime::camera_failure(std::move(outcome.error()));
  co_return JsonReply{*outcome ? "true" : "false"};
}

Reply get_camera_status(const Call& call) {
  return JsonReply{json::write_compact(call.state->camera_controller->status())};
}

tasks::Task<Reply> save_snapshot(Call call) {
  const runtime::RuntimeFields fields = call.state->runtime_fields();
  auto evidence = runtime::current_frame_evidence(fields, "saving a snapshot");
  if (!evidence) co_return evidence.error();
  std::string source_format = "synthetic-jpeg";
  if (evidence->native_camera) {
    source_format = call.state->camera_controller->status().source_format.value_or("native");
  }
  auto pictures = call.app->pictures_dir();
  if (!pictures) {
    co_return AppError::recoverable("pictures_directory_unavailable",
                                    "Unable to locate the Pictures directory: " + pictures.error());
  }
  SnapshotReceipt receipt;
  receipt.filename = file_exports::snapshot_file_name(file_exports::unix_time_ms(), evidence->sequence);
  const std::filesystem::path path = *pictures / std::string(composition::kResultsFolderName) / receipt.filename;
  receipt.path = display_path(path);
  receipt.size = evidence->size;
  receipt.sequence = evidence->sequence;
  receipt.captured_at_ms = evidence->captured_at_ms;
  receipt.source_format = std::move(source_format);
  auto written = co_await tasks::run_blocking(
      TaskArea::Snapshot,
      [](const State& state, const std::filesystem::path& file, const std::vector<std::uint8_t>& jpeg,
         std::uint64_t generation) -> Checked {
        // Held across the check and the write: no selection lands between.
        const auto source = runtime::mutex_lock(*state->active_source);
        if (source->generation != generation) return fail(runtime::frame_source_changed_error());
        return file_exports::write_snapshot(*state->file_system, file, jpeg);
      },
      call.state, path, std::move(evidence->jpeg), evidence->source_generation);
  if (!written) co_return written.error();
  co_return JsonReply{json::write_compact(receipt)};
}

Reply get_preview_frame(const Call& call) {
  state::AppState& state = *call.state;
  if (!state.preview_running.load(std::memory_order_acquire)) {
    return AppError::recoverable("preview_stopped", "Preview is stopped. Start it before requesting a frame.");
  }
  const runtime::RuntimeFields fields = state.runtime_fields();
  auto evidence = runtime::current_preview_evidence(fields);
  if (!evidence) return evidence.error();
  std::vector<std::uint8_t> jpeg = evidence->jpeg;
  auto id = runtime::register_stored_preview_evidence(fields, std::move(*evidence));
  if (!id) return id.error();
  return BytesReply{runtime::encode_preview_frame(*id, jpeg)};
}

Reply set_preview_running(const Call& call, bool running) {
  state::AppState& state = *call.state;
  state.preview_running.store(running, std::memory_order_release);
  PreviewStatus status;
  status.running = running;
  status.last_sequence = runtime::current_sequence(state.runtime_fields());
  return JsonReply{json::write_compact(status)};
}

}  // namespace orvanel::commands::camera

namespace orvanel::commands::camera::testing {

void set_permission_wait(std::chrono::milliseconds wait) {
  permission_wait_ms.store(wait.count(), std::memory_order_relaxed);
}

}  // namespace orvanel::commands::camera::testing
