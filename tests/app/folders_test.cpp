/*
 * Checks how the pictures and data folders are worked out from an Environment value and, for
 * pictures, from the user-dirs.dirs file. The parser for one line is tested by itself first, then
 * the lookup that reads such lines from the file. Relative XDG paths are ignored in both lookups,
 * and a folder that cannot be determined gives the error unknown path.
 */
#include "orvanel/app/folders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_file_system.hpp"

namespace orvanel::folders {
namespace {

using Folder = std::expected<std::filesystem::path, std::string>;
using test::TemporaryFolder;
using test::write_text;

TEST(Folders, UserDirEntriesFollowTheUserDirsFormat) {
  const std::filesystem::path home = "/home/ada";
  struct Case {
    std::string line;
    std::optional<std::filesystem::path> expected;
  };
  // The value must be quoted at both ends and start with / or with $HOME as a whole word, so
  // $HOMEWORK is not taken for $HOME followed by text. A closing slash is dropped: $HOME/ gives
  // /home/ada. The key must match exactly, which excludes XDG_PICTURES_DIRS and a commented line.
  const std::vector<Case> cases = {
      {R"(XDG_PICTURES_DIR="$HOME/Bilder")", "/home/ada/Bilder"},
      {R"(  XDG_PICTURES_DIR = "$HOME/Photos/2026/")", "/home/ada/Photos/2026"},
      {R"(XDG_PICTURES_DIR="/srv/pictures")", "/srv/pictures"},
      {R"(XDG_PICTURES_DIR="$HOME")", "/home/ada"},
      {R"(XDG_PICTURES_DIR="$HOME/")", "/home/ada"},
      {R"(XDG_PICTURES_DIR="$HOME/My \"Shots\"")", "/home/ada/My \"Shots\""},
      {R"(XDG_PICTURES_DIR="$HOMEWORK/x")", std::nullopt},
      {R"(XDG_PICTURES_DIR="relative/x")", std::nullopt},
      {R"(XDG_PICTURES_DIR=$HOME/Bilder)", std::nullopt},
      {R"(XDG_PICTURES_DIR="$HOME/Bilder)", std::nullopt},
      {R"(XDG_DOWNLOAD_DIR="$HOME/Downloads")", std::nullopt},
      {R"(# XDG_PICTURES_DIR="$HOME/Bilder")", std::nullopt},
      {R"(XDG_PICTURES_DIRS="$HOME/Bilder")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(user_dir_entry(c.line, "PICTURES", home), c.expected);
  }
}

TEST(Folders, PicturesComeFromTheUserDirsFileAtEveryCallWithTheHomeFallback) {
  const TemporaryFolder dir;
  const std::filesystem::path home = dir.path() / "home";
  const std::filesystem::path config = dir.path() / "config";
  std::filesystem::create_directories(home / ".config");
  std::filesystem::create_directories(config);
  
  Environment env;
  env.home = home.string();
  EXPECT_EQ(pictures_dir(env), Folder(home / "Pictures")) << "no user-dirs.dirs";

  write_text(home / ".config" / "user-dirs.dirs",
        "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  EXPECT_EQ(pictures_dir(env), Folder(home / "Bilder"));
  // The later entry wins, and no earlier result is kept, since the same file gave Bilder a moment
  // ago.
  write_text(home / ".config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"/srv/B\"\n");
  EXPECT_EQ(pictures_dir(env), Folder("/srv/B")) << "read again, the last entry counts";

  env.xdg_config_home = "relative/config";
  EXPECT_EQ(pictures_dir(env), Folder("/srv/B")) << "a relative XDG_CONFIG_HOME is ignored";
  // An absolute XDG_CONFIG_HOME replaces .config entirely: its missing file leads to Pictures, not
  // back to the entry for /srv/B.
  env.xdg_config_home = config.string();
  EXPECT_EQ(pictures_dir(env), Folder(home / "Pictures")) << "XDG_CONFIG_HOME without the file";
  write_text(config / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n");
  EXPECT_EQ(pictures_dir(env), Folder(home / "Fotos"));

  // Neither an unset home nor a relative one can resolve $HOME or Pictures, so the call fails
  // although the file has an entry.
  for (const std::optional<std::string>& bad : {std::optional<std::string>(), std::optional<std::string>("home")}) {
    env.home = bad;
    EXPECT_EQ(pictures_dir(env), Folder(std::unexpected(std::string("unknown path"))));
  }
}

TEST(Folders, TheDataFolderIsNamedByTheApplicationIdUnderXdgDataHome) {
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> data_home;
    Folder expected;
  };
  // An absolute XDG_DATA_HOME is enough without a home. The relative xdg is ignored and the
  // default under .local/share applies, which needs the home; with neither there is no folder to
  // name.
  const std::vector<Case> cases = {
      {"/home/ada", std::nullopt, std::filesystem::path("/home/ada/.local/share/com.orvanel.studio")},
      {"/home/ada", "/data/xdg", std::filesystem::path("/data/xdg/com.orvanel.studio")},
      {"/home/ada", "xdg", std::filesystem::path("/home/ada/.local/share/com.orvanel.studio")},
      {std::nullopt, "/data/xdg", std::filesystem::path("/data/xdg/com.orvanel.studio")},
      {std::nullopt, std::nullopt, std::unexpected(std::string("unknown path"))},
  };
  for (const Case& c : cases) {
    Environment env;
    env.home = c.home;
    env.xdg_data_home = c.data_home;
    EXPECT_EQ(app_data_dir(env), c.expected);
  }
}

}  // namespace
}  // namespace orvanel::folders
