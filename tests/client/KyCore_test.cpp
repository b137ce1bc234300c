#include "client/KyCore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/regex.hpp>

#include <filesystem>
#include <atomic>
#include <future>
#include <thread>

#include "base/LogTally.h"
#include "base/Logger.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "client/NotificationManager.h"
#include "client/ShareFolders.h"
#include "platform/ControlFrame.h"
#include "platform/FileKeyValueStore.h"
#include "platform/HeadlessDesktopUi.h"
#include "platform/TcpListener.h"
#include "settings/AppSettings.h"
#include "settings/SettingsFile.h"
#include "tests/support/ClientLog.h"
#include "tests/support/FakeControlChannel.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/FakeEventLoop.h"
#include "tests/support/FakeGateway.h"
#include "tests/support/ForwardingDesktop.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/RecordingConnectionSink.h"
#include "tests/support/TempDir.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/TestCerts.h"
#include "tests/support/WaitUntil.h"
#include "tests/webui/TestUpstream.h"
#include "transfer/TransferWay.h"
#include "transfer/TransferTypes.h"

namespace {

class RecordingShares : public ShareFolders {
 public:
  bool AddShareFolder(const std::string& path) override {
    added.push_back(path);
    return true;
  }
  std::vector<std::string> added;
};

class KyCoreTest : public ::testing::Test {
 protected:
  KyCoreTest() {
    EnableClientLog(Config());
    m_env.SetFolder(platform::Folder::Program, m_env.Root() + "/program");
  }
  ~KyCoreTest() override {
    m_core.reset();
    ShutdownLogger();
  }

  std::string Config() { return m_env.GetFolder(platform::Folder::Config); }

  void WriteSettings(const SettingsFile::Fields& fields) {
    ASSERT_TRUE(WriteFileBytes(Config() + "/settings.dat", SettingsFile::Encode(fields)));
  }
  void SetRegistry(const std::string& key, const std::string& value) {
    ASSERT_TRUE(platform::FileKeyValueStore(Config() + "/" + platform::FileKeyValueStore::kFileName).Set(key, value));
  }

  // A client whose lock is free (first) or held by a running client (second).
  KyCore& Make(bool secondInstance, const std::vector<std::string>& arguments = {},
               FakeEventLoop* loop = nullptr) {
    KyCore::Services services;
    services.loop = loop ? loop : &m_loop;
    services.instance = std::make_unique<FakeSingleInstance>(secondInstance);
    services.useBuiltInHosts = false;
    services.controlServer = std::make_unique<FakeControlServer>(m_control);
    services.controlClient = std::make_unique<FakeControlClient>(m_control);
    services.desktop = m_desktopLayer ? m_desktopLayer : m_desktop;
    services.shares = m_shares;
    services.peerConnections = m_sink;
    services.httpConnections = m_sink;
    services.listenerLimits = m_listenerLimits;
    services.timerTick = m_timerTick;
    if (m_webPort > 0) {
      services.webServer = [this](int, int& bound) {
        bound = m_webPort;
        return m_webServerStarts;
      };
    }
    if (m_localWebServer) {
      services.webServer = [this](int requested, int& bound) { return m_core->StartLocalWebServer(requested, bound); };
    }
    m_core = std::make_unique<KyCore>(std::move(services));
    m_core->SetStartOptions(ParseCommandLine(arguments));
    return *m_core;
  }

  // The addresses handed to xdg-open; the launch page and its opener as the
  // launch page's address for the page the opener holds now.
  std::vector<std::string> Opened() {
    const std::string runtime = m_env.GetFolder(platform::Folder::Runtime);
    std::vector<std::string> addresses;
    for (const auto& argv : m_env.Launches()) {
      EXPECT_EQ(argv.size(), 2u);
      EXPECT_EQ(argv.front(), "xdg-open");
      std::string address = argv.back();
      if (address == runtime + "/launch.html") address = Launch("");
      if (address == runtime + "/launch-page.html") {
        const std::string opener = ReadFileBytes(address);
        const std::size_t at = opener.find("\"launch.html#");
        const std::size_t page = at + 13;
        address = at == std::string::npos ? "no page in the opener"
                                          : Launch(opener.substr(page, opener.find('"', page) - page));
      }
      addresses.push_back(address);
    }
    return addresses;
  }

  int Logged(const std::string& part) { return CountClientLog(Config(), part); }
  // Exit from the tray: the question is answered on a thread of its own and
  // its answer comes back to the GUI loop, which turns until it has.
  void ChooseExit(FakeEventLoop& loop) {
    const int answered = Logged("EXIT: Exit Quorvel? : ");
    ASSERT_TRUE(m_desktop->ChooseMenuCommand(NotificationManager::kExit));
    EXPECT_TRUE(WaitUntil([&] {
      loop.RunPending();
      return loop.IsStopped() || Logged("EXIT: Exit Quorvel? : ") > answered;
    }));
  }
  // The launch page's address for a page (the opener's way there): the browser never gets the key on its command line.
  std::string Launch(const std::string& page) {
    return "file://" + m_env.GetFolder(platform::Folder::Runtime) + "/launch.html" + (page.empty() ? "" : "#" + page);
  }

  SettingsFile::Fields SavedSettings() {
    SettingsFile::Fields saved;
    EXPECT_EQ(SettingsFile::Decode(ReadFileBytes(Config() + "/settings.dat"), saved), SettingsFile::ReadResult::kRead);
    return saved;
  }

  // A request as a peer sends it: on another thread, while this one turns the GUI loop.
  std::int64_t Deliver(const platform::ControlRequest& request) {
    auto answer = std::async(std::launch::async, [&] {
      std::int64_t value = -1;
      EXPECT_TRUE(m_control->Deliver(request, value));
      return value;
    });
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) m_loop.RunPending();
    m_loop.RunPending();
    return answer.get();
  }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  FakeEventLoop m_loop;
  std::shared_ptr<FakeControlState> m_control = std::make_shared<FakeControlState>();
  std::shared_ptr<platform::HeadlessDesktopUi> m_desktop = std::make_shared<platform::HeadlessDesktopUi>();
  std::shared_ptr<platform::DesktopUi> m_desktopLayer;  // in place of m_desktop when set
  std::shared_ptr<RecordingShares> m_shares = std::make_shared<RecordingShares>();
  std::shared_ptr<RecordingConnectionSink> m_sink = std::make_shared<RecordingConnectionSink>();
  PeerListeners::Limits m_listenerLimits;
  int m_webPort = 0;
  bool m_webServerStarts = true;
  // The program's own web server, as main starts it.
  bool m_localWebServer = false;
  std::chrono::milliseconds m_timerTick = KyCore::Services().timerTick;
  std::unique_ptr<KyCore> m_core;
};

