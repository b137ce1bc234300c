/*
 * Answers the pages' questions about files and albums by passing them to KyCore, and decides first
 * which paths of this disk a page may reach. PageRoots gathers the permitted folders for one path,
 * and IsPageFile, OpenFile and ShowFolder test that path against them. The list is built anew at
 * each call and not kept, so a change to the shares or albums counts from the next call. Refusals
 * come back as "", false or a null item.
 */
#include "client/KyCoreAlbumsView.h"

#include <filesystem>

#include "base/Logger.h"
#include "base/SystemUtils.h"
#include "client/KyCore.h"
#include "client/OpenTarget.h"
#include "settings/SettingsStore.h"
#include "shares/AlbumInfo.h"
#include "shares/MediaItem.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"

namespace {

// A caption or description is stored in the album cache and in its table.
constexpr int kCacheAndTable = 1;

}  // namespace

// The hash matters only for a download, and a path taken as given passes through unchanged.
std::string KyCoreAlbumsView::PlacedFile(const std::string& path, const std::string& hash, Place place) {
  switch (place) {
    case Place::kDownloads:
      return m_core.GetDownloadPath(path, hash);
    case Place::kShares:
      return m_core.GetSharedFilePath(path);
    case Place::kAsGiven:
      break;
  }
  return path;
}

// The download folder is there in every case. While either table cannot be opened it is the only
// root.
std::vector<std::string> KyCoreAlbumsView::PageRoots(const std::string& path) {
  std::vector<std::string> roots{m_core.ToMeFolder()};
  SharesDb* shares = m_core.OpenTable<SharesDb>();
  SettingsStore* settings = m_core.OpenTable<SettingsStore>();
  if (!shares || !settings) return roots;
  std::vector<std::string> folders;
  if (shares->GetSharedFolders(&folders)) roots.insert(roots.end(), folders.begin(), folders.end());
  roots.push_back(settings->GetAlbumsDir());
  // An album's picture may lie anywhere: it counts by its own path.
  for (const AlbumInfo& album : shares->GetAllAlbumNames()) {
    std::vector<std::shared_ptr<MediaItem>> items;
    if (!shares->GetAlbumItems(album.name, items)) continue;
    for (const auto& item : items) {
      // Source and shown file may differ for one item, so either may match. The text must be
      // equal: "/pics/a.jpg" adds "/pics" as a root, for this one call only.
      if (item->SourcePath() == path || item->GetPath() == path) {
        roots.push_back(std::filesystem::path(path).parent_path().string());
        return roots;
      }
    }
  }
  return roots;
}

bool KyCoreAlbumsView::IsPageFile(const std::string& path) {
  const bool below = FileBelowRoots(path, PageRoots(path)).has_value();
  if (!below) Log("ALBUMS: " + LogExcerpt(path) + " is no file below the download folder, the shares or the albums");
  return below;
}

std::string KyCoreAlbumsView::ThumbnailPath(const std::string& source, int pixels) {
  return m_core.GetThumbnailPath(source, pixels);
}

// Only a name with neither album nor user is tested here. With a user, KyCore checks the name as a
// path component; with an album alone, it looks the name up among the album's items.
std::string KyCoreAlbumsView::PhotoFilePath(const std::string& album, const std::string& name,
                                            const std::string& userId, bool thumbnail, bool picture) {
  // Without an album the name is a path of this disk: only what a page may open is shown.
  if (album.empty() && userId.empty() && !IsPageFile(name)) return "";
  return m_core.GetPhotoFilePath(album, name, userId, thumbnail, picture);
}

std::string KyCoreAlbumsView::AlbumFolder(const std::string& album, const std::string& userId) {
  // The folder of a friend's picture path is the album's.
  const std::string picture = m_core.GetAlbumFilePath(album, "x", userId, false, false);
  return picture.empty() ? "" : std::filesystem::path(picture).parent_path().string();
}

std::string KyCoreAlbumsView::DownloadFolder() { return m_core.ToMeFolder(); }

bool KyCoreAlbumsView::OpenFile(const std::string& path) {
  const std::optional<OpenTarget> target = OpenTargetFor(path, PageRoots(path));
  if (!target) {
    Log("ALBUMS: refusing to open " + LogExcerpt(path) +
        ": no file below the download folder, the shares or the albums");
    return false;
  }
  if (target->folder) {
    Log("ALBUMS: " + LogExcerpt(path) + " is a program, a desktop entry or a package; its folder is opened instead");
  }
  // Opens the path that OpenTargetFor chose and not the one passed in, since the two differ when
  // the folder stands in for the file.
  return OpenWithAssociatedProgram(target->path);
}

bool KyCoreAlbumsView::ShowFolder(const std::string& path) {
  // The check yields the folder to show, and that result, not the page's own path, goes to the
  // file manager.
  const std::optional<std::string> folder = FolderToShow(path, PageRoots(path));
  if (!folder) {
    Log("ALBUMS: refusing to show " + LogExcerpt(path) + ": not in the download folder, the shares or the albums");
    return false;
  }
  return ShowInExplorer(*folder);
}

bool KyCoreAlbumsView::UpdateAlbum(const std::string& album, const std::vector<std::string>& names) {
  return m_core.UpdateAlbum(album, names);
}

bool KyCoreAlbumsView::AlbumFileOperation(const std::string& album, const std::string& file, const std::string& op,
                                          const std::string& param) {
  return m_core.AlbumFileOperation(album, file, op, param);
}

bool KyCoreAlbumsView::SetAlbumCaption(const std::string& album, const std::string& file, const std::string& caption) {
  return m_core.SetItemCaption(album, file, kCacheAndTable, caption);
}

std::shared_ptr<MediaItem> KyCoreAlbumsView::AlbumItem(const std::string& album, const std::string& name) {
  // Without this test GetSharedAlbumItem would take the name for a loose file's path, and a page
  // could get an item for a file that IsPageFile never checked.
  return album.empty() ? nullptr : m_core.GetSharedAlbumItem(album, name);
}
