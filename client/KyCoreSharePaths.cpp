// Paths below the download folder: where a friend's file is or will be
// downloaded, and where friends' album pictures go. Every name that came
// from a friend passes DownloadPaths' checks first.
#include "base/Logger.h"
#include "client/DownloadPaths.h"
#include "client/KyCore.h"
#include "peers/BrowseDb.h"
#include "peers/BrowseEntry.h"
#include "settings/SettingsStore.h"
#include "shares/MediaCache.h"
#include "storage/Database.h"

std::string KyCore::ToMeFolder() {
  SettingsStore* store = OpenTable<SettingsStore>();
  return store ? store->GetToMeDir() : std::string();
}

bool KyCore::SetToMeFolder(const std::string& folder) {
  SettingsStore* store = OpenTable<SettingsStore>();
  if (!store || !store->SetToMeDir(folder)) {
    Log("The download folder could not be stored: " + folder);
    return false;
  }
  // The folder is read at the next sign-in otherwise.
  if (!StartToMeLoad()) Log("The new download folder is not loaded now: " + folder);
  return true;
}

std::string KyCore::GetDownloadPath(const std::string& name, const std::string& checksum) {
  const std::optional<std::vector<std::string>> components = SplitDownloadPath(name);
  const std::optional<std::string> own = components ? JoinDownloadPath(ToMeFolder(), *components) : std::nullopt;
  if (!own) {
    Log("SHARES: " + name + " cannot lie in the download folder");
    return "";
  }
  if (checksum.empty()) return *own;
  BrowseDb* browse = OpenTable<BrowseDb>();
  return browse ? browse->FindLocalCopies(name, checksum, 0) : "";
}

bool KyCore::IsFileDownloaded(const std::string& userId, const BrowseEntry& entry, const std::string& checksum) {
  const std::string nick = GetContactNick(userId);
  if (nick.empty()) return false;
  std::optional<std::vector<std::string>> components = SplitDownloadPath(entry.path);
  if (!components) return false;
  components->insert(components->begin(), nick);
  const std::optional<std::string> path = JoinDownloadPath(ToMeFolder(), *components);
  BrowseDb* browse = OpenTable<BrowseDb>();
  return path && browse && browse->FindToMeFile(*path, checksum, entry.size);
}

bool KyCore::CreateDownloadFolders(std::string& path) {
  const std::optional<std::vector<std::string>> components = SplitDownloadPath(path);
  if (!components) {
    Log("SHARES: refusing the download path " + path);
    return false;
  }
  const std::string toMe = ToMeFolder();
  if (toMe.empty()) {
    Log("SHARES: no download folder is set; " + path + " cannot be downloaded");
    return false;
  }
  const std::optional<std::string> full = MakeDownloadFolders(toMe, *components);
  if (!full) return false;
  path = *full;
  return true;
}

std::string KyCore::GetAlbumFilePath(const std::string& album, const std::string& picture, const std::string& userId,
                                     bool thumbnail, bool create) {
  std::string nick = GetContactNick(userId);
  if (nick.empty()) nick = userId;
  const std::size_t separator = picture.rfind('\\');
  const std::string name = separator == std::string::npos ? picture : picture.substr(separator + 1);
  const std::vector<std::string> components{"Albums", nick, album, thumbnail ? "thumb_" + name + ".jpg" : name};
  const std::string toMe = ToMeFolder();
  const std::optional<std::string> path =
      create ? MakeDownloadFolders(toMe, components) : JoinDownloadPath(toMe, components);
  if (!path) Log("SHARES: no download path for the picture " + picture + " of the album " + album + " of " + userId);
  return path.value_or("");
}

std::string KyCore::GetThumbnailPath(const std::string& source, int size) {
  const std::shared_ptr<MediaItem> item = GetCachedMedia(source, size);
  return item ? item->GetCachePath() : std::string();
}
