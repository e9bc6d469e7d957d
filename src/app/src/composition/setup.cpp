/*
 * Start-up runs as a chain in which each step needs the one before: the data folder is made, the
 * instance lock is taken inside it, and the application state is then built from the two folder
 * paths. The first error ends the chain as a SetupFailure carrying its text. A lock that is
 * already held is a separate outcome, not a failure.
 */
#include "orvanel/app/composition/setup.hpp"

#include <utility>

#include "orvanel/app/composition/create_app_state.hpp"
#include "orvanel/app/durable_file.hpp"
#include "orvanel/camera_device/native_camera.hpp"

namespace orvanel::composition {

std::string SetupFailure::report() const {
  return "Failed to setup app: error encountered during setup hook: " + message;
}

SetupOutcome setup_core(ShellServices& app) {
  return setup_core(app, std::make_shared<camera_device::NativeCameraProvider>(), std::make_shared<PosixFileSystem>());
}

SetupOutcome setup_core(ShellServices& app, std::shared_ptr<camera::CameraProvider> camera_provider,
                        std::shared_ptr<FileSystem> file_system) {
  auto data = app.app_data_dir();
  if (!data) return SetupFailure{std::move(data.error())};
  if (auto made = durable::ensure_directory_durable(*file_system, *data, "app_data_root"); !made) {
    return SetupFailure{std::move(made.error().message)};
  }

  // This must come before create_app_state, which replays a pending workflow commit on the stored
  // files.
  auto lock = state::acquire_studio_instance_lock(*data);
  if (!lock) return SetupFailure{lock.error().text()};
  if (!lock->has_value()) return InstanceLockHeld{};
  // The state stays null until the last step succeeds.
  StartedCore started{std::move(**lock), nullptr};

  auto pictures = app.pictures_dir();
  if (!pictures) return SetupFailure{std::string(kUnknownPath)};

  auto state = create_app_state(storage_roots(*data, *pictures), std::move(camera_provider), std::move(file_system));
  if (!state) return SetupFailure{std::move(state.error().message)};
  started.state = std::move(*state);
  return started;
}

}  // namespace orvanel::composition