TEST_F(KyCoreTest, FirstInstanceStartsServesAndShutsDownInOrder) {
  m_webPort = 45678;
  KyCore& core = Make(false);
  ASSERT_EQ(core.OnCreate(), 0);

  EXPECT_TRUE(m_control->IsListening());
  EXPECT_TRUE(ThreadRegistry::Instance().IsThreadRunning("timer"));
  EXPECT_EQ(core.GetWebPort(), 45678);
  EXPECT_EQ(Opened(), std::vector<std::string>{Launch("003")});
  // The launch page holds the current one-time key, for this user alone; a use of the key writes the next one.
  const std::string launchFile = m_env.GetFolder(platform::Folder::Runtime) + "/launch.html";
  EXPECT_EQ(Logged("LAUNCH: the launch page is " + launchFile), 1);
  struct stat info {};
  ASSERT_EQ(stat(launchFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  PageSessions& sessions = core.PageSessionStore();
  const std::string key = sessions.LaunchKey();
  ASSERT_EQ(key.size(), 32u);
  // The pages' own name of this start, under which alone their cookie acts; never logged.
  const std::string pageHost = sessions.PageHost();
  ASSERT_TRUE(boost::regex_match(pageHost, boost::regex("[0-9a-f]{32}\\.localhost"))) << pageHost;
  EXPECT_NE(ReadFileBytes(launchFile).find("\"http://" + pageHost + ":45678/005?key=" + key + "\""), std::string::npos);
  EXPECT_EQ(Logged(key), 0);
  EXPECT_EQ(Logged(pageHost.substr(0, 32)), 0);
  ASSERT_TRUE(sessions.TakeLaunchKey(key));
  const std::string next = sessions.LaunchKey();
  EXPECT_NE(next, key);
  EXPECT_NE(ReadFileBytes(launchFile).find("/005?key=" + next + "\""), std::string::npos);
  // Every sign-out, the tray's too, ends the pages' sessions.
  const std::string token = sessions.Open();
  core.OnCommand(NotificationManager::kLogout);
  m_loop.RunPending();
  EXPECT_FALSE(sessions.Admit(token));
  EXPECT_EQ(m_desktop->TrayTooltip(), "Quorvel is Offline");
  EXPECT_EQ(Logged("OnCreate finished."), 1);
  // The bound port is published in the settings file.
  SettingsFile::Fields saved;
  ASSERT_EQ(SettingsFile::Decode(ReadFileBytes(Config() + "/settings.dat"), saved), SettingsFile::ReadResult::kRead);
  EXPECT_EQ(saved.webPort, 45678);

  core.RequestClose();
  m_loop.RunPending();
  EXPECT_TRUE(m_loop.IsStopped());
  EXPECT_FALSE(m_control->IsListening());
  EXPECT_FALSE(ThreadRegistry::Instance().IsThreadRunning("timer"));
  EXPECT_TRUE(m_desktop->Questions().empty()) << "an unattended close asks nothing";
  EXPECT_FALSE(std::filesystem::exists(launchFile)) << "the key ends with the client";
  EXPECT_EQ(m_desktop->TrayIcon(), "");
  const auto lines = ClientLogLines(Config());
  const auto at = [&](const std::string& text) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_LT(at("TimerThread exited..."), at("Statistics saved..."));
  EXPECT_LT(at("Settings saved..."), at("Tray icon deleted..."));
  EXPECT_NE(at("End of log"), lines.end());
}

TEST_F(KyCoreTest, SecondInstanceHandsItsOptionsToTheRunningClient) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::int64_t> answers;       // of the running client, in order
    std::vector<std::uint32_t> codes;        // sent, in order
    std::vector<std::string> opened;         // by this start
  };
  const Case cases[] = {
      {"two folders to share", {"/AddFromMe=/srv/a b", "/AddFromMe=/home/me/Caf\xc3\xa9"}, {1, 1},
       {platform::kControlShareUtf16, platform::kControlShareUtf16}, {}},
      {"download folder, then the sharing page", {"/SetToMe=/home/me/In"}, {1, 0, 0, 7001},
       {platform::kControlDownloadFolder, platform::kControlWebPort, platform::kControlWebPort,
        platform::kControlWebPort},
       {Launch("#210")}},
      {"plain start shows the running client's pages", {}, {7001}, {platform::kControlWebPort},
       {Launch("")}},
      {"shutdown sends only the quit request", {"/shutdown", "/AddFromMe=/a"}, {1}, {platform::kControlQuit}, {}},
      {"started on boot opens nothing", {"/startup", "/SetToMe=/in"}, {1}, {platform::kControlDownloadFolder}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_env.ClearSleeps();
    m_control = std::make_shared<FakeControlState>();
    m_control->Script(c.answers);
    const std::size_t launchesBefore = m_env.Launches().size();

    KyCore& core = Make(true, c.arguments);
    EXPECT_EQ(core.OnCreate(), -1);
    EXPECT_EQ(core.ExitCode(), 0);
    EXPECT_FALSE(m_control->IsListening()) << "a second instance never listens";

    std::vector<std::uint32_t> codes;
    for (const auto& request : m_control->Sent()) {
      codes.push_back(request.code);
      EXPECT_EQ(request.payload.size(), request.code) << "a frame carries exactly `code` bytes";
    }
    EXPECT_EQ(codes, c.codes);
    const auto all = Opened();
    EXPECT_EQ(std::vector<std::string>(all.begin() + launchesBefore, all.end()), c.opened);
    m_core.reset();
  }
  // The shared folders travel as UTF-16 and arrive whole.
  m_control = std::make_shared<FakeControlState>();
  m_control->Script({1});
  Make(true, {"/AddFromMe=/home/me/Caf\xc3\xa9 au lait/x"}).OnCreate();
  ASSERT_EQ(m_control->Sent().size(), 1u);
  EXPECT_EQ(WideToUtf8(platform::PayloadText16(m_control->Sent()[0].payload)), "/home/me/Caf\xc3\xa9 au lait/x");
}

TEST_F(KyCoreTest, SecondInstanceWaitsABoundedTimeForTheWebPort) {
  SetRegistry(KyCore::kInstanceWaitKey, "3");
  m_control->Script({0}, true);  // the running client answers, but has no web port
  KyCore& core = Make(true);
  EXPECT_EQ(core.OnCreate(), -1);
  EXPECT_TRUE(Opened().empty());
  EXPECT_EQ(Logged("Gave up waiting for the running client's web port after 3 s"), 1);
  EXPECT_LE(m_control->Sent().size(), 8u);
}

TEST_F(KyCoreTest, NothingReachesAPortWhenNoClientAnswers) {
  // A web port left in the settings file by an earlier run must not be used.
  SettingsFile::Fields fields;
  fields.webPort = 8080;
  WriteSettings(fields);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"/AddFromMe=/a"}, {"/shutdown"}}) {
    KyCore& core = Make(true, arguments);
    EXPECT_EQ(core.OnCreate(), -1);
    EXPECT_TRUE(Opened().empty());
    m_core.reset();
  }
  EXPECT_GE(Logged("No running client"), 3);
}

