#pragma once
// The file and album pages' view of the one KyCore: each call forwards to
// the controller's album and path services, or to the shares database of
// the open session (nothing while none is open). A file is opened or
// thumbnailed for a page only when it lies below the download folder, a
// share or the albums' folder, or is one of the user's album pictures; a
// program, desktop entry or package opens as the folder that holds it. A
// folder is shown only when it is one of those folders or lies below one.
#include <string>

#include "webui/AlbumsView.h"

class KyCore;

class KyCoreAlbumsView : public AlbumsView {
 public:
  explicit KyCoreAlbumsView(KyCore& core) : m_core(core) {}

  std::string PlacedFile(const std::string& path, const std::string& hash, Place place) override;
  bool IsPageFile(const std::string& path) override;
  std::string ThumbnailPath(const std::string& source, int pixels) override;
  std::string PhotoFilePath(const std::string& album, const std::string& name, const std::string& userId,
                            bool thumbnail, bool picture) override;
  std::string AlbumFolder(const std::string& album, const std::string& userId) override;
  std::string DownloadFolder() override;
  bool OpenFile(const std::string& path) override;
  bool ShowFolder(const std::string& path) override;
  bool UpdateAlbum(const std::string& album, const std::vector<std::string>& names) override;
  bool AlbumFileOperation(const std::string& album, const std::string& file, const std::string& op,
                          const std::string& param) override;
  bool SetAlbumCaption(const std::string& album, const std::string& file, const std::string& caption) override;
  std::shared_ptr<MediaItem> AlbumItem(const std::string& album, const std::string& name) override;

 private:
  // The folders below which a page may name a file, and the album pictures' own folders when path is one.
  std::vector<std::string> PageRoots(const std::string& path);

  KyCore& m_core;
};
