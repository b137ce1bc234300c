// The sign-in session: what an accepted login sets up (the user's database,
// the session id, the start-up folders, the share and download-folder
// loads, the announcement) and the sign-out that takes it all down again.
#include <filesystem>

#include "base/Logger.h"
#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "client/KyCore.h"
#include "client/ShareFolders.h"
#include "client/NotificationManager.h"
#include "peers/BrowseDb.h"
#include "platform/AtomicFile.h"
#include "platform/Env.h"
#include "protocol/BlockProtocol.h"
#include "protocol/ClientMessages.h"
#include "settings/AppSettings.h"
#include "settings/SettingsStore.h"
#include "settings/UserStatistics.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"

namespace {

// At most one session sound in this many seconds.
constexpr std::int64_t kSoundGapSeconds = 2;
// Workers of one name that may run at once.
constexpr std::size_t kMaxWorkersOfAName = 2;

const char kFromMeLoad[] = "db-fromme-load";
const char kFromMeUpdate[] = "db-fromme-update";
const char kToMeLoad[] = "db-tome-load";
const char kToMeUpdate[] = "db-tome-update";

}  // namespace

bool KyCore::IsDatabaseOpen() const { return m_pDatabase && m_pDatabase->IsInitialized(); }

void KyCore::NoteTableLookUp(bool found) const {
  if (found) {
    if (m_bNoTableLogged.load()) m_bNoTableLogged = false;
  } else if (!m_bNoTableLogged.exchange(true)) {
    Log("No user database is open: what needs the user's tables is skipped until one opens");
  }
}

bool KyCore::DeviceConnect(const std::string& sessionId) {
  if (!IsFromCurrentConnection()) {
    Log("DeviceConnect: the login was accepted on a connection that was stopped; ignored");
    return false;
  }
  MutexLock login(m_loginMutex);
  m_bAuthFailed = false;
  m_bSessionSetupFailed = false;
  m_bLoggedIn = true;
  m_transferService.Resume();
  CancelLoginTimer();

  const bool changed = !sessionId.empty() && sessionId != GetSessionId();
  // Without an open database there is nothing to resume, whatever the id says.
  const bool newSession = changed || m_bAutoLoginPending.load() || !IsDatabaseOpen();
  if (newSession) {
    m_bAutoLoginPending = false;
    if (!OpenSession(sessionId, changed)) {
      m_bSessionSetupFailed = true;
      DeviceDisconnectLocked(1);
      return false;
    }
  } else {
    Log("DeviceConnect: the session goes on; the database stays open");
  }

  m_bKicked = false;
  SendContactListRequest(this, false);
  SetPresenceState(2);
  m_bConnected = true;
  RefreshTray();
  if (HasQueuedTransfers()) m_transferService.WakeXfers();
  if (m_pStatistics) m_pStatistics->OnSessionStart();
  Log("DeviceConnect: signed in as " + GetUserId());
  return true;
}

bool KyCore::OpenSession(const std::string& sessionId, bool storeSessionId) {
  // The user's own enabler file may switch the log on for this session.
  if (storeSessionId) InitLogger();
  const std::string userId = GetUserId();
  if (!m_pDatabase->Init(m_pSettings->GetAppDataDir(), userId)) {
    Log("DeviceConnect: the database of " + userId +
        " could not be opened (the lines above say why); the session is not set up and the client signs out");
    return false;
  }
  RemoveSessionLeftovers();
  // Before the first pass: downloads resume from what their partial files hold.
  Transfers().TakeUpPartialFiles();
  if (SettingsStore* store = m_pDatabase->GetTable<SettingsStore>()) {
    m_transferService.TransferBandwidth().SetLimitsFromKilobytes(store->GetUpSpeed(), store->GetDownSpeed());
  }
  if (m_pStatistics) m_pStatistics->Init();
  if (storeSessionId) {
    m_pSettings->SetSessionId(sessionId);
    if (!m_pSettings->Save()) Log("DeviceConnect: the settings file could not be saved with the new session");
  }
  // Every sign-in that opens the user's session counts, a remembered session id's too.
  if (m_pStatistics) m_pStatistics->OnLogin();
  TakeStartFolders();
  StartFromMeLoad();
  StartToMeLoad();
  PlaySessionSound("DeviceConnect");
  return true;
}

void KyCore::RemoveSessionLeftovers() {
  SettingsStore* store = m_pDatabase->GetTable<SettingsStore>();
  if (!store) return;
  // The client's own folders below the user folder (which the database has
  // cleared itself): the profile page, the album caches.
  platform::RemoveAtomicLeftovers(store->GetServerDir());
  platform::RemoveAtomicLeftovers(store->GetAlbumsDir(), 1);
  // The group folders are the user's and shared: only their readme's.
  std::error_code error;
  for (std::filesystem::directory_iterator it(store->GetFromMeDir(), error), end; !error && it != end;
       it.increment(error)) {
    std::error_code kind;
    if (it->is_directory(kind) && !it->is_symlink(kind)) {
      platform::RemoveAtomicLeftoversOf(it->path().string() + "/" + SharesDb::kGroupReadmeName);
    }
  }
}

