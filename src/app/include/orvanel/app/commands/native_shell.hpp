#pragma once

// The system status, the user manual, and the one way every command shows a
// folder in the system's file browser.

#include <expected>
#include <filesystem>

#include "orvanel/app/commands/frame.hpp"
#include "orvanel/app/commands/reply.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/app/shell_services.hpp"
#include "orvanel/records/common.hpp"

namespace orvanel::commands::native_shell {

// The file of the manual below the resource folder.
inline constexpr std::string_view kManualPage = "manual/index.html";

// Checks that `folder` is an existing directory (links followed, through
// `files`), then starts the system's open program on it through `app` and
// returns once it started. Holds no lock; safe on any thread.
std::expected<void, AppError> open_native_folder(FileSystem& files, ShellServices& app,
                                                 const std::filesystem::path& folder);

// The status for a source of `kind`; `camera` is read for a native camera
// only: its negotiated size (both together) and rate, each or its fallback.
SystemStatus system_status(FrameSourceKind kind, const CameraRuntimeStatus& camera);

Reply get_system_status(const Call& call);
Reply open_user_manual(const Call& call);

}  // namespace orvanel::commands::native_shell
