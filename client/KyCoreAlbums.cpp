// Friends' albums: the contents of one album asked for, answered in pieces
// and received into the cache file of the server folder; the thumbnails of
// a received album and the covers of an album list queued; and where an
// album's picture or thumbnail lies, the user's own or a friend's. Every
// name that came from a friend (user, album, picture) is checked as one path
// component before it names a file.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "base/Logger.h"
#include "base/Text.h"
#include "client/AlbumContents.h"
#include "client/DownloadPaths.h"
#include "client/KyCore.h"
#include "peers/BrowseDb.h"
#include "peers/KyContactList.h"
#include "platform/Env.h"
#include "platform/NameRules.h"
#include "platform/PathJoin.h"
#include "protocol/ClientMessages.h"
#include "settings/SettingsStore.h"
#include "shares/AlbumInfo.h"
#include "shares/MediaCache.h"
#include "shares/MediaItem.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "transfer/TransferNames.h"

namespace {

// Used both in the key under which the answer's pieces are stored and as the kind given to
// SendResultChunk. There any kind other than "browse" and "search" is sent as album contents.
constexpr char kAlbumKind[] = "album";
// The size the media cache makes a loose file's item with.
constexpr int kLooseItemPixels = 80;

// Both parts must pass, because the user id and the album name are joined into one file name or
// path.
bool MayNameFile(const std::string& userId, const std::string& album) {
  return platform::IsUsableUserId(userId) && platform::IsSafePathComponent(album);
}

// A friend's picture is one component too: no separator, no "..", whatever
// the album path's own checks would make of it.
bool MayNamePicture(const std::string& userId, const std::string& album, const std::string& picture) {
  return MayNameFile(userId, album) && platform::IsSafePathComponent(picture);
}

// Whether the friend may see the album, by the albums listed for the friend.
bool MaySee(SharesDb& shares, const std::string& userId, const std::string& album) {
  // Names are compared exactly, so "trip" does not match an album listed as "Trip". An empty list
  // means the friend sees nothing.
  for (const AlbumInfo& info : shares.GetAlbumNames(userId, 1)) {
    if (info.name == album) return true;
  }
  return false;
}

}  // namespace

// Gives the path of the cache file, or "" when a name is refused, there is no server folder or the
// join fails. Callers must test for "" before they use the path.
std::string KyCore::AlbumCachePath(const std::string& userId, const std::string& album) {
  if (!MayNameFile(userId, album)) {
    Log("ALBUMS: refusing " + LogExcerpt(userId) + " and " + LogExcerpt(album) + " as the name of a cache file");
    return "";
  }
  const std::string serverDir = ServerDir();
  if (serverDir.empty()) return "";
  std::error_code error;
  std::filesystem::create_directories(serverDir, error);
  // The user id is lower-cased so that one friend spelled in two ways shares a file, while the
  // album keeps its case: "Bob" and "Trip" give "bob_Trip_album.xml".
  const auto path = platform::JoinUnder(serverDir, AsciiLower(userId) + "_" + album + "_album.xml");
  return path.value_or("");
}

// Returns true only when a request was really sent. Without an open contact list the path stays
// empty, so that case is refused together with the bad names.
bool KyCore::RequestAlbumContents(const std::string& userId, const std::string& album) {
  const std::string path = GetContactList() ? AlbumCachePath(userId, album) : "";
  if (path.empty()) {
    Log("ALBUMS: " + LogExcerpt(album) + " of " + LogExcerpt(userId) + " is not asked for");
    return false;
  }
  // The key is made from the same user and album in the clear, state, progress and receive
  // methods, which is how they find this request again.
  if (!m_albumRequests.Start(AlbumRequests::Key(userId, album), platform::GetEnv().UnixTime())) {
    Log("ALBUMS: a request for " + LogExcerpt(album) + " of " + userId + " is under way or was answered just now");
    return false;
  }
  std::error_code error;
  // The old cache file goes only after Start has accepted the request. Removed earlier, a refused
  // request would lose contents that were already received.
  std::filesystem::remove(path, error);
  Log("ALBUMS: asking " + userId + " for the contents of " + LogExcerpt(album));
  SendAlbumsContentsRequest(this, userId, album);
  return true;
}

