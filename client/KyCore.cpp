/*
 * Builds the controller, takes it apart, and carries the small calls that other threads and the
 * tray make on it. The constructor fills each service the caller left empty with a default, then
 * builds the watchers and handlers that use them, and registers the object last. The destructor
 * goes the other way: it ends whatever calls back into the object before its members go. Tray
 * commands pass from PostCommand through the event loop to OnCommand, which looks them up in a
 * table. The settings accessors work before the settings exist, with empty or zero results.
 */
#include "client/KyCore.h"
#include "client/Updater.h"

#include <map>
#include <mutex>
#include <set>

#include "base/Logger.h"
#include "base/Text.h"
#include "base/ThreadRegistry.h"
#include "base/Version.h"
#include "client/BrowseParseSink.h"
#include "client/NotificationManager.h"
#include "client/ShareFolders.h"
#include "platform/EventLoop.h"
#include "platform/FileKeyValueStore.h"
#include "platform/FlockSingleInstance.h"
#include "platform/DbusDesktopUi.h"
#include "platform/HeadlessDesktopUi.h"
#include "platform/InotifyDirectoryWatch.h"
#include "platform/UnixControlClient.h"
#include "platform/UnixControlServer.h"
#include "protocol/BlockProtocol.h"
#include "protocol/ChunkedRequestTracker.h"
#include "settings/AppSettings.h"
#include "settings/AppSettingsLogging.h"
#include "settings/SettingsStore.h"
#include "settings/UserStatistics.h"
#include "shares/DirectoryWatcher.h"
#include "shares/FolderChangeHandler.h"
#include "storage/Database.h"

namespace {

std::atomic<KyCore*> g_core{nullptr};

// Every controller alive in the process (one in the program, more in tests).
std::mutex g_coresMutex;
// Guarded by g_coresMutex. A controller is listed from the end of its constructor to the end of
// its destructor's body.
std::set<KyCore*> g_cores;

// What the transfer service takes of the controller's services.
TransferService::Options TransferOptionsOf(const KyCore::Services& services) {
  // Copied rather than moved, because the controller goes on using its services.
  TransferService::Options options;
  options.threadWaitLimit = services.threadWaitLimit;
  options.httpAddressWait = services.httpAddressWait;
  options.httpUploadLimits = services.httpUploadLimits;
  options.exchangeLimits = services.exchangeLimits;
  options.listenerLimits = services.listenerLimits;
  options.transferSchedule = services.transferSchedule;
  options.steadyClock = services.steadyClock;
  options.peerConnections = services.peerConnections;
  options.httpConnections = services.httpConnections;
  return options;
}

}  // namespace

// Null before a controller has been constructed and after one has been destroyed, so callers must
// check the result.
KyCore* GetKyCore() { return g_core.load(); }

// visit runs with g_coresMutex held, and that mutex is not recursive: a visitor that creates or
// destroys a controller, or calls this function again, would deadlock. It may also meet a
// controller whose destructor has already stopped its threads, since the entry is erased last.
void ForEachOtherCore(const KyCore* self, const std::function<void(KyCore&)>& visit) {
  std::lock_guard<std::mutex> lock(g_coresMutex);
  for (KyCore* core : g_cores) {
    if (core != self) visit(*core);
  }
}

