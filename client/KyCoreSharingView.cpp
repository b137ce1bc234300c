/*
 * Gives its callers a narrow view of the core's sharing operations, nearly all of them passed
 * straight on to the core. It keeps no results of its own, so each answer reflects the core's
 * state at the time of the call. Where the core has no matching operation, as for all album names,
 * groups and contacts, it opens the table itself and answers false or an empty list when there is
 * none.
 */
#include "client/KyCoreSharingView.h"

#include "client/KyCore.h"
#include "peers/KyContactList.h"
#include "shares/AlbumInfo.h"
#include "shares/SharesDb.h"

void KyCoreSharingView::GetLocalRootsXml(std::vector<std::string>& lines, bool foldersOnly,
                                         const ExtensionFilter& filter) {
  m_core.GetLocalRootsXml(lines, foldersOnly, filter);
}

bool KyCoreSharingView::GetLocalFoldersXml(const std::string& folder, std::vector<std::string>& lines,
                                           bool foldersOnly, const ExtensionFilter& filter) {
  return m_core.GetLocalFoldersXml(folder, lines, foldersOnly, filter);
}

void KyCoreSharingView::GetSharesXml(const std::string& name, std::vector<std::string>& lines, bool byUser) {
  m_core.GetSharesXml(name, lines, byUser);
}

std::string KyCoreSharingView::GetToMeDir() { return m_core.ToMeFolder(); }

bool KyCoreSharingView::GetAlbumItems(const std::string& album, std::vector<std::shared_ptr<MediaItem>>& items) {
  return m_core.GetAlbumItems(album, items);
}

// A name goes through the core together with the mode. An empty name asks for all albums, and the
// mode is then ignored.
std::vector<AlbumInfo> KyCoreSharingView::GetAlbumNames(const std::string& name, int mode) {
  if (!name.empty()) return m_core.GetAlbumNames(name, mode);
  SharesDb* shares = m_core.OpenTable<SharesDb>();
  return shares ? shares->GetAllAlbumNames() : std::vector<AlbumInfo>();
}

// The scan is always requested, but the core acts on it only for folders: with the album flag set
// it neither checks for a directory nor queues a scan.
bool KyCoreSharingView::AddShareFolder(const std::string& key, bool album) {
  return m_core.AddShareFolder(key, album ? 1 : 0, 1);
}

bool KyCoreSharingView::RemoveShareFolder(const std::string& key, bool album) {
  return m_core.RemoveShareFolder(key, album ? 1 : 0);
}

bool KyCoreSharingView::EnableAccessToShare(const std::string& key, const std::string& principal, int permissionType,
                                            bool album) {
  return m_core.EnableAccessToShare(key, principal, permissionType, album);
}

bool KyCoreSharingView::DisableAccessToShare(const std::string& key, const std::string& principal,
                                             int permissionType, bool album) {
  return m_core.DisableAccessToShare(key, principal, permissionType, album);
}

bool KyCoreSharingView::GetAccessInfoForFolder(const std::string& key, int permissionType, bool album,
                                               std::vector<std::string>& out) {
  return m_core.GetAccessInfoForFolder(key, permissionType, album, out);
}

// True can also mean that two loads of this name are already present and no further one was
// started.
bool KyCoreSharingView::StartFromMeLoad() { return m_core.StartFromMeLoad(); }

bool KyCoreSharingView::SetToMeDir(const std::string& folder) { return m_core.SetToMeFolder(folder); }

// The two fixed names are accepted before the contact list is opened, so they are known even while
// signed out; other groups are not.
bool KyCoreSharingView::IsKnownGroup(const std::string& group) {
  if (group == SharesDb::kAllGroups || group == SharesDb::kPublicShare) return true;
  KyContactList* contacts = m_core.OpenTable<KyContactList>();
  return contacts && contacts->HasGroup(group);
}

// While no database is open this is false for everyone, so false does not prove that the user is
// no contact.
bool KyCoreSharingView::IsContact(const std::string& userId) {
  KyContactList* contacts = m_core.OpenTable<KyContactList>();
  return contacts && contacts->IsInContactList(userId);
}
