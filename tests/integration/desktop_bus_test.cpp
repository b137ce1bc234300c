// A signed-in client on a desktop with a session bus: the tray item follows
// the presence, a friend's message and the menu, popups are the desktop's
// notifications whose actions open pages and files, and the exit question
// goes through the desktop's dialog program. A second client (headless)
// sends the message.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/Logger.h"
#include "client/KyCore.h"
#include "platform/DbusDesktopUi.h"
#include "platform/HeadlessDesktopUi.h"
#include "settings/SettingsFile.h"
#include "tests/integration/InProcessClient.h"
#include "tests/support/ClientLog.h"
#include "tests/support/DesktopBus.h"

namespace {

constexpr int kWebPort = 40321;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct BusClient {
  std::string config;
  std::unique_ptr<FakeEventLoop> loop;
  std::shared_ptr<platform::DesktopUi> desktop;
  std::unique_ptr<KyCore> core;
};

class DesktopBusClient : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!DesktopBus::Available(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(m_bus.Start());
    inprocess::PrepareProgramFolder(m_env);
    m_service = inprocess::StartService(m_folder, "alice hash-a bob\nbob hash-b alice\n");
    ASSERT_TRUE(m_service);
    // The desktop's dialog program: it records its arguments and answers "No" with the box ticked.
    ASSERT_TRUE(WriteFileBytes(m_programs.File("yad"),
                               "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/asked\"\necho 'TRUE|'\nexit 1\n"));
    ASSERT_EQ(chmod(m_programs.File("yad").c_str(), 0700), 0);
  }
  void TearDown() override {
    for (BusClient* client : {&m_bob, &m_alice}) Close(*client);
    m_service.reset();
    ShutdownLogger();
  }

  void SignIn(BusClient& client, const std::string& userId, const std::string& hash) {
    client.config = m_env.Root() + "/config-" + userId;
    EnableClientLog(client.config);
    m_env.SetFolder(platform::Folder::Config, client.config);
    ASSERT_TRUE(inprocess::PointAtService(client.config, *m_service));
    client.loop = std::make_unique<FakeEventLoop>();
    KyCore::Services services = inprocess::FakeServices(*client.loop, m_control);
    services.desktop = client.desktop;
    services.openBrowser = true;  // to the fake environment's launcher
    services.webServer = [](int, int& bound) {
      bound = kWebPort;
      return true;
    };
    client.core = std::make_unique<KyCore>(std::move(services));
    ASSERT_EQ(client.core->OnCreate(), 0);
    ASSERT_TRUE(inprocess::SignInAndSettle(*client.core, userId, hash));
  }
  void Close(BusClient& client) {
    if (!client.core) return;
    if (!client.loop->IsStopped()) {
      client.core->RequestClose();
      client.loop->RunPending();
    }
    client.core.reset();
  }

  // Waits until the answer to command holds part.
  bool Shows(const std::string& command, const std::string& part) {
    return WaitUntil([&] { return Has(m_last = m_bus.Command(command), part); }, std::chrono::seconds(20));
  }
  // The addresses handed to xdg-open so far; the launch page's opener (a file in
  // the private runtime folder) as "launch page " and the page it goes on to.
  std::vector<std::string> Opened() {
    const std::string opener = m_env.GetFolder(platform::Folder::Runtime) + "/launch-page.html";
    std::vector<std::string> opened;
    for (const auto& argv : m_env.Launches()) {
      std::string address = argv.back();
      if (address == opener) {
        const std::string text = ReadFileBytes(opener);
        const std::size_t at = text.find("\"launch.html#");
        address = at == std::string::npos ? "no page in the opener"
                                          : "launch page " + text.substr(at + 13, text.find('"', at + 13) - at - 13);
      }
      opened.push_back(address);
    }
    return opened;
  }
  // The notification server's id of the notification with that text.
  std::string NotificationId(const std::string& text) {
    const std::string answer = m_bus.Command("find " + text);
    const std::size_t colon = answer.find(": ");
    return colon == std::string::npos ? "0" : answer.substr(colon + 2, answer.size() - colon - 3);
  }
  // Runs what the desktop's thread posted to the GUI loop once it is there.
  bool RunPosted(BusClient& client) {
    if (!WaitUntil([&] { return client.loop->PendingCount() > 0; })) return false;
    client.loop->RunPending();
    return true;
  }
  std::shared_ptr<platform::DesktopUi> BusDesktop() {
    platform::DbusDesktopUi::Options options;
    options.busAddress = m_bus.Address();
    options.dialogSearchPath = m_programs.path();
    options.reporter = [](const std::string& line) { Log("DESKTOP: " + line); };
    return platform::DbusDesktopUi::Connect(std::move(options));
  }

  DesktopBus m_bus;
  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_folder;
  TempDir m_programs;
  std::shared_ptr<FakeControlState> m_control = std::make_shared<FakeControlState>();
  std::unique_ptr<localservice::LocalService> m_service;
  BusClient m_alice;
  BusClient m_bob;
  std::string m_last;
};

