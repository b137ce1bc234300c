// The thin operations through which the pages reach the shares and browse
// databases: each answers false (or nothing) while no user database is open.
#include "base/Logger.h"
#include "client/KyCore.h"
#include "peers/BrowseDb.h"
#include "settings/UserStatistics.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"

std::string KyCore::GetSharedFilePath(const std::string& name) {
  if (!IsDatabaseOpen()) return "";
  return m_pDatabase->GetTable<SharesDb>()->GetSharedFilePathFromFilename(name, "");
}

bool KyCore::GetFromMeDbState(std::shared_ptr<ProgressTracker>& file, std::shared_ptr<ProgressTracker>& scan) {
  if (!IsDatabaseOpen()) return false;
  SharesDb* shares = m_pDatabase->GetTable<SharesDb>();
  file = shares->GetFileTracker();
  scan = shares->GetScanTracker();
  return true;
}

bool KyCore::GetToMeDbState(std::shared_ptr<ProgressTracker>& file, std::shared_ptr<ProgressTracker>& scan) {
  if (!IsDatabaseOpen()) return false;
  m_pDatabase->GetTable<BrowseDb>()->GetProgressTrackers(file, scan);
  return true;
}

bool KyCore::EnableAccessToShare(const std::string& key, const std::string& principal, int permissionType,
                                 bool album) {
  return IsDatabaseOpen() &&
         m_pDatabase->GetTable<SharesDb>()->EnableAccessToShare(key, principal, permissionType, album);
}

bool KyCore::DisableAccessToShare(const std::string& key, const std::string& principal, int permissionType,
                                  bool album) {
  return IsDatabaseOpen() &&
         m_pDatabase->GetTable<SharesDb>()->DisableAccessToShare(key, principal, permissionType, album);
}

bool KyCore::GetAccessInfoForFolder(const std::string& key, int permissionType, bool album,
                                    std::vector<std::string>& out) {
  return IsDatabaseOpen() &&
         m_pDatabase->GetTable<SharesDb>()->GetAccessInfoForFolder(key, permissionType, album, &out);
}

bool KyCore::SetItemCaption(const std::string& album, const std::string& item, int mode, const std::string& caption) {
  if (!IsDatabaseOpen() || album.empty()) return false;
  SharesDb* shares = m_pDatabase->GetTable<SharesDb>();
  return item.empty() ? shares->SetAlbumDescription(album, caption, mode)
                      : shares->SetImageCaption(album, item, caption, mode);
}

bool KyCore::SetSubscribeLevel(const std::string& userId, const std::string& path, int level) {
  if (!IsDatabaseOpen() || userId.empty() || path.empty()) return false;
  const std::string nick = GetContactNick(userId);
  return !nick.empty() && m_pDatabase->GetTable<BrowseDb>()->SetSubscribeLevel(nick, path, level);
}

bool KyCore::GetAlbumItems(const std::string& album, std::vector<std::shared_ptr<MediaItem>>& items) {
  return IsDatabaseOpen() && !album.empty() && m_pDatabase->GetTable<SharesDb>()->GetAlbumItems(album, items);
}

bool KyCore::AlbumFileOperation(const std::string& album, const std::string& file, const std::string& operation,
                                const std::string& extra) {
  if (!IsDatabaseOpen() || album.empty() || file.empty()) return false;
  SharesDb* shares = m_pDatabase->GetTable<SharesDb>();
  if (!shares->MoveImage(album, file, operation, extra)) return false;
  if (m_pStatistics) m_pStatistics->SetNumPhotosAndVideos(static_cast<std::uint32_t>(shares->CountAlbumItems("")));
  return true;
}

bool KyCore::UpdateAlbum(const std::string& album, const std::vector<std::string>& order) {
  return IsDatabaseOpen() && !album.empty() && m_pDatabase->GetTable<SharesDb>()->SetAlbumOrder(album, order);
}

std::vector<AlbumInfo> KyCore::GetAlbumNames(const std::string& userId, int mode) {
  if (!IsDatabaseOpen()) return {};
  return m_pDatabase->GetTable<SharesDb>()->GetAlbumNames(userId, mode);
}
