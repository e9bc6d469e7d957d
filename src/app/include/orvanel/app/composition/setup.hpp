#pragma once

// The start-up of the core, shared by the window and the test bridge: the
// application data folder made durable, the single-instance lock, the
// Pictures folder, the storage roots and the application state, in that
// order. It uses no toolkit: the shell runs it on its main thread on the
// first activation and acts on the outcome (shows its window, ends quietly,
// or reports the failure).

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "orvanel/app/file_system.hpp"
#include "orvanel/app/folders.hpp"
#include "orvanel/app/shell_services.hpp"
#include "orvanel/app/state/app_state.hpp"
#include "orvanel/app/state/instance_lock.hpp"
#include "orvanel/application/camera/provider.hpp"

namespace orvanel::composition {

// What the shell keeps for the life of the process: the lock first, which
// outlives the state.
struct StartedCore {
  state::StudioInstanceLock instance_lock;
  std::shared_ptr<state::AppState> state;
};

// Another process holds the instance lock: the process ends at once with
// this status, printing nothing and building nothing more.
struct InstanceLockHeld {
  static constexpr int kExitStatus = 0;
};

// Start-up ends: the shell writes `report()` to stderr and exits with
// kExitStatus.
struct SetupFailure {
  static constexpr int kExitStatus = 1;
  std::string message;  // an AppError contributes its message alone
  // "Failed to setup app: error encountered during setup hook: {message}"
  std::string report() const;
};

using SetupOutcome = std::variant<StartedCore, InstanceLockHeld, SetupFailure>;

// The shell's text for a Pictures folder it cannot resolve.
using folders::kUnknownPath;

// Over the platform camera and the real file system.
SetupOutcome setup_core(ShellServices& app);
// Over a given camera provider and file system (the bridge's scripted
// camera, the tests' fault-injecting file system).
SetupOutcome setup_core(ShellServices& app, std::shared_ptr<camera::CameraProvider> camera_provider,
                        std::shared_ptr<FileSystem> file_system);

}  // namespace orvanel::composition
