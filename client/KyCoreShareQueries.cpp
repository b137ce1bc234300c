// The thin operations through which the pages reach the shares and browse
// databases: each answers false (or nothing) while no user database is open.
#include "base/Logger.h"
#include "client/KyCore.h"
#include "peers/BrowseDb.h"
#include "settings/UserStatistics.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"

std::string KyCore::GetSharedFilePath(const std::string& name) {
  SharesDb* shares = OpenTable<SharesDb>();
  return shares ? shares->GetOwnSharedFilePath(name) : "";
}

// On false neither tracker has been assigned, so test the result before following the pointers. On
// true the caller shares ownership of both.
bool KyCore::GetFromMeDbState(std::shared_ptr<ProgressTracker>& file, std::shared_ptr<ProgressTracker>& scan) {
  SharesDb* shares = OpenTable<SharesDb>();
  if (!shares) return false;
  file = shares->GetFileTracker();
  scan = shares->GetScanTracker();
  return true;
}

// As with the shared files' trackers, false leaves both arguments untouched; here a single call
// fills the pair.
bool KyCore::GetToMeDbState(std::shared_ptr<ProgressTracker>& file, std::shared_ptr<ProgressTracker>& scan) {
  BrowseDb* browse = OpenTable<BrowseDb>();
  if (!browse) return false;
  browse->GetProgressTrackers(file, scan);
  return true;
}

// False can mean that no database is open or that the shares database did not make the change; the
// result does not say which.
bool KyCore::EnableAccessToShare(const std::string& key, const std::string& principal, int permissionType,
                                 bool album) {
  SharesDb* shares = OpenTable<SharesDb>();
  return shares && shares->EnableAccessToShare(key, principal, permissionType, album);
}

bool KyCore::DisableAccessToShare(const std::string& key, const std::string& principal, int permissionType,
                                  bool album) {
  SharesDb* shares = OpenTable<SharesDb>();
  return shares && shares->DisableAccessToShare(key, principal, permissionType, album);
}

// The list is handed on by address, and stays as the caller left it when no table is open.
bool KyCore::GetAccessInfoForFolder(const std::string& key, int permissionType, bool album,
                                    std::vector<std::string>& out) {
  SharesDb* shares = OpenTable<SharesDb>();
  return shares && shares->GetAccessInfoForFolder(key, permissionType, album, &out);
}

// An empty item selects the album's own description, any other the caption of that item. An empty
// album is turned away before the table is looked up.
bool KyCore::SetItemCaption(const std::string& album, const std::string& item, int mode, const std::string& caption) {
  SharesDb* shares = album.empty() ? nullptr : OpenTable<SharesDb>();
  if (!shares) return false;
  return item.empty() ? shares->SetAlbumDescription(album, caption, mode)
                      : shares->SetImageCaption(album, item, caption, mode);
}

// The browse database is addressed by nick, not by user id, so the id is translated first. A user
// for whom no nick is found gets false and nothing is stored.
bool KyCore::SetSubscribeLevel(const std::string& userId, const std::string& path, int level) {
  BrowseDb* browse = userId.empty() || path.empty() ? nullptr : OpenTable<BrowseDb>();
  if (!browse) return false;
  const std::string nick = GetContactNick(userId);
  return !nick.empty() && browse->SetSubscribeLevel(nick, path, level);
}

// An empty album name gives false without a lookup, and leaves the items as they were.
bool KyCore::GetAlbumItems(const std::string& album, std::vector<std::shared_ptr<MediaItem>>& items) {
  SharesDb* shares = album.empty() ? nullptr : OpenTable<SharesDb>();
  return shares && shares->GetAlbumItems(album, items);
}

// The photo and video counter is taken afresh after the operation succeeded, so it reflects the
// result; a failed operation leaves it alone. Statistics are optional, and their absence does not
// turn success into false.
bool KyCore::AlbumFileOperation(const std::string& album, const std::string& file, const std::string& operation,
                                const std::string& extra) {
  SharesDb* shares = album.empty() || file.empty() ? nullptr : OpenTable<SharesDb>();
  if (!shares || !shares->MoveImage(album, file, operation, extra)) return false;
  if (m_pStatistics) m_pStatistics->SetNumPhotosAndVideos(static_cast<std::uint32_t>(shares->CountAlbumItems("")));
  return true;
}

// An empty album name is refused before the table is opened.
bool KyCore::UpdateAlbum(const std::string& album, const std::vector<std::string>& order) {
  SharesDb* shares = album.empty() ? nullptr : OpenTable<SharesDb>();
  return shares && shares->SetAlbumOrder(album, order);
}

// An empty list may mean that the user has no albums or that no database is open.
std::vector<AlbumInfo> KyCore::GetAlbumNames(const std::string& userId, int mode) {
  SharesDb* shares = OpenTable<SharesDb>();
  return shares ? shares->GetAlbumNames(userId, mode) : std::vector<AlbumInfo>();
}