TEST_F(KyCoreTest, AStaleWebPortInTheSettingsIsNeverOpened) {
  SettingsFile::Fields fields;
  fields.webPort = 8080;  // an earlier run's; another program may listen there now
  WriteSettings(fields);
  KyCore& core = Make(false);  // no local web server in this client
  ASSERT_EQ(core.OnCreate(), 0);
  EXPECT_EQ(core.GetWebPort(), 0);
  EXPECT_EQ(Deliver(platform::ControlRequest{platform::kControlWebPort, std::string(1, '\0')}), 0);
  EXPECT_EQ(Deliver(*platform::MakeControlRequest(platform::kControlShareAnsi, "/srv/a")), 1);
  m_loop.RunPending();
  EXPECT_TRUE(Opened().empty());
  EXPECT_EQ(Logged("No local web server runs; no page to open"), 2);
}

TEST_F(KyCoreTest, StartOnBootSwitchedOffEndsAtOnce) {
  SettingsFile::Fields fields;
  fields.startOnBoot = 0;
  WriteSettings(fields);
  KyCore& core = Make(false, {"/startup", "/AddFromMe=/srv/a"});
  EXPECT_EQ(core.OnCreate(), -1);
  EXPECT_EQ(core.ExitCode(), 0);
  EXPECT_TRUE(m_control->Sent().empty()) << "this start was the only client";
  EXPECT_FALSE(m_control->IsListening());
  EXPECT_FALSE(ThreadRegistry::Instance().IsThreadRunning("timer"));
  EXPECT_TRUE(Opened().empty());
  EXPECT_EQ(Logged("StartOnBoot set to false - exiting..."), 1);
  EXPECT_EQ(Logged("No running client to hand the folders to"), 1);
}

TEST_F(KyCoreTest, StartPageFollowsTheRememberedLogin) {
  m_webPort = 40001;
  struct Case {
    int loginState;
    std::vector<std::string> arguments;
    std::string opened;
  };
  const Case cases[] = {
      {AppSettings::kLoginRemembered, {"/AddFromMe=/a"}, Launch("#210")},
      {AppSettings::kLoginRemembered, {}, Launch("")},
      {AppSettings::kLoginByHand, {"/AddFromMe=/a"}, Launch("#210")},
  };
  for (const Case& c : cases) {
    SettingsFile::Fields fields;
    fields.loginState = c.loginState;
    fields.userId = "demo";
    WriteSettings(fields);
    const std::size_t before = Opened().size();
    KyCore& core = Make(false, c.arguments);
    ASSERT_EQ(core.OnCreate(), 0);
    EXPECT_EQ(core.IsLoggedIn(), c.loginState == AppSettings::kLoginRemembered);
    EXPECT_EQ(core.IsAutoLoginPending(), c.loginState == AppSettings::kLoginRemembered);
    ASSERT_EQ(Opened().size(), before + 1);
    EXPECT_EQ(Opened().back(), c.opened);
    m_core.reset();
  }
}

TEST_F(KyCoreTest, StartEndsOnFailuresWithAReason) {
  // A settings file of another program is removed and the start ends.
  ASSERT_TRUE(WriteFileBytes(Config() + "/settings.dat", "12345 3\r\n"));
  EXPECT_EQ(Make(false).OnCreate(), -1);
  EXPECT_EQ(m_core->ExitCode(), 1);
  EXPECT_FALSE(std::filesystem::exists(Config() + "/settings.dat"));
  m_core.reset();

  // A web server that cannot start sends the browser to the service's error page.
  SetRegistry(KyCore::kServiceWebSiteKey, "https://example.test");
  m_webPort = 40002;
  m_webServerStarts = false;
  EXPECT_EQ(Make(false).OnCreate(), -1);
  EXPECT_EQ(m_core->ExitCode(), 1);
  EXPECT_EQ(Opened(), std::vector<std::string>{"https://example.test/error?eid=5"});
  EXPECT_FALSE(m_control->IsListening());
}

TEST_F(KyCoreTest, ARequestWaitingDuringAStartThatEndsIsLetGo) {
  // The request arrives while start-up runs and waits for the GUI loop,
  // which never turns: the start ends early.
  std::future<std::int64_t> answer;
  KyCore::Services services;
  services.loop = &m_loop;
  services.instance = std::make_unique<FakeSingleInstance>(false);
  services.useBuiltInHosts = false;
  services.controlServer = std::make_unique<FakeControlServer>(m_control);
  services.controlClient = std::make_unique<FakeControlClient>(m_control);
  services.webServer = [&](int, int&) {
    answer = std::async(std::launch::async, [&] {
      std::int64_t value = -1;
      m_control->Deliver(platform::ControlRequest{platform::kControlQuit, std::string(666, '\0')}, value);
      return value;
    });
    while (m_loop.PendingCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  };
  m_core = std::make_unique<KyCore>(std::move(services));
  EXPECT_EQ(m_core->OnCreate(), -1);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), 0);
}

