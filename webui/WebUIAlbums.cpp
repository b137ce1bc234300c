// Single files and the user's albums from the pages: "/350" opens a file or
// shows its folder on the user's desktop, or serves a thumbnail of it;
// "/353" serves an album picture or its thumbnail; "/359" orders an album,
// "/921" moves a picture into or out of an album or edits it, "/922" sets a
// caption or description, "/924" describes one picture. A page may open or
// thumbnail only files below the download folder, a share or the albums'
// folder, or an album's picture (the view checks); whatever changes
// something, or starts a program, is taken only as POST.
#include <algorithm>
#include <filesystem>

#include "base/Logger.h"
#include "base/Text.h"
#include "webui/AlbumsView.h"
#include "webui/Connection.h"
#include "webui/Request.h"
#include "webui/WebController.h"
#include "webui/WebUI.h"

namespace {

// No page shows a thumbnail larger than this.
constexpr int kMaxThumbnailPixels = 1024;
// No album has more pictures than a page can name in one request.
constexpr int kMaxOrderedNames = 100000;

// Only the exact method "POST" passes; anything else is logged and gives false, after which the
// callers answer "3". The handlers that also check parameters call this last in their || chains,
// so a request already refused for a missing parameter leaves no line here.
bool IsChange(const Connection& connection, const Request& request) {
  if (request.Method() == "POST") return true;
  connection.Log("ALBUMS: refused " + request.Path() + " sent with " + LogExcerpt(request.Method()) +
                 "; it changes something and is taken only as POST");
  return false;
}

// Only the first argument is lowered, so the second must be written in lower case or the two can
// never match.
bool SameText(const std::string& a, const char* b) { return AsciiLower(a) == b; }

// Any other word, a missing one included, is no error: the path is then taken as the page gave it.
AlbumsView::Place PlaceOf(const std::string& dir) {
  if (SameText(dir, "down")) return AlbumsView::Place::kDownloads;
  if (SameText(dir, "up")) return AlbumsView::Place::kShares;
  return AlbumsView::Place::kAsGiven;
}

// The error_code overload keeps a failing lookup, such as a denied folder, from throwing; it
// counts as not being a file.
bool IsFile(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

}  // namespace

// A thumbnail size above zero decides first and is answered without regard to the method or the
// target. Otherwise the request must be posted, and the target chooses between opening a file ("4"
// on failure) and showing a folder ("1" on failure).
WebUI::ResponsePtr WebUI::HandleOpenFile(const ConnectionPtr& connection, const RequestPtr& request) {
  AlbumsView* albums = m_core->Albums();
  if (!albums) return MakeUnhandledResponse(connection, *request);
  const std::string path = request->GetParam("path");
  const std::string album = request->GetParam("album");
  const std::string user = request->GetParam("user");
  const std::string dir = request->GetParam("dir");
  const std::string target = request->GetParam("target");
  const AlbumsView::Place place = PlaceOf(dir);
  // The size is held between 0 and the limit: -5 becomes 0 and so asks for no thumbnail at all,
  // while 5000 becomes 1024.
  const int size = std::min(std::max(LeadingInt(request->GetParam("thumb")), 0), kMaxThumbnailPixels);

  if (size > 0) {
    // The name is resolved to a real path first and IsPageFile is asked about that result, so the
    // check covers the very file the thumbnail is made from. An unresolved name, a refused file
    // and a thumbnail that is not there all end in the same "4".
    const std::string source = albums->PlacedFile(path, request->GetParam("hash"), place);
    if (!source.empty() && albums->IsPageFile(source)) {
      const std::string thumbnail = albums->ThumbnailPath(source, size);
      if (IsFile(thumbnail)) return MakeFileResponse(connection, thumbnail, false);
    }
    return MakeStatusResponse(connection, "4");
  }
  // This stands after the thumbnail branch because pages load thumbnails with GET; everything
  // below acts on the user's desktop.
  if (!IsChange(*connection, *request)) return MakeStatusResponse(connection, "3");
  if (SameText(target, "file")) {
    std::string local;
    // A named place wins over an album: with dir "down" the album parameter is not looked at here.
    // Without a place, path is either the picture's name within the album or, with no album, the
    // file's own path.
    if (place != AlbumsView::Place::kAsGiven) {
      local = albums->PlacedFile(path, request->GetParam("hash"), place);
    } else {
      local = album.empty() ? path : albums->PhotoFilePath(album, path, user, false, false);
    }
    // && binds tighter than ?:, so an empty path skips OpenFile and answers "4".
    return MakeStatusResponse(connection, !local.empty() && albums->OpenFile(local) ? "0" : "4");
  }
  // The first match wins: the album's folder, then the word "destination", then the path itself
  // for the target "folder", then the folder of a download. If none fits, as with dir "up" alone,
  // folder stays empty and the answer is "1" without calling ShowFolder.
  std::string folder;
  if (!album.empty()) {
    folder = albums->AlbumFolder(album, user);
  } else if (SameText(path, "destination")) {
    folder = albums->DownloadFolder();
  } else if (SameText(target, "folder")) {
    folder = path;
  } else if (place == AlbumsView::Place::kDownloads) {
    folder = albums->PlacedFile(path, "", place);
  }
  return MakeStatusResponse(connection, !folder.empty() && albums->ShowFolder(folder) ? "0" : "1");
}

// Reading a picture changes nothing, so there is no check of the method. A missing name answers
// "3", a picture that is not found "1". Here thumb is the word "on", not a size as in
// HandleOpenFile.
WebUI::ResponsePtr WebUI::HandleAlbumImage(const ConnectionPtr& connection, const RequestPtr& request) {
  AlbumsView* albums = m_core->Albums();
  if (!albums) return MakeUnhandledResponse(connection, *request);
  const std::string name = request->GetParam("name");
  if (name.empty()) return MakeStatusResponse(connection, "3");
  const bool thumbnail = request->GetParam("thumb") == "on";
  const std::string path =
      albums->PhotoFilePath(request->GetParam("album"), name, request->GetParam("user"), thumbnail, true);
  // An edit changes the picture under the same address.
  if (!path.empty()) return MakeFileResponse(connection, path, false);
  return MakeStatusResponse(connection, "1");
}

// The page sends the new order as parameters named "0", "1", "2" and so on, whose values are the
// picture names.
WebUI::ResponsePtr WebUI::HandleAlbumUpdate(const ConnectionPtr& connection, const RequestPtr& request) {
  AlbumsView* albums = m_core->Albums();
  if (!albums) return MakeUnhandledResponse(connection, *request);
  const std::string album = request->GetParam("album");
  if (album.empty() || !IsChange(*connection, *request)) return MakeStatusResponse(connection, "3");
  std::vector<std::string> names;
  // Counting stops at the first missing number: with "0", "1" and "3" present, only two names are
  // passed on. A number with an empty value still counts, and without a "0" the list is empty.
  for (int i = 0; i < kMaxOrderedNames && request->HasParam(std::to_string(i)); ++i) {
    names.push_back(request->GetParam(std::to_string(i)));
  }
  return MakeStatusResponse(connection, albums->UpdateAlbum(album, names) ? "0" : "1");
}

// The operation's name is only checked for being present; which operations exist is decided by
// AlbumFileOperation, whose false becomes a log line and "1". The extra param may be empty.
WebUI::ResponsePtr WebUI::HandleAlbumFileOp(const ConnectionPtr& connection, const RequestPtr& request) {
  AlbumsView* albums = m_core->Albums();
  if (!albums) return MakeUnhandledResponse(connection, *request);
  const std::string album = request->GetParam("album");
  const std::string file = request->GetParam("file");
  const std::string op = request->GetParam("op");
  if (album.empty() || file.empty() || op.empty() || !IsChange(*connection, *request)) {
    return MakeStatusResponse(connection, "3");
  }
  const bool done = albums->AlbumFileOperation(album, file, op, request->GetParam("param"));
  if (!done) {
    // These three values come from the request, so they enter the log only as excerpts.
    connection->Log("ALBUMS: " + LogExcerpt(op) + " of " + LogExcerpt(file) + " in " + LogExcerpt(album) + " failed");
  }
  return MakeStatusResponse(connection, done ? "0" : "1");
}

WebUI::ResponsePtr WebUI::HandleSetCaption(const ConnectionPtr& connection, const RequestPtr& request) {
  AlbumsView* albums = m_core->Albums();
  if (!albums) return MakeUnhandledResponse(connection, *request);
  const std::string name = request->GetParam("name");
  const std::string type = request->GetParam("type");
  // The type is compared exactly, so "Album" is refused with "3", unlike the words HandleOpenFile
  // compares without regard to case.
  if (name.empty() || (type != "folder" && type != "album") || !IsChange(*connection, *request)) {
    return MakeStatusResponse(connection, "3");
  }
  // "folder" is a valid type and therefore gets past the check above, but it answers "1" before
  // the view is asked to store anything.
  if (type == "folder") {
    connection->Log("ALBUMS: a shared folder keeps no description; " + LogExcerpt(name) + " is left as it is");
    return MakeStatusResponse(connection, "1");
  }
  // The file and the caption are not checked for being empty; SetAlbumCaption gets them as they
  // were sent.
  const bool done = albums->SetAlbumCaption(name, request->GetParam("file"), request->GetParam("caption"));
  return MakeStatusResponse(connection, done ? "0" : "1");
}

// This only reads, so GET is enough. A missing name is "3"; a missing album and a picture the
// album does not have are both "1".
WebUI::ResponsePtr WebUI::HandleAlbumDescription(const ConnectionPtr& connection, const RequestPtr& request) {
  AlbumsView* albums = m_core->Albums();
  if (!albums) return MakeUnhandledResponse(connection, *request);
  const std::string name = request->GetParam("name");
  if (name.empty()) return MakeStatusResponse(connection, "3");
  const std::string album = request->GetParam("album");
  if (album.empty()) {
    // Only an album's pictures are described (see docs/architecture.md).
    connection->Log("ALBUMS: only an album's pictures are described; " + LogExcerpt(name) + " is not");
    return MakeStatusResponse(connection, "1");
  }
  const std::shared_ptr<MediaItem> item = albums->AlbumItem(album, name);
  if (!item) return MakeStatusResponse(connection, "1");
  // MediaListXml's text is placed inside the description tag, so it has to be a run of attributes
  // and not elements.
  return MakeXmlResponse(connection, "<stub>\r\n\t<description " + MediaListXml(*item) + " />\r\n</stub>", "utf-8");
}
