// The program "quorvel" as a user starts it: one running client per user,
// later starts handing their options to it over the control channel.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "platform/ControlFrame.h"
#include "platform/FileKeyValueStore.h"
#include "settings/SettingsFile.h"
#include "tests/support/ClientLog.h"
#include "tests/support/ClientProcess.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/TempDir.h"

namespace {

using std::chrono::seconds;

constexpr auto kLimit = seconds(30);

class ClientProgramTest : public ::testing::Test {
 protected:
  std::unique_ptr<ClientProcess> Start(const std::vector<std::string>& arguments = {}) {
    return std::make_unique<ClientProcess>(QUORVEL_CLIENT_BINARY, m_home, arguments);
  }
  // Starts the first client and waits until it runs.
  std::unique_ptr<ClientProcess> StartRunning() {
    auto client = Start();
    EXPECT_TRUE(WaitForClientLog(m_home.ConfigDir(), "OnCreate finished.", kLimit));
    return client;
  }
  int Logged(const std::string& part) { return CountClientLog(m_home.ConfigDir(), part); }
  std::string LockFile() { return m_home.RuntimeDir() + "/QuorvelApplicationMutex.lock"; }
  std::string Socket() { return m_home.RuntimeDir() + "/KyCoreQuorvelClass"; }
  // The port the running client's web server listens on, from its log; 0 when it says none.
  int WebPort() {
    const std::string prefix = "WebServer: Now listening on 127.0.0.1 port ";
    if (!WaitForClientLog(m_home.ConfigDir(), prefix, kLimit)) return 0;
    for (const std::string& line : ClientLogLines(m_home.ConfigDir())) {
      const std::size_t at = line.find(prefix);
      if (at != std::string::npos) return std::atoi(line.c_str() + at + prefix.size());
    }
    return 0;
  }

  // The launch key the running client's launch page holds; "" when there is none.
  std::string LaunchKey() {
    const std::string page = ReadFileBytes(m_home.RuntimeDir() + "/launch.html");
    const std::size_t at = page.find("/005?key=");
    return at == std::string::npos ? "" : page.substr(at + 9, page.find('"', at) - at - 9);
  }
  // The "Host" line of the pages' own name, which the launch page sends the browser to.
  std::string PageHostLine(int port) {
    const std::string page = ReadFileBytes(m_home.RuntimeDir() + "/launch.html");
    const std::string prefix = "\"http://";
    const std::size_t at = page.find(prefix);
    if (at == std::string::npos) return "";
    const std::string host = page.substr(at + prefix.size(), page.find(':', at + prefix.size()) - at - prefix.size());
    return "Host: " + host + ":" + std::to_string(port);
  }

  ClientHome m_home;
};

TEST_F(ClientProgramTest, LaterStartsHandOverTheirFoldersAndShutdownEndsTheClient) {
  auto first = StartRunning();
  EXPECT_FALSE(LockIsFree(LockFile()));
  struct stat info {};
  ASSERT_EQ(stat(m_home.RuntimeDir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A folder named like an option is a folder.
  auto second = Start({"/AddFromMe=/srv/startup", "/SetToMe=/home/me/In box"});
  EXPECT_EQ(second->WaitExit(kLimit), 0);
  EXPECT_TRUE(first->IsRunning());
  EXPECT_EQ(Logged("Request to add share while signed out; the folder is shared at the next sign-in: /srv/startup"), 1);
  EXPECT_EQ(Logged("Request to set the download folder at the next sign-in: /home/me/In box"), 1);
  EXPECT_EQ(Logged("Another instance of Quorvel is running - exiting..."), 1);

  auto shutdown = Start({"/shutdown"});
  EXPECT_EQ(shutdown->WaitExit(kLimit), 0);
  EXPECT_EQ(first->WaitExit(kLimit), 0);
  EXPECT_TRUE(LockIsFree(LockFile()));
  EXPECT_FALSE(std::filesystem::exists(Socket()));
  EXPECT_EQ(Logged("Settings saved..."), 1);

  // With nobody running, "/shutdown" has nothing to do, opens nothing and says so.
  const int launched = Logged("Launching browser");
  auto alone = Start({"/shutdown"});
  EXPECT_EQ(alone->WaitExit(kLimit), 0);
  EXPECT_EQ(Logged("No running client to quit"), 1);
  EXPECT_EQ(Logged("Launching browser"), launched);
}

TEST_F(ClientProgramTest, StartedOnBootWhileThatIsOffEndsAtOnce) {
  SettingsFile::Fields fields;
  fields.startOnBoot = 0;
  fields.webPort = 1;  // stale: nothing of this start may go there
  std::filesystem::create_directories(m_home.ConfigDir());
  ASSERT_TRUE(WriteFileBytes(m_home.ConfigDir() + "/settings.dat", SettingsFile::Encode(fields)));
  auto client = Start({"/startup", "/AddFromMe=/srv/a"});
  EXPECT_EQ(client->WaitExit(kLimit), 0);
  EXPECT_EQ(Logged("StartOnBoot set to false - exiting..."), 1);
  EXPECT_EQ(Logged("Launching browser"), 0);
  EXPECT_FALSE(std::filesystem::exists(Socket()));
  EXPECT_TRUE(LockIsFree(LockFile()));
}

TEST_F(ClientProgramTest, APlainSecondStartOpensTheRunningClientsPages) {
  auto first = StartRunning();
  const int port = WebPort();
  ASSERT_GT(port, 0);
  auto second = Start();
  EXPECT_EQ(second->WaitExit(kLimit), 0);
  // The running client's launch page, by its file address: no key, no page host.
  const std::string page = "Launching browser with the launch page file://" + m_home.RuntimeDir() + "/launch.html";
  const auto lines = ClientLogLines(m_home.ConfigDir());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) {
                            return line.size() >= page.size() &&
                                   line.compare(line.size() - page.size(), page.size(), page) == 0;
                          }),
            1);