TEST_F(KyCoreTest, AnswersControlRequests) {
  SettingsFile::Fields fields;
  fields.loginState = AppSettings::kLoginRemembered;
  fields.userId = "demo";
  WriteSettings(fields);
  m_webPort = 40003;
  ASSERT_EQ(Make(false).OnCreate(), 0);
  const std::string cafe = "/srv/Caf\xc3\xa9";
  struct Case {
    const char* name;
    std::optional<platform::ControlRequest> request;
    std::int64_t answer;
    std::vector<std::string> shared;
  };
  const Case cases[] = {
      {"web port", platform::ControlRequest{platform::kControlWebPort, std::string(1, '\0')}, 40003, {}},
      {"ANSI folder", platform::MakeControlRequest(platform::kControlShareAnsi, "/srv/Caf\xe9"), 1, {}},
      {"UTF-16 folder",
       platform::MakeControlRequest(platform::kControlShareUtf16, platform::Utf16LeBytes(Utf8ToWide(cafe)) + '\0'), 1,
       {}},
      {"empty folder", platform::MakeControlRequest(platform::kControlShareAnsi, ""), 1, {}},
      {"download folder", platform::MakeControlRequest(platform::kControlDownloadFolder, "/home/me/In"), 1, {}},
      {"unknown code", platform::ControlRequest{5, std::string(5, 'x')}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.request);
    m_shares->added.clear();
    EXPECT_EQ(Deliver(*c.request), c.answer);
    EXPECT_EQ(m_shares->added, c.shared);
  }
  // The login is remembered but no session is open yet: both wait for the sign-in.
  EXPECT_EQ(Logged("the folder is shared at the next sign-in: " + cafe), 2);
  EXPECT_EQ(Logged("Request to set the download folder at the next sign-in: /home/me/In"), 1);

  // Quit: answered at once, then the close runs on the GUI loop without a question.
  EXPECT_EQ(Deliver(platform::ControlRequest{platform::kControlQuit, std::string(666, '\0')}), 1);
  m_loop.RunPending();
  EXPECT_TRUE(m_loop.IsStopped());
  EXPECT_TRUE(m_desktop->Questions().empty());
}

TEST_F(KyCoreTest, ShareRequestWhileSignedOutIsKeptForTheSignIn) {
  m_webPort = 40004;
  ASSERT_EQ(Make(false).OnCreate(), 0);
  const std::size_t before = Opened().size();
  EXPECT_EQ(Deliver(*platform::MakeControlRequest(platform::kControlShareAnsi, "/srv/a")), 1);
  EXPECT_TRUE(m_shares->added.empty());
  EXPECT_EQ(Logged("the folder is shared at the next sign-in: /srv/a"), 1);
  ASSERT_EQ(Opened().size(), before + 1);
  EXPECT_EQ(Opened().back(), Launch("#210"));
}

TEST_F(KyCoreTest, TrayCommandsRunOnTheGuiLoop) {
  m_webPort = 40005;
  SetRegistry(KyCore::kVendorWebSiteKey, "https://vendor.test");
  ASSERT_EQ(Make(false).OnCreate(), 0);
  struct Case {
    int command;
    std::string opened;
  };
  const Case cases[] = {
      {NotificationManager::kOpen, Launch("003")},
      {NotificationManager::kShare, Launch("#210")},
      {NotificationManager::kSupportForum, "https://vendor.test/support/"},
      {NotificationManager::kFeedback, "https://vendor.test/contact/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::size_t before = Opened().size();
    ASSERT_TRUE(m_desktop->ChooseMenuCommand(c.command));
    EXPECT_EQ(Opened().size(), before) << "the command waits for the GUI loop";
    m_loop.RunPending();
    ASSERT_EQ(Opened().size(), before + 1);
    EXPECT_EQ(Opened().back(), c.opened);
  }

  // A blinking icon with no unread message behind it is set right, and the home page opens.
  m_core->GetNotificationManager()->SetNewMessage("bob");
  ASSERT_TRUE(m_desktop->ChooseMenuCommand(NotificationManager::kOpen));
  m_loop.RunPending();
  EXPECT_EQ(Logged("WARNING! Icon blinking but no new messages!"), 1);
  EXPECT_FALSE(m_desktop->TrayBlinking());
  EXPECT_FALSE(m_core->GetNotificationManager()->ShowsNewMessage());
  EXPECT_EQ(Opened().back(), Launch("003"));

  // Exit asks; "No" keeps the client running, "Yes" shuts it down.
  m_desktop->ScriptAnswer(platform::MessageBoxAnswer::No);
  ChooseExit(m_loop);
  EXPECT_FALSE(m_loop.IsStopped());
  EXPECT_TRUE(m_control->IsListening());
  EXPECT_EQ(Logged("EXIT: Exit Quorvel? : No"), 1);
  m_desktop->ScriptAnswer(platform::MessageBoxAnswer::Yes);
  ChooseExit(m_loop);
  EXPECT_TRUE(m_loop.IsStopped());
  EXPECT_EQ(m_desktop->Questions().size(), 2u);
}

// The exit question's check box is stored and saved at once: the next exit
// asks nothing, whether or not this one went ahead.
TEST_F(KyCoreTest, ExitAsksUntilTheUserChoosesNotToBeAskedAgain) {
  struct Case {
    const char* name;
    platform::MessageBoxAnswer answer;
    bool dontAskAgain;
    bool closes;
  };
  const Case cases[] = {
      {"Yes", platform::MessageBoxAnswer::Yes, false, true},
      {"Yes, not again", platform::MessageBoxAnswer::Yes, true, true},
      {"No", platform::MessageBoxAnswer::No, false, false},
      {"No, not again", platform::MessageBoxAnswer::No, true, false},
  };
  m_webPort = 40006;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEventLoop loop;
    std::filesystem::remove(Config() + "/settings.dat");  // the previous case's choice
    ASSERT_EQ(Make(false, {}, &loop).OnCreate(), 0);
    const int asked = m_desktop->QuestionsOfferingDontAsk();
    m_desktop->ScriptAnswer(c.answer, c.dontAskAgain);
    ChooseExit(loop);
    EXPECT_EQ(m_desktop->QuestionsOfferingDontAsk(), asked + 1) << "the question offers the check box";
    EXPECT_EQ(loop.IsStopped(), c.closes);
    EXPECT_EQ(SavedSettings().noExitQuestion != 0, c.dontAskAgain) << "saved as chosen";
    if (!c.closes) {
      EXPECT_FALSE(m_core->IsCloseRequested()) << "a declined exit is no close request";
      // Asked again only when the user did not choose otherwise; a second "No" keeps it running.
      m_desktop->ScriptAnswer(platform::MessageBoxAnswer::No);
      ChooseExit(loop);
      EXPECT_EQ(m_desktop->QuestionsOfferingDontAsk(), asked + (c.dontAskAgain ? 1 : 2));
      EXPECT_EQ(loop.IsStopped(), c.dontAskAgain);
      if (!loop.IsStopped()) m_core->RequestClose(), loop.RunPending();
      ASSERT_TRUE(loop.IsStopped());
    }
    m_core.reset();
  }
}