// m_transferService reads m_services, so the class must declare m_services first; members are
// initialized in the order of declaration, not of this list. The options are copied before the
// defaults below are filled in, so a default added there for one of them would not reach the
// transfer service. That service also gets *this while the controller is still unfinished.
KyCore::KyCore(Services services)
    : m_services(std::move(services)), m_transferService(*this, TransferOptionsOf(m_services)) {
  if (!m_services.instance) m_services.instance = std::make_unique<platform::FlockSingleInstance>();
  if (!m_services.controlServer) {
    platform::UnixControlServer::Options options;
    options.reporter = [](const std::string& what) { Log("CONTROL: " + what); };
    m_services.controlServer = std::make_unique<platform::UnixControlServer>(std::move(options));
  }
  if (!m_services.controlClient) m_services.controlClient = std::make_unique<platform::UnixControlClient>();
  if (!m_services.desktop) {
    const auto report = [](const std::string& line) { Log("DESKTOP: " + line); };
    // The desktop's own tray and notifications when the session has a bus; never required.
    platform::DbusDesktopUi::Options options;
    options.reporter = report;
    m_services.desktop = platform::DbusDesktopUi::Connect(std::move(options));
    if (!m_services.desktop) m_services.desktop = std::make_shared<platform::HeadlessDesktopUi>(report);
  }
  if (!m_services.browseListingSink) m_services.browseListingSink = std::make_shared<BrowseParseSink>();
  // The default workers capture this, so they must not run once the controller is gone.
  if (!m_services.fromMeWorker) m_services.fromMeWorker = [this](bool full) { UpdateFromMeFiles(full); };
  if (!m_services.toMeWorker) m_services.toMeWorker = [this](bool full) { UpdateToMeFiles(full); };
  if (!m_services.directoryWatch) m_services.directoryWatch = std::make_shared<platform::InotifyDirectoryWatch>();
  // Both watchers share one directory watch, which is why its default has to be in place by now.
  m_pFromMeWatcher = std::make_unique<DirectoryWatcher>(m_services.directoryWatch);
  m_pToMeWatcher = std::make_unique<DirectoryWatcher>(m_services.directoryWatch);
  m_pFromMeHandler = std::make_shared<FolderChangeHandler>(*this, FolderChangeHandler::kSharedFolders);
  m_pToMeHandler = std::make_shared<FolderChangeHandler>(*this, FolderChangeHandler::kDownloadFolder);
  // Published only now, so GetKyCore does not hand out a controller whose services or watchers are
  // still missing.
  g_core = this;
  std::lock_guard<std::mutex> lock(g_coresMutex);
  g_cores.insert(this);
}

KyCore::~KyCore() {
  // Threads that call back into this object end first (Shutdown has stopped them already).
  if (m_services.controlServer) CloseControlServer();
  // Timer, jobs, listeners and transfer threads are stopped while the members they may use still
  // exist; moving these calls further down would let them run into a half-dismantled controller.
  StopTimerThread();
  m_upnpJobs.Wait();
  m_transferService.StopListeners();
  m_transferService.JoinThreads();
  // Their handlers call back into this object.
  StopShareWatchers(kDownloadFolder);
  StopShareWatchers(kSharedFolders);
  // Without a Shutdown the protocol and the database workers are still to be stopped here. The
  // wait for the stopper thread is bounded by threadWaitLimit, so a hanging connection delays the
  // destructor but cannot block it for good.
  if (!m_bShutdownStarted.load()) {
    StopProtocol();
    if (!WaitThreadsFor(ConnectionThreads(kProtocolStopperThread), m_services.threadWaitLimit)) {
      Log("The protocol_stopper thread did not end in time; the controller goes all the same");
    }
    StopDbWorkers();
  }
  // A controller made later at this address must not find this one's requests.
  ChunkedRequestTracker::Instance().ForgetOwner(this);
  // The log asks the settings for its folders; it must not outlive them.
  if (m_pSettings) ClearLoggerEnvironment();
  // Taking the mutex waits for a ForEachOtherCore visit in progress. The members are destroyed
  // after this body, so once the entry is erased no visit can reach them.
  g_core = nullptr;
  std::lock_guard<std::mutex> lock(g_coresMutex);
  g_cores.erase(this);
}

void KyCore::SetStartOptions(const StartOptions& options) {
  m_bNoUIOnStart = options.noUiOnStart;
  m_bUnattendedExit = options.unattendedExit;
  {
    // Both folder values change under one lock, so a reader that holds it sees them from the same
    // set of options.
    MutexLock lock(m_startFoldersMutex);
    m_listAddFromMe = options.addFromMe;
    m_strSetToMe = options.setToMe;
  }
  for (const std::string& argument : options.ignored) Log("Ignoring the argument \"" + argument + "\"");
}

// Like the getters below that read m_pSettings, gives an empty value (0 for a port) while there
// are no settings. The caller cannot tell this from a setting that is itself empty.
std::string KyCore::GetProgramDir() { return m_pSettings ? m_pSettings->GetProgramDir() : std::string(); }
std::string KyCore::GetUserId() { return m_pSettings ? m_pSettings->GetUserId() : std::string(); }
std::string KyCore::GetSessionId() { return m_pSettings ? m_pSettings->GetSessionId() : std::string(); }
std::string KyCore::GetPasswordHash() { return m_pSettings ? m_pSettings->GetPasswordHash() : std::string(); }
std::int32_t KyCore::GetDirectPort() { return m_pSettings ? m_pSettings->GetDirectPort() : 0; }
std::int32_t KyCore::GetHttpPort() { return m_pSettings ? m_pSettings->GetHttpPort() : 0; }
std::string KyCore::GetVersionText() { return kClientVersion; }
std::string KyCore::GetBuildText() { return kBuildNumber; }