TEST_F(DesktopBusClient, TheTrayAndThePopupsFollowTheClient) {
  m_alice.desktop = BusDesktop();
  ASSERT_TRUE(m_alice.desktop);
  m_bob.desktop = std::make_shared<platform::HeadlessDesktopUi>();
  SignIn(m_alice, "alice", "hash-a");

  // Presence: on line, with the friends on line in the tooltip.
  ASSERT_TRUE(Shows("props", "\"IconName\": \"user-available\"")) << m_last;
  ASSERT_TRUE(Shows("props", "\"Quorvel is Online\", \"0 Friends\"")) << m_last;
  SignIn(m_bob, "bob", "hash-b");
  // The timer counts the friends again once a second has passed.
  ASSERT_TRUE(WaitUntil([&] {
    m_env.Advance(std::chrono::milliseconds(1001));
    m_alice.core->TimerTick();
    return Has(m_last = m_bus.Command("props"), "\"Quorvel is Online\", \"1 Friend\"");
  })) << m_last;

  // A friend's message: the item asks for attention and a notification shows its start.
  m_bob.core->SendInstantMessage("alice", "are you <there>?");
  ASSERT_TRUE(Shows("props", "\"Status\": \"NeedsAttention\"")) << m_last;
  EXPECT_TRUE(Shows("props", "New message from bob")) << m_last;
  ASSERT_TRUE(Shows("notifications", "\"Message from bob\", \"are you &lt;there&gt;?\"")) << m_last;

  // A finished download: its notification opens the transfers page and the file.
  const std::string folder = m_alice.core->ToMeFolder() + "/bob/pics";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(WriteFileBytes(folder + "/cat.jpg", "jpeg"));
  ASSERT_TRUE(WriteFileBytes(folder + "/run.sh", "#!/bin/sh\n"));
  ASSERT_EQ(chmod((folder + "/run.sh").c_str(), 0755), 0);
  m_alice.core->ShowTransferPopup(false, "bob", "pics\\cat.jpg");
  m_alice.core->ShowTransferPopup(false, "bob", "pics\\run.sh");
  ASSERT_TRUE(Shows("notifications", "\"Download finished\", \"pics\\\\run.sh\"")) << m_last;
  EXPECT_TRUE(Has(m_last, "\"Download finished\", \"pics\\\\cat.jpg\", [\"default\", \"Open\", \"0\", \"Open\", \"1\", "
                          "\"Transfers\"]"))
      << m_last;
  const std::string cat = NotificationId("pics\\cat.jpg");
  const std::string program = NotificationId("pics\\run.sh");
  const std::size_t before = Opened().size();
  ASSERT_EQ(m_bus.Command("invoke " + cat + " 1"), "{\"ok\": true}");
  ASSERT_TRUE(RunPosted(m_alice));
  ASSERT_EQ(Opened().size(), before + 1);
  EXPECT_EQ(Opened().back(), "launch page 100");
  ASSERT_EQ(m_bus.Command("invoke " + cat + " default"), "{\"ok\": true}");
  ASSERT_TRUE(WaitUntil([&] { return Opened().size() == before + 2; }));
  EXPECT_EQ(Opened().back(), std::filesystem::canonical(folder + "/cat.jpg").string());
  ASSERT_EQ(m_bus.Command("invoke " + program + " 0"), "{\"ok\": true}");
  ASSERT_TRUE(WaitUntil([&] { return Opened().size() == before + 3; }));
  EXPECT_EQ(Opened().back(), std::filesystem::canonical(folder).string()) << "a program is never run";

  // The menu: signed in with nothing queued, the transfer commands are grayed; a click runs a command.
  EXPECT_EQ(m_bus.Command("about_to_show"), "{\"ok\": true}");
  ASSERT_TRUE(Shows("layout", "[2, \"Share\", true, \"standard\"]")) << m_last;
  EXPECT_TRUE(Has(m_last, "[4, \"Pause All Transfers\", false, \"standard\"]")) << m_last;
  EXPECT_TRUE(Has(m_last, "[11, \"Logout\", true, \"standard\"]")) << m_last;
  ASSERT_EQ(m_bus.Command("click 2"), "{\"ok\": true}");
  ASSERT_TRUE(RunPosted(m_alice));
  EXPECT_EQ(Opened().back(), "launch page #210");
}

// Exit from the tray: the dialog program asks; "No" with "Don't ask me again"
// keeps the client running and stores the choice, so the next exit asks nothing.
TEST_F(DesktopBusClient, ExitAsksThroughTheDialogProgramUntilToldNotTo) {
  m_alice.desktop = BusDesktop();
  ASSERT_TRUE(m_alice.desktop);
  SignIn(m_alice, "alice", "hash-a");
  ASSERT_TRUE(Shows("layout", "[12, \"Exit\", true, \"standard\"]")) << m_last;

  ASSERT_EQ(m_bus.Command("click 12"), "{\"ok\": true}");
  // The question is asked on a thread of its own; its answer comes back to the GUI loop.
  ASSERT_TRUE(WaitUntil([&] {
    m_alice.loop->RunPending();
    return CountClientLog(m_alice.config, "EXIT: Exit Quorvel? : No") == 1;
  }));
  EXPECT_FALSE(m_alice.loop->IsStopped());
  ASSERT_EQ(m_env.Runs().size(), 1u);
  EXPECT_EQ(m_env.Runs()[0][0], m_programs.File("yad"));
  EXPECT_TRUE(Has(ReadFileBytes(m_programs.File("asked")), "--field=Don't ask me again:CHK")) << "the box is offered";
  SettingsFile::Fields saved;
  ASSERT_EQ(SettingsFile::Decode(ReadFileBytes(m_alice.config + "/settings.dat"), saved),
            SettingsFile::ReadResult::kRead);
  EXPECT_NE(saved.noExitQuestion, 0);

  ASSERT_EQ(m_bus.Command("click 12"), "{\"ok\": true}");
  ASSERT_TRUE(RunPosted(m_alice));
  EXPECT_TRUE(m_alice.loop->IsStopped());
  EXPECT_EQ(m_env.Runs().size(), 1u) << "asked once";
}

}  // namespace