void KyCore::ClearAlbumRequestState(const std::string& userId, const std::string& album) {
  m_albumRequests.Clear(AlbumRequests::Key(userId, album));
}

std::optional<AlbumRequests::State> KyCore::GetAlbumRequestState(const std::string& userId, const std::string& album) {
  return m_albumRequests.Request(AlbumRequests::Key(userId, album));
}

double KyCore::GetAlbumProgress(const std::string& userId, const std::string& album) {
  return m_albumRequests.Progress(AlbumRequests::Key(userId, album));
}

// Answers a friend's request for one album. The pieces are made and stored at once, but only one
// is sent here.
void KyCore::OnAlbumContentsRequest(const std::string& from, const std::string& album) {
  // The parsed user id decides access, while the answer itself is addressed to the full sender id
  // in from.
  const std::string user = ParseSenderId(from);
  SharesDb* shares = OpenTable<SharesDb>();
  KyContactList* contacts = GetContactList();
  std::vector<std::shared_ptr<MediaItem>> items;
  // A stranger, or an album the friend may not see, gets an empty list: the same as an album that is gone.
  if (shares && contacts && !album.empty() && contacts->IsInContactList(user) && MaySee(*shares, user, album)) {
    shares->GetAlbumItems(album, items);
  } else {
    Log("ALBUMS: " + LogExcerpt(from) + " may not see the album " + LogExcerpt(album) + "; answered with none");
  }
  // The key must equal the one SendResultChunk builds from kind and album, or the stored pieces
  // are not found: for the album "Trip" both give "album_Trip".
  const int total = m_resultChunks.Make(from, std::string(kAlbumKind) + "_" + album, user,
                                        album_contents::Pieces(album_contents::Text(items)),
                                        platform::GetEnv().UnixTime());
  // The number that Make returned is also the number of the piece sent first.
  SendResultChunk(from, kAlbumKind, total, album);
}

// Takes one piece of a friend's answer and acts on the outcome: ask for the next piece, finish the
// album, or do nothing more.
void KyCore::OnAlbumContents(const std::string& from, const std::string& album, std::int32_t chunkNo,
                             const std::string& compressed) {
  if (from.empty() || album.empty()) return;
  Log("album result from " + from + " for album " + LogExcerpt(album) + ", piece " + std::to_string(chunkNo));
  const std::string path = AlbumCachePath(from, album);
  const AlbumRequests::Taken taken = m_albumRequests.TakePiece(AlbumRequests::Key(from, album), chunkNo, compressed,
                                                               path, platform::GetEnv().UnixTime());
  switch (taken.kind) {
    case AlbumRequests::Taken::kAskNext:
      SendAlbumsContentsNextRequest(this, from, album, taken.next);
      break;
    case AlbumRequests::Taken::kComplete:
      // The thumbnails are queued from the cache file before Finish is called, so the request is
      // not marked finished while that file is still being read. The count returned is not needed
      // here.
      QueueAlbumThumbnails(from, album, path);
      m_albumRequests.Finish(AlbumRequests::Key(from, album), taken.serial);
      Log("Completed transfer of all album files information from " + from + " for album " + LogExcerpt(album));
      break;
    case AlbumRequests::Taken::kDropped:
    case AlbumRequests::Taken::kWritten:
      break;
  }
}

