// The client's controller in-process against the local service on
// loopback: signing in and resuming the session, reconnecting through the
// server ports with growing delays, the keep-alive, and every way a session
// ends. The timer is turned by hand, so delays are counted in ticks, not
// waited for.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/Logger.h"
#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "client/KyCore.h"
#include "client/NotificationManager.h"
#include "platform/FileKeyValueStore.h"
#include "platform/HeadlessDesktopUi.h"
#include "protocol/BlockProtocol.h"
#include "settings/AppSettings.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsStore.h"
#include "storage/Database.h"
#include "tests/support/ClientLog.h"
#include "tests/support/FakeControlChannel.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/FakeEventLoop.h"
#include "tests/support/ProbeThread.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCerts.h"
#include "tests/support/ThreadChecks.h"
#include "tests/support/WaitUntil.h"
#include "tools/local-service/LocalService.h"

namespace {

// A loopback port bound (address reuse on) but not listening: connecting to
// it is refused, nobody else is given it while the test runs, and a local
// service (which also reuses addresses) may listen on it and stop again.
class HeldPort {
 public:
  HeldPort() : m_socket(m_io) {
    m_socket.open(boost::asio::ip::tcp::v4());
    m_socket.set_option(boost::asio::socket_base::reuse_address(true));
    m_socket.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  }
  int Port() const { return m_socket.local_endpoint().port(); }

 private:
  boost::asio::io_context m_io;
  boost::asio::ip::tcp::socket m_socket;
};

class ClientSession : public ::testing::Test {
 protected:
  ClientSession() {
    EnableClientLog(Config());
    const std::string program = m_env.Root() + "/program";
    m_env.SetFolder(platform::Folder::Program, program);
    m_env.SleepShortOnesForReal();  // each client's threads share its user database
    std::filesystem::create_directories(program);
    std::filesystem::copy_file(kCerts + "/ca-cert.pem", program + "/ca-cert.pem");
    WriteFileBytes(m_folder.File("accounts.txt"), "alice hash-a bob\nbob hash-b\n");
  }
  ~ClientSession() override {
    Close();
    m_service.reset();
    ShutdownLogger();
  }

  std::string Config() { return m_env.GetFolder(platform::Folder::Config); }
  int Logged(const std::string& part) { return CountClientLog(Config(), part); }

  void StartService(std::vector<int> ports = {0}) {
    localservice::LocalServiceSettings settings;
    settings.ports = std::move(ports);
    settings.certFile = kCerts + "/server-cert.pem";
    settings.keyFile = kCerts + "/server-key.pem";
    settings.accountsFile = m_folder.File("accounts.txt");
    settings.sessionsFile = m_folder.File("sessions.txt");
    settings.pingIntervalSeconds = 1;  // a "ping" every 4 ticks
    m_service = std::make_unique<localservice::LocalService>(settings);
    std::string error;
    ASSERT_TRUE(m_service->Start(error)) << error;
  }
  void UseServicePorts(const std::string& ports) {
    platform::FileKeyValueStore registry(Config() + "/" + platform::FileKeyValueStore::kFileName);
    ASSERT_TRUE(registry.Set(KyCore::kServiceHostKey, "127.0.0.1"));
    ASSERT_TRUE(registry.Set(KyCore::kServicePortsKey, ports));
  }
  // Settings as a client that signed in and asked to be remembered left them.
  void RememberLogin(const std::string& userId, const std::string& sessionId) {
    AppSettings settings;
    ASSERT_TRUE(settings.Load());
    settings.SetUserId(userId);
    settings.SetSessionId(sessionId);
    settings.SetLoginState(AppSettings::kLoginRemembered);
    ASSERT_TRUE(settings.Save());
  }

  KyCore& Make() {
    // A loop of its own: the previous client's shutdown stopped the last one.
    m_loop = std::make_unique<FakeEventLoop>();
    KyCore::Services services;
    services.loop = m_loop.get();
    services.instance = std::make_unique<FakeSingleInstance>(false);
    services.useBuiltInHosts = false;
    services.controlServer = std::make_unique<FakeControlServer>(m_control);
    services.controlClient = std::make_unique<FakeControlClient>(m_control);
    services.desktop = m_desktop;
    services.openBrowser = false;
    services.runTimerThread = false;
    services.threadWaitLimit = m_waitLimit;
    services.fromMeWorker = RunUntilStopped;
    services.toMeWorker = RunUntilStopped;
    if (m_make) m_make(services);
    m_core = std::make_unique<KyCore>(std::move(services));
    EXPECT_EQ(m_core->OnCreate(), 0);
    return *m_core;
  }
  void Close() {
    if (!m_core) return;
    m_core->RequestClose();
    m_loop->RunPending();
    EXPECT_TRUE(m_loop->IsStopped());
    m_core.reset();
  }

