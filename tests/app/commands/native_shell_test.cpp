// The system status, the user manual and showing a folder.

#include "orvanel/app/commands/native_shell.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "orvanel/app/launcher.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "reply_printing.hpp"

namespace orvanel::testing {
namespace {

namespace fs = std::filesystem;
using commands::JsonReply;
using commands::Reply;
namespace native_shell = commands::native_shell;

// Makes the parent folders first, because an output stream creates the file but not its folders
// and would fail without a word. An existing file is truncated. The stream is not checked, so a
// failed write shows up later, in the assertion that needs the file.
void write_file(const fs::path& path, std::string_view text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(SystemStatus, RightAfterStartUpIsTheSyntheticSource) {
  CommandHarness harness;
  // The reply is compared as one JSON text, so the key names, their order and the number
  // formatting are all part of what this expects.
  EXPECT_EQ(harness.invoke("get_system_status"),
            Reply(JsonReply{R"({"appVersion":"1.0.4","frameSource":"synthetic","frameWidth":1280,)"
                            R"("frameHeight":720,"targetFps":12,"transport":"binary-ipc"})"}));
}

TEST(SystemStatus, ARunningCameraAnswersItsNegotiatedMode) {
  CommandHarness harness;
  // The status takes its size from the delivered frames.
  harness.fake_camera()->negotiated = CameraFormatDescriptor{1920, 1080, 30, "MJPEG"};
  harness.fake_camera()->frame_width = 1920;
  harness.fake_camera()->frame_height = 1080;
  harness.fake_camera()->frame_delay = std::chrono::milliseconds(20);
  // The request asks for 640 x 480 at 15 while the fake negotiates 1920 x 1080 at 30. The two
  // differ in every number, so an answer that echoed the request instead of the camera's mode
  // would fail.
  CameraRequest request;
  request.camera_id = "fake:0";
  request.width = 640;
  request.height = 480;
  request.fps = 15;
  ASSERT_TRUE(runtime::start_camera(harness.state().runtime_fields(), request).has_value());
  EXPECT_EQ(harness.invoke("get_system_status"),
            Reply(JsonReply{R"({"appVersion":"1.0.4","frameSource":"native-camera","frameWidth":1920,)"
                            R"("frameHeight":1080,"targetFps":30,"transport":"binary-ipc"})"}));
}

// The size falls back as a pair, the rate on its own; a synthetic source
// never reads the camera.
TEST(SystemStatus, FallsBackForWhatTheCameraDoesNotKnow) {
  struct Case {
    const char* what;
    FrameSourceKind kind;
    std::optional<Size> size;
    std::optional<std::uint32_t> fps;
    std::uint32_t width, height, target_fps;
  };
  // A fallback is chosen by absence, not by value: Size{0, 600} is present, so the answer is 0 x
  // 600 and not 1280 x 720. A size of 800 x 600 without a rate keeps its size and takes 12, and a
  // rate of 25 without a size gives 1280 x 720 at 25.
  const std::vector<Case> cases = {
      {"nothing negotiated", FrameSourceKind::NativeCamera, std::nullopt, std::nullopt, 1280, 720, 12},
      {"a size without a rate", FrameSourceKind::NativeCamera, Size{800, 600}, std::nullopt, 800, 600, 12},
      {"a rate without a size", FrameSourceKind::NativeCamera, std::nullopt, 25, 1280, 720, 25},
      {"a zero-width size", FrameSourceKind::NativeCamera, Size{0, 600}, 5, 0, 600, 5},
      {"synthetic with a camera mode", FrameSourceKind::Synthetic, Size{1920, 1080}, 30, 1280, 720, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The camera status is filled by hand and given to the function directly, which reaches
    // combinations that a started fake camera would not easily produce, such as a rate without a
    // size.
    CameraRuntimeStatus camera;
    camera.negotiated_size = c.size;
    camera.negotiated_fps = c.fps;
    const SystemStatus status = native_shell::system_status(c.kind, camera);
    EXPECT_EQ(status.app_version, "1.0.4");
    EXPECT_EQ(status.frame_source, c.kind);
    EXPECT_EQ(status.frame_width, c.width);
    EXPECT_EQ(status.frame_height, c.height);
    EXPECT_EQ(status.target_fps, c.target_fps);
    EXPECT_EQ(status.transport, "binary-ipc");
  }
}

TEST(SystemStatus, ANativeSelectionWithAnIdleCameraAnswersTheFallbacks) {
  CommandHarness harness;
  // Selects the native source without starting a camera, so the kind in the reply changes while
  // size and rate still have nothing to come from.
  runtime::select_frame_source_shared(*harness.state().active_source, *harness.state().preview_evidence,
                                      FrameSourceKind::NativeCamera);
  EXPECT_EQ(harness.invoke("get_system_status"),
            Reply(JsonReply{R"({"appVersion":"1.0.4","frameSource":"native-camera","frameWidth":1280,)"
                            R"("frameHeight":720,"targetFps":12,"transport":"binary-ipc"})"}));
}

TEST(UserManual, OpensTheShippedPageAndAnswersNull) {
  CommandHarness harness;
  const fs::path manual = harness.folders().resources / "manual" / "index.html";
  write_file(manual);
  EXPECT_EQ(harness.invoke("open_user_manual"), Reply(JsonReply{"null"}));
  EXPECT_EQ(harness.shell().opened(), std::vector<fs::path>{manual});
}

TEST(UserManual, RefusesWithoutStartingAnythingOrPassesTheLauncherError) {
  // Shared by the three cases where the path is not a regular file: absent, a folder, or a link
  // whose target is gone. The user gets the same text for each of them.
  const AppError missing = AppError::recoverable(
      "manual_unavailable", "The bundled user manual is missing. Reinstall the official app.");
  struct Case {
    const char* what;
    std::function<void(CommandHarness&)> arrange;
    AppError expected;
    // Whether the shell was asked to open something. It is true just for the launcher failure,
    // which happens after the manual has passed its check.
    bool opened;
  };
  const std::vector<Case> cases = {
      {"no manual", [](CommandHarness&) {}, missing, false},
      {"a folder in its place",
       [](CommandHarness& h) { fs::create_directories(h.folders().resources / "manual" / "index.html"); }, missing,
       false},
      {"a dangling link in its place",
       [](CommandHarness& h) {
         fs::create_directories(h.folders().resources / "manual");
         // gone.html is not created, so the link itself exists but following it finds nothing. A
         // check that looked at the link alone would accept it.
         fs::create_symlink(h.folders().root / "gone.html", h.folders().resources / "manual" / "index.html");
       },
       missing, false},
      {"no resource folder",
       [](CommandHarness& h) { h.shell().set_resource_dir(std::unexpected(std::string("no share folder"))); },
       AppError::recoverable("manual_unavailable", "Cannot find the bundled manual: no share folder"), false},
      {"the open program does not start",
       [](CommandHarness& h) {
         write_file(h.folders().resources / "manual" / "index.html");
         h.shell().fail_open("No such file or directory (os error 2)");
       },
       AppError::recoverable("manual_open_failed",
                             "Could not open the user manual: No such file or directory (os error 2)"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness for each case, arranged before the command runs, so files and shell failures
    // set up by one case cannot reach the next.
    CommandHarness harness;
    c.arrange(harness);
    EXPECT_EQ(harness.invoke("open_user_manual"), Reply(c.expected));
    // The fake shell records the path even when the opening is told to fail, so 1 here means the
    // attempt was made, not that it succeeded.
    EXPECT_EQ(harness.shell().opened().size(), c.opened ? 1u : 0u);
  }
}

TEST(UserManual, FollowsALinkToARegularFile) {
  CommandHarness harness;
  // The target lies outside the resource folder. The link is accepted for what it leads to, not
  // for where that file is.
  const fs::path target = harness.folders().root / "real.html";
  write_file(target);
  fs::create_directories(harness.folders().resources / "manual");
  fs::create_symlink(target, harness.folders().resources / "manual" / "index.html");
  EXPECT_EQ(harness.invoke("open_user_manual"), Reply(JsonReply{"null"}));
}

class OpenNativeFolder : public ::testing::Test {
 protected:
  // Must stay the first member: the shell below is initialised from its path, and members are
  // built in declaration order and destroyed in reverse.
  test::TemporaryFolder temporary;
  PosixFileSystem files;
  FakeShellServices shell{temporary.path(), temporary.path(), temporary.path()};
};

TEST_F(OpenNativeFolder, OpensAFolderOrALinkToOne) {
  const fs::path folder = temporary.path() / "run 1";
  fs::create_directories(folder);
  const fs::path link = temporary.path() / "latest";
  fs::create_directory_symlink(folder, link);
  EXPECT_TRUE(native_shell::open_native_folder(files, shell, folder).has_value());
  EXPECT_TRUE(native_shell::open_native_folder(files, shell, link).has_value());
  // The link is handed over as it was given: the second entry is `latest`, not the folder it leads
  // to. Resolving the path before opening would break this.
  EXPECT_EQ(shell.opened(), (std::vector<fs::path>{folder, link}));
}

// Anything but an existing folder is refused by its displayed path before
// the open program starts; a folder whose program fails to start names the
// operating system's text.
TEST_F(OpenNativeFolder, RefusesWhatIsNoFolderAndReportsALauncherFailure) {
  const fs::path file = temporary.path() / "result.json";
  write_file(file);
  const fs::path dangling = temporary.path() / "dangling";
  fs::create_symlink(temporary.path() / "nowhere", dangling);
  const fs::path fifo = temporary.path() / "pipe";
  // Nothing holds the other end of this FIFO, so code that opened the path to find out what it is
  // would block. The check has to judge it by its file status.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The byte e9 starts a multi-byte sequence in UTF-8 that never continues, so the displayed path
  // carries the replacement character, the three bytes ef bf bd, in its place. The folder does not
  // exist yet, which makes it one of the refused cases first.
  const fs::path not_utf8 = temporary.path() / std::string("caf\xe9");
  const std::string shown = temporary.path().string() + "/caf\xef\xbf\xbd";
  struct Case {
    fs::path path;
    std::string shown;
  };
  // The last path needs its explicit length of 3, since a plain literal would end at the zero byte
  // and become "a". The message has to show all three bytes, so neither the path nor its text may
  // pass through a zero-terminated string.
  for (const Case& c : std::vector<Case>{{file, file.string()},
                                         {dangling, dangling.string()},
                                         {fifo, fifo.string()},
                                         {temporary.path() / "missing", (temporary.path() / "missing").string()},
                                         {not_utf8, shown},
                                         {fs::path(std::string("a\0b", 3)), std::string("a\0b", 3)}}) {
    SCOPED_TRACE(c.shown);
    const auto outcome = native_shell::open_native_folder(files, shell, c.path);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(),
              AppError::recoverable("output_folder_not_found", "Output folder '" + c.shown + "' does not exist."));
  }
  EXPECT_TRUE(shell.opened().empty());

  // The same path now exists, so the folder check passes and the outcome moves on to the
  // launcher's error.
  fs::create_directories(not_utf8);
  shell.fail_open("Permission denied (os error 13)");
  const auto failed = native_shell::open_native_folder(files, shell, not_utf8);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), AppError::recoverable("open_output_failed", "Unable to open output folder '" + shown +
                                                                            "': Permission denied (os error 13)"));
  // The message shows the replaced text, but the shell received the original bytes. Opening the
  // displayed form would look for a different folder.
  EXPECT_EQ(shell.opened(), std::vector<fs::path>{not_utf8});
}

TEST_F(OpenNativeFolder, ChecksThroughTheGivenFileSystem) {
  test::FaultInjectingFileSystem faulty;
  const fs::path folder = temporary.path() / "shown";
  fs::create_directories(folder);
  // The folder exists, yet its stat is made to fail with EACCES. The caller gets the same code as
  // for a missing folder, so a status that cannot be read counts as no folder.
  test::Fault fault;
  fault.primitive = test::Primitive::stat;
  fault.error = EACCES;
  faulty.arm(fault);
  const auto outcome = native_shell::open_native_folder(faulty, shell, folder);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, "output_folder_not_found");
  EXPECT_TRUE(shell.opened().empty());
  // Exactly one file system call, a stat of the given path, decides the refusal. A second probe,
  // or a check that went round the given file system, would show here.
  ASSERT_EQ(faulty.trace().size(), 1u);
  EXPECT_EQ(faulty.trace()[0].primitive, test::Primitive::stat);
  EXPECT_EQ(faulty.trace()[0].path, folder.string());
}


// The shell's folders from the fake, the open program through the real
// launcher, started as a test program that records its argument (the name of
// the file it writes) and the descriptors it inherited.
class LaunchingShell final : public ShellServices {
 public:
  explicit LaunchingShell(fs::path root) : root_(std::move(root)) {}
  std::expected<fs::path, std::string> app_data_dir() override { return root_; }
  std::expected<fs::path, std::string> pictures_dir() override { return root_; }
  std::expected<fs::path, std::string> resource_dir() override { return root_; }
  std::expected<void, std::string> open_path(const fs::path& path) override {
    return launch_open_program(path, ORVANEL_FD_LISTER);
  }
  // Drops the job without running it and reports false; opening a folder does not depend on posted
  // work.
  bool post(Job) override { return false; }