// Queues one thumbnail unless a good copy is already on the disk. False covers a size of zero, a
// refused name, a copy that is kept and an item the queue did not take.
bool KyCore::QueueAlbumThumbnail(const std::string& userId, const std::string& album, const std::string& imageId,
                                 std::uint64_t size, const std::optional<std::string>& stamp) {
  if (size == 0) return false;
  // Goes in as the user id and comes back as the local path, hence the copy of userId.
  std::string local = userId;
  if (!ResolveAlbumFileRequest(MakeAlbumTransferName(album, imageId, true), false, local)) return false;
  std::int64_t fileTime = 0;
  std::int64_t fileSize = 0;
  // When no time and size can be read there is no copy to compare, and the thumbnail is queued
  // straight away.
  if (ReadFileTimeAndSize(local, fileTime, fileSize)) {
    // Nothing dates an album list's cover, and the list's size may lag
    // behind the picture's: a copy here stays until the album is opened.
    if (!stamp) return false;
    // The friend's stamp is its local time; both are compared as instants.
    const std::optional<std::int64_t> time = album_contents::StampTime(*stamp);
    // An equal time counts as stale, and so does a copy smaller than the listed size: 5000 bytes
    // here against 6000 listed is fetched again, 7000 is not for its size. If the stamp gives no
    // time, the size alone decides.
    const bool stale = (time && *time >= fileTime) || static_cast<std::uint64_t>(fileSize) < size;
    if (!stale) return false;
    std::error_code error;
    std::filesystem::remove(local, error);
  }
  // The queue takes a signed size. Capping at INT64_MAX keeps a huge listed size from turning
  // negative in the cast.
  return QueueAlbumItem(userId, album, imageId, static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX)), 0,
                        true);
}

// Returns -1 when the contents cannot be read, and 0 when they were read but nothing had to be
// queued.
int KyCore::QueueAlbumThumbnails(const std::string& userId, const std::string& album, const std::string& path) {
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(path, error);
  std::ifstream in(path, std::ios::binary);
  // The size is tested before the text is loaded, so a file above kMaxBytes is never read into
  // memory.
  if (error || bytes > album_contents::kMaxBytes || !in) {
    Log("ALBUMS: the album contents " + path + " cannot be read; no thumbnail is queued");
    return -1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int queued = 0;
  for (const album_contents::Entry& entry : album_contents::ReadEntries(text)) {
    // An entry whose picture has no bytes gets no thumbnail, whatever thumbnail size it lists.
    if (entry.size == 0) continue;
    if (QueueAlbumThumbnail(userId, album, entry.imageId, entry.thumbnailSize, entry.thumbnailStamp)) ++queued;
  }
  Log("ALBUMS: " + std::to_string(queued) + " thumbnails of " + LogExcerpt(album) + " of " + userId + " queued");
  return queued;
}

int KyCore::QueueAlbumCovers(const std::string& userId, const std::vector<AlbumInfo>& albums) {
  int queued = 0;
  for (const AlbumInfo& album : albums) {
    // The size is signed in the list, so zero and negative values are dropped before the cast: -1
    // would become the largest unsigned number.
    if (album.thumbnailItem.empty() || album.thumbnailSize <= 0) continue;
    // Passing no stamp makes QueueAlbumThumbnail keep any copy already on the disk, so listing the
    // albums again does not fetch those covers again.
    if (QueueAlbumThumbnail(userId, album.name, album.thumbnailItem, static_cast<std::uint64_t>(album.thumbnailSize),
                            std::nullopt)) {
      ++queued;
    }
  }
  if (queued > 0) Log("ALBUMS: " + std::to_string(queued) + " album covers of " + userId + " queued");
  return queued;
}

// With an album, name is an item of that album. Without one it is the path of a loose file, so a
// caller whose name came from a friend must rule out an empty album first. The shares database
// must be open in both cases.
std::shared_ptr<MediaItem> KyCore::GetSharedAlbumItem(const std::string& album, const std::string& name) {
  SharesDb* shares = name.empty() ? nullptr : OpenTable<SharesDb>();
  if (!shares) return nullptr;
  if (!album.empty()) return shares->GetAlbumItem(album, name);
  return GetCachedMedia(name, kLooseItemPixels);
}

// A non-empty userId selects a friend's downloaded file, an empty one the user's own item. ""
// means there is nothing to show.
std::string KyCore::GetPhotoFilePath(const std::string& album, const std::string& name, const std::string& userId,
                                     bool thumbnail, bool picture) {
  if (!userId.empty()) {
    const std::string path =
        MayNamePicture(userId, album, name) ? GetAlbumFilePath(album, name, userId, thumbnail, false) : "";
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) return "";
    // A page that wants a picture cannot show the video file itself, so it gets the media cache's
    // still. A thumbnail is returned as it lies.
    if (picture && !thumbnail && GetMediaKind(path) == kMediaVideo) {
      const std::shared_ptr<MediaItem> still = GetCachedMedia(path, kLooseItemPixels);
      return still ? still->GetPath() : "";
    }
    return path;
  }
  const std::shared_ptr<MediaItem> item = GetSharedAlbumItem(album, name);
  if (!item) return "";
  return thumbnail ? item->GetCachePath() : item->GetPath();
}