  // Signs in as the logon page does.
  void SignIn(const std::string& userId, const std::string& hash, bool remember) {
    m_core->SetUserId(userId);
    m_core->SetPasswordHash(hash);
    m_core->GetAppSettings()->SetLoginState(remember ? AppSettings::kLoginRemembered : AppSettings::kLoginByHand);
    m_core->Connect();
  }
  bool SignedIn() {
    return WaitUntil([&] { return m_core->IsConnected() && m_core->ContactListsReceived() > m_listsBefore; });
  }
  bool DatabaseOpen() { return m_core->GetDatabase() && m_core->GetDatabase()->IsInitialized(); }
  // No connection attempt is under way any more.
  bool Settled() {
    return WaitUntil([&] { return !m_core->GetConnection() && !Running("^protocol"); });
  }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_folder;
  std::unique_ptr<FakeEventLoop> m_loop;
  std::shared_ptr<FakeControlState> m_control = std::make_shared<FakeControlState>();
  std::shared_ptr<platform::HeadlessDesktopUi> m_desktop = std::make_shared<platform::HeadlessDesktopUi>();
  std::chrono::milliseconds m_waitLimit{10000};
  // Changes to the services of the next client made.
  std::function<void(KyCore::Services&)> m_make;
  std::unique_ptr<localservice::LocalService> m_service;
  std::unique_ptr<KyCore> m_core;
  int m_listsBefore = 0;
};

TEST_F(ClientSession, SignsOnThenAtTheNextStartResumesWithTheRememberedSession) {
  StartService();
  UseServicePorts(std::to_string(m_service->BoundPorts().at(0)));
  KyCore& core = Make();
  SignIn("alice", "hash-a", true);
  ASSERT_TRUE(SignedIn());
  EXPECT_TRUE(DatabaseOpen());
  EXPECT_TRUE(core.IsLoggedIn());
  EXPECT_EQ(core.GetPresenceState(), 2);
  EXPECT_EQ(Logged("tx >> 'signon'"), 1);
  EXPECT_EQ(Logged("tx >> 'presence_update'"), 1);
  EXPECT_EQ(m_desktop->Sounds(), std::vector<std::string>{"DeviceConnect"});
  const std::string session = core.GetSessionId();
  ASSERT_FALSE(session.empty());

  Close();

  // The session id is saved only protected, the password hash never; neither is logged.
  const std::string settingsFile = Config() + "/" + AppSettings::kFileName;
  const std::string saved = ReadFileBytes(settingsFile);
  SettingsFile::Fields fields;
  ASSERT_EQ(SettingsFile::Decode(saved, fields), SettingsFile::ReadResult::kRead);
  EXPECT_EQ(fields.loginState, AppSettings::kLoginRemembered);
  EXPECT_FALSE(fields.sessionLine.empty());
  for (const std::string& secret : {session, std::string("hash-a")}) {
    EXPECT_EQ(saved.find(secret), std::string::npos);
    EXPECT_EQ(Logged(secret), 0);
  }

  // The next start signs in with the remembered session; it stores and saves nothing.
  KyCore& again = Make();
  ASSERT_TRUE(SignedIn());
  EXPECT_EQ(Logged("tx >> 'c_login'"), 1);
  EXPECT_EQ(again.GetSessionId(), session);
  EXPECT_EQ(ReadFileBytes(settingsFile), saved);
  EXPECT_TRUE(DatabaseOpen());
  const int opened = Logged("DB: Database connection initialized");
  const int closed = Logged("DB: Database connection closed");

  // A lost connection is made again by the timer and resumes the session:
  // the database stays open, the loads are not started again.
  const int loadsBefore = static_cast<int>(ThreadRegistry::Instance().FindThreadsMatching("^db-").size());
  m_listsBefore = again.ContactListsReceived();
  again.Disconnect();
  ASSERT_TRUE(Settled());
  for (int i = 0; i < 3 && !again.GetConnection(); ++i) again.TimerTick();
  ASSERT_TRUE(SignedIn());
  EXPECT_EQ(Logged("tx >> 'c_login'"), 2);
  EXPECT_EQ(Logged("DeviceConnect: the session goes on; the database stays open"), 1);
  EXPECT_EQ(Logged("DB: Database connection initialized"), opened);
  EXPECT_EQ(Logged("DB: Database connection closed"), closed);
  EXPECT_TRUE(DatabaseOpen());
  EXPECT_EQ(static_cast<int>(ThreadRegistry::Instance().FindThreadsMatching("^db-").size()), loadsBefore);
}

// The stored "sound" setting (1 plays, 0 does not) decides whether signing
// out asks the desktop for its sound.
TEST_F(ClientSession, TheSignOutSoundFollowsTheSoundSetting) {
  StartService();
  UseServicePorts(std::to_string(m_service->BoundPorts().at(0)));
  for (const int sound : {1, 0}) {
    SCOPED_TRACE(sound);
    KyCore& core = Make();
    SignIn("alice", "hash-a", false);
    ASSERT_TRUE(SignedIn());
    ASSERT_TRUE(core.GetDatabase()->GetTable<SettingsStore>()->SetSound(sound));
    m_env.Advance(std::chrono::seconds(3));  // past the gap between two sounds
    const std::vector<std::string> before = m_desktop->Sounds();
    core.DeviceDisconnect(0);
    ASSERT_TRUE(WaitUntil([&] { return !core.IsLoggedIn(); }));
    std::vector<std::string> expected = before;
    if (sound == 1) expected.push_back("DeviceDisconnect");
    EXPECT_EQ(m_desktop->Sounds(), expected);
    ASSERT_TRUE(Settled());
    Close();
    m_listsBefore = 0;
  }
}

TEST_F(ClientSession, ReconnectsThroughThePortsWithGrowingDelaysWhileTheServiceIsDown) {
  HeldPort ports[6];
  std::string table;
  for (const HeldPort& port : ports) table += (table.empty() ? "" : ",") + std::to_string(port.Port());
  StartService({ports[0].Port()});
  UseServicePorts(table);
  KyCore& core = Make();
  SignIn("alice", "hash-a", false);
  ASSERT_TRUE(SignedIn());

  m_service.reset();  // killed; the held port refuses from now on
  ASSERT_TRUE(Settled());
  EXPECT_TRUE(core.IsServerClosed());
  EXPECT_TRUE(core.IsLoggedIn()) << "the user still wants to be on-line";

  // Every attempt fails at once; each runs out before the next tick.
  struct Attempt {
    int tick;
    int port;
  };
  std::vector<Attempt> attempts;
  std::vector<int> intervals;  // after each round through the ports
  for (int tick = 1; attempts.size() < 60 && tick < 2000; ++tick) {
    const int port = core.GetAppSettings()->GetServerPort();
    core.TimerTick();
    // An attempt may have failed already (the port moved on) before it is looked at.
    if (!core.GetConnection() && core.GetAppSettings()->GetServerPort() == port) continue;
    attempts.push_back({tick, port});
    ASSERT_TRUE(Settled());
    if (attempts.size() % 6 == 0) intervals.push_back(core.GetReconnectInterval());
  }
  ASSERT_EQ(attempts.size(), 60u);
  EXPECT_EQ(intervals, (std::vector<int>{2, 3, 4, 6, 8, 12, 18, 26, 35, 35}));
  for (std::size_t i = 0; i < attempts.size(); ++i) EXPECT_EQ(attempts[i].port, ports[i % 6].Port()) << i;
  // Within a round one tries every 3 ticks; the first port again only after the grown delay.
  for (std::size_t i = 1; i < attempts.size(); ++i) {
    const int gap = attempts[i].tick - attempts[i - 1].tick;
    const int expected = i % 6 == 0 ? 2 * intervals[i / 6 - 1] + 1 : 3;
    EXPECT_EQ(gap, expected) << "attempt " << i;
  }

  // The service is back: the next try of the first port signs in again and
  // resumes the session (the password hash stays in memory, so "c_login").
  StartService({ports[0].Port()});
  m_listsBefore = core.ContactListsReceived();
  int ticks = 0;
  while (!core.GetConnection() && ticks < 100) {
    core.TimerTick();
    ++ticks;
  }
  EXPECT_EQ(ticks, 2 * intervals.back() + 1);
  ASSERT_TRUE(SignedIn());
  EXPECT_EQ(Logged("tx >> 'c_login'"), 1);
  EXPECT_EQ(Logged("DeviceConnect: the session goes on; the database stays open"), 1);
  EXPECT_TRUE(DatabaseOpen());
}

// The user chose Exit and then "No": the client goes on as it was, so a
// connection attempt that fails is followed by the next one.
TEST_F(ClientSession, AfterADeclinedExitTheClientReconnects) {
  HeldPort ports[2];
  StartService({ports[0].Port()});
  UseServicePorts(std::to_string(ports[0].Port()) + "," + std::to_string(ports[1].Port()));
  KyCore& core = Make();
  SignIn("alice", "hash-a", false);
  ASSERT_TRUE(SignedIn());

  m_desktop->ScriptAnswer(platform::MessageBoxAnswer::No);
  ASSERT_TRUE(m_desktop->ChooseMenuCommand(NotificationManager::kExit));
  // The question is answered on a thread of its own; the answer comes back to the loop.
  ASSERT_TRUE(WaitUntil([&] {
    m_loop->RunPending();
    return Logged("EXIT: Exit Quorvel? : No") == 1;
  }));
  ASSERT_FALSE(m_loop->IsStopped());

  m_service.reset();
  ASSERT_TRUE(Settled());
  // The first attempt fails on the second port; the one after it finds the service back on the first.
  int ticks = 0;
  while (Logged("Connection failure indicated: trying next port") == 0 && ticks < 200) {
    core.TimerTick();
    ASSERT_TRUE(Settled());
    ++ticks;
  }
  EXPECT_EQ(Logged("OnConnectFail: bCloseRequested is set, not continuing"), 0);
  StartService({ports[0].Port()});
  m_listsBefore = core.ContactListsReceived();
  while (!core.IsConnected() && ticks < 400) {
    core.TimerTick();
    ASSERT_TRUE(WaitUntil([&] { return core.IsConnected() || (!core.GetConnection() && !Running("^protocol")); }));
    ++ticks;
  }
  ASSERT_TRUE(SignedIn());
}

TEST_F(ClientSession, AMissingPongTakesTheConnectionDownAndMakesItAgain) {
  struct Case {
    const char* name;
    bool withheld;
  };
  for (const Case c : {Case{"answered", false}, Case{"withheld", true}}) {
    SCOPED_TRACE(c.name);
    StartService();
    if (c.withheld) m_service->Script().AddReply("ping", Message("noop"));
    UseServicePorts(std::to_string(m_service->BoundPorts().at(0)));
    KyCore& core = Make();
    SignIn("alice", "hash-a", false);
    ASSERT_TRUE(SignedIn());
    const auto first = core.GetConnection();

    int pingTick = 0;
    for (int tick = 1; tick <= 60; ++tick) {
      core.TimerTick();
      if (!pingTick && core.IsPingPending()) pingTick = tick;
      if (!c.withheld && core.IsPingPending()) { ASSERT_TRUE(WaitUntil([&] { return !core.IsPingPending(); })); }
      if (c.withheld && pingTick && tick == pingTick + 20) {
        EXPECT_EQ(core.GetConnection(), first);
        // Counted before the tick that reconnects: the new connection's list may come at once.
        m_listsBefore = core.ContactListsReceived();
      }
      if (c.withheld && pingTick && tick == pingTick + 21) break;
    }
    EXPECT_EQ(pingTick, 4) << "the ping interval of \"auth_ok\" is 1 s";
    if (c.withheld) {
      EXPECT_EQ(Logged("Connection test has timed out.  Trying to reconnect"), 1);
      EXPECT_NE(core.GetConnection(), first);
      ASSERT_TRUE(SignedIn());
    } else {
      EXPECT_EQ(core.GetConnection(), first);
      EXPECT_EQ(Logged("Connection test has timed out"), 0);
    }
    Close();
    m_service.reset();
    m_listsBefore = 0;
  }
}

// However a session ends, the client is left signed out with nothing
// running and the database closed, and the timer does not sign in again.
TEST_F(ClientSession, EveryEndOfASessionLeavesOneState) {
  enum class Start { kByHand, kRemembered };
  enum class Event { kUnopenableDatabase, kWrongPassword, kUnknownSession, kTerminate, kAuthFailed, kSignOut };
  struct Case {
    const char* name;
    Start start;
    Event event;
    bool authFailed;
    bool kicked;
    bool setupFailed;
    bool signoff;
  };
  const Case cases[] = {
      {"by hand, database cannot open", Start::kByHand, Event::kUnopenableDatabase, true, false, true, false},
      {"remembered, database cannot open", Start::kRemembered, Event::kUnopenableDatabase, true, false, true, false},
      {"by hand, wrong password", Start::kByHand, Event::kWrongPassword, true, false, false, false},
      {"remembered, unknown session", Start::kRemembered, Event::kUnknownSession, true, false, false, false},
      {"by hand, signed in, terminate", Start::kByHand, Event::kTerminate, false, true, false, true},
      {"remembered, signed in, terminate", Start::kRemembered, Event::kTerminate, false, true, false, true},
      {"signed in, auth_failed", Start::kByHand, Event::kAuthFailed, true, false, false, false},
      {"signed in, the user signs out", Start::kByHand, Event::kSignOut, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last SQLite connection of the case before may still be removing its
    // write-ahead log as it closes: try again until the folder is gone.
    std::error_code removed;
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::remove_all(Config() + "/alice", removed), !removed; }));
    std::filesystem::remove(m_folder.File("sessions.txt"));
    if (c.start == Start::kRemembered) {
      const bool known = c.event != Event::kUnknownSession;
      WriteFileBytes(m_folder.File("sessions.txt"), known ? "alice s-1\n" : "");
      RememberLogin("alice", "s-1");
    }
    // The user folder is taken by a file: the database cannot be made there.
    if (c.event == Event::kUnopenableDatabase) WriteFileBytes(Config() + "/alice", "");
    StartService();
    UseServicePorts(std::to_string(m_service->BoundPorts().at(0)));
    const std::size_t soundsBefore = m_desktop->Sounds().size();
    const int signoffsBefore = Logged("tx >> 'signoff'");
    KyCore& core = Make();
    if (c.start == Start::kByHand) SignIn("alice", c.event == Event::kWrongPassword ? "wrong" : "hash-a", false);

