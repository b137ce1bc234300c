// The two folder watchers: the shared folders' (kind 0) and the download
// folder's (kind 1). Their change handlers hand every change to
// QueueShareTask or QueueToMeTask, so a signed-in client keeps both indexes
// current without rescans.
#include "base/Logger.h"
#include "client/KyCore.h"
#include "shares/DirectoryWatcher.h"
#include "shares/FolderChangeHandler.h"

namespace {

constexpr int kWatchFilter =
    DirectoryWatcher::kNotifyFileName | DirectoryWatcher::kNotifyDirectoryName | DirectoryWatcher::kNotifySize;

}  // namespace

DirectoryWatcher* KyCore::ShareWatcher(int kind) {
  return kind == kDownloadFolder ? m_pToMeWatcher.get() : m_pFromMeWatcher.get();
}

bool KyCore::WatchShareFolder(const std::string& folder, int kind) {
  // A handler's read failure may ask again after sign-out or during shutdown; nothing is watched then.
  if (!m_bLoggedIn.load() || m_bShutdownStarted.load()) {
    Log("SHARES: signed out; " + folder + " is not watched");
    return false;
  }
  MutexLock semaphore(m_watcherLock);
  DirectoryWatcher* watcher = ShareWatcher(kind);
  if (watcher->IsWatching(folder)) return true;
  const std::shared_ptr<FolderChangeHandler>& handler = kind == kDownloadFolder ? m_pToMeHandler : m_pFromMeHandler;
  const int result = watcher->WatchDirectory(folder, kWatchFilter, handler, true);
  if (result != DirectoryWatcher::kDone) {
    Log("SHARES: " + folder + " could not be watched (error " + std::to_string(result) + ")");
    return false;
  }
  return true;
}

// A stop waits until the handler has had its last notification. The
// semaphore is not held meanwhile: that handler may be asking for a watch
// (a read failure) and would wait for the semaphore for ever.
bool KyCore::UnwatchShareFolder(const std::string& folder, int kind) {
  return ShareWatcher(kind)->UnwatchDirectory(folder);
}

void KyCore::StopShareWatchers(int kind) { ShareWatcher(kind)->UnwatchAll(); }

bool KyCore::IsWatchingShareFolder(const std::string& folder, int kind) {
  return ShareWatcher(kind)->IsWatching(folder);
}

bool KyCore::WatchToMeFolder(const std::string& folder) {
  StopShareWatchers(kDownloadFolder);
  return folder.empty() || WatchShareFolder(folder, kDownloadFolder);
}