 private:
  fs::path root_;
};

TEST(OpenNativeFolderLauncher, StartsTheOpenProgramOnTheExactPathWithOnlyTheStandardDescriptors) {
  test::TemporaryFolder temporary;
  PosixFileSystem files;
  LaunchingShell shell(temporary.path());
  // The space, the quotes and the byte that is not UTF-8 catch a launcher that builds a command
  // line for a shell or converts the path to text: the record would then appear under another name
  // and the wait below would run out.
  const fs::path folder = temporary.path() / std::string("run \xe9 'one'");
  fs::create_directories(folder);
  // A descriptor the child must not inherit, even without close-on-exec.
  const int stray = ::open(temporary.path().c_str(), O_RDONLY | O_DIRECTORY);
  // Descriptors 0 to 2 are the standard ones, so the stray has to be 3 or higher to be told apart
  // in the record. This also catches a failed open, which gives -1.
  ASSERT_GE(stray, 3);
  // Has to run while the stray descriptor is still open, otherwise the child would have nothing to
  // inherit and the test would prove nothing.
  const auto opened = native_shell::open_native_folder(files, shell, folder);
  ::close(stray);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  // The record lies beside the folder, its name being the exact argument plus ".fds". Finding it
  // therefore also proves which path the program was given.
  const fs::path record = folder.string() + ".fds";
  // The launch does not wait for the program to finish, so the test polls for the record: 500
  // rounds of 10 ms, about 5 seconds at most.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(record));
  std::ifstream in(record);
  std::vector<int> fds;
  for (int fd; in >> fd;) fds.push_back(fd);
  // The comparison includes the order, and a stray descriptor in the child would appear as a
  // fourth number.
  EXPECT_EQ(fds, (std::vector<int>{0, 1, 2}));
}
}  // namespace
}  // namespace orvanel::testing