    const bool endsSignedIn =
        c.event == Event::kTerminate || c.event == Event::kAuthFailed || c.event == Event::kSignOut;
    if (endsSignedIn) {
      ASSERT_TRUE(SignedIn());
      ASSERT_TRUE(Running("^db-")) << "the loads run while signed in";
      m_env.Advance(std::chrono::seconds(3));  // past the gap between two sounds
      if (c.event == Event::kTerminate) { ASSERT_TRUE(m_service->SendToUser("alice", Message("terminate"))); }
      if (c.event == Event::kAuthFailed) { ASSERT_TRUE(m_service->SendToUser("alice", Message("auth_failed"))); }
      if (c.event == Event::kSignOut) core.DeviceDisconnect(0);
    }
    ASSERT_TRUE(WaitUntil([&] { return !core.IsLoggedIn(); }));
    ASSERT_TRUE(Settled());
    ASSERT_TRUE(WaitUntil([&] { return !Running("^db-"); }));

    EXPECT_FALSE(core.IsConnected());
    EXPECT_FALSE(core.IsAutoLoginPending());
    EXPECT_FALSE(DatabaseOpen());
    EXPECT_EQ(core.GetPresenceState(), 1);
    EXPECT_EQ(core.GetAppSettings()->GetLoginState(), AppSettings::kLoginByHand);
    EXPECT_EQ(core.IsAuthFailed(), c.authFailed);
    EXPECT_EQ(core.IsKicked(), c.kicked);
    EXPECT_EQ(core.IsSessionSetupFailed(), c.setupFailed);
    EXPECT_EQ(Logged("tx >> 'signoff'") - signoffsBefore, c.signoff ? 1 : 0);
    if (c.signoff) {
      EXPECT_TRUE(WaitForClientLog(Config(), "closing connection of 'alice': signed off", kFailSafe));
      EXPECT_EQ(m_desktop->Sounds().back(), "DeviceDisconnect");
    }
    if (c.setupFailed) {
      EXPECT_EQ(m_desktop->Sounds().size(), soundsBefore) << "nothing announced the session";
      EXPECT_EQ(Logged("tx >> 'presence_update'"), 0) << "never announced on-line";
      EXPECT_TRUE(core.GetSessionId().empty());
    }
    // Nothing comes back by itself.
    for (int i = 0; i < 20; ++i) core.TimerTick();
    EXPECT_FALSE(core.GetConnection());
    EXPECT_FALSE(core.IsLoggedIn());
    Close();
    m_service.reset();
  }
}