// The desktop's dialog program, with a user who takes his time: the
// question waits until the test answers it.
class SlowUserDesktop : public ForwardingDesktop {
 public:
  using ForwardingDesktop::ForwardingDesktop;
  platform::QuestionAnswer AskQuestion(const platform::Question& question) override {
    asking = true;
    EXPECT_TRUE(WaitUntil([this] { return answer.load(); }));
    return ForwardingDesktop::AskQuestion(question);
  }

  std::atomic<bool> asking{false};
  std::atomic<bool> answer{false};
};

// A tray slow to show its first icon, which the client shows at its start.
class SlowTrayDesktop : public ForwardingDesktop {
 public:
  using ForwardingDesktop::ForwardingDesktop;
  void SetTrayIcon(const std::string& icon, const std::string& tooltip) override {
    if (!m_shown.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ForwardingDesktop::SetTrayIcon(icon, tooltip);
  }

 private:
  std::atomic<bool> m_shown{false};
};

// The timer ticks meanwhile, and a tick shows the tray: the tray is made
// before the timer starts. (ThreadSanitizer tells of a tick that reads it
// while it is being made.)
TEST_F(KyCoreTest, TheTimerStartsOnceTheTrayIsMade) {
  m_timerTick = std::chrono::milliseconds(1);
  m_desktopLayer = std::make_shared<SlowTrayDesktop>(m_desktop);
  KyCore& core = Make(false);
  ASSERT_EQ(core.OnCreate(), 0);
  EXPECT_TRUE(ThreadRegistry::Instance().IsThreadRunning("timer"));
  EXPECT_EQ(m_desktop->TrayTooltip(), "Quorvel is Offline");
  core.RequestClose();
  m_loop.RunPending();
  EXPECT_TRUE(m_loop.IsStopped());
}

// A count left after a flood (of another account's connections, say)
// reaches the log once its minute is over, at the timer's next tick, not
// when the next event comes.
TEST_F(KyCoreTest, TheTimerBringsCountsToTheLogWithinTheirMinute) {
  m_timerTick = std::chrono::milliseconds(1);
  KyCore& core = Make(false);
  ASSERT_EQ(core.OnCreate(), 0);
  LogTally tally("TALLY: closed", {"connections"}, std::chrono::seconds(60));
  for (int i = 0; i < 5; ++i) tally.Count();
  ASSERT_TRUE(WaitUntil([&] { return Logged("TALLY: closed: 1 connections") == 1; }));
  m_env.Advance(std::chrono::seconds(60));
  EXPECT_TRUE(WaitUntil([&] { return Logged("TALLY: closed: 4 connections") == 1; }));
  core.RequestClose();
  m_loop.RunPending();
  EXPECT_TRUE(m_loop.IsStopped());
}

// The GUI loop also accepts friends' transfer connections: while the user
// thinks about the exit question it goes on, and the answer decides when it comes.
TEST_F(KyCoreTest, TheExitQuestionNeverHoldsTheGuiLoop) {
  m_webPort = 40007;
  auto slow = std::make_shared<SlowUserDesktop>(m_desktop);
  m_desktopLayer = slow;
  ASSERT_EQ(Make(false).OnCreate(), 0);
  m_desktop->ScriptAnswer(platform::MessageBoxAnswer::No);
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    slow->asking = false;
    slow->answer = false;
    if (yes) m_desktop->ScriptAnswer(platform::MessageBoxAnswer::Yes);
    ASSERT_TRUE(m_desktop->ChooseMenuCommand(NotificationManager::kExit));
    auto turned = std::async(std::launch::async, [&] { return m_loop.RunPending(); });
    const bool returned = turned.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the GUI loop waited for the user";
    EXPECT_TRUE(WaitUntil([&] { return slow->asking.load(); }));
    // Meanwhile the loop runs what is posted to it, a second Exit included, which asks nothing more.
    bool ran = false;
    ASSERT_TRUE(m_loop.Post([&ran] { ran = true; }));
    ASSERT_TRUE(m_desktop->ChooseMenuCommand(NotificationManager::kExit));
    if (returned) m_loop.RunPending();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(m_loop.IsStopped());
    slow->answer = true;
    turned.wait();
    EXPECT_TRUE(WaitUntil([&] {
      m_loop.RunPending();
      return Logged(yes ? "EXIT: Exit Quorvel? : Yes" : "EXIT: Exit Quorvel? : No") == 1;
    }));
    EXPECT_EQ(m_loop.IsStopped(), yes);
  }
  EXPECT_EQ(m_desktop->Questions().size(), 2u);
  EXPECT_EQ(Logged("EXIT: the exit question is open already"), 2);
}

