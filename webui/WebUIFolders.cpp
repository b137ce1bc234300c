// "/904", the folder pickers' lists: the local places, disks and folders,
// the download folder, the user's shares (all, or as a friend or a group
// sees them), and the albums with or without their pictures. A folder to
// list must be a clean absolute path that names an existing folder by its
// own name; anything else is refused before the disk is touched.
#include "base/Logger.h"
#include "base/Text.h"
#include "platform/NameRules.h"
#include "platform/PathJoin.h"
#include "shares/AlbumInfo.h"
#include "shares/MediaItem.h"
#include "webui/Connection.h"
#include "webui/Request.h"
#include "webui/SharingParams.h"
#include "webui/SharingView.h"
#include "webui/WebController.h"
#include "webui/WebUI.h"

namespace {

std::string JoinLines(std::vector<std::string>& lines) {
  lines.push_back("</response>");
  std::string body;
  for (std::size_t i = 0; i < lines.size(); ++i) body += (i == 0 ? "" : "\n") + lines[i];
  return body;
}

}  // namespace

WebUI::ResponsePtr WebUI::HandleFileSystem(const ConnectionPtr& connection, const RequestPtr& request) {
  SharingView& sharing = m_core->Sharing();
  const std::string type = request->GetParam("type");
  const std::string path = request->GetParam("path");
  const bool foldersOnly = request->GetParam("files") != "on";
  const SharingView::ExtensionFilter filter = ParseExtensionFilter(request->GetParam("filter"));
  std::vector<std::string> lines = {"<response>"};

  if (type == "system" || (type == "fromme" && !path.empty())) {
    if (path.empty()) {
      sharing.GetLocalRootsXml(lines, foldersOnly, filter);
    } else if (path == SharingView::kComputerId) {
      sharing.GetLocalFoldersXml(path, lines, foldersOnly, filter);
    } else if (!platform::IsCleanAbsolutePath(path)) {
      connection->Log("FOLDERS: refused to list " + LogExcerpt(path) + ": not a clean absolute path");
      return MakeStatusResponse(connection, "3");
    } else if (!platform::IsCanonicalFolder(path)) {
      // Gone, a file, or reached through a symbolic link: nothing is listed through one.
      connection->Log("FOLDERS: " + LogExcerpt(path) + " is no folder by its own name; not listed");
      return MakeStatusResponse(connection, "1");
    } else {
      sharing.GetLocalFoldersXml(path, lines, foldersOnly, filter);
    }
  } else if (type == "tome") {
    const std::string folder = XmlEscape(sharing.GetToMeDir());
    lines.push_back("<file fid=\"" + folder + "\" name=\"" + folder + "\" type=\"destination\" />");
  } else if (type == "fromme") {
    if (request->HasParam("user")) {
      sharing.GetSharesXml(request->GetParam("user"), lines, true);
    } else {
      sharing.GetSharesXml(request->GetParam("group"), lines, false);
    }
  } else if (const std::string album = request->GetParam("name"); !album.empty()) {
    std::vector<std::shared_ptr<MediaItem>> items;
    if (!sharing.GetAlbumItems(album, items)) return MakeStatusResponse(connection, "1");
    for (const auto& item : items) lines.push_back("<file " + MediaListXml(*item) + " />");
  } else if (request->HasParam("user")) {
    FileListXml(sharing.GetAlbumNames(request->GetParam("user"), 1), lines, false);
  } else {
    FileListXml(sharing.GetAlbumNames(request->GetParam("group"), 0), lines, false);
  }
  return MakeXmlResponse(connection, JoinLines(lines), "utf-8");
}
