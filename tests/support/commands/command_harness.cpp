/*
 * Starts the application core over a folder tree and carries requests to its dispatcher. Each
 * request gets a shared slot that its reply sink fills, and waiting runs the main-thread queue
 * until that slot has a value. The shell, which owns that queue, outlives the core on teardown.
 */
#include "command_harness.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <variant>

#include "orvanel/app/composition/create_app_state.hpp"
#include "orvanel/app/composition/setup.hpp"

namespace orvanel::testing {
namespace {

HarnessFolders folders_under(const std::filesystem::path& root) {
  HarnessFolders f;
  f.root = root;
  f.data = root / "data";
  f.pictures = root / "Pictures";
  f.resources = root / "resources";
  // The storage folders come from the application's own layout function, so tests look where the
  // core writes. Only paths are computed here.
  const composition::StorageRoots roots = composition::storage_roots(f.data, f.pictures);
  f.results = f.pictures / composition::kResultsFolderName;
  f.projects = roots.projects;
  f.recipes = roots.recipes;
  f.references = roots.references;
  f.batches = roots.batches;
  f.workflow_runs = roots.workflow_runs;
  return f;
}

}  // namespace

std::optional<commands::Reply> PendingReply::wait(std::chrono::steady_clock::duration timeout) {
  auto slot = slot_;
  if (!main_->run_until([&] { return slot->has_value(); }, timeout)) {
    ADD_FAILURE() << "no reply within the time-out";
    return std::nullopt;
  }
  // Returns a copy, so the slot stays filled and `reply()` still works afterwards.
  return **slot_;
}

CommandHarness::CommandHarness(CommandHarnessOptions options)
    : folders_(folders_under(options.root.empty() ? temporary_.path() : options.root)) {
  std::filesystem::create_directories(folders_.resources);
  // Has to run before `setup_core`, which must find whatever the hook left in the folders.
  if (options.before_start) options.before_start(folders_);
  if (!options.camera) {
    fake_camera_ = std::make_shared<test::FakeCameraProvider>();
    options.camera = fake_camera_;
  }
  file_system_ = options.file_system ? std::move(options.file_system) : std::make_shared<PosixFileSystem>();
  shell_ = std::make_unique<FakeShellServices>(folders_.data, folders_.pictures, folders_.resources);
  auto outcome = composition::setup_core(*shell_, std::move(options.camera), file_system_);
  if (auto* failure = std::get_if<composition::SetupFailure>(&outcome)) {
    throw std::runtime_error("the harness could not start: " + failure->report());
  }
  if (std::holds_alternative<composition::InstanceLockHeld>(outcome)) {
    throw std::runtime_error("the harness could not start: the instance lock is held");
  }
  // With the failure and the held lock ruled out above, the outcome is taken as a StartedCore.
  core_ = std::make_unique<composition::StudioCore>(std::get<composition::StartedCore>(std::move(outcome)), *shell_,
                                                    options.runtime);
}

CommandHarness::~CommandHarness() {
  if (core_) {
    // The runtime stops first, then the queue is drained while the state still exists, and only
    // then is the core dropped.
    core_->runtime().stop();
    // Answers the tasks posted on their way out, so nothing waits on them.
    main_thread().run_pending();
    core_.reset();
  }
}

PendingReply CommandHarness::start(std::string_view name, std::string_view json) {
  // Shared with the sink, so a reply that arrives after the PendingReply is gone still has
  // somewhere to go.
  auto slot = std::make_shared<std::optional<commands::Reply>>();
  const bool handled =
      core_->dispatch(name, json, commands::ReplySink([slot](commands::Reply reply) { slot->emplace(std::move(reply)); }));
  return PendingReply(main_thread(), std::move(slot), handled);
}

commands::Reply CommandHarness::invoke(std::string_view name, std::string_view json) {
  PendingReply pending = start(name, json);
  auto reply = pending.wait();
  // `wait` has already recorded the failure; the placeholder lets the test carry on.
  if (!reply) return commands::ShellText{"(no reply)"};
  return std::move(*reply);
}

}  // namespace orvanel::testing
