// Browsing a friend from the pages: "/341" asks the friend for its listing,
// "/908" answers the state of that request while the listing travels and is
// read, then the friend's folders from the browse database, its album list
// and an album's contents; "/923" subscribes to a folder, "/925" lists the
// folders subscribed to, and "/300" downloads a file or a folder. Every answer comes from the controller's
// state at once: a listing being read is answered "parsing" for any folder
// of that friend, so no web thread waits for the read. Every value a friend
// chose reaches the page escaped. Asking for a listing or an album's
// contents and subscribing send requests in the user's name and store what
// comes back, so they are taken only as POST; what is here already is read
// with GET too.
#include <algorithm>
#include <cstdio>

#include "base/Logger.h"
#include "base/Text.h"
#include "webui/AlbumContentsXml.h"
#include "platform/Env.h"
#include "webui/BrowseSearchView.h"
#include "webui/Connection.h"
#include "webui/Request.h"
#include "webui/WebUI.h"

namespace {

// A request without a complete answer is given up after this (31 s or more).
constexpr std::int64_t kWaitSeconds = 30;

// Once complete is non-zero no age counts, so a listing that has arrived but is still being read
// is not given up. At exactly 30 seconds the request still waits.
bool TimedOut(const BrowseSearchView::RequestState& state) {
  return state.complete == 0 && platform::GetEnv().UnixTime() - state.time > kWaitSeconds;
}

// Two decimals are kept, so 0.5 becomes "0.50". The width of 3 never pads, as the shortest result
// already has four characters.
std::string Fraction(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%3.2f", value);
  return text;
}

// Callers answer "3" when this is false. AlbumContentsXml does not use it, since it may answer a
// GET from what is stored; it takes mayAsk instead.
bool IsBrowsePost(const Connection& connection, const Request& request) {
  return connection.TakenOnlyAsPost(request, "BROWSE", "it asks a friend in the user's name");
}

// The separator goes between lines only: "a" and "b" give "a", separator, "b" with nothing after
// the last, and an empty list gives an empty text.
std::string Joined(const std::vector<std::string>& lines, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : separator) + lines[i];
  return text;
}

}  // namespace

// The status is empty whether or not a user was named or the request could be sent; the page
// learns the outcome by asking HandleBrowseShare.
WebUI::ResponsePtr WebUI::HandleBrowseUser(const ConnectionPtr& connection, const RequestPtr& request) {
  if (!IsBrowsePost(*connection, *request)) return MakeStatusResponse(connection, "3");
  if (request->HasParam("user")) {
    const bool full = request->HasParam("full") && request->GetParam("full") == "on";
    m_browse->RequestBrowse(request->GetParam("user"), full);
  }
  return MakeStatusResponse(connection, "");
}

// While a request is known for the user, the top level (an empty path) answers its state and not
// the listing. With no request, or for a subfolder while the answer is still incomplete, the text
// comes from the browse database.
std::string WebUI::BrowseStatusXml(const std::string& user, const std::string& path, std::uint32_t mask,
                                   bool offline) {
  const std::string prefix = "Browse request for " + LogExcerpt(user) + " : ";
  if (const auto state = m_browse->GetBrowseRequestState(user)) {
    if (!path.empty()) {
      // The top level alone follows the request; but a folder of a listing
      // being read would wait for the read, so it waits on the page instead.
      if (state->complete != 0) return "<response tryagain=\"1\" parsing=\"1\" />\n";
    } else {
      const bool timedOut = TimedOut(*state);
      std::string attributes;
      // A timeout is reported only to a page that is not offline, and the state is kept, so
      // repeated calls give the same answer while it stands. An offline page gets the loading
      // answer once more instead.
      if (timedOut && !offline) {
        attributes = "timedout=\"1\"";
      } else if (state->complete != 0) {
        attributes = "tryagain=\"1\" parsing=\"1\"";
      } else {
        attributes = "tryagain=\"1\" loading=\"" + UIntToStdString(state->receiving != 0 ? 1 : 0) + "\"";
      }
      Log(prefix + attributes);
      // Dropping the state lets the offline page's next call find no request and fall through to
      // the stored listing; otherwise it would be told to try again without end.
      if (timedOut && offline) m_browse->ClearBrowseRequestState(user);
      // This holds exactly when the loading attributes were chosen above. With complete 0 after 40
      // seconds, an offline page gets the progress and any other page gets only the timeout.
      if (state->complete == 0 && !(timedOut && !offline)) {
        return "<response " + attributes + " progress = \"" + Fraction(m_browse->GetBrowseProgress(user)) + "\" />\n";
      }
      return "<response " + attributes + " />\n";
    }
  } else if (path.empty()) {
    // Only the top level is logged, so opening subfolders does not fill the log.
    Log(prefix + "Done");
  }
  std::string listing;
  m_browse->GenerateBrowseXmlForFolder(user, path, mask, listing);
  // An empty listing stays empty; any other ends in a line break, like the status answers above.
  if (!listing.empty() && listing.back() != '\n') listing += '\n';
  return listing;
}