// A sign-in on one thread and a sign-out on another, in every order: the
// client ends either signed in with its database open or signed out with
// nothing running.
TEST_F(ClientSession, SignInAndSignOutRaceToOneState) {
  StartService();
  UseServicePorts(std::to_string(m_service->BoundPorts().at(0)));
  KyCore& core = Make();
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    core.SetUserId("alice");
    core.SetPasswordHash("hash-a");
    std::thread signIn([&] { core.Connect(); });
    std::thread signOut([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(round));
      core.DeviceDisconnect(0);
    });
    signIn.join();
    signOut.join();
    ASSERT_TRUE(WaitUntil([&] {
      const bool signedIn = core.IsConnected() && core.IsLoggedIn() && DatabaseOpen();
      const bool signedOut = !core.IsLoggedIn() && !core.GetConnection() && !Running("^protocol");
      return signedIn || signedOut;
    }));
    if (core.IsLoggedIn()) {
      EXPECT_TRUE(DatabaseOpen());
    } else {
      EXPECT_FALSE(core.IsConnected());
      EXPECT_TRUE(WaitUntil([&] { return !Running("^db-"); }));
      EXPECT_FALSE(DatabaseOpen());
    }
    core.DeviceDisconnect(1);
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(DatabaseOpen());
  }
}

