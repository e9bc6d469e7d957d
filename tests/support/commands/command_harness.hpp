#pragma once

// The fixture of every command test: the application's own state, built by
// the start-up over a temporary folder laid out as the application's
// (data/{projects,recipes,references}, Pictures/ORVANEL Studio/{Batches,
// WorkflowRuns}), behind the real dispatcher, with a fake shell, a scripted
// camera (or any provider) and a file system of the test's choice.
//
// The test thread is the main thread: `invoke` sends one request and runs
// the main-thread queue until its reply is in; `start` sends one and leaves
// the reply pending.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fake_camera.hpp"
#include "fake_shell_services.hpp"
#include "fault_file_system.hpp"
#include "orvanel/app/commands/reply.hpp"
#include "orvanel/app/composition/studio_core.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/app/state/app_state.hpp"
#include "orvanel/app/tasks/runtime.hpp"

namespace orvanel::testing {

// The folders of one harness.
struct HarnessFolders {
  std::filesystem::path root;
  std::filesystem::path data;      // root/data
  std::filesystem::path pictures;  // root/Pictures
  std::filesystem::path resources; // root/resources
  std::filesystem::path results;   // root/Pictures/ORVANEL Studio
  std::filesystem::path projects, recipes, references, batches, workflow_runs;
};

struct CommandHarnessOptions {
  // Empty: a FakeCameraProvider (reachable through fake_camera()).
  std::shared_ptr<camera::CameraProvider> camera;
  // Empty: a PosixFileSystem.
  std::shared_ptr<FileSystem> file_system;
  // Runs on the folders before the state is built (a pending journal, a
  // Batch left open, a file where a root should be).
  std::function<void(const HarnessFolders&)> before_start;
  tasks::Runtime::Options runtime;
  // Empty: a fresh temporary folder, removed with the harness. Otherwise the
  // harness works in this folder and leaves it in place, so that a second
  // harness can start over what the first one left.
  std::filesystem::path root;
};

// One reply still to come. The reply is taken on the main thread, which is
// the test thread.
class PendingReply {
 public:
  bool ready() const { return slot_->has_value(); }
  // Runs the main-thread queue until the reply is in (a test failure and an
  // empty reply after `timeout`).
  std::optional<commands::Reply> wait(std::chrono::steady_clock::duration timeout = std::chrono::seconds(30));
  // The reply; call once ready.
  const commands::Reply& reply() const { return **slot_; }
  // True when `dispatch` said the name is a command.
  bool handled() const { return handled_; }

 private:
  friend class CommandHarness;
  PendingReply(MainThreadQueue& main, std::shared_ptr<std::optional<commands::Reply>> slot, bool handled)
      : main_(&main), slot_(std::move(slot)), handled_(handled) {}
  MainThreadQueue* main_;
  std::shared_ptr<std::optional<commands::Reply>> slot_;
  bool handled_ = false;
};

class CommandHarness {
 public:
  explicit CommandHarness(CommandHarnessOptions options = {});
  // Stops the runtime (every task ends), then drops the state.
  ~CommandHarness();
  CommandHarness(const CommandHarness&) = delete;
  CommandHarness& operator=(const CommandHarness&) = delete;

  // Sends one request and waits for its reply on the test thread.
  commands::Reply invoke(std::string_view name, std::string_view json = "{}");
  // Sends one request; the reply comes when the pending reply is waited for.
  PendingReply start(std::string_view name, std::string_view json = "{}");

  state::AppState& state() { return core_->state(); }
  composition::StudioCore& core() { return *core_; }
  FakeShellServices& shell() { return *shell_; }
  MainThreadQueue& main_thread() { return shell_->main_thread(); }
  const HarnessFolders& folders() const { return folders_; }
  FileSystem& file_system() { return *file_system_; }
  // The default camera; nullptr when the options gave a provider.
  const std::shared_ptr<test::FakeCameraProvider>& fake_camera() const { return fake_camera_; }

 private:
  test::TemporaryFolder temporary_;
  HarnessFolders folders_;
  std::shared_ptr<test::FakeCameraProvider> fake_camera_;
  std::shared_ptr<FileSystem> file_system_;
  std::unique_ptr<FakeShellServices> shell_;
  std::unique_ptr<composition::StudioCore> core_;
};

}  // namespace orvanel::testing