std::string KyCore::GetLocalUuid() {
  // Without the settings table the result is "", not an error.
  SettingsStore* store = OpenTable<SettingsStore>();
  return store ? store->GetUuid() : std::string();
}

void KyCore::SetUserId(const std::string& userId) {
  // The service's user ids ignore case; one spelling keeps one user folder.
  if (m_pSettings) m_pSettings->SetUserId(AsciiLower(userId));
}

void KyCore::SetSessionId(const std::string& sessionId) {
  if (m_pSettings) m_pSettings->SetSessionId(sessionId);
}

void KyCore::SetPasswordHash(const std::string& passwordHash) {
  if (m_pSettings) m_pSettings->SetPasswordHash(passwordHash);
}

// Accepts 1 to 86400 seconds, both included; for 0 or 86401 the interval in force stays.
void KyCore::SetPingInterval(int seconds) {
  // A ping every tick or none for years would both be the service's mistake.
  if (seconds < 1 || seconds > 24 * 3600) {
    Log("Ignoring the ping interval " + std::to_string(seconds) + " s of the service");
    return;
  }
  m_nPingInterval = seconds;
}

// The copy is made under the lock and shares ownership, so the caller can go on using the
// connection after m_pConnection has been replaced. The result is null when there is none.
std::shared_ptr<Halcor::BlockProtocol> KyCore::GetConnection() const {
  MutexLock lock(m_connectionMutex);
  return m_pConnection;
}

// The command runs later, on the event loop, so returning from here does not mean it was carried
// out. An unknown number is noticed only there, in OnCommand.
void KyCore::PostCommand(int command) {
  if (!m_services.loop->Post([this, command] { OnCommand(command); })) {
    Log("Tray command " + std::to_string(command) + " dropped: the client is closing");
  }
}

void KyCore::OnCommand(int command) {
  using C = NotificationManager;
  // Built once for the whole process, so the entries take the controller as a parameter; a
  // captured this would tie them to the first controller that handled a command.
  static const std::map<int, std::function<void(KyCore&)>> kCommands = {
      {C::kOpen, [](KyCore& core) { core.RunBrowserUI("", true); }},
      {C::kShare, [](KyCore& core) { core.RunBrowserUI("#210", true); }},
      {C::kPauseTransfers, [](KyCore& core) { core.ControlAllTransfers(1); }},
      {C::kResumeTransfers, [](KyCore& core) { core.ControlAllTransfers(0); }},
      {C::kSupportForum, [](KyCore& core) { core.OpenHelpPage("#432/support/", "/support/"); }},
      {C::kFeedback, [](KyCore& core) { core.OpenHelpPage("#432/submitbug.tp", "/contact/"); }},
      {C::kCheckForUpdates, [](KyCore& core) { core.CheckForUpdates(true, true); }},
      {C::kLogout, [](KyCore& core) { core.DeviceDisconnect(0); }},
      {C::kExit, [](KyCore& core) { core.OnClose(); }},
      {kConnectCommand, [](KyCore& core) { core.Connect(); }},
      {kDisconnectCommand, [](KyCore& core) { core.Disconnect(); }},
  };
  const auto found = kCommands.find(command);
  if (found == kCommands.end()) {
    Log("Ignoring the unknown command " + std::to_string(command));
    return;
  }
  found->second(*this);
}

// The same page has two addresses, a local one and one on the web site. For the support forum that
// is "#432/support/" when logged in, otherwise the site's address followed by "/support/".
void KyCore::OpenHelpPage(const std::string& localPage, const std::string& sitePath) {
  // Signed out, the local pages would only show the logon page.
  if (m_bLoggedIn.load()) {
    RunBrowserUI(localPage, true);
  } else {
    // The parts are joined as they are: sitePath has to bring its leading slash.
    RunBrowserUI(RegistryText(kVendorWebSiteKey, kDefaultWebSite) + sitePath, false);
  }
}
