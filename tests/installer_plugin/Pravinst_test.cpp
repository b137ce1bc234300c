// The installer plug-in as a setup program uses it: loaded with dlopen, its
// callbacks handed over, its entry points called; against the real client
// and against a stand-in that never closes. The system it looks at is a
// root folder (DPKG_ROOT) with one user, this process's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "installer_plugin/Pravinst.h"
#include "platform/ControlFrame.h"
#include "tests/support/ClientLog.h"
#include "tests/support/ClientProcess.h"
#include "tests/support/RunningClientStandIn.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr auto kLimit = seconds(60);

// The setup program's variables.
std::map<std::string, int32_t> g_variables;
int32_t GetVariable(const char* name) {
  const auto found = g_variables.find(name);
  return found == g_variables.end() ? 0 : found->second;
}
void SetVariable(const char* name, int32_t value) { g_variables[name] = value; }

class LoadedPlugin {
 public:
  LoadedPlugin() : m_handle(dlopen(QUORVEL_INSTALLER_PLUGIN, RTLD_NOW | RTLD_LOCAL)) {
    if (!m_handle) return;
    advancedEntry = reinterpret_cast<decltype(advancedEntry)>(dlsym(m_handle, "AdvancedEntry"));
    entryPoint11 = reinterpret_cast<decltype(entryPoint11)>(dlsym(m_handle, "EntryPoint11"));
    entryPoint3 = reinterpret_cast<decltype(entryPoint3)>(dlsym(m_handle, "EntryPoint3"));
  }
  ~LoadedPlugin() {
    if (m_handle) dlclose(m_handle);
  }
  bool Loaded() const { return advancedEntry && entryPoint11 && entryPoint3; }

  int32_t (*advancedEntry)(InstallerCallbacks*) = nullptr;
  int32_t (*entryPoint11)(int32_t) = nullptr;
  int32_t (*entryPoint3)(int32_t) = nullptr;

 private:
  void* m_handle;
};

class InstallerPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_plugin.Loaded()) << dlerror();
    g_variables.clear();
    // A wait no healthy client needs; it only ends a hang.
    g_variables["<CloseWaitSeconds>"] = 60;
    fs::create_directories(m_root.File("etc"));
    ASSERT_TRUE(WriteFileBytes(m_root.File("etc/passwd"),
                               "root:x:0:0:root:/root:/bin/bash\nme:x:" + std::to_string(getuid()) + ":" +
                                   std::to_string(getgid()) + ":Me:/home/me:/bin/sh\n"));
    // The session's runtime folder, where the client in the test home keeps its lock and socket.
    fs::create_directories(m_root.File("run/user"));
    fs::create_directory_symlink(m_home.Root() + "/run", m_root.File("run/user/" + std::to_string(getuid())));
    fs::create_directories(Home(".config/autostart"));
    fs::create_directories(Home(".config/quorvel"));
    setenv("DPKG_ROOT", (m_root.path() + "/").c_str(), 1);
    m_callbacks = InstallerCallbacks{&GetVariable, &SetVariable};
    EXPECT_EQ(m_plugin.advancedEntry(&m_callbacks), 1);
  }
  void TearDown() override { unsetenv("DPKG_ROOT"); }

  std::string Home(const std::string& path) const { return m_root.File("home/me/" + path); }
  std::string LockFile() const { return m_home.RuntimeDir() + "/QuorvelApplicationMutex.lock"; }
  std::unique_ptr<RunningClientStandIn> StartStandIn() {
    fs::create_directories(m_home.RuntimeDir());
    chmod(m_home.RuntimeDir().c_str(), 0700);
    auto standIn = std::make_unique<RunningClientStandIn>(m_home.RuntimeDir());
    EXPECT_TRUE(standIn->Start());
    return standIn;
  }

  LoadedPlugin m_plugin;
  InstallerCallbacks m_callbacks{};
  TempDir m_root;
  ClientHome m_home;
};

TEST_F(InstallerPluginTest, TheRunningClientIsAskedToCloseAndEndsInOrderBeforeTheCallReturns) {
  ClientProcess client(QUORVEL_CLIENT_BINARY, m_home, {});
  ASSERT_TRUE(WaitForClientLog(m_home.ConfigDir(), "OnCreate finished.", kLimit));
  ASSERT_FALSE(LockIsFree(LockFile()));

  EXPECT_EQ(m_plugin.entryPoint11(0), 1);
  // The call waited for the instance lock: the client has let it go.
  EXPECT_TRUE(LockIsFree(LockFile()));
  EXPECT_EQ(client.WaitExit(kLimit), 0);
  EXPECT_EQ(CountClientLog(m_home.ConfigDir(), "Settings saved..."), 1);
  EXPECT_EQ(GetVariable("<StillRunning>"), 0);
}

