// The transfer pages' paths: "/120" shows the transfers page and pauses,
// resumes, cancels or clears transfers; "/301" queues the new files of a
// friend's folder (the feed's bulk download); "/902" answers the polled
// lists, or one item's progress; and the album-picture side of "/300".
// Everything that changes a transfer is taken only as POST, which no link or
// picture of another page can make; every value a friend chose reaches the
// page escaped (the lists escape their own names).
#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/Logger.h"
#include "base/Text.h"
#include "platform/Env.h"
#include "platform/NameRules.h"
#include "webui/Connection.h"
#include "webui/ProxyResponse.h"
#include "webui/Request.h"
#include "webui/TransfersView.h"
#include "webui/WebController.h"
#include "webui/WebUI.h"

namespace {

constexpr const char* kTransfersPage = "/templates/sharingTransfers.tp";
constexpr const char* kUploadsPage = "/templates/sharingTransfersUploads.tp";

// The categories of the "remove" parameter, without regard to case.
int CategoryOf(const std::string& value) {
  static const std::pair<const char*, int> kCategories[] = {
      {"completed", 2}, {"pending", 1}, {"failed", 0}, {"individual", 3}, {"bt", 4}, {"album", 5}, {"paused", 6}};
  const std::string lower = AsciiLower(value);
  for (const auto& [name, number] : kCategories) {
    if (lower == name) return number;
  }
  return -1;
}

int DirectionOf(const std::string& value) {
  const std::string lower = AsciiLower(value);
  if (lower == "down") return 0;
  if (lower == "up") return 1;
  if (lower == "both") return 2;
  return -1;
}

// With regard to case: anything but "resume" and "pause" cancels.
int ActionOf(const std::string& value) {
  if (value == "resume") return 0;
  if (value == "pause") return 1;
  return 2;
}

int ListOf(const std::string& value) {
  if (value == "down") return 1;
  if (value == "up") return 2;
  if (value == "photo") return 3;
  return 0;
}

// A transfer id: the friend's user id, a backslash, the name, split at the
// first backslash only (names hold backslashes of their own). Without a
// backslash it is the user id alone, unless a name must follow.
struct TransferId {
  std::string user;
  std::string name;
  bool hasName = false;
};

std::optional<TransferId> SplitId(const Connection& connection, const std::string& id, bool nameNeeded) {
  TransferId split;
  const std::size_t slash = id.find('\\');
  split.user = id.substr(0, slash);
  if (slash != std::string::npos) {
    split.name = id.substr(slash + 1);
    split.hasName = true;
  } else if (nameNeeded) {
    connection.Log("TRANSFERS: refused the transfer id " + LogExcerpt(id) + ": it names no file");
    return std::nullopt;
  }
  if (!platform::IsUsableUserId(split.user)) {
    connection.Log("TRANSFERS: refused the transfer id " + LogExcerpt(id) + ": it names no friend");
    return std::nullopt;
  }
  return split;
}

bool ReadInt64(const std::string& text, std::int64_t& value) { return CharsToInt64(text.c_str(), value); }

std::string Fraction(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

const std::map<std::string, WebUI::Handler>& WebUI::TransfersTable() {
  static const std::map<std::string, Handler> table = {
      {"/120", &WebUI::HandleTransfers},
      {"/301", &WebUI::HandleDownloadFromBrowse},
      {"/902", &WebUI::HandleDownloadProgress},
  };
  return table;
}

bool WebUI::IsPostOrLogged(const Connection& connection, const Request& request) {
  if (request.Method() == "POST") return true;
  connection.Log("TRANSFERS: refused " + request.Path() + " sent with " + LogExcerpt(request.Method()) +
                 "; it changes transfers and is taken only as POST");
  return false;
}

WebUI::ResponsePtr WebUI::HandleTransfers(const ConnectionPtr& connection, const RequestPtr& request) {
  TransfersView& transfers = *m_core->Transfers();
  if (request->Params().empty()) return FetchTemplate(connection, request, kTransfersPage);
  const int category = CategoryOf(request->GetParam("remove"));
  const int direction = DirectionOf(request->GetParam("direction"));
  const std::string id = request->GetParam("id");
  const std::string action = request->GetParam("action");
  const bool changes = request->HasParam("remove") || !id.empty() || !action.empty();
  if (changes) {
    if (!IsPostOrLogged(*connection, *request)) return MakeStatusResponse(connection, "3");
    const bool uploads = direction == 1;
    if (category == 3 || category == 5) {
      if (const auto target = SplitId(*connection, id, true)) {
        transfers.ControlTransfer(target->user, target->name, uploads, ActionOf(action), false);
      }
    } else if (category == -1 && !action.empty() && !id.empty()) {
      if (const auto target = SplitId(*connection, id, false)) {
        // A folder: its name with a backslash, so "a" never takes in "ab".
        transfers.ControlTransfer(target->user, target->hasName ? target->name + "\\" : "", uploads,
                                  ActionOf(action), true);
      }
    } else {
      transfers.RemoveTransfersByCategory(category, direction);
    }
  }
  if (direction == 1) return FetchTemplate(connection, request, kUploadsPage);
  return MakeStatusResponse(connection, "0");
}

WebUI::ResponsePtr WebUI::HandleDownloadAlbumItem(const ConnectionPtr& connection, const RequestPtr& request,
                                                  std::int64_t size, int priority) {
  TransfersView* transfers = m_core->Transfers();
  if (!transfers) return MakeDownloadRefusal(connection, kQueueRefused);
  const std::string user = request->GetParam("user");
  const std::string album = request->GetParam("album");
  const std::string name = request->GetParam("name");
  if (album.empty()) return MakeStatusResponse(connection, "3");
  const bool thumbnail = request->GetParam("thumb") == "on";
  switch (transfers->QueueAlbumItem(user, album, name, request->GetParam("hash"), size, priority, thumbnail)) {
    case TransfersView::Queued::kQueued:
      return MakeStatusResponse(connection, "0");
    case TransfersView::Queued::kDownloaded:
      return MakeStatusResponse(connection, "8");
    case TransfersView::Queued::kUnavailable:
      break;
  }
  connection->Log("TRANSFERS: the picture " + LogExcerpt(name) + " of the album " + LogExcerpt(album) + " of " +
                  LogExcerpt(user) + " was not queued");
  return MakeDownloadRefusal(connection, kQueueRefused);
}

WebUI::ResponsePtr WebUI::HandleDownloadFromBrowse(const ConnectionPtr& connection, const RequestPtr& request) {
  if (!IsPostOrLogged(*connection, *request)) return MakeStatusResponse(connection, "1");
  std::int64_t start = 0;
  std::int64_t end = 0;
  if (!ReadInt64(request->GetParam("end"), end) || !ReadInt64(request->GetParam("start"), start) ||
      !request->HasParam("userid")) {
    return MakeStatusResponse(connection, "1");
  }
  const std::string user = request->GetParam("userid");
  std::string path = request->GetParam("path");
  std::replace(path.begin(), path.end(), '/', '\\');
  int files = 0;
  int folders = 0;
  m_core->Transfers()->QueueNewFiles(start, end, user, path, files, folders);
  return MakeXmlResponse(connection,
                         "<response folders=\"" + IntToStdString(folders) + "\" files=\"" + IntToStdString(files) +
                             "\" status=\"0\" />",
                         "utf-8");
}

WebUI::ResponsePtr WebUI::HandleDownloadProgress(const ConnectionPtr& connection, const RequestPtr& request) {
  TransfersView& transfers = *m_core->Transfers();
  const int list = ListOf(request->GetParam("dir"));
  const std::string user = request->GetParam("user");
  if (request->HasParam("file")) {
    const std::string file = request->GetParam("file");
    const std::string album = request->GetParam("album");
    const bool thumbnail = request->GetParam("thumb") == "on";
    const std::string name = album.empty() ? file : "::A" + album + "::N" + file + (thumbnail ? "::TH" : "");
    std::string status;
    std::string progress;
    if (const auto item = transfers.FindTransfer(list, name, user)) {
      if (item->status == 2) {
        status = "success";
      } else if (item->status == 1 || item->status == 3) {
        status = "loading";
        if (item->size != 0) {
          progress = Fraction("%3.5f", static_cast<double>(item->progress) / static_cast<double>(item->size));
        }
      }
    }
    if (status.empty() && !album.empty() && transfers.HasAlbumPicture(album, file, user, thumbnail)) {
      status = "success";
    }
    if (status.empty()) status = "failed";
    if (progress.empty()) return MakeStatusResponse(connection, status);
    return MakeXmlResponse(connection, "<response status=\"" + status + "\" progress=\"" + progress + "\" />",
                           "utf-8");
  }
  std::int64_t since = 0;
  if (request->HasParam("since") && !ReadInt64(request->GetParam("since"), since)) since = 0;
  std::uint64_t limit = 0;
  if (request->HasParam("limit") && !StringToUInt64(request->GetParam("limit"), limit)) limit = 0;
  // Changes the history no longer knows of in full (a removal it forgot, a
  // reload) would leave rows on the page that are gone: it gets the whole
  // list, marked so, and drops every row the list does not hold.
  const bool whole = since > 0 && !transfers.KnowsChangesSince(list, since);
  if (whole) since = 0;
  const std::int64_t last = platform::GetEnv().UnixTime() - 1;
  // The lines come first, as pieces the reply sends without joining them
  // (a whole list is megabytes, mostly kept from its last read); the
  // opening that carries their count goes before them.
  TransfersView::Pieces pieces;
  const int total = transfers.GetTransfersXml(list, user, since, static_cast<std::size_t>(limit), pieces);
  pieces.insert(pieces.begin(), std::make_shared<const std::string>(
                                    XmlDeclaration("utf-8") + "<response last=\"" + Int64ToStdString(last) +
                                    "\" total=\"" + IntToStdString(total) + (whole ? "\" whole=\"1\">" : "\">")));
  pieces.push_back(std::make_shared<const std::string>("\n</response>"));
  auto reply = MakeXmlDocumentResponse(connection, std::string());
  reply->SetBodyPieces(std::move(pieces));
  return reply;
}
