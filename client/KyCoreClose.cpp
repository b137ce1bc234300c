// Closing: the close handler, the unattended close request and the ordered shutdown.
#include "base/Logger.h"
#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "client/KyCore.h"
#include "client/NotificationManager.h"
#include "client/XMessageBox.h"
#include "platform/EventLoop.h"
#include "platform/SingleInstance.h"
#include "settings/AppSettings.h"
#include "settings/AppSettingsLogging.h"
#include "settings/UserStatistics.h"
#include "storage/Database.h"

namespace {

const char kExitQuestion[] = "Do you really want to exit Quorvel?";
const char kTitle[] = "Quorvel";
constexpr unsigned kExitQuestionStyle = xmb::kYesNo | xmb::kSystemModal | xmb::kDontAskAgain;

}  // namespace

void KyCore::RequestClose() {
  m_bUnattendedExit = true;
  if (!m_services.loop->Post([this] { OnClose(); })) Log("RequestClose: the client is closing already");
}

void KyCore::OnClose() {
  Log("OnClose called");
  m_bCloseRequested = true;
  if (!m_createCloseMutex.TryLock()) {
    Log("OnClose called while create_close_mutex held, deferring close.");
    return;
  }
  m_createCloseMutex.Unlock();
  Log("OnClose waiting for lock.");
  {
    MutexLock createClose(m_createCloseMutex);
    Log("OnClose Lock obtained.");
    if (m_bCloseConfirmed.load()) {
      Log("OnClose already called, returning.");
      return;
    }
    Log("OnClose proceeding.");
    if (!m_bUnattendedExit.load() && !(m_pSettings && m_pSettings->GetNoExitQuestion())) {
      if (m_bExitQuestionOpen.exchange(true)) {
        Log("EXIT: the exit question is open already");
        return;
      }
      std::shared_ptr<platform::DesktopUi> desktop = m_services.desktop;
      platform::EventLoop* loop = m_services.loop;
      const auto asking = StartThread("exit-question", [this, desktop, loop] {
        const int result = XMessageBox(*desktop, kExitQuestion, kTitle, kExitQuestionStyle);
        if (!loop->Post([this, result] { OnExitAnswer(result); })) Log("EXIT: the answer came after the client closed");
      });
      if (!asking) {
        Log("EXIT: the exit question could not be asked; the client goes on");
        m_bExitQuestionOpen = false;
        m_bCloseRequested = false;
      }
      return;
    }
    m_bCloseConfirmed = true;
    m_bClosing = true;
    Log("Started closing proccess...");
  }
  Shutdown();
}

void KyCore::OnExitAnswer(int result) {
  m_bExitQuestionOpen = false;
  // An unattended close went ahead meanwhile.
  if (m_bCloseConfirmed.load()) return;
  if (m_pSettings && (result & xmb::kDontAskAgain)) {
    m_pSettings->SetNoExitQuestion(true);
    // Kept at once: the client may go on for long after a "No".
    if (!m_pSettings->Save()) Log("EXIT: the settings file could not be saved with the choice not to ask again");
  }
  const bool yes = (result & xmb::kButtonMask) == xmb::kIdYes;
  Log(std::string("EXIT: Exit Quorvel? : ") + (yes ? "Yes" : "No"));
  if (!yes) {
    // The client goes on as before, reconnecting when the connection fails.
    m_bCloseRequested = false;
    return;
  }
  {
    MutexLock createClose(m_createCloseMutex);
    if (m_bCloseConfirmed.exchange(true)) return;
    m_bClosing = true;
    Log("Started closing proccess...");
  }
  Shutdown();
}

void KyCore::Shutdown() {
  if (m_bShutdownStarted.exchange(true)) return;
  Log("Shutting down...");
  ThreadRegistry::Instance().LogThreadStatuses();

  StopTimerThread();
  Log("TimerThread exited...");
  StopWebServer();
  if (m_pLaunchFile) m_pLaunchFile->Remove();
  UnforwardPorts();
  Disconnect();
  // The connection's threads call back into this object; they end before
  // what they use is deleted, or are left behind with a log line once the
  // bound has passed.
  ThreadSet callers;
  for (const char* name : {kProtocolThread, kProtocolStopperThread}) {
    const ThreadSet own = ConnectionThreads(name);
    callers.insert(own.begin(), own.end());
  }
  if (!WaitThreadsFor(callers, m_services.threadWaitLimit)) Log("Some connection threads did not end in time");
  // The update check holds its updater and the desktop itself: it may go on
  // asking after the client is gone.
  if (!m_updateJobs.WaitFor(m_services.threadWaitLimit)) {
    Log("The update check did not end in time; it goes on with the updater it holds");
  }
  // The gateway's jobs use the settings and the UPnP state: they end first,
  // within the gateway calls' own time-outs.
  m_upnpJobs.Wait();
  m_transferService.Stop();
  StopDbWorkers();
  m_transferService.StopListeners();
  // After the workers, which ask for watches while they scan; the handlers
  // reach the database, which goes next.
  StopShareWatchers(kDownloadFolder);
  StopShareWatchers(kSharedFolders);

  if (m_pStatistics) {
    m_pStatistics->SaveNow();
    m_pStatistics.reset();
    Log("Statistics saved...");
  }
  if (m_pSettings) {
    if (!m_pSettings->Save()) Log("The settings file could not be saved");
    Log("Settings saved...");
  }
  m_pDatabase.reset();
  Log("Database connection deleted...");
  // What friends answered and the pieces of listings still coming: nobody reads them any more.
  ClearSearchState();
  {
    MutexLock lock(m_browseLock);
    m_mapBrowseChunksInfo.clear();
  }
  m_pNotificationManager.reset();
  Log("Tray icon deleted...");

  // From here on a new instance can start and reach nobody here.
  CloseControlServer();
  m_services.instance.reset();

  ThreadRegistry::Instance().LogThreadStatuses();
  ShutdownLogger();
  ClearLoggerEnvironment();
  m_pSettings.reset();
  m_services.loop->Stop();
}

void KyCore::StopWebServer() {
  if (!ThreadRegistry::Instance().IsThreadRunning("webserver")) return;
  Log("Stopping WebServer...");
  Log("Waiting for webserver to stop");
  WaitThreads(ThreadRegistry::Instance().StopThreadsByName("webserver"));
  Log("WebServer Stopped.");
}

void KyCore::StopDbWorkers() { WaitThreads(ThreadRegistry::Instance().StopThreadsMatching("^db-")); }
