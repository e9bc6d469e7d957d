/*
 * Takes the single-instance lock on temporary data folders and starts small programs through the
 * launcher, checking what happens to file descriptors in both. A lock attempt has three outcomes:
 * a system error, no lock because another holder has it, or a lock object that holds it until
 * destroyed. The launcher tests use such a lock, together with a deliberately inheritable
 * descriptor, to see what a child process receives. Failures are compared by the system's own
 * error text and number.
 */
#include "orvanel/app/state/instance_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "orvanel/app/launcher.hpp"

namespace orvanel::state {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string name = (fs::temp_directory_path() / "orvanel-lock-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of a string.
    path_ = ::mkdtemp(name.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Listing the folder opens a descriptor of its own, which appears in the result. Two snapshots
// still compare equal when nothing leaked, because the lowest free number is used again.
std::set<std::string> open_descriptors() {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) out.insert(e.path().filename().string());
  return out;
}

TEST(InstanceLock, TwoOpensConflictAndTheHeldOneIsClosed) {
  TempDir dir;
  const fs::path data = dir.path() / "share" / "com.orvanel.studio";
  // The data folder does not exist yet, so taking the lock also has to create it and its parent.
  auto first = acquire_studio_instance_lock(data);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE(fs::is_regular_file(data / ".orvanel-studio.instance.lock"));
  EXPECT_NE(::fcntl((*first)->descriptor(), F_GETFD) & FD_CLOEXEC, 0);

  const auto before = open_descriptors();
  // Both attempts come from one process, so the lock must belong to the opened file and not to the
  // process. The loser gets an empty optional, not an error, and has to close the descriptor it
  // opened.
  auto second = acquire_studio_instance_lock(data);
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_FALSE(second->has_value());
  EXPECT_EQ(open_descriptors(), before);

  first->reset();  // the process that held it ended
  auto third = acquire_studio_instance_lock(data);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->has_value());
}

TEST(InstanceLock, AStaleLockFileIsLockedAgainWithItsContentsKept) {
  TempDir dir;
  const fs::path file = dir.path() / ".orvanel-studio.instance.lock";
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // lock is taken.
  std::ofstream(file, std::ios::binary) << "left by a crashed instance\n";
  auto lock = acquire_studio_instance_lock(dir.path());
  ASSERT_TRUE(lock.has_value());
  EXPECT_TRUE(lock->has_value());
  EXPECT_EQ(read_all(file), "left by a crashed instance\n");
}

TEST(InstanceLock, AFolderThatCannotBeMadeIsTheSystemsError) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, which makes creating "file/data" fail
  // with error 20.
  std::ofstream(dir.path() / "file") << "x";
  auto lock = acquire_studio_instance_lock(dir.path() / "file" / "data");
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().text(), "Not a directory (os error 20)");
}

TEST(Launcher, TheChildInheritsNoDescriptorBeyondTheStandardThree) {
  TempDir dir;
  // Descriptors this process holds: the lock (close-on-exec) and one that is
  // inheritable.
  auto lock = acquire_studio_instance_lock(dir.path());
  ASSERT_TRUE(lock.has_value() && lock->has_value());
  // Without O_CLOEXEC this descriptor would survive an exec, so the launcher has to keep it from
  // the child itself.
  const int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 3);

  const fs::path target = dir.path() / "opened";
  ASSERT_TRUE(launch_open_program(target, ORVANEL_FD_LISTER).has_value());
  const fs::path listing = dir.path() / "opened.fds";
  // The launched program runs on its own, so the test polls for its listing: 2000 rounds of 5 ms,
  // about 10 seconds at most.
  for (int i = 0; i < 2000 && !fs::exists(listing); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::close(inheritable);
  ASSERT_TRUE(fs::exists(listing));
  std::ifstream in(listing);
  for (int fd; in >> fd;) EXPECT_LE(fd, 2) << "inherited descriptor " << fd;
}

TEST(Launcher, AProgramThatCannotStartIsTheSystemsError) {
  // The first program is not found. The second exists but is not executable, so the failure comes
  // from the exec itself and must still get back to the caller.
  EXPECT_EQ(launch_open_program("/tmp/x", "orvanel-no-such-open-program"),
            std::unexpected(std::string("No such file or directory (os error 2)")));
  EXPECT_EQ(launch_open_program("/tmp/x", "/etc/passwd"),
            std::unexpected(std::string("Permission denied (os error 13)")));
}

}  // namespace
}  // namespace orvanel::state