// Whatever runs when the user exits, shutdown stops it in order and saves
// the settings, and what the search and the browsing kept is gone.
TEST_F(KyCoreTest, CheckForUpdatesFromTheTrayTellsTheUserWhatCameOfIt) {
  m_webPort = 40006;
  SetRegistry(KyCore::kUpdateHostKey, "http://127.0.0.1:1/");  // nobody answers there
  ASSERT_EQ(Make(false).OnCreate(), 0);
  ASSERT_TRUE(m_desktop->ChooseMenuCommand(NotificationManager::kCheckForUpdates));
  m_loop.RunPending();
  // The check runs on its own thread, never on the GUI loop.
  ASSERT_TRUE(WaitUntil([&] { return !m_desktop->Questions().empty(); }));
  EXPECT_EQ(m_desktop->Questions().back().find("There was an error checking"), 0u) << m_desktop->Questions().back();
  EXPECT_EQ(Logged("UPDATER: the update description could not be fetched from http://127.0.0.1:1/updates/0.87/"
                   "winUpdate.xml"),
            1);
}

TEST_F(KyCoreTest, WithoutAnUpdateHostInTheRegistryTestsCheckNothing) {
  m_webPort = 40007;
  ASSERT_EQ(Make(false).OnCreate(), 0);
  ASSERT_TRUE(m_desktop->ChooseMenuCommand(NotificationManager::kCheckForUpdates));
  m_loop.RunPending();
  EXPECT_EQ(Logged("UPDATER: no updater; the check is skipped"), 1);
}

TEST_F(KyCoreTest, TheUpnpSwitchMapsAndUnmapsTheDirectPortOnTheGateway) {
  FakeGateway gateway;
  SetRegistry(KyCore::kUpnpGatewayKey, gateway.DescriptionUrl());
  SettingsFile::Fields fields;
  fields.directPort = 47300;
  fields.httpPort = 47301;
  fields.upnp = 1;
  WriteSettings(fields);
  m_webPort = 45678;
  KyCore& core = Make(false);
  ASSERT_EQ(core.OnCreate(), 0);
  const int port = core.GetAppSettings()->GetDirectPort();
  FakeGateway::Mapping mapping;
  ASSERT_TRUE(gateway.HasMapping(port, &mapping));  // mapped at start-up
  EXPECT_EQ(mapping.client, "127.0.0.1");
  EXPECT_TRUE(core.IsDirectPortForwarded());

  core.SetUpnpEnabled(false);
  EXPECT_FALSE(gateway.HasMapping(port));
  EXPECT_FALSE(core.IsDirectPortForwarded());
  EXPECT_EQ(SavedSettings().upnp, 0);
  core.SetUpnpEnabled(false);  // no change: the gateway is not asked
  EXPECT_EQ(gateway.Calls("DeletePortMapping"), 1);

  core.SetUpnpEnabled(true);
  EXPECT_TRUE(gateway.HasMapping(port));
  EXPECT_TRUE(core.IsDirectPortForwarded());
  EXPECT_EQ(SavedSettings().upnp, 1);
  core.SetUpnpEnabled(true);
  EXPECT_EQ(gateway.Calls("AddPortMapping"), 2);

  // Another host takes the port meanwhile: shutdown leaves its mapping alone.
  gateway.SetMapping(port, {"192.168.1.20", port, true, "someone"});
  core.RequestClose();
  m_loop.RunPending();
  ASSERT_TRUE(m_loop.IsStopped());
  ASSERT_TRUE(gateway.HasMapping(port, &mapping));
  EXPECT_EQ(mapping.client, "192.168.1.20");
  EXPECT_EQ(gateway.Calls("DeletePortMapping"), 1);
}

TEST_F(KyCoreTest, TheLastRunsMappingsOfPortsNoLongerTakenAreRemovedOnlyWhereTheyAreThisMachines) {
  // Both saved ports are taken by other programs, so this start takes new ones.
  platform::TcpListener direct;
  platform::TcpListener http;
  ASSERT_TRUE(direct.Listen("0.0.0.0", 0).ok());
  ASSERT_TRUE(http.Listen("0.0.0.0", 0).ok());
  FakeGateway gateway;
  SetRegistry(KyCore::kUpnpGatewayKey, gateway.DescriptionUrl());
  const struct {
    const char* what;
    int port;
    FakeGateway::Mapping mapping;
    bool removed;
  } rows[] = {
      {"the last run's direct port, mapped to this machine", direct.Port(),
       {"127.0.0.1", direct.Port(), true, UpnpController::kDescription}, true},
      {"the last run's HTTP port, mapped to another host since", http.Port(),
       {"192.168.1.20", http.Port(), true, "someone"}, false},
  };
  for (const auto& row : rows) gateway.SetMapping(row.port, row.mapping);
  SettingsFile::Fields fields;
  fields.directPort = direct.Port();
  fields.httpPort = http.Port();
  fields.upnp = 1;
  WriteSettings(fields);
  m_webPort = 45679;
  KyCore& core = Make(false);
  ASSERT_EQ(core.OnCreate(), 0);
  const int taken = core.GetAppSettings()->GetDirectPort();
  ASSERT_NE(taken, fields.directPort);
  ASSERT_NE(core.GetAppSettings()->GetHttpPort(), fields.httpPort);
  EXPECT_TRUE(gateway.HasMapping(taken));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FakeGateway::Mapping left;
    EXPECT_EQ(gateway.HasMapping(row.port, &left), !row.removed);
    if (!row.removed) EXPECT_EQ(left.client, row.mapping.client);
  }
  EXPECT_EQ(gateway.Calls("DeletePortMapping"), 1);
  core.RequestClose();
  m_loop.RunPending();
  ASSERT_TRUE(m_loop.IsStopped());
}

TEST_F(KyCoreTest, WithTheUpnpSwitchOffTheGatewayIsNeverAsked) {
  FakeGateway gateway;
  SetRegistry(KyCore::kUpnpGatewayKey, gateway.DescriptionUrl());
  SettingsFile::Fields fields;
  fields.upnp = 0;
  WriteSettings(fields);
  m_webPort = 45678;
  KyCore& core = Make(false);
  ASSERT_EQ(core.OnCreate(), 0);
  core.RequestClose();
  m_loop.RunPending();
  ASSERT_TRUE(m_loop.IsStopped());
  for (const char* action : {"AddPortMapping", "GetSpecificPortMappingEntry", "DeletePortMapping"}) {
    EXPECT_EQ(gateway.Calls(action), 0) << action;
  }
  EXPECT_EQ(Logged("UPnP: IGD found"), 0);
}

