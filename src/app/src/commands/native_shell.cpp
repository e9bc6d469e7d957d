/*
 * Answers the shell-facing commands: it opens folders and the bundled manual through the desktop
 * shell and reports the frame source's figures. Both openers first check with `is_type` that the
 * path exists with the expected type and only then call `open_path`, so a missing target and a
 * failed launch get different error codes. The status command copies what it needs out of the
 * shared state and leaves the figures to `system_status`, which touches no state.
 */
#include "orvanel/app/commands/native_shell.hpp"

#include <string>
#include <utility>

#include "orvanel/app/state/app_state.hpp"

namespace orvanel::commands::native_shell {
namespace {

constexpr std::uint32_t kFallbackWidth = 1280;
constexpr std::uint32_t kFallbackHeight = 720;
constexpr std::uint32_t kFallbackFps = 12;

// A failed stat also answers false, so callers report an unreadable path the same way as a missing
// one.
bool is_type(FileSystem& files, const std::filesystem::path& path, FileType type) {
  const auto status = files.stat(path);
  return status && status->type == type;
}

}  // namespace

std::expected<void, AppError> open_native_folder(FileSystem& files, ShellServices& app,
                                                 const std::filesystem::path& folder) {
  if (!is_type(files, folder, FileType::directory)) {
    return std::unexpected(AppError::recoverable(
        "output_folder_not_found", "Output folder '" + display_path(folder) + "' does not exist."));
  }
  if (auto started = app.open_path(folder); !started) {
    return std::unexpected(AppError::recoverable(
        "open_output_failed", "Unable to open output folder '" + display_path(folder) + "': " + started.error()));
  }
  return {};
}

SystemStatus system_status(FrameSourceKind kind, const CameraRuntimeStatus& camera) {
  SystemStatus status;
  status.frame_source = kind;
  status.frame_width = kFallbackWidth;
  status.frame_height = kFallbackHeight;
  status.target_fps = kFallbackFps;
  status.transport = "binary-ipc";
  // Each negotiated value replaces its fallback on its own: a camera with a size of 1920x1080 but
  // no rate yet is reported as 1920x1080 at 12 fps.
  if (kind == FrameSourceKind::NativeCamera) {
    if (camera.negotiated_size) {
      status.frame_width = camera.negotiated_size->width;
      status.frame_height = camera.negotiated_size->height;
    }
    if (camera.negotiated_fps) status.target_fps = *camera.negotiated_fps;
  }
  return status;
}

Reply get_system_status(const Call& call) {
  state::AppState& state = *call.state;
  // The lock guard is a temporary that ends with this statement, so the source is no longer locked
  // while the camera controller is asked.
  const FrameSourceKind kind = runtime::mutex_lock(*state.active_source)->kind;
  const CameraRuntimeStatus camera =
      kind == FrameSourceKind::NativeCamera ? state.camera_controller->status() : CameraRuntimeStatus{};
  return JsonReply{json::write_compact(system_status(kind, camera))};
}

Reply open_user_manual(const Call& call) {
  auto resources = call.app->resource_dir();
  if (!resources) {
    return AppError::recoverable("manual_unavailable", "Cannot find the bundled manual: " + resources.error());
  }
  const std::filesystem::path manual = *resources / std::string(kManualPage);
  PosixFileSystem files;
  if (!is_type(files, manual, FileType::regular)) {
    return AppError::recoverable("manual_unavailable",
                                 "The bundled user manual is missing. Reinstall the official app.");
  }
  if (auto started = call.app->open_path(manual); !started) {
    return AppError::recoverable("manual_open_failed", "Could not open the user manual: " + started.error());
  }
  return JsonReply{"null"};
}

}  // namespace orvanel::commands::native_shell