void KyCore::TakeStartFolders() {
  std::string toMe;
  std::vector<std::string> fromMe;
  {
    MutexLock lock(m_startFoldersMutex);
    toMe.swap(m_strSetToMe);
    fromMe.swap(m_listAddFromMe);
  }
  SettingsStore* store = OpenTable<SettingsStore>();
  if (!toMe.empty() && !(store && store->SetToMeDir(toMe))) {
    Log("DeviceConnect: the download folder could not be set to " + toMe);
  }
  // The load that follows scans them.
  for (const std::string& folder : fromMe) {
    if (!ShareFolderFromOutside(folder, false)) Log("DeviceConnect: " + folder + " was not shared");
  }
}

bool KyCore::ShareFolderFromOutside(const std::string& path, bool scan) {
  if (m_services.shares) return m_services.shares->AddShareFolder(path);
  return AddShareFolder(path, 0, scan ? 1 : 0);
}

void KyCore::PlaySessionSound(const char* alias) {
  SettingsStore* store = OpenTable<SettingsStore>();
  if (!store || store->GetSound() == 0) return;
  const std::int64_t now = platform::GetEnv().UnixTime();
  std::int64_t last = m_tLastSound.load();
  if (now - last <= kSoundGapSeconds || !m_tLastSound.compare_exchange_strong(last, now)) return;
  m_services.desktop->PlaySound(alias);
}

void KyCore::DeviceDisconnect(int silent) {
  MutexLock login(m_loginMutex);
  DeviceDisconnectLocked(silent);
}

void KyCore::DeviceDisconnectLocked(int silent) {
  Log(std::string("DeviceDisconnect: signing out") + (silent ? " silently" : ""));
  m_bLoggedIn = false;
  m_bAutoLoginPending = false;
  m_pSettings->SetLoginState(AppSettings::kLoginByHand);
  if (!m_pSettings->Save()) Log("DeviceDisconnect: the settings file could not be saved");
  m_bAuthFailed = silent != 0;
  SetSessionId("");
  // The pages' sessions end with the service's, whoever signed out.
  m_pageSessions.EndAll();
  if (m_pNotificationManager && m_pNotificationManager->ShowsNewMessage()) m_pNotificationManager->ClearNewMessage();
  if (!silent) {
    SendSignoff(this);
    PlaySessionSound("DeviceDisconnect");
  }
  if (m_pStatistics) m_pStatistics->OnLogout();
  Disconnect();
  // What the user searched for and found is this session's: the pages of the next one start without it.
  ClearSearchState();
  m_transferService.StopAllTransfers();
  // A stuck worker shows in the log here; the database's close waits for it
  // only so long, and completes once it has ended.
  if (!WaitThreadsFor(ThreadRegistry::Instance().StopThreadsMatching("^db-"), m_services.threadWaitLimit)) {
    Log("DeviceDisconnect: database workers are still running; the database closes once they end");
  }
  // After the workers: a scan that was still starting may have asked for a
  // watch. Signed out, no new one starts.
  StopShareWatchers(SharesController::kDownloadFolder);
  StopShareWatchers(SharesController::kSharedFolders);
  m_pDatabase->Close();
  m_bFirstConnectPending = false;
  Log("DeviceDisconnect: signed out");
}

bool KyCore::StartDbWorker(const std::string& name, const std::function<void(bool)>& body, bool load,
                           std::function<void()> pause) {
  if (!body) {
    Log("Starting " + name + ": this build has no worker for it");
    return false;
  }
  // One worker running and one waiting already cover whatever was asked since.
  if (ThreadRegistry::Instance().FindThreadsByName(name).size() >= kMaxWorkersOfAName) return true;
  if (!StartThread(name, [body, load] { body(load); }, std::move(pause))) {
    Log("Starting " + name + ": the thread could not be started");
    return false;
  }
  return true;
}

bool KyCore::StartFromMeLoad() { return StartDbWorker(kFromMeLoad, m_services.fromMeWorker, true); }
bool KyCore::StartFromMeUpdate() { return StartDbWorker(kFromMeUpdate, m_services.fromMeWorker, false); }
bool KyCore::StartToMeLoad() {
  return StartDbWorker(kToMeLoad, m_services.toMeWorker, true, [this] { ReleaseToMeWorkerLocks(); });
}
bool KyCore::StartToMeUpdate() {
  return StartDbWorker(kToMeUpdate, m_services.toMeWorker, false, [this] { ReleaseToMeWorkerLocks(); });
}

void KyCore::ReleaseToMeWorkerLocks() {
  // The database closes only after its "db-" workers have ended.
  if (IsDatabaseOpen()) m_pDatabase->GetTable<BrowseDb>()->UnlockOwnUsers();
}

bool KyCore::RequestToMeUpdate(bool now) {
  if (now) return StartToMeUpdate();
  m_bToMeUpdatePending = true;
  return true;
}

