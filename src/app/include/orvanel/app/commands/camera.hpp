#pragma once

// The camera and preview commands: discovering cameras, formats and
// controls, the camera-access permission, starting and stopping the camera,
// the synthetic source, the camera status, snapshots and the preview frames.
//
// Lock order, outermost first: the operation lock (held by the frame for the
// commands that change the frame source), the Batch repository's mutex
// (released before anything else), the camera operation gate, the active
// source, the preview registry.

#include <chrono>

#include "orvanel/app/commands/frame.hpp"
#include "orvanel/app/commands/reply.hpp"
#include "orvanel/app/tasks/task.hpp"
#include "orvanel/records/common.hpp"

namespace orvanel::commands::camera {

// How long `initialize_camera_access` waits for the permission outcome.
inline constexpr std::chrono::seconds kPermissionWait{30};

tasks::Task<Reply> list_cameras(Call call);
tasks::Task<Reply> list_camera_formats(Call call, std::string camera_id);
tasks::Task<Reply> list_camera_controls(Call call);
tasks::Task<Reply> set_camera_control(Call call, CameraControlUpdate update);
tasks::Task<Reply> start_camera(Call call, CameraRequest request);
// `stop_camera` and `use_synthetic_source`.
tasks::Task<Reply> stop_camera(Call call);
tasks::Task<Reply> initialize_camera_access(Call call);
Reply get_camera_status(const Call& call);
tasks::Task<Reply> save_snapshot(Call call);

Reply get_preview_frame(const Call& call);
Reply set_preview_running(const Call& call, bool running);

}  // namespace orvanel::commands::camera

namespace orvanel::commands::camera::testing {

// For tests only: replaces the permission wait (a zero or negative value
// restores kPermissionWait).
void set_permission_wait(std::chrono::milliseconds wait);

}  // namespace orvanel::commands::camera::testing