// The albums are listed as soon as albumList is set, even if the rest of the request still runs.
// Before that, only an incomplete request past the time limit is a timeout; a completed one still
// being read is "loading".
std::string WebUI::AlbumListXml(const std::string& user) {
  if (const auto state = m_browse->GetBrowseRequestState(user); state && state->albumList == 0) {
    return state->complete != 0 || !TimedOut(*state) ? "<response loading=\"1\" />" : "<response timedout=\"1\" />";
  }
  std::vector<std::string> lines{"<response>"};
  FileListXml(m_browse->GetContactAlbums(user), lines, true);
  lines.push_back("</response>");
  return Joined(lines, "\r\n");
}

// The sources are tried in order: a request already running, the stored contents, and last the
// friend. The friend is asked only if online and if mayAsk is set.
std::string WebUI::AlbumContentsXml(const std::string& user, const std::string& album, bool offline, bool load,
                                    bool mayAsk) {
  if (const auto state = m_browse->GetAlbumRequestState(user, album)) {
    if (TimedOut(*state)) {
      // The timeout is told once: with the state gone, the next call can use the stored contents
      // or ask again.
      m_browse->ClearAlbumRequestState(user, album);
      return "<response timedout=\"1\" />";
    }
    return "<response loading=\"1\" progress = \"" + Fraction(m_browse->GetAlbumProgress(user, album)) + "\" />";
  }
  // With load set, both the stored contents and the offline answer are skipped, so the friend is
  // asked afresh even when offline is set too.
  if (!load) {
    if (const auto cached = m_browse->ReadAlbumContents(user, album)) {
      return "<response>\n" + SafeAlbumContentsXml(*cached) + "</response>";
    }
    if (offline) return "<response />";
  }
  // The method matters only after the friend is known to be online, so the refusal is logged just
  // where a request would have been sent. A friend who is away, or a request that fails, ends in
  // "notavailable".
  if (m_browse->IsContactOnline(user)) {
    if (!mayAsk) {
      Log("BROWSE: not asking " + LogExcerpt(user) + " for the album " + LogExcerpt(album) +
          " for a request that was not posted");
      return "<response notavailable=\"1\" />";
    }
    if (m_browse->RequestAlbumContents(user, album)) return "<response loading=\"1\" />";
  }
  return "<response notavailable=\"1\" />";
}

WebUI::ResponsePtr WebUI::HandleBrowseShare(const ConnectionPtr& connection, const RequestPtr& request) {
  const std::string user = request->GetParam("user");
  std::string path = request->GetParam("path");
  const bool offline = request->HasParam("offline") && request->GetParam("offline") == "1";
  // For albums, path is the album's name and is used before the slashes are changed below, so a
  // "/" in a name survives. An empty one asks for the list of albums.
  if (request->GetParam("type") == "album") {
    if (path.empty()) return MakeXmlResponse(connection, AlbumListXml(user), "utf-8");
    return MakeXmlResponse(connection,
                           AlbumContentsXml(user, path, offline, request->GetParam("load") == "on",
                                            request->Method() == "POST"),
                           "utf-8");
  }
  // The database is asked with backslashes, so "Music/Live" from a page becomes "Music\Live".
  std::replace(path.begin(), path.end(), '/', '\\');
  return MakeXmlResponse(connection, BrowseStatusXml(user, path, HiddenPanels(*request), offline), "utf-8");
}

WebUI::ResponsePtr WebUI::HandleSetSubscription(const ConnectionPtr& connection, const RequestPtr& request) {
  if (!IsBrowsePost(*connection, *request)) return MakeStatusResponse(connection, "3");
  const std::string user = request->GetParam("user");
  const std::string path = request->GetParam("path");
  if (user.empty() || path.empty()) return MakeStatusResponse(connection, "3");
  // Anything but "1", a missing setting included, is level 0.
  const int level = request->GetParam("setting") == "1" ? 1 : 0;
  return MakeStatusResponse(connection, m_browse->SetSubscribeLevel(user, path, level) ? "0" : "1");
}

