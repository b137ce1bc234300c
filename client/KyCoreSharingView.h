#pragma once
// The sharing pages' and folder pickers' side of the controller, taken from
// the one KyCore on the web server's I/O threads: each call forwards to its
// share services and answers false or nothing while no user's database is open.
#include "webui/SharingView.h"

class KyCore;

class KyCoreSharingView : public SharingView {
 public:
  explicit KyCoreSharingView(KyCore& core) : m_core(core) {}

  void GetLocalRootsXml(std::vector<std::string>& lines, bool foldersOnly, const ExtensionFilter& filter) override;
  bool GetLocalFoldersXml(const std::string& folder, std::vector<std::string>& lines, bool foldersOnly,
                          const ExtensionFilter& filter) override;
  void GetSharesXml(const std::string& name, std::vector<std::string>& lines, bool byUser) override;
  std::string GetToMeDir() override;
  bool GetAlbumItems(const std::string& album, std::vector<std::shared_ptr<MediaItem>>& items) override;
  // Every live album for the user's own pages (an empty name).
  std::vector<AlbumInfo> GetAlbumNames(const std::string& name, int mode) override;
  // Shares with a scan of a folder at once.
  bool AddShareFolder(const std::string& key, bool album) override;
  bool RemoveShareFolder(const std::string& key, bool album) override;
  bool EnableAccessToShare(const std::string& key, const std::string& principal, int permissionType,
                           bool album) override;
  bool DisableAccessToShare(const std::string& key, const std::string& principal, int permissionType,
                            bool album) override;
  bool GetAccessInfoForFolder(const std::string& key, int permissionType, bool album,
                              std::vector<std::string>& out) override;
  bool StartFromMeLoad() override;
  bool SetToMeDir(const std::string& folder) override;
  bool IsKnownGroup(const std::string& group) override;
  bool IsContact(const std::string& userId) override;

 private:
  KyCore& m_core;
};