// The string works both ways: for a friend's file it brings the user id and takes the path back,
// for an own file it is only written. It can be overwritten with "" even when false is returned,
// so use it only after true.
bool KyCore::ResolveAlbumFileRequest(const std::string& name, bool own, std::string& userOrPath) {
  AlbumTransferName parts;
  if (!ParseAlbumTransferName(name, parts)) return false;
  if (own) {
    // Without an album the media cache would take the item for any file's path.
    const std::shared_ptr<MediaItem> item = parts.album.empty() ? nullptr : GetSharedAlbumItem(parts.album, parts.item);
    if (!item) return false;
    // An upload takes the item's source path, where GetPhotoFilePath shows GetPath().
    userOrPath = parts.thumbnail ? item->GetCachePath() : item->SourcePath();
    return !userOrPath.empty();
  }
  if (!MayNamePicture(userOrPath, parts.album, parts.item)) {
    Log("ALBUMS: refusing the album file " + LogExcerpt(name) + " of " + LogExcerpt(userOrPath));
    return false;
  }
  userOrPath = GetAlbumFilePath(parts.album, parts.item, userOrPath, parts.thumbnail, true);
  return !userOrPath.empty();
}

// True only when the database holds a received file with this path, checksum and size, and the
// file is still in place with that size. Either one alone is not enough.
bool KyCore::IsAlbumFileDownloaded(const std::string& userId, const std::string& album, const std::string& name,
                                   bool thumbnail, const std::string& checksum, std::int64_t size) {
  BrowseDb* browse = OpenTable<BrowseDb>();
  if (!browse || !MayNamePicture(userId, album, name)) return false;
  const std::string path = GetAlbumFilePath(album, name, userId, thumbnail, false);
  return !path.empty() && browse->FindToMeFile(path, checksum, size) && IsDownloadedFileInPlace(path, size);
}

std::string KyCore::AlbumItemPath(const std::string& userId, const std::string& name) {
  std::string path = userId;
  return ResolveAlbumFileRequest(name, false, path) ? path : "";
}

// Turns a friend's request into a path with code 0, or an empty path with a negative code. While
// the client closes, the database is not opened and the answer is -4.
TransferThreadHost::UploadSource KyCore::ResolveAlbumUpload(const std::string& userId, const std::string& name,
                                                           std::int64_t requestedSize) {
  constexpr std::int32_t kNoAccess = -2;
  constexpr std::int32_t kSizeDiffers = -3;
  AlbumTransferName parts;
  SharesDb* shares = IsClosing() ? nullptr : OpenTable<SharesDb>();
  if (!shares) return {"", -4};
  std::string path;
  // Visibility is tested before the name is resolved to a path. An unreadable name, a hidden album
  // and a missing item all give the same code, so the friend cannot tell them apart.
  if (!ParseAlbumTransferName(name, parts) || parts.album.empty() || !MaySee(*shares, userId, parts.album) ||
      !ResolveAlbumFileRequest(name, true, path)) {
    Log("ALBUMS: " + userId + " may not have " + LogExcerpt(name));
    return {"", kNoAccess};
  }
  std::int64_t time = 0;
  std::int64_t size = 0;
  if (!ReadFileTimeAndSize(path, time, size)) {
    Log("ALBUMS: " + LogExcerpt(name) + " asked for by " + userId + " is not on the disk");
    return {"", kNoAccess};
  }
  // The size must match exactly: if the friend asks for 5000 bytes and the file now has 5200, the
  // upload is refused with -3.
  if (size != requestedSize) return {"", kSizeDiffers};
  return {path, 0};
}