WebUI::ResponsePtr WebUI::HandleSubscriptions(const ConnectionPtr& connection, const RequestPtr&) {
  // One more than the limit is asked for, to learn whether the list was cut without counting it
  // all. With a limit of 3, four results set "more" and lose the last, while exactly three are
  // complete.
  auto folders = m_browse->GetSubscriptions(kMaxSubscriptionsListed + 1);
  const bool more = folders.size() > static_cast<std::size_t>(kMaxSubscriptionsListed);
  if (more) folders.resize(kMaxSubscriptionsListed);
  std::vector<std::string> lines{more ? "<response more=\"1\">" : "<response>"};
  for (const BrowseSearchView::Subscription& folder : folders) {
    lines.push_back("<folder user=\"" + HtmlEscape(folder.userId) + "\" nick=\"" + HtmlEscape(folder.nick) +
                    "\" path=\"" + HtmlEscape(folder.path) + "\" status=\"" + IntToStdString(folder.status) +
                    "\" files=\"" + IntToStdString(folder.files) + "\" folders=\"" + IntToStdString(folder.folders) +
                    "\" size=\"" + Int64ToStdString(folder.size) + "\" />");
  }
  lines.push_back("</response>");
  return MakeXmlResponse(connection, Joined(lines, "\r\n"), "utf-8");
}

// The reason goes into the attribute unescaped, so it must be a fixed text without quotes or
// markup, never a value from a request or a friend.
WebUI::ResponsePtr WebUI::MakeDownloadRefusal(const ConnectionPtr& connection, const char* reason) {
  return MakeXmlResponse(connection, std::string("<response status=\"1\" reason=\"") + reason + "\" />", "utf-8");
}

// Type "album" is handed to HandleDownloadAlbumItem. Type "folder" queues the whole folder, or a
// single file when files is "on".
WebUI::ResponsePtr WebUI::HandleDownload(const ConnectionPtr& connection, const RequestPtr& request) {
  if (!IsPostOrLogged(*connection, *request)) return MakeStatusResponse(connection, "3");
  const std::string name = request->GetParam("name");
  const std::string user = request->GetParam("user");
  const std::string type = request->GetParam("type");
  if (name.empty() || user.empty() || (type != "folder" && type != "album")) return MakeStatusResponse(connection, "3");
  std::uint64_t size = 0;
  int priority = 0;
  StringToUInt64(request->GetParam("size"), size);
  StringToInt(request->GetParam("priority"), priority);
  // Without the limit, a size of 18446744073709551615 would turn into -1 in the signed type; it
  // becomes 9223372036854775807 instead.
  const auto size64 = static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX));
  if (type == "album") return HandleDownloadAlbumItem(connection, request, size64, priority);
  int files = 0;
  int folders = 0;
  const bool folder = request->GetParam("files") != "on";
  // The bits 0x30 are added to the request's own mask, so they are set for QueueFolder whatever
  // the page sent. Only a folder fills the two counts; a single file uses the size, priority and
  // hash instead.
  const BrowseSearchView::Queued queued =
      folder ? m_browse->QueueFolder(user, name, HiddenPanels(*request) | 0x30u, files, folders)
             : m_browse->QueueFile(user, name, size64, priority, request->GetParam("hash"));
  // Each case returns except kRefused, which leaves the switch for the general refusal below.
  switch (queued) {
    case BrowseSearchView::Queued::kQueued:
      if (!folder) return MakeStatusResponse(connection, "0");
      return MakeXmlResponse(connection,
                             "<response folders=\"" + IntToStdString(folders) + "\" files=\"" +
                                 IntToStdString(files) + "\" status=\"0\" />",
                             "utf-8");
    case BrowseSearchView::Queued::kDownloaded:
      return MakeStatusResponse(connection, "8");
    case BrowseSearchView::Queued::kNotListed:
      return MakeDownloadRefusal(connection, kListingNotRead);
    case BrowseSearchView::Queued::kGone:
      return MakeDownloadRefusal(connection, kNoLongerListed);
    case BrowseSearchView::Queued::kRefused:
      break;
  }
  return MakeDownloadRefusal(connection, kQueueRefused);
}
