#pragma once
// The client's controller and its one hidden main window: it owns every
// long-lived object of the client (settings, database, statistics, the
// notification manager, the single-instance lock, the control channel),
// carries the state flags that several threads share, and runs its "window
// messages" (start-up, close, control requests, tray commands) as tasks on
// the GUI thread's event loop.
//
// Split by concern: KyCore.cpp (construction, shared state, tray commands),
// KyCoreStartup.cpp (OnCreate, the web server start, the browser),
// KyCoreSecondInstance.cpp (handing the start-up options to the running
// client), KyCoreControl.cpp (control requests), KyCoreClose.cpp (close and
// shutdown), KyCoreComponents.cpp (the timer thread, the service connection,
// the transfer listeners, UPnP and the updater).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "client/CommandLine.h"
#include "platform/ControlChannel.h"
#include "platform/DesktopUi.h"
#include "platform/EventLoop.h"
#include "platform/KeyValueStore.h"
#include "platform/SingleInstance.h"

class AppSettings;
class Database;
class NotificationManager;
class ShareFolders;
class UserStatistics;

namespace Halcor {
class BlockProtocol;
}

class KyCore {
 public:
  // The platform objects and the components that start-up uses. Empty
  // members get the real ones; a test hands in fakes.
  struct Services {
    platform::EventLoop* loop = nullptr;  // the GUI thread; required, not owned
    std::unique_ptr<platform::SingleInstance> instance;
    std::unique_ptr<platform::ControlServer> controlServer;
    std::unique_ptr<platform::ControlClient> controlClient;
    std::shared_ptr<platform::KeyValueStore> registry;  // values kept beside the settings file
    std::shared_ptr<platform::DesktopUi> desktop;
    // Where share requests go; without it they are logged and dropped.
    std::shared_ptr<ShareFolders> shares;
    // Starts the local web server on the port asked for (0: any) and gives
    // back the port it bound; false when it could not start. Without it the
    // client runs without pages.
    std::function<bool(int requestedPort, int& boundPort)> webServer;
    // Off on machines without a desktop and in tests: the address is logged, nothing is opened.
    bool openBrowser = true;
  };

  // Names shared with the other deliverables and with the tests.
  static constexpr const char* kWindowClass = "KyCoreQuorvelClass";
  static constexpr const char* kInstanceMutex = "QuorvelApplicationMutex";
  static constexpr const char* kWebAddress = "127.0.0.1";
  // Values kept in the registry store, with their defaults.
  static constexpr const char* kInstanceWaitKey = "SecondInstanceWaitSeconds";
  static constexpr int kDefaultInstanceWaitSeconds = 30;
  static constexpr const char* kServiceWebSiteKey = "ServiceWebSite";
  static constexpr const char* kVendorWebSiteKey = "VendorWebSite";
  static constexpr const char* kDefaultWebSite = "https://www.quorvel.com";
  // The web port used when the settings hold none, where the search for a
  // free one begins; 0 lets the system choose any free port.
  static constexpr const char* kDefaultWebPortKey = "DefaultWebPort";
  static constexpr int kDefaultWebPort = 8099;
  static constexpr int kWebIoThreads = 10;

  explicit KyCore(Services services);
  ~KyCore();
  KyCore(const KyCore&) = delete;
  KyCore& operator=(const KyCore&) = delete;

  // --- Start-up, on the GUI thread before its loop runs.
  void SetStartOptions(const StartOptions& options);
  // 0 when the client runs on; -1 when the process is to end (a second
  // instance that handed its options over, a start on boot that is switched
  // off, or a failure); ExitCode says which.
  int OnCreate();
  int ExitCode() const { return m_nExitCode.load(); }
  bool StartWebServer();
  // The local web server and its thread "webserver" (KyCoreWebServer.cpp);
  // what Services::webServer runs in the program.
  bool StartLocalWebServer(int requestedPort, int& boundPort);
  // local: page is a page of the local interface ("" for the home page);
  // otherwise page is a full address opened unchanged.
  void RunBrowserUI(const std::string& page, bool local);

  // --- Requests from the other deliverables (the control channel), on the GUI thread.
  std::int64_t OnCopyData(const platform::ControlRequest& request);

  // --- Tray menu and window commands, on the GUI thread.
  // Two commands are on no menu; they arrive only as requests to the window.
  static constexpr int kConnectCommand = 32813;
  static constexpr int kDisconnectCommand = 32812;
  void OnCommand(int command);

  // --- Closing.
  // The close handler, on the GUI thread; asks unless the close is unattended.
  void OnClose();
  // From any thread: close later on the GUI thread, without asking.
  void RequestClose();

