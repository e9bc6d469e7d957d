/*
 * Runs setup_core, the whole start-up, with a fake shell that supplies the folders, and checks
 * which of its three outcomes comes back: a started core, a lock held elsewhere, or a failure with
 * a message. The cases together pin the order of the steps: data folder, instance lock, Pictures
 * folder, then the storage roots. What is left on disk after each early end shows how far start-up
 * got.
 */
#include "orvanel/app/composition/setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "fake_camera.hpp"
#include "fake_shell_services.hpp"
#include "fault_file_system.hpp"
#include "orvanel/app/composition/create_app_state.hpp"

namespace orvanel::composition {
namespace {

namespace fs = std::filesystem;

// The members build on each other in declaration order, with shell last because it takes all the
// paths. setup() may be called repeatedly: each call gets a new camera and file system, so two
// start-ups share only the shell and the folders.
struct Home {
  test::TemporaryFolder temporary;
  fs::path data = temporary.path() / "data";
  fs::path pictures = temporary.path() / "Pictures";
  testing::FakeShellServices shell{data, pictures, temporary.path() / "resources"};

  SetupOutcome setup() {
    return setup_core(shell, std::make_shared<test::FakeCameraProvider>(), std::make_shared<PosixFileSystem>());
  }
};

TEST(SetupCore, BuildsTheStateOverTheShellsFoldersAndHoldsTheLock) {
  Home home;
  // The outcome owns the instance lock, so it must stay alive until the second start-up below has
  // been refused.
  SetupOutcome outcome = home.setup();
  ASSERT_TRUE(std::holds_alternative<StartedCore>(outcome));
  StartedCore& started = std::get<StartedCore>(outcome);
  ASSERT_NE(started.state, nullptr);
  EXPECT_EQ(started.state->projects_root, home.data / "projects");
  EXPECT_EQ(started.state->workflow_root, home.pictures / "ORVANEL Studio" / "WorkflowRuns");
  for (const fs::path& root : {home.data / "projects", home.data / "recipes", home.data / "references",
                               home.pictures / "ORVANEL Studio" / "Batches",
                               home.pictures / "ORVANEL Studio" / "WorkflowRuns"}) {
    EXPECT_TRUE(fs::is_directory(root)) << root;
  }
  EXPECT_TRUE(fs::is_regular_file(home.data / state::kInstanceLockFileName));
  EXPECT_GE(started.instance_lock.descriptor(), 0);

  // A second start-up on the same folder, the first one still holding the
  // lock, ends quietly with status 0.
  SetupOutcome second = home.setup();
  EXPECT_TRUE(std::holds_alternative<InstanceLockHeld>(second));
  EXPECT_EQ(InstanceLockHeld::kExitStatus, 0);
}

// A start-up that stops at the lock builds nothing: no root, no Batch or
// workflow folder.
TEST(SetupCore, ALockHeldByAnotherOpenEndsBeforeAnythingIsBuilt) {
  Home home;
  // There are two layers: the expected tells whether locking failed with an error, the optional
  // inside it whether the lock was obtained. The variable keeps the lock through the setup() call.
  auto other = state::acquire_studio_instance_lock(home.data);
  ASSERT_TRUE(other.has_value() && other->has_value());
  EXPECT_TRUE(std::holds_alternative<InstanceLockHeld>(home.setup()));
  EXPECT_FALSE(fs::exists(home.data / "projects"));
  EXPECT_FALSE(fs::exists(home.pictures));
}

// Each failure of start-up with its message, what exists afterwards, and
// the report the shell writes.
TEST(SetupCore, EachFailureEndsStartUpWithItsMessage) {
  // The message is a function because the paths in it are known only once the Home of that case
  // exists. lock_taken says whether start-up got as far as creating the lock file.
  struct Case {
    std::string name;
    std::function<void(Home&)> arrange;
    std::function<std::string(const Home&)> message;
    bool lock_taken;
  };
  // The cases follow the order of start-up, so lock_taken turns true from the Pictures case on.
  // The shell's error for the data folder is passed on word for word, while its error for Pictures
  // is replaced by a fixed text. A folder under the lock file's name makes opening it fail.
  const std::vector<Case> cases = {
      {"data folder unresolvable",
       [](Home& h) { h.shell.set_app_data_dir(std::unexpected(std::string("no data folder for this user"))); },
       [](const Home&) { return std::string("no data folder for this user"); }, false},
      {"data folder is a file", [](Home& h) { test::write_text(h.data, "x"); },
       [](const Home& h) { return "Durable directory path '" + h.data.string() + "' is not a directory."; }, false},
      {"lock file cannot be opened", [](Home& h) { fs::create_directories(h.data / state::kInstanceLockFileName); },
       [](const Home&) { return std::string("Is a directory (os error 21)"); }, false},
      {"Pictures unresolvable",
       [](Home& h) { h.shell.set_pictures_dir(std::unexpected(std::string("the shell's own words"))); },
       [](const Home&) { return std::string("unknown path"); }, true},
      {"projects root is a file",
       [](Home& h) {
         // The data folder itself is usable here, so the lock is taken first and only making the
         // roots fails.
         fs::create_directories(h.data);
         test::write_text(h.data / "projects", "x");
       },
       [](const Home& h) {
         return "Durable directory path '" + (h.data / "projects").string() + "' is not a directory.";
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    c.arrange(home);
    SetupOutcome outcome = home.setup();
    ASSERT_TRUE(std::holds_alternative<SetupFailure>(outcome));
    const SetupFailure& failure = std::get<SetupFailure>(outcome);
    EXPECT_EQ(failure.message, c.message(home));
    EXPECT_EQ(failure.report(), "Failed to setup app: error encountered during setup hook: " + c.message(home));
    EXPECT_EQ(SetupFailure::kExitStatus, 1);
    // Nothing below the results root was made; a lock taken was dropped
    // with the outcome, so a later start-up gets it.
    EXPECT_FALSE(fs::exists(home.pictures / "ORVANEL Studio")) << "results root";
    EXPECT_EQ(fs::is_regular_file(home.data / state::kInstanceLockFileName), c.lock_taken);
    if (c.lock_taken) {
      // The failed outcome is still in scope, so the lock must already be free when setup_core
      // returns, not only once its result is destroyed.
      auto again = state::acquire_studio_instance_lock(home.data);
      ASSERT_TRUE(again.has_value());
      EXPECT_TRUE(again->has_value());
    }
  }
}

}  // namespace
}  // namespace orvanel::composition