  // Ctrl-C closes the running client the orderly way.
  first->Signal(SIGINT);
  EXPECT_EQ(first->WaitExit(kLimit), 0);
  EXPECT_EQ(Logged("Tray icon deleted..."), 1);
  EXPECT_EQ(Logged("WebServer: All web_io_service threads finished"), 1);
}

TEST_F(ClientProgramTest, TheRunningClientAnswersOnItsWebPort) {
  auto client = StartRunning();
  const int port = WebPort();
  ASSERT_GT(port, 0);
  const auto answer = HttpGet(static_cast<std::uint16_t>(port), "/909");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<response logout=\"1\"/>");

  // A page of another site, one reached under another name, or a request
  // without a page session cannot close it, the client's own header or not.
  for (const std::vector<std::string>& headers :
       {std::vector<std::string>{"Sec-Fetch-Site: cross-site", "X-Quorvel-Request: 1"},
        {"Host: evil.test:" + std::to_string(port), "X-Quorvel-Request: 1"}, {"X-Quorvel-Request: 1"}, {}}) {
    const auto refused = HttpGet(static_cast<std::uint16_t>(port), "/shutdown?uninstall=1", headers);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
  }
  EXPECT_TRUE(client->IsRunning());

  // The launch page in the private runtime folder, readable by this user alone, opens a page session.
  const std::string launchFile = m_home.RuntimeDir() + "/launch.html";
  EXPECT_EQ(Logged("LAUNCH: the launch page is " + launchFile), 1);
  struct stat info {};
  ASSERT_EQ(stat(launchFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string key = LaunchKey();
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(Logged(key), 0) << "the key is never logged";
  const std::string pageHost = PageHostLine(port);
  ASSERT_NE(pageHost.find(".localhost:"), std::string::npos) << pageHost;
  EXPECT_EQ(Logged(pageHost.substr(6, 32)), 0) << "the page host is never logged";
  const auto launched = HttpGet(static_cast<std::uint16_t>(port), "/005?key=" + key + "&url=003",
                                {pageHost, "Sec-Fetch-Site: cross-site"});
  ASSERT_TRUE(launched);
  // No web host serves the page's template here; the session comes with the error page.
  ASSERT_FALSE(launched->cookies.empty());
  const std::string cookie = "Cookie: " + launched->cookies[0].substr(0, launched->cookies[0].find(';'));
  EXPECT_NE(LaunchKey(), key) << "the file holds a fresh key at once";

  const auto shutdown =
      HttpGet(static_cast<std::uint16_t>(port), "/shutdown?uninstall=1", {pageHost, "X-Quorvel-Request: 1", cookie});
  ASSERT_TRUE(shutdown);
  EXPECT_EQ(shutdown->status, 200);
  EXPECT_EQ(client->WaitExit(kLimit), 0);
  EXPECT_EQ(Logged("Settings saved..."), 1);
  EXPECT_FALSE(std::filesystem::exists(launchFile)) << "its key ends with the client";
}

// Desktops start programs with a soft limit of open files far below the
// hard one; the client raises its own at start and says so.
TEST_F(ClientProgramTest, TheClientRaisesItsLimitOfOpenFilesToTheHardLimitAtStart) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 1024 || saved.rlim_max == RLIM_INFINITY) GTEST_SKIP() << "no hard limit to raise to";
  rlimit lowered = saved;
  lowered.rlim_cur = 512;
  // The client inherits the lowered limit; this process gets its own back at once.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::unique_ptr<ClientProcess> client;
  try {
    client = Start();
  } catch (...) {
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(client);
  ASSERT_TRUE(WaitForClientLog(m_home.ConfigDir(), "OnCreate finished.", kLimit));
  EXPECT_EQ(Logged("OnCreate: raised the limit of open files from 512 to " + std::to_string(saved.rlim_max)), 1);
}

TEST_F(ClientProgramTest, AnotherUsersRequestIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user; UnixControlServer_test covers the check";
  auto first = StartRunning();
  // Open the way to the socket, so only the peer's uid stands between.
  chmod(m_home.Root().c_str(), 0755);
  chmod((m_home.Root() + "/run").c_str(), 0755);
  chmod(m_home.RuntimeDir().c_str(), 0755);
  chmod(Socket().c_str(), 0666);
  const std::string frame = platform::EncodeControlHeader(666) + std::string(666, '\0');
  EXPECT_EQ(SendAsOtherUser(Socket(), 65534, frame), 0)
      << "1: answered, 3: could not change user, 4: could not connect";
  EXPECT_TRUE(WaitForClientLog(m_home.ConfigDir(), "CONTROL: refused a request from uid 65534", kLimit));
  EXPECT_TRUE(first->IsRunning());
}

}  // namespace