// The update check and the gateway checks talk to servers that may not
// answer: each runs on a thread of its own, a round that comes due while the
// last one still runs is skipped, and the ticks go on meanwhile.
TEST_F(ClientSession, TicksGoOnWhileTheNetworkChecksHang) {
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  auto hang = [&release, &started] {
    ++started;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  Mutex mutex;
  std::vector<bool> forced;
  std::vector<std::string> threads;
  m_make = [&](KyCore::Services& services) {
    services.updateCheck = [&, hang](bool isForced) {
      {
        MutexLock lock(mutex);
        forced.push_back(isForced);
        threads.push_back(GetCurrentThreadName());
      }
      hang();
    };
    services.gatewayCheck = hang;
    services.portMappingCheck = hang;
  };
  KyCore& core = Make();
  {
    // The first update check and the port mapping check come due after 62
    // ticks, the gateway check after 602, each again 602 ticks later.
    ProbeThread ticks([&] {
      for (int tick = 1; tick <= 1300; ++tick) {
        core.TimerTick();
        // The checks hang from here on, before the next tick.
        if (tick == 62) { ASSERT_TRUE(WaitUntil([&] { return started.load() == 2; })); }
        // It waits for the port mapping check, which holds the gateway.
        if (tick == 602) { ASSERT_TRUE(Running("^upnp-gateway-check$")); }
      }
    });
    EXPECT_TRUE(ticks.FinishesWithin(std::chrono::seconds(30)));
    release = true;
  }
  ASSERT_TRUE(WaitUntil([] { return !Running("^(updater-check|upnp-)"); }));
  EXPECT_EQ(Logged("TIMER: updater-check is still running; this round is skipped"), 2);
  EXPECT_EQ(Logged("TIMER: upnp-port-check is still running; this round is skipped"), 2);
  EXPECT_EQ(Logged("TIMER: upnp-gateway-check is still running; this round is skipped"), 1);
  {
    MutexLock lock(mutex);
    EXPECT_EQ(forced, std::vector<bool>{true}) << "the first check is forced; the later ones found it running";
    EXPECT_EQ(threads, std::vector<std::string>{"updater-check"});
  }

  // Once they end, the next round runs again and is no longer forced.
  for (int tick = 0; tick < 602; ++tick) core.TimerTick();
  ASSERT_TRUE(WaitUntil([] { return !Running("^(updater-check|upnp-)"); }));
  MutexLock lock(mutex);
  EXPECT_EQ(forced, (std::vector<bool>{true, false}));
}

// A connection whose threads do not end holds up a new one only for a
// bounded time.
TEST_F(ClientSession, ANewConnectionWaitsABoundedTimeForTheOldOne) {
  m_waitLimit = std::chrono::milliseconds(200);
  StartService();
  UseServicePorts(std::to_string(m_service->BoundPorts().at(0)));
  KyCore& core = Make();
  std::atomic<bool> release{false};
  auto stuck = StartThread(KyCore::kProtocolStopperThread, [&] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(stuck);
  {
    ProbeThread connect([&] { core.Connect(); });
    EXPECT_TRUE(connect.FinishesWithin(std::chrono::seconds(30)));
    release = true;
  }
  EXPECT_FALSE(core.GetConnection());
  EXPECT_EQ(Logged("StartProtocol: the earlier connection did not end within 200 ms"), 1);
  stuck->Wait();
  ASSERT_TRUE(WaitUntil([] { return !Running("^protocol_stopper$"); }));

  SignIn("alice", "hash-a", false);
  EXPECT_TRUE(SignedIn());
}

}  // namespace
