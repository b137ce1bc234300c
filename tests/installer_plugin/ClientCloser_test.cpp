// Which running client the plug-in asks to close: only one in a private
// folder of the user, listening as that user.
#include "installer_plugin/ClientCloser.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/RunningClientStandIn.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

CloseLimits ShortLimits() {
  CloseLimits limits;
  limits.wait = std::chrono::milliseconds(300);
  limits.poll = std::chrono::milliseconds(10);
  return limits;
}

SystemUser Me() {
  SystemUser user;
  user.name = "me";
  user.uid = getuid();
  user.gid = getgid();
  return user;
}

// Runs the front end as the maintainer scripts do, with the system below root; its exit status.
int RunFrontEnd(const std::string& root, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {QUORVEL_INSTALLER_FRONT_END};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment = {"DPKG_ROOT=" + root};
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> args, env;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  for (std::string& entry : environment) env.push_back(entry.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ClientCloserTest, AFolderOthersCanEnterIsNoClientsFolder) {
  TempDir root;
  const ClientCloser closer(root.path(), ShortLimits());
  const std::string folder = closer.RuntimeFolders(getuid())[1];
  fs::create_directories(folder);
  RunningClientStandIn standIn(folder);
  ASSERT_TRUE(standIn.Start());

  chmod(folder.c_str(), 0755);
  EXPECT_EQ(closer.CloseForUser(Me()), CloseResult::NotRunning);
  EXPECT_TRUE(standIn.Requests().empty());

  chmod(folder.c_str(), 0700);
  EXPECT_EQ(closer.CloseForUser(Me()), CloseResult::StillRunning);
  EXPECT_EQ(standIn.Requests().size(), 1u);
}

TEST(ClientCloserTest, OnlyAListenerRunningAsTheUserIsAskedToClose) {
  if (geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
  TempDir root;
  chmod(root.path().c_str(), 0755);
  fs::create_directories(root.File("etc"));
  ASSERT_TRUE(WriteFileBytes(root.File("etc/passwd"),
                             "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"));
  const std::string folder = ClientCloser(root.path(), ShortLimits()).RuntimeFolders(kNobody)[1];
  fs::create_directories(folder);
  chmod(root.File("tmp").c_str(), 0755);
  chmod(folder.c_str(), 0700);
  // Everything in nobody's folder is nobody's and open to nobody, but the
  // listener runs as root and would hear anybody: only the channel's check
  // of the listener's uid stands between the request and it.
  RunningClientStandIn standIn(folder, [](uid_t) { return true; });
  ASSERT_TRUE(standIn.Start());
  for (const std::string& path : {folder, folder + "/QuorvelApplicationMutex.lock", standIn.SocketPath()}) {
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0) << path;
  }

  EXPECT_EQ(RunFrontEnd(root.path(), {"close", "--wait", "1"}), 2);
  EXPECT_TRUE(standIn.Requests().empty());
}

}  // namespace
