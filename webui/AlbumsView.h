#pragma once
// What the file and album pages ask of the client controller: the local
// files a page names (downloaded, shared, an album's pictures and
// thumbnails, a friend's album pictures), opening them or their folder on
// the user's desktop, and the edits of the user's own albums. KyCore stands
// behind it in the program (client/KyCoreAlbumsView.h); tests use a fake.
// Called on the web server's threads, several at once.
#include <memory>
#include <string>
#include <vector>

class MediaItem;

class AlbumsView {
 public:
  // Where "/350" looks for the path it is given.
  enum class Place { kDownloads, kShares, kAsGiven };

  virtual ~AlbumsView() = default;

  // The local file for the page's path: a download (by path and checksum),
  // a shared file (by its name in the shares), or the path itself; "" when
  // there is none.
  virtual std::string PlacedFile(const std::string& path, const std::string& hash, Place place) = 0;
  // Whether a page may open or show a thumbnail of the file: it lies below
  // the download folder, a share or the albums' folder, or is an album's picture.
  virtual bool IsPageFile(const std::string& path) = 0;
  // A thumbnail of that many pixels made or found in the media cache; "" when none can be made.
  virtual std::string ThumbnailPath(const std::string& source, int pixels) = 0;
  // An album picture or its thumbnail: a friend's (userId set) as
  // downloaded, else the user's own; with picture a friend's video gives
  // its still picture. Without album and user, name is a local file's path,
  // shown only when it is a page file. "" when there is none.
  virtual std::string PhotoFilePath(const std::string& album, const std::string& name, const std::string& userId,
                                    bool thumbnail, bool picture) = 0;
  // The folder a friend's album is downloaded to; "" when a name is refused.
  virtual std::string AlbumFolder(const std::string& album, const std::string& userId) = 0;
  virtual std::string DownloadFolder() = 0;
  // Opens the file with its program (a program, desktop entry or package:
  // its folder instead); false when it is no page file or nothing could start.
  virtual bool OpenFile(const std::string& path) = 0;
  // Shows the folder (a file: the folder that holds it); false when it lies
  // outside the places a page may name or nothing could start.
  virtual bool ShowFolder(const std::string& path) = 0;

  // --- The user's own albums.
  // The pictures in the order of names, each exactly once.
  virtual bool UpdateAlbum(const std::string& album, const std::vector<std::string>& names) = 0;
  // "TOALBUM" (file is a path), "FROMALBUM", or an edit of the picture named
  // file ("CROP2", "LROT", "RROT", "RESIZE") with param.
  virtual bool AlbumFileOperation(const std::string& album, const std::string& file, const std::string& op,
                                  const std::string& param) = 0;
  // A picture's caption (file set) or the album's description (file "").
  virtual bool SetAlbumCaption(const std::string& album, const std::string& file, const std::string& caption) = 0;
  // A copy of the album's picture; null when there is none or no album is named.
  virtual std::shared_ptr<MediaItem> AlbumItem(const std::string& album, const std::string& name) = 0;
};