TEST_F(KyCoreTest, ShutdownLeavesNothingRunningWhateverRan) {
  const auto untilStopped = [] {
    while (CheckStopOrPause() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  platform::TcpListener silentFriend;
  struct Case {
    const char* name;
    std::function<void(KyCore&)> arrange;
  };
  const Case cases[] = {
      {"the timer alone", [](KyCore&) {}},
      {"database workers", [&](KyCore&) { ASSERT_TRUE(StartThread("db-test-worker", untilStopped)); }},
      {"transfers", [&](KyCore& core) {
         // Direct downloads from a friend who never answers the TLS hello.
         ASSERT_TRUE(silentFriend.Listen("127.0.0.1", 0).ok());
         const TransferScheduler::PeerAddress friendAddress{false, "127.0.0.1", silentFriend.Port(), 1};
         for (int kind : {kTransferKindFile, kTransferKindAlbumItem}) {
           const TransferQueueKey key{"bob", kind};
           ASSERT_NE(core.Xfers().GetTransferSlots().Open(key), 0u);
           const TransferSlots::Ticket ticket =
               core.Xfers().GetTransferSlots().Fill(key, TransferThreadName(false, TransferWay::kDirect, "bob"));
           ASSERT_TRUE(core.Xfers().StartDirectDownload(key, ticket, friendAddress));
         }
       }},
      {"a search of a friend", [](KyCore& core) {
         core.StartSearch("bob", "holiday");
         ASSERT_EQ(core.GetSearchUserCounts().first, 1u);
       }},
  };
  m_webPort = 40007;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEventLoop loop;
    KyCore& core = Make(false, {}, &loop);
    ASSERT_EQ(core.OnCreate(), 0);
    c.arrange(core);
    core.GetAppSettings()->SetUpnp(false);  // only the shutdown's save writes it
    const int settingsSaved = Logged("Settings saved...");
    core.RequestClose();
    loop.RunPending();
    ASSERT_TRUE(loop.IsStopped());

    for (const auto& thread :
         ThreadRegistry::Instance().FindThreadsMatching("^(timer|webserver|db-|transfer-|protocol)")) {
      EXPECT_GE(thread->GetState(), Halcor::Thread::kFinished) << thread->GetName();
    }
    EXPECT_EQ(core.GetSearchUserCounts(), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_EQ(SavedSettings().upnp, 0);
    EXPECT_EQ(Logged("Settings saved..."), settingsSaved + 1);
    const auto lines = ClientLogLines(Config());
    const auto at = [&](const std::string& text) {
      // The latest: the log goes on from one case to the next.
      const auto found = std::find_if(lines.rbegin(), lines.rend(),
                                      [&](const std::string& l) { return l.find(text) != std::string::npos; });
      EXPECT_NE(found, lines.rend()) << text;
      return lines.rend() - found;
    };
    const char* const order[] = {"TimerThread exited...",
                                 "UPnP: no gateway; no mappings to remove",
                                 "Disconnecting from server.",
                                 "Listeners: the transfer ports are closed",
                                 "Statistics saved...",
                                 "Settings saved...",
                                 "Database connection deleted...",
                                 "Tray icon deleted..."};
    for (std::size_t i = 1; i < std::size(order); ++i) EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i];
    m_core.reset();
  }
}

TEST_F(KyCoreTest, ShutdownStopsTheThreadsItStartedAndNoOtherOwnersOfTheSameNames) {
  // Another client of the process (the tests run two side by side) has threads of the names this one uses.
  std::atomic<bool> release{false};
  const auto untilReleased = [&] {
    while (!release.load() && CheckStopOrPause() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ThreadSet others;
  for (const char* name : {"timer", "transfer-client-direct-carol", "transfer-server-http-carol", "upnp-port-check"}) {
    std::shared_ptr<Halcor::Thread> thread = StartThread(name, untilReleased);
    ASSERT_TRUE(thread) << name;
    others.insert(thread);
  }
  m_webPort = 40008;
  KyCore& core = Make(false);
  ASSERT_EQ(core.OnCreate(), 0);
  core.RequestClose();
  m_loop.RunPending();
  ASSERT_TRUE(m_loop.IsStopped());
  m_core.reset();
  for (const auto& thread : others) {
    EXPECT_FALSE(thread->IsStopRequested()) << thread->GetName();
    EXPECT_LT(thread->GetState(), Halcor::Thread::kFinished) << thread->GetName();
  }
  release = true;
  WaitThreads(others);
}

// The direct port's answer to a connectivity test from the address given: "\x03", or what came instead.
std::string ConnectivityTest(int port, const std::string& from = "127.0.0.1") {
  LoopbackPeer peer(port, from);
  std::string answer;
  if (!peer.Send(std::string(1, '\0')) || !peer.ReadToEnd(answer)) return "no answer";
  return answer;
}

TEST_F(KyCoreTest, TheTransferPortsAreBoundStoredAndClosedAtShutdown) {
  // The saved direct port is taken by another program, the saved HTTP port is free.
  platform::TcpListener other;
  platform::TcpListener freed;
  ASSERT_TRUE(other.Listen("0.0.0.0", 0).ok());
  ASSERT_TRUE(freed.Listen("0.0.0.0", 0).ok());
  SettingsFile::Fields fields;
  fields.directPort = other.Port();
  fields.httpPort = freed.Port();
  freed.Close();
  WriteSettings(fields);
  KyCore& core = Make(false);
  ASSERT_EQ(core.OnCreate(), 0);

  EXPECT_EQ(Logged("Couldn't create direct listening socket on port " + std::to_string(fields.directPort)), 1);
  const int direct = core.GetDirectPort();
  EXPECT_NE(direct, 0);
  EXPECT_NE(direct, fields.directPort);
  EXPECT_EQ(core.GetHttpPort(), fields.httpPort);
  EXPECT_EQ(core.GetAppSettings()->GetDirectPort(), direct);
  EXPECT_EQ(ConnectivityTest(direct), "\x03");
  LoopbackPeer browser(fields.httpPort);
  ASSERT_TRUE(browser.Send("GET /699?de=00&iv=11 HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return m_sink->Count() == 1; }));
  EXPECT_EQ(m_sink->Take(0).kind, "http");

  core.RequestClose();
  m_loop.RunPending();
  EXPECT_TRUE(m_loop.IsStopped());
  EXPECT_FALSE(LoopbackPeer(direct).Connected());
  EXPECT_FALSE(LoopbackPeer(fields.httpPort).Connected());
  // Saved at shutdown, so that the next start asks for the same ports.
  SettingsFile::Fields saved;
  ASSERT_EQ(SettingsFile::Decode(ReadFileBytes(Config() + "/settings.dat"), saved), SettingsFile::ReadResult::kRead);
  EXPECT_EQ(saved.directPort, direct);
  EXPECT_EQ(saved.httpPort, fields.httpPort);
}

// The pages' shared script runs in the pages' origin with the user's
// session: it comes from the web host's HTTPS port, checked against the
// program folder's CA, even where an older registry still names a plain-HTTP
// port, whose poisoned copy is never asked for.
TEST_F(KyCoreTest, APageScriptServedOverPlainHttpIsNeverUsed) {
  const auto script = [](const std::string& body) {
    return upstream_test::Reply("HTTP/1.0 200 OK\r\nContent-Type: text/javascript\r\n", body);
  };
  upstream_test::Upstream poisoned(false, {script("poisoned();")});
  upstream_test::Upstream webHost(true, {script("real();")}, kCerts);
  const std::string program = m_env.GetFolder(platform::Folder::Program);
  std::filesystem::create_directories(program);
  std::filesystem::copy_file(kCerts + "/ca-cert.pem", program + "/ca-cert.pem");
  SetRegistry(KyCore::kDefaultWebPortKey, "0");
  SetRegistry(KyCore::kWebHostKey, "127.0.0.1");
  SetRegistry("WebHostHttpPort", poisoned.Port());
  SetRegistry(KyCore::kWebHostHttpsPortKey, webHost.Port());
  m_localWebServer = true;
  KyCore& core = Make(false);
  ASSERT_EQ(core.OnCreate(), 0);

  const auto reply = HttpGet(static_cast<std::uint16_t>(core.GetWebPort()), "/432/quorvel.js");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "real();");
  ASSERT_EQ(webHost.Requests().size(), 1u);
  EXPECT_EQ(webHost.Requests()[0].rfind("GET /0.87/templates/quorvel.js HTTP/1.0\r\n", 0), 0u);
  EXPECT_TRUE(poisoned.Requests().empty());

  core.RequestClose();
  m_loop.RunPending();
  EXPECT_TRUE(m_loop.IsStopped());
}

TEST_F(KyCoreTest, AFixedPortThatIsTakenFailsTheStart) {
  platform::TcpListener other;
  ASSERT_TRUE(other.Listen("0.0.0.0", 0).ok());
  SettingsFile::Fields fields;
  fields.fixedPorts = 1;
  fields.directPort = other.Port();
  WriteSettings(fields);
  KyCore& core = Make(false);
  EXPECT_EQ(core.OnCreate(), -1);
  EXPECT_EQ(Logged("Couldn't create direct listening socket on port " + std::to_string(fields.directPort)), 1);
  EXPECT_EQ(Logged("the ports are fixed in the settings"), 1);
  EXPECT_EQ(Opened(), std::vector<std::string>{std::string(KyCore::kDefaultWebSite) + "/error?eid=5"});
}

TEST_F(KyCoreTest, ByteZeroIsAnsweredToAnyoneButSetsTheFlagOncePerTestAsked) {
  m_listenerLimits.logInterval = std::chrono::milliseconds(0);  // each refusal counted in a line of its own
  KyCore& core = Make(false);
  ASSERT_EQ(core.OnCreate(), 0);
  const int port = core.GetDirectPort();
  const char* unasked = "1 connectivity tests this client did not ask for";

  EXPECT_EQ(ConnectivityTest(port, "127.0.0.5"), "\x03");
  EXPECT_FALSE(core.IsDirectPortOpen());
  EXPECT_TRUE(WaitUntil([&] { return Logged(unasked) == 1; }));

  core.Xfers().AskConnectivityTest();
  EXPECT_EQ(ConnectivityTest(port), "\x03");
  EXPECT_TRUE(core.IsDirectPortOpen());
  // The test asked for is used up: another byte 0 is answered and changes nothing.
  EXPECT_EQ(ConnectivityTest(port, "127.0.0.5"), "\x03");
  EXPECT_TRUE(WaitUntil([&] { return Logged(unasked) == 2; }));

  // Asking again clears the flag until the next test comes.
  core.Xfers().AskConnectivityTest();
  EXPECT_FALSE(core.IsDirectPortOpen());
  EXPECT_EQ(ConnectivityTest(port), "\x03");
  EXPECT_TRUE(core.IsDirectPortOpen());
}

TEST_F(KyCoreTest, PeerConnectionsAreRefusedWhileSignedOut) {
  m_listenerLimits.logInterval = std::chrono::milliseconds(0);  // each refusal counted in a line of its own
  KyCore& core = Make(false);
  ASSERT_EQ(core.OnCreate(), 0);
  const int port = core.GetDirectPort();
  const TransferQueueKey awaited{"bob", 2};
  ASSERT_TRUE(core.Xfers().GetTransferSlots().Open(awaited));
  for (const std::string& opening : {LowConnectBytes("bob"), std::string(1, '\x02')}) {
    LoopbackPeer peer(port);
    ASSERT_TRUE(peer.Send(opening));
    std::string received;
    EXPECT_TRUE(peer.ReadToEnd(received));
    EXPECT_EQ(received, "");
  }
  EXPECT_TRUE(WaitUntil([&] { return Logged("refused on the transfer ports: 1 connections while signed out") == 2; }));
  EXPECT_EQ(m_sink->Count(), 0u);
  EXPECT_EQ(core.Xfers().GetTransferSlots().ThreadOf(awaited), std::string());
}

}  // namespace
