// What the download and upload threads ask of the client: the checked
// paths below the friend's download folder, the shares' answer to a
// friend's file request, a rescan of a file whose size changed, the setting
// "overwrite" and the byte counters.
#include "base/Logger.h"
#include "client/DownloadPaths.h"
#include "client/KyCore.h"
#include "transfer/TransferNames.h"
#include "settings/SettingsStore.h"
#include "settings/UserStatistics.h"
#include "shares/ChangeEvent.h"
#include "shares/SharesDb.h"

std::string KyCore::DownloadPath(const std::string& userId, const std::string& relativeName) {
  const auto components = FriendDownloadComponents(userId, relativeName, "download name");
  return components ? MakeDownloadFolders(ToMeFolder(), *components).value_or("") : "";
}

bool KyCore::OverwriteExisting() {
  SettingsStore* store = OpenTable<SettingsStore>();
  return !store || store->GetOverwrite() != 0;
}

TransferThreadHost::UploadSource KyCore::ResolveUploadSource(const std::string& userId, const std::string& name,
                                                             std::int64_t requestedSize) {
  // -4: the friend asks again later, when the shares are there.
  SharesDb* shares = IsClosing() ? nullptr : OpenTable<SharesDb>();
  if (!shares) return {"", -4};
  if (IsAlbumTransferName(name)) return ResolveAlbumUpload(userId, name, requestedSize);
  // While a scan runs (the first one above all) the index may not hold the
  // file yet: "not shared" would make the friend drop it for good.
  if (!m_bSharesReady.load()) {
    Log("TRANSFER: the shares are being indexed; " + LogExcerpt(userId) + " is to ask for " + LogExcerpt(name) +
        " again");
    return {"", -4};
  }
  const SharesDb::FileRequestAnswer answer = shares->AnswerFileRequest(name, userId, requestedSize);
  return {answer.path, answer.code};
}

void KyCore::RescanSharedFile(const std::string& name) {
  const std::string path = GetSharedFilePath(name);
  if (path.empty()) return;
  QueueShareTask(std::make_shared<ChangeEvent>(ChangeEvent{path, ChangeEvent::kFileModified, 0}), true);
}

void KyCore::AddTransferBytes(std::int64_t n, bool upload) {
  if (!m_pStatistics || n <= 0) return;
  if (upload) {
    m_pStatistics->AddBytesUploaded(static_cast<std::uint64_t>(n));
  } else {
    m_pStatistics->AddBytesDownloaded(static_cast<std::uint64_t>(n));
  }
}
