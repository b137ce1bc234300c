#pragma once
// What the sharing pages and the folder pickers ask of the client: the local
// folders and the user's shares as XML lines, sharing and unsharing, who may
// see a share, the download folder, and whom a grant may name. KyCore stands
// behind it in the program; tests use a fake. Called on the web server's I/O
// threads, several at once. Every path and name reaching it has passed the
// handlers' checks (webui/SharingParams.h); it checks again what it stores.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class MediaItem;
struct AlbumInfo;

class SharingView {
 public:
  // The place of the picker that lists the disks, as the pages name it.
  static constexpr const char* kComputerId = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
  // Extensions without the dot, in lower case; nothing: every file.
  using ExtensionFilter = std::optional<std::set<std::string>>;

  virtual ~SharingView() = default;

  // --- The pickers' lists: "<file ... />" lines.
  // Desktop, My Documents, My Computer and the Desktop's entries.
  virtual void GetLocalRootsXml(std::vector<std::string>& lines, bool foldersOnly, const ExtensionFilter& filter) = 0;
  // The disks for kComputerId, else the folder's entries; false when it cannot be read.
  virtual bool GetLocalFoldersXml(const std::string& folder, std::vector<std::string>& lines, bool foldersOnly,
                                  const ExtensionFilter& filter) = 0;
  // The user's shares; with a name, those that friend (byUser) or group may see.
  virtual void GetSharesXml(const std::string& name, std::vector<std::string>& lines, bool byUser) = 0;
  // The download folder; "" when none is set or no user's database is open.
  virtual std::string GetToMeDir() = 0;
  // An album's pictures; false when there is no such album.
  virtual bool GetAlbumItems(const std::string& album, std::vector<std::shared_ptr<MediaItem>>& items) = 0;
  // The albums that friend (mode 1) or group (mode 0) may see; every album for an empty name.
  virtual std::vector<AlbumInfo> GetAlbumNames(const std::string& name, int mode) = 0;

  // --- Sharing; each false when refused or signed out.
  // A folder (which must exist) is scanned at once; sharing one that is shared already succeeds.
  virtual bool AddShareFolder(const std::string& key, bool album) = 0;
  virtual bool RemoveShareFolder(const std::string& key, bool album) = 0;
  // principal: a group (permissionType 0, also the all-friends and public
  // names of SharesDb) or a friend's user id (1). Only the friends whose
  // view changes are told.
  virtual bool EnableAccessToShare(const std::string& key, const std::string& principal, int permissionType,
                                   bool album) = 0;
  virtual bool DisableAccessToShare(const std::string& key, const std::string& principal, int permissionType,
                                    bool album) = 0;
  // The share's grants of that type in grant order; empty for an item not shared.
  virtual bool GetAccessInfoForFolder(const std::string& key, int permissionType, bool album,
                                      std::vector<std::string>& out) = 0;
  // Reads every share again; false when no load could start.
  virtual bool StartFromMeLoad() = 0;
  // Stores the download folder and reads it.
  virtual bool SetToMeDir(const std::string& folder) = 0;

  // --- Whom a grant may name.
  // A group of the contact list, or the all-friends or public name.
  virtual bool IsKnownGroup(const std::string& group) = 0;
  virtual bool IsContact(const std::string& userId) = 0;
};