TEST_F(InstallerPluginTest, WithoutARunningClientTheAnswerComesAtOnce) {
  // Even a socket that answers is no client while nobody holds the instance lock.
  auto standIn = StartStandIn();
  standIn->ReleaseLock();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(m_plugin.entryPoint11(0), 1);
  // Far below the 60 s wait: nothing was waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(30));
  EXPECT_EQ(GetVariable("<StillRunning>"), 0);
  EXPECT_TRUE(standIn->Requests().empty());
}

TEST_F(InstallerPluginTest, AClientThatKeepsRunningIsAskedOnceAndReportedAfterTheBoundedWait) {
  auto standIn = StartStandIn();
  g_variables["<CloseWaitSeconds>"] = 1;
  g_variables["<UserAdmin>"] = 1;
  g_variables["<Uninstall>"] = 1;
  ASSERT_TRUE(WriteFileBytes(Home(".config/autostart/quorvel.desktop"), "[Desktop Entry]\n"));

  EXPECT_EQ(m_plugin.entryPoint11(0), 1);
  EXPECT_EQ(GetVariable("<StillRunning>"), 1);
  const auto requests = standIn->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, platform::kControlQuit);
  EXPECT_EQ(requests[0].payload, std::string(platform::kControlQuit, '\0'));
  // Nothing of a user whose client still runs is removed.
  EXPECT_TRUE(fs::exists(Home(".config/autostart/quorvel.desktop")));
}

TEST_F(InstallerPluginTest, RemovalByRootTakesEachUsersAutostartEntryAndRegistryValuesAndNothingElse) {
  struct Case {
    int32_t admin;
    int32_t uninstall;
    bool removed;
  };
  const Case cases[] = {{1, 1, true}, {1, 0, false}, {0, 1, false}};
  const std::string outside = m_root.File("outside.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE("admin " + std::to_string(c.admin) + ", uninstall " + std::to_string(c.uninstall));
    ASSERT_TRUE(WriteFileBytes(Home(".config/autostart/quorvel.desktop"), "[Desktop Entry]\n"));
    ASSERT_TRUE(WriteFileBytes(Home(".config/autostart/other.desktop"), "[Desktop Entry]\n"));
    ASSERT_TRUE(WriteFileBytes(Home(".config/quorvel/settings.ini"), "kept"));
    ASSERT_TRUE(WriteFileBytes(outside, "kept"));
    fs::remove(Home(".config/quorvel/registry.txt"));
    // A link in the registry's place goes; what it points at stays.
    fs::create_symlink(outside, Home(".config/quorvel/registry.txt"));
    g_variables["<UserAdmin>"] = c.admin;
    g_variables["<Uninstall>"] = c.uninstall;

    EXPECT_EQ(m_plugin.entryPoint11(0), 1);
    EXPECT_EQ(fs::exists(Home(".config/autostart/quorvel.desktop")), !c.removed);
    EXPECT_EQ(fs::is_symlink(Home(".config/quorvel/registry.txt")), !c.removed);
    EXPECT_TRUE(fs::exists(Home(".config/autostart/other.desktop")));
    EXPECT_EQ(ReadFileBytes(Home(".config/quorvel/settings.ini")), "kept");
    EXPECT_EQ(ReadFileBytes(outside), "kept");
  }
}

TEST_F(InstallerPluginTest, ASystemWideInstallationIsReportedOnlyToAnInstallationWithoutRoot) {
  fs::create_directories(m_root.File("usr/share/applications"));
  ASSERT_TRUE(WriteFileBytes(m_root.File("usr/share/applications/quorvel.desktop"), "[Desktop Entry]\n"));
  for (const int32_t admin : {1, 0}) {
    g_variables.clear();
    g_variables["<UserAdmin>"] = admin;
    EXPECT_EQ(m_plugin.entryPoint3(0), 1);
    EXPECT_EQ(GetVariable("<DisplayWarning>"), admin == 0 ? 1 : 0);
    // This test program was not started with "/silent".
    EXPECT_EQ(GetVariable("<SilentInstall>"), 0);
  }
}

}  // namespace
