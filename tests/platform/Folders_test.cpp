/*
 * Checks where GetFolder and SystemFolder place the user's folders, given HOME, the XDG variables
 * and the user-dirs.dirs file. ScopedEnv changes a variable for one scope, so a test can steer the
 * lookup and leave the environment as it was. The same folders are asked for again after a change,
 * so an answer kept from an earlier call would fail.
 */
#include "platform/Folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/MimeDatabase.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/TempDir.h"

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. The
    // flag tells a variable that was set but empty from one that was absent: the first must be set
    // again, the second removed.
    if (const char* old = std::getenv(name)) m_old = old, m_hadOld = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { m_hadOld ? setenv(m_name, m_old.c_str(), 1) : unsetenv(m_name); }

 private:
  // Holds the caller's pointer, not a copy, so the name must outlive the object; the tests pass
  // string literals.
  const char* m_name;
  std::string m_old;
  bool m_hadOld = false;
};

TEST(PlatformFolders, XdgLocations) {
  TempDir home;
  ScopedEnv homeEnv("HOME", home.path());
  // This folder does not exist yet, so the first answers are found without user-dirs.dirs, and
  // Documents and Pictures get their default names under the home folder.
  ScopedEnv configEnv("XDG_CONFIG_HOME", home.File("cfg"));
  EXPECT_EQ(platform::GetFolder(platform::Folder::Config), home.File("cfg/quorvel"));
  EXPECT_EQ(platform::GetFolder(platform::Folder::Autostart), home.File("cfg/autostart"));
  EXPECT_EQ(platform::GetFolder(platform::Folder::Documents), home.File("Documents"));
  EXPECT_EQ(platform::GetFolder(platform::Folder::Home), home.path());
  EXPECT_EQ(platform::GetFolder(platform::Folder::Pictures), home.File("Pictures"));

  ASSERT_EQ(mkdir(home.File("cfg").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFileBytes(home.File("cfg/user-dirs.dirs"),
                             "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch/\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n"
                             "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n"
                             "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"$HOME/\"\n"));
  // $HOME is replaced by the home folder and the slash at the end is dropped. The Documents entry
  // is an absolute path and is taken as it stands.
  EXPECT_EQ(platform::GetFolder(platform::Folder::Desktop), home.File("Schreibtisch"));
  EXPECT_EQ(platform::GetFolder(platform::Folder::Documents), "/srv/docs");
  EXPECT_EQ(platform::GetFolder(platform::Folder::Downloads), home.File("Downloads"));
  EXPECT_EQ(platform::GetFolder(platform::Folder::Music), home.File("Musik"));
  EXPECT_EQ(platform::GetFolder(platform::Folder::Pictures), home.File("Bilder"));
  // xdg-user-dirs points a folder the user does not want at the home folder itself.
  EXPECT_EQ(platform::GetFolder(platform::Folder::Videos), home.path());

  // An installed environment answers instead of the system, until it goes.
  {
    FakeEnv env;
    ScopedEnvInstaller installed(env);
    env.SetFolder(platform::Folder::Config, home.File("elsewhere"));
    EXPECT_EQ(platform::GetFolder(platform::Folder::Config), home.File("elsewhere"));
    // SystemFolder passes by the installed environment, so it still gives the place that
    // XDG_CONFIG_HOME leads to.
    EXPECT_EQ(platform::SystemFolder(platform::Folder::Config), home.File("cfg/quorvel"));
  }
  EXPECT_EQ(platform::GetFolder(platform::Folder::Config), home.File("cfg/quorvel"));
}

// The XDG defaults start at $HOME; without an absolute one, at the account's
// home folder, for the client's own folders and the MIME database alike.
TEST(PlatformFolders, WithoutAnAbsoluteHomeTheAccountsHomeFolderCounts) {
  const passwd* pw = getpwuid(getuid());
  // An account whose home is "/" is ruled out too, since the paths expected below would then begin
  // with two slashes.
  ASSERT_TRUE(pw && pw->pw_dir && pw->pw_dir[0] == '/' && pw->pw_dir[1] != '\0') << "no home folder to fall back to";
  // Copied because getpwuid returns shared storage that a later call may overwrite, and the
  // lookups under test may make such a call.
  const std::string account = pw->pw_dir;
  // An empty XDG variable must count as unset, so .config and .local/share under the home folder
  // are expected.
  ScopedEnv configEnv("XDG_CONFIG_HOME", "");
  ScopedEnv dataEnv("XDG_DATA_HOME", "");
  for (const char* home : {"", "relative/home"}) {
    SCOPED_TRACE(std::string("HOME=") + home);
    ScopedEnv homeEnv("HOME", home);
    EXPECT_EQ(platform::SystemFolder(platform::Folder::Home), account);
    EXPECT_EQ(platform::SystemFolder(platform::Folder::Config), account + "/.config/quorvel");
    const std::vector<std::string> mime = platform::MimeDatabase::Folders();
    ASSERT_FALSE(mime.empty());
    EXPECT_EQ(mime.front(), account + "/.local/share/mime");
  }
}

TEST(PlatformFolders, ProgramAndPrivateRuntimeFolder) {
  EXPECT_FALSE(platform::GetFolder(platform::Folder::Program).empty());

  TempDir runtime;
  ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path());
  ASSERT_EQ(mkdir(runtime.File("quorvel").c_str(), 0777), 0);
  // The umask cuts the mode given to mkdir, commonly to 0755, so chmod is needed to make the
  // folder truly open to all.
  chmod(runtime.File("quorvel").c_str(), 0777);
  // Asking for the Runtime folder also tightens its mode on disk, so the stat has to come after
  // this call.
  EXPECT_EQ(platform::GetFolder(platform::Folder::Runtime), runtime.File("quorvel"));
  struct stat st {};
  ASSERT_EQ(stat(runtime.File("quorvel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder open to others is closed before use";
}

}  // namespace