  // --- State that other threads read.
  bool IsLoggedIn() const { return m_bLoggedIn.load(); }
  bool IsConnected() const { return m_bConnected.load(); }
  bool IsClosing() const { return m_bClosing.load(); }
  bool IsFirstConnectPending() const { return m_bFirstConnectPending.load(); }
  bool IsAutoLoginPending() const { return m_bAutoLoginPending.load(); }
  bool IsCloseRequested() const { return m_bCloseRequested.load(); }
  int GetWebPort() const { return m_nWebPort.load(); }
  int GetPresenceState() const { return m_nPresenceState.load(); }
  void SetPresenceState(int state) { m_nPresenceState = state; }
  std::string GetProgramDir();
  std::string GetUserId();
  std::string GetSessionId();
  std::string GetPasswordHash();
  std::int32_t GetDirectPort();
  std::int32_t GetHttpPort();
  std::string GetVersionText() const;
  std::string GetBuildText() const;
  // The service connection; empty while there is none.
  std::shared_ptr<Halcor::BlockProtocol> GetConnection() const;
  void SetConnection(std::shared_ptr<Halcor::BlockProtocol> connection);

  AppSettings* GetAppSettings() const { return m_pSettings.get(); }
  Database* GetDatabase() const { return m_pDatabase.get(); }
  UserStatistics* GetUserStatistics() const { return m_pStatistics.get(); }
  NotificationManager* GetNotificationManager() const { return m_pNotificationManager.get(); }

  // Shares a folder handed in from outside and queues its scan.
  bool AddShareFolder(const std::string& path, int albumFlag, int scan);

 private:
  // KyCoreStartup.cpp
  int RunStartup() REQUIRES(m_createCloseMutex);
  bool AcquireSingleInstance();
  bool StartControlServer();
  std::string LocalPageAddress(const std::string& page);
  void OpenAddress(const std::string& address);
  std::string RegistryText(const char* key, const std::string& fallback) const;
  int RegistryInt(const char* key, int fallback) const;

  // KyCoreSecondInstance.cpp
  // Steps E1-E6: hands the options to the running client (if any) and ends.
  int EndStartEarly(bool secondInstance) REQUIRES(m_createCloseMutex);
  bool SendToRunningClient(const platform::ControlRequest& request, const std::string& what);
  int WaitForRunningWebPort();

  // KyCoreControl.cpp
  std::int64_t HandleControlRequest(const platform::ControlRequest& request);
  // Stops serving control requests; those waiting for the GUI loop get no answer.
  void CloseControlServer();
  std::int64_t OnShareRequest(const std::string& path);
  std::int64_t OnDownloadFolderRequest(const std::string& path);

  // KyCoreClose.cpp
  void Shutdown();
  void StopWebServer();
  void StopDbWorkers();

  // KyCoreComponents.cpp
  bool CreateListeningSockets();
  void InitUpdater();
  void StartTimerThread();
  void StopTimerThread();
  void TimerThreadProc();
  void OnTimerTick();
  void Connect();
  void Disconnect();
  void DeviceDisconnect(int silent);
  void ControlAllTransfers(int pause);
  void CheckForUpdates(bool forced, bool interactive);
  void MapPortsOnGateway();

  void PostCommand(int command);
  void OpenHelpPage(const std::string& localPage, const std::string& sitePath);

  Services m_services;

  // Start-up options.
  bool m_bNoUIOnStart = false;
  std::atomic<bool> m_bUnattendedExit{false};
  std::vector<std::string> m_listAddFromMe;
  std::string m_strSetToMe;

  // Flags that the timer, web, protocol and transfer threads read and set.
  std::atomic<bool> m_bLoggedIn{false};
  std::atomic<bool> m_bFirstConnectPending{true};
  std::atomic<bool> m_bConnected{false};
  std::atomic<bool> m_bAutoLoginPending{false};
  std::atomic<bool> m_bClosing{false};
  std::atomic<bool> m_bXfersIdle{false};
  std::atomic<bool> m_bCloseRequested{false};
  std::atomic<bool> m_bCloseConfirmed{false};
  std::atomic<int> m_nWebPort{0};
  std::atomic<int> m_nPresenceState{1};
  std::atomic<int> m_nExitCode{0};

  mutable Mutex m_connectionMutex;  // the pointer is replaced by the "protocol" thread while others send
  std::shared_ptr<Halcor::BlockProtocol> m_pConnection GUARDED_BY(m_connectionMutex);

  // Keeps OnCreate and OnClose apart.
  Mutex m_createCloseMutex;
  // Shutdown runs once.
  std::atomic<bool> m_bShutdownStarted{false};
  // Set before the control server closes, so a request it waits for ends too.
  std::atomic<bool> m_bControlClosing{false};

  // The timer thread sleeps on this between ticks, so a stop wakes it at once.
  Mutex m_timerMutex;
  std::condition_variable m_timerWake;
  std::atomic<bool> m_bTimerStop{false};

  // Owned objects, deleted by Shutdown in a fixed order.
  std::unique_ptr<AppSettings> m_pSettings;
  std::unique_ptr<Database> m_pDatabase;
  std::unique_ptr<UserStatistics> m_pStatistics;
  std::unique_ptr<NotificationManager> m_pNotificationManager;
};

// The one controller, for the threads that reach it without being handed it; null outside its life.
KyCore* GetKyCore();
