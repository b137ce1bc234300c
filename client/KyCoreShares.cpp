// The gate through which every change of a shared or downloaded file
// reaches the shares and browse databases, the two workers that apply the
// changes, and adding and removing shares.
#include <filesystem>

#include "base/Logger.h"
#include "base/SystemUtils.h"
#include "client/KyCore.h"
#include "peers/BrowseDb.h"
#include "settings/SettingsStore.h"
#include "settings/UserStatistics.h"
#include "shares/FolderTree.h"
#include "shares/SharesDb.h"
#include "shares/SharesWorker.h"
#include "storage/Database.h"

namespace {

// Events carry native paths; a backslash belongs to the name (which no scan indexes).
std::string LastComponent(const std::string& path) {
  const std::size_t separator = path.rfind('/');
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Whether an event for this path is worth a pass: the path exists, is no
// pipe or device, and the scans would index its name.
bool IsIndexablePath(const std::string& path, bool showHidden) {
  FileStatus status;
  if (!GetFileStatus(path, false, status) || status.kind == FileStatus::kOther) return false;
  return IsIndexedName(LastComponent(path), status.kind == FileStatus::kFolder, showHidden);
}

}  // namespace

bool KyCore::QueueShareTask(std::shared_ptr<ChangeEvent> event, bool startNow) {
  return DispatchShareTask(std::move(event), false, startNow);
}

bool KyCore::QueueToMeTask(std::shared_ptr<ChangeEvent> event, bool startNow) {
  return DispatchShareTask(std::move(event), true, startNow);
}

bool KyCore::DispatchShareTask(std::shared_ptr<ChangeEvent> event, bool toMe, bool startNow) {
  const char* side = toMe ? "download folder" : "shared files";
  if (!IsDatabaseOpen()) {
    // The next sign-in loads everything again, which covers this change.
    Log(std::string("SHARES: signed out; the change of the ") + side + " waits for the next load" +
        (event ? ": " + event->path : std::string()));
    return false;
  }
  if (event && event->kind != ChangeEvent::kWakeUp) {
    const bool dropped = event->kind == ChangeEvent::kFileRemoved ? IsExcludedFile(LastComponent(event->path))
                                                                  : !IsIndexablePath(event->path, GetShowHidden() != 0);
    if (dropped) return false;
  }
  if (event) {
    BrowseDb* browse = toMe ? OpenTable<BrowseDb>() : nullptr;
    SharesDb* shares = toMe ? nullptr : OpenTable<SharesDb>();
    const bool queued = browse ? browse->QueueChangeEvent(event) : shares && shares->QueueChangeEvent(event);
    // A wake-up is not kept by the shares queue; it only starts the update.
    if (!queued && event->kind != ChangeEvent::kWakeUp) return false;
  }
  if (startNow) return toMe ? StartToMeUpdate() : StartFromMeUpdate();
  (toMe ? m_bToMeUpdatePending : m_bFromMeUpdatePending) = true;
  return true;
}

void KyCore::UpdateFromMeFiles(bool full) {
  ProfileTimer timer("UpdateFromMeFiles:");
  if (!IsDatabaseOpen()) {
    Log("UpdateFromMeFiles: no database is open");
    return;
  }
  timer.Log("Started");
  const SharesWorker::PassResult result =
      SharesWorker::RunPass(*m_pDatabase, full, m_sharesLock, m_bSharesReady, [this](bool completed) {
        if (completed) UpdateShareStatistics();
      });
  if (result == SharesWorker::PassResult::kStopped) {
    timer.Log(full ? "Stopped; the next load scans again" : "Stopped; the changes not applied stay queued");
    return;
  }
  timer.Log("Finished");
}

void KyCore::UpdateToMeFiles(bool full) {
  ProfileTimer timer("UpdateToMeFiles:");
  BrowseDb* browse = OpenTable<BrowseDb>();
  if (!browse) {
    Log("UpdateToMeFiles: no database is open");
    return;
  }
  timer.Log("Started");
  if (full) {
    browse->ReloadToMeFolder();
  } else {
    browse->ProcessQueuedChanges(GetShowHidden() != 0);
  }
  timer.Log("Finished");
}

bool KyCore::UpdateShareStatistics() {
  SharesDb* shares = m_pStatistics ? OpenTable<SharesDb>() : nullptr;
  if (!shares) return false;
  std::int32_t folders = 0;
  std::int32_t files = 0;
  std::int64_t bytes = 0;
  if (!shares->GetTotals(folders, files, bytes)) {
    Log("SHARES: the share totals could not be read; the statistics keep their counters");
    return false;
  }
  m_pStatistics->SetRecursiveSharedFolders(static_cast<std::uint32_t>(folders));
  m_pStatistics->SetSharedFiles(static_cast<std::uint32_t>(files));
  m_pStatistics->SetBytesShared(static_cast<std::uint64_t>(bytes));
  m_pStatistics->SetNumPhotosAndVideos(static_cast<std::uint32_t>(shares->CountAlbumItems("")));
  m_pStatistics->StampSharesUpdate();
  return true;
}

int KyCore::GetShowHidden() {
  SettingsStore* store = OpenTable<SettingsStore>();
  return store ? store->GetShowHidden() : 0;
}

bool KyCore::SetShowHidden(int value) {
  SettingsStore* store = OpenTable<SettingsStore>();
  if (!store) {
    Log("The show-hidden setting cannot be stored while signed out");
    return false;
  }
  if (store->GetShowHidden() == value) return true;
  if (!store->SetShowHidden(value)) {
    Log("The show-hidden setting could not be stored");
    return false;
  }
  // What is listed changes everywhere: only a full load finds it all.
  if (!StartFromMeLoad()) Log("The shared files are not reloaded for the show-hidden setting");
  return true;
}

bool KyCore::AddShareFolder(const std::string& path, int albumFlag, int scan) {
  SharesDb* shares = OpenTable<SharesDb>();
  if (!shares) {
    Log("SHARES: signed out; not sharing " + path);
    return false;
  }
  std::error_code error;
  if (albumFlag == 0 && !std::filesystem::is_directory(path, error)) {
    Log("SHARES: " + path + " is no folder; not shared");
    return false;
  }
  switch (shares->TryAddShare(path, albumFlag != 0)) {
    case SharesDb::AddShareResult::kAdded:
      break;
    case SharesDb::AddShareResult::kSharedAlready:
      // Said by the shares database; nothing changes, so nothing is scanned either.
      return true;
    case SharesDb::AddShareResult::kFailed:
      Log("SHARES: could not share " + path);
      return false;
  }
  if (albumFlag == 0 && scan != 0) {
    auto event = std::make_shared<ChangeEvent>();
    event->path = path;
    event->kind = ChangeEvent::kSharedFolderAdded;
    if (!QueueShareTask(event, true)) Log("SHARES: " + path + " is shared; its scan waits for the next load");
  }
  return true;
}

bool KyCore::RemoveShareFolder(const std::string& path, int albumFlag) {
  SharesDb* shares = OpenTable<SharesDb>();
  if (!shares) {
    Log("SHARES: signed out; " + path + " stays shared");
    return false;
  }
  if (!shares->RemoveShare(path, albumFlag != 0)) return false;
  if (albumFlag == 0) UnwatchShareFolder(path, kSharedFolders);
  UpdateShareStatistics();
  return true;
}
