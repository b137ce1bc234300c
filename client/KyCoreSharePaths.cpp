// Paths below the download folder: where a friend's file is or will be
// downloaded, and where friends' album pictures go. Every name that came
// from a friend passes DownloadPaths' checks first.
#include "base/Logger.h"
#include "client/DownloadPaths.h"
#include "client/KyCore.h"
#include "peers/BrowseDb.h"
#include "peers/BrowseEntry.h"
#include "platform/PathJoin.h"
#include "settings/SettingsStore.h"
#include "shares/MediaCache.h"
#include "storage/Database.h"

// An empty string is the answer both when no settings table is open and when the stored folder is
// empty, so callers cannot tell the two apart.
std::string KyCore::ToMeFolder() {
  SettingsStore* store = OpenTable<SettingsStore>();
  return store ? store->GetToMeDir() : std::string();
}

// True means that the folder is stored, not that it has been loaded: a load that could not be
// started is logged and the result stays true.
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

// The name must split and join into a path below the download folder in both modes. Without a
// checksum that path is the answer, whether or not a file lies there; with one, the path has
// served only as a check and the browse database supplies the answer.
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

// Answers false for a user without a nick, because a friend's downloads lie in a folder named
// after the nick.
bool KyCore::IsFileDownloaded(const std::string& userId, const BrowseEntry& entry, const std::string& checksum) {
  const std::string nick = GetContactNick(userId);
  if (nick.empty()) return false;
  std::optional<std::vector<std::string>> components = SplitDownloadPath(entry.path);
  if (!components) return false;
  // The entry's path does not carry the friend's folder, so the nick goes in front: Music and
  // a.mp3 from anna become anna, Music, a.mp3. It is added before the join, which therefore sees
  // the nick as one more component.
  components->insert(components->begin(), nick);
  const std::optional<std::string> path = JoinDownloadPath(ToMeFolder(), *components);
  BrowseDb* browse = OpenTable<BrowseDb>();
  // The index must know the file by path, checksum and size, and the file on disk must still pass
  // its own check. The tests on path and browse come first because both are used further along the
  // chain.
  return path && browse && browse->FindToMeFile(*path, checksum, entry.size) &&
         IsDownloadedFileInPlace(*path, entry.size);
}

// The path is both input and output: it comes in relative to the download folder and is replaced
// by the full path only on success. After a false return it still holds what the caller passed.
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

namespace {

// The settings key naming the album folder a friend's pictures stayed in
// when a rename could not move it; none: the folder of the friend's nick.
std::string AlbumFolderKey(const std::string& nick) { return "AlbumsFolderOf:" + nick; }

}  // namespace

// Lookups go through here so that pictures are still found after a rename that left their folder
// under an older nick.
std::string KyCore::AlbumFolderNick(const std::string& nick) {
  SettingsStore* store = OpenTable<SettingsStore>();
  const std::string kept = store ? store->GetString(AlbumFolderKey(nick)) : std::string();
  return kept.empty() ? nick : kept;
}

// Starts from the folder really in use, not from the old nick. If anna becomes bert and the move
// is refused, bert's key holds anna; when bert then becomes carl, the move tried is Albums/anna to
// Albums/carl. If bert becomes anna again, folder and nick agree, nothing is moved and both keys
// are emptied.
void KyCore::MoveAlbumFolder(const std::string& oldNick, const std::string& newNick) {
  SettingsStore* store = OpenTable<SettingsStore>();
  const std::string toMe = ToMeFolder();
  if (!store || toMe.empty()) return;
  const std::string folder = AlbumFolderNick(oldNick);
  std::string why;
  const platform::FolderRename result =
      folder == newNick ? platform::FolderRename::kNothingToRename
                        : platform::RenameFolderUnder(toMe, {"Albums", folder}, {"Albums", newNick}, why);
  // Must come after AlbumFolderNick has read this key, or the folder in use would be forgotten.
  bool recorded = store->SetString(AlbumFolderKey(oldNick), "");
  if (result == platform::FolderRename::kRefused) {
    // The pictures stay where they are, and are looked for there under the new nick.
    Log("ALBUMS: the album pictures of " + newNick + " stay in Albums/" + folder + ": " + why);
    // The write stands left of the && so that it runs even when clearing the old key failed; the
    // other way round, the pictures' place would be lost.
    recorded = store->SetString(AlbumFolderKey(newNick), folder) && recorded;
  } else {
    // Clears a folder that an earlier rename may have recorded for the new nick, which would
    // otherwise send lookups to the wrong place.
    recorded = store->SetString(AlbumFolderKey(newNick), "") && recorded;
  }
  if (!recorded) {
    Log("ALBUMS: the album folder of " + newNick + " could not be recorded; its pictures may be asked for again");
  }
}

// A user without a nick gets a folder named after the user id, and no recorded folder is looked up
// for it.
std::string KyCore::GetAlbumFilePath(const std::string& album, const std::string& picture, const std::string& userId,
                                     bool thumbnail, bool create) {
  std::string nick = GetContactNick(userId);
  nick = nick.empty() ? userId : AlbumFolderNick(nick);
  // Only the part after the last backslash is used: Trip\beach.png gives beach.png, and its
  // thumbnail is thumb_beach.png.jpg.
  const std::size_t separator = picture.rfind('\\');
  const std::string name = separator == std::string::npos ? picture : picture.substr(separator + 1);
  const std::vector<std::string> components{"Albums", nick, album, thumbnail ? "thumb_" + name + ".jpg" : name};
  const std::string toMe = ToMeFolder();
  const std::optional<std::string> path =
      create ? MakeDownloadFolders(toMe, components) : JoinDownloadPath(toMe, components);
  if (!path) Log("SHARES: no download path for the picture " + picture + " of the album " + album + " of " + userId);
  return path.value_or("");
}

// Returns an empty string when the media cache hands back no item for this source and size.
std::string KyCore::GetThumbnailPath(const std::string& source, int size) {
  const std::shared_ptr<MediaItem> item = GetCachedMedia(source, size);
  return item ? item->GetCachePath() : std::string();
}
