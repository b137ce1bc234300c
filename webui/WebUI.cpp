#include "webui/WebUI.h"

#include <boost/regex.hpp>

#include <array>
#include <climits>
#include <cstdlib>

#include "base/Logger.h"
#include "base/Text.h"
#include "platform/PathJoin.h"
#include "webui/Connection.h"
#include "webui/FileResponse.h"
#include "webui/LogMask.h"
#include "webui/ProxyResponse.h"
#include "webui/Request.h"
#include "webui/Response.h"
#include "webui/SiteGuard.h"
#include "webui/WebController.h"
#include "webui/WebLogLevel.h"

namespace {

// Served from the program folder without a session.
constexpr std::array<const char*, 2> kStaticFiles = {"/favicon.ico", "/quorvel48.png"};

const boost::regex& NeverTimedPattern() {
  static const boost::regex pattern("^/(415)");
  return pattern;
}

// A template asset: the rest of the target as received goes to the web host.
// Only the characters a request line carries unencoded, so it cannot reshape
// the upstream request.
const boost::regex& AssetTargetPattern() {
  static const boost::regex pattern("/432(/[!-~]*)");
  return pattern;
}

// A stylesheet, script or picture among the assets: plain names (no escapes,
// no name that starts with a dot) ending in such a file's extension, then
// any query. They hold no user data, and the logon page needs them.
const boost::regex& StaticAssetTargetPattern() {
  static const boost::regex pattern(
      "/432((?:/[A-Za-z0-9_-][A-Za-z0-9_.-]*)+\\.(?:css|js|png|gif|jpe?g|ico|svg|webp|woff2?)(?:\\?[!-~]*)?)",
      boost::regex::perl | boost::regex::icase);
  return pattern;
}

const boost::regex& OpenPagesPattern() {
  static const boost::regex pattern("^/00[345]");
  return pattern;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

int WebUI::LeadingInt(const std::string& text) {
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

WebUI::WebUI(std::shared_ptr<WebController> core, TemplateHost templateHost, std::shared_ptr<BrowseSearchView> browse)
    : m_core(std::move(core)), m_templateHost(std::move(templateHost)), m_browse(std::move(browse)) {}

WebUI::~WebUI() = default;

WebUI::ResponsePtr WebUI::HandleRequest(const ConnectionPtr& connection, const RequestPtr& request) {
  try {
    ResponsePtr reply = Answer(connection, request);
    if (reply && !request->NewPageToken().empty()) {
      connection->Log("COOKIE: Setting the page session cookie");
      // A session cookie: it ends with the browser, as the token ends with the client.
      reply->SetCookie("sid", request->NewPageToken(), std::nullopt, Connection::kCookieDomain, "/");
    }
    return reply;
  } catch (const std::runtime_error& e) {
    Log(std::string("web_io: runtime_error: ") + e.what());
  } catch (const std::exception& e) {
    Log(std::string("web_io: exception: ") + e.what());
  } catch (...) {
    Log("web_io: Unknown exception: ");
  }
  return MakeErrorResponse(connection);
}

WebUI::ResponsePtr WebUI::Answer(const ConnectionPtr& connection, const RequestPtr& request) {
  const std::string& path = request->Path();

  // Quiet, only a slow request gets its own line; the others are counted.
  const bool quiet = GetWebLogLevel() <= 0;
  connection->SetAlwaysLogTime(!quiet);
  connection->SetNeverLogTime(quiet && boost::regex_search(request->Uri(), NeverTimedPattern()));

  PageSessions& sessions = m_core->PageSessionStore();
  const HostKind host = ClassifyHost(*request, connection->LocalPort(), sessions.PageHost());
  if (host == HostKind::kForeign) {
    connection->Count(RequestTally::Kind::kForeignHost);
    return MakeForbiddenResponse(connection);
  }
  const bool onPageHost = host == HostKind::kPageHost;
  // Every reply would have to learn to leave out its body; the pages only GET and POST.
  if (request->Method() == "HEAD") {
    connection->Count(RequestTally::Kind::kHead);
    return MakeMethodNotAllowedResponse(connection);
  }
  for (const char* file : kStaticFiles) {
    if (path == file) return AnswerStaticFile(connection, *request);
  }
  // The launch page's first request comes from the file the client wrote, and
  // the way from a logon form to the page host is a redirect from another
  // name, so the browser may call it cross-site: its one-time key is what admits it.
  if (path == "/005" && request->HasParam("key") && request->Method() == "GET") {
    if (ResponsePtr reply = AnswerKey(connection, request, onPageHost)) return reply;
  }
  // Everything past the static files acts or shows the user's data.
  if (IsCrossSite(*request, connection->LocalPort(), onPageHost ? sessions.PageHost() : std::string())) {
    connection->Count(RequestTally::Kind::kCrossSite);
    return MakeForbiddenResponse(connection);
  }
  boost::smatch asset;
  if (boost::regex_match(request->RawUri(), asset, StaticAssetTargetPattern())) {
    return FetchTemplate(connection, request, "/templates" + asset.str(1));
  }
  // Only the cookie, and only on the page host: a token in a URL would reach
  // the history, logs and other programs, and the browser sends a loopback
  // name's cookies to every port of it.
  const bool pageSession = onPageHost && sessions.Admit(request->Cookie("sid"));
  // The user's own browser; any program could vary the name at will.
  if (pageSession) LogRequest(*connection, *request);
  // Another account's program reaches this port too: the header alone proves nothing.
  if ((path == "/shutdown" && request->GetParam("uninstall") == "1") || path == "/verbose") {
    if (!pageSession) return RefuseWithoutSession(connection);
    if (!IsOwnCallersRequest(*request)) return RefuseForeignCaller(connection, *request);
    if (path == "/verbose") return HandleVerbose(connection, request);
    m_core->RequestClose();
    return MakeStatusResponse(connection, "");
  }
  const bool authenticated = pageSession && !m_core->GetSessionId().empty();

  // The status poll is answered in every session state, before the checks below.
  if (path == "/910") return HandleStatus(connection, pageSession);
  if (!authenticated && StartsWith(path, "/9")) return MakeXmlResponse(connection, "<response logout=\"1\"/>", "utf-8");
  if (!m_core->IsLoggedIn() && !m_core->IsFirstConnectPending() && StartsWith(path, "/9")) {
    return MakeXmlResponse(connection, "<status>Offline</status>", "utf-8");
  }
  if (!authenticated && !boost::regex_search(path, OpenPagesPattern())) return MakeRedirect(connection, "/003");
  // Under any other name the launch page is only the way to the page host.
  if (!onPageHost && path == "/005") return MakeRedirect(connection, "/003");

  if (path == "/003") return HandleLogonPage(connection, request, pageSession);
  if (path == "/004") return HandleLogin(connection, request, pageSession);
  const auto found = PathTable().find(path);
  if (found != PathTable().end()) return (this->*(found->second))(connection, request);
  if (m_browse) {
    const auto browse = BrowseSearchTable().find(path);
    if (browse != BrowseSearchTable().end()) return (this->*(browse->second))(connection, request);
  }
  if (m_core->Transfers()) {
    const auto transfers = TransfersTable().find(path);
    if (transfers != TransfersTable().end()) return (this->*(transfers->second))(connection, request);
  }
  if (boost::regex_match(request->RawUri(), asset, AssetTargetPattern())) {
    return FetchTemplate(connection, request, "/templates" + asset.str(1));
  }
  const auto page = PageTemplates().find(path.substr(1));
  if (page != PageTemplates().end()) return FetchTemplate(connection, request, page->second);
  return MakeUnhandledResponse(connection, *request);
}

const std::map<std::string, std::string>& WebUI::PageTemplates() {
  static const std::map<std::string, std::string> pages = {
      {"", "/templates/page.tp"},
      {"001", "/templates/main.tp"},
      {"005", "/templates/launch.html"},
      {"100", "/templates/sharingTransfers.tp"},
      {"110", "/templates/sharingStats.tp"},
      {"111", "/templates/blank.tp"},
      {"121", "/templates/sharingTransfersUploads.tp"},
      {"122", "/templates/sharingTransfersHistory.tp"},
      {"130", "/templates/sharingSynchronization.tp"},
      {"200", "/templates/preferencesMain.tp"},
      {"210", "/templates/sharingFolders.tp"},
      {"220", "/templates/sharingDestinationFolder.tp"},
      {"230", "/templates/preferencesProfile.tp"},
      {"240", "/templates/preferencesPassword.tp"},
      {"302", "/templates/searchMain.tp"},
      {"340", "/templates/sharingBrowser.tp"},
      {"351", "/templates/photo.tp"},
      {"352", "/templates/photoSlideshow.tp"},
      {"354", "/templates/photoPreview.tp"},
      {"356", "/templates/photoCrop.tp"},
      {"358", "/templates/photoView.tp"},
      {"410", "/templates/imMessage.tp"},
      {"411", "/templates/imHistory.tp"},
      {"420", "/templates/imConversation.tp"},
      {"460", "/templates/infoContact.tp"},
      {"470", "/templates/systemMessage.tp"},
  };
  return pages;
}

WebUI::ResponsePtr WebUI::AnswerKey(const ConnectionPtr& connection, const RequestPtr& request, bool onPageHost) {
  PageSessions& sessions = m_core->PageSessionStore();
  const std::string key = request->GetParam("key");
  // A login key counts once the sign-in it was handed out for has succeeded.
  const auto takeLoginKey = [&] { return !m_core->GetSessionId().empty() && sessions.TakeLoginKey(key); };
  if (!onPageHost) {
    // The pages' keys count only under their own name.
    if (!takeLoginKey()) {
      connection->Count(RequestTally::Kind::kUnknownKey);
      return nullptr;
    }
    // The one answer that names the page host, to whoever just signed in with the password.
    const std::string entry = sessions.NewEntryKey();
    if (entry.empty()) {
      Log("LOGIN: no entry key could be drawn: the system's random source failed");
      return MakeErrorResponse(connection);
    }
    connection->Log("Launch page: the login key leads on to the pages' own name");
    const std::string url = request->GetParam("url");
    return MakeRedirect(connection, "http://" + sessions.PageHost() + ":" + std::to_string(connection->LocalPort()) +
                                        "/005?key=" + entry + (url.empty() ? "" : "&url=" + UrlEncodeString(url)));
  }
  const char* opened = sessions.TakeLaunchKey(key) ? "the launch key"
                       : sessions.TakeEntryKey(key) ? "an entry key"
                       : takeLoginKey()             ? "a login key"
                                                    : nullptr;
  // Used already, or from an earlier start.
  if (!opened) {
    connection->Count(RequestTally::Kind::kUnknownKey);
    return nullptr;
  }
  // The browser's earlier token, if any, gives way to the new one.
  sessions.End(request->Cookie("sid"));
  if (!OpenPageSession(*request)) return MakeErrorResponse(connection);
  connection->Log(std::string("Launch page: ") + opened + " opened a page session");
  return HandleLaunchPage(connection, request);
}

bool WebUI::OpenPageSession(Request& request) {
  const std::string token = m_core->PageSessionStore().Open();
  if (token.empty()) {
    Log("LOGIN: no page session could be opened: the system's random source failed");
    return false;
  }
  request.SetNewPageToken(token);
  return true;
}

WebUI::ResponsePtr WebUI::AnswerStaticFile(const ConnectionPtr& connection, const Request& request) {
  const std::string programDir = m_core->GetProgramDir();
  const auto file = platform::JoinUnder(programDir, request.Path().substr(1));
  if (!file) {
    connection->Log("No program folder for " + request.Path());
    return MakeProgramFileResponse(connection, "");
  }
  return MakeProgramFileResponse(connection, *file);
}

WebUI::ResponsePtr WebUI::RefuseWithoutSession(const ConnectionPtr& connection) {
  connection->Count(RequestTally::Kind::kNoSession);
  return MakeForbiddenResponse(connection);
}

WebUI::ResponsePtr WebUI::RefuseForeignCaller(const ConnectionPtr& connection, const Request& request) {
  connection->Log("Refused " + MaskSecretsInTarget(request.Target()) + " without the header " + kOwnRequestHeader +
                  ": 1");
  return MakeForbiddenResponse(connection);
}

WebUI::ResponsePtr WebUI::HandleVerbose(const ConnectionPtr& connection, const RequestPtr& request) {
  const int level = LeadingInt(request->GetParam("level"));
  SetWebLogLevel(level);
  return MakeStatusResponse(connection, level > 0 ? "enabled" : "disabled");
}

WebUI::ResponsePtr WebUI::HandlePendingMessages(const ConnectionPtr& connection, const RequestPtr& request) {
  // Taking them marks them read and drops the delivery notices: a link must not.
  if (request->Method() != "POST") {
    connection->Log("WEBUI: refused " + request->Path() + " sent with " + LogExcerpt(request->Method()) +
                    "; it marks messages read and is taken only as POST");
    return MakeStatusResponse(connection, "1");
  }
  return MakeXmlResponse(connection, m_core->GetPendingImXml(request->GetParam("user")), "utf-8");
}

WebUI::ResponsePtr WebUI::HandleMemberInfo(const ConnectionPtr& connection, const RequestPtr& request) {
  // Built for this request alone: a file shared by all would hand one browser another's page.
  const std::optional<std::string> page = m_core->MemberInfoPage(request->GetParam("user"));
  if (!page) {
    connection->Log("No member page while no user's data is open");
    auto reply = MakeTextResponse(connection, "text/html", FileResponse::kErrorPage);
    reply->SetStatus(404);
    return reply;
  }
  return MakeTextResponse(connection, "text/html; charset=utf-8", *page);
}

WebUI::ResponsePtr WebUI::HandleEmptyAnswer(const ConnectionPtr& connection, const RequestPtr&) {
  return MakeXmlResponse(connection, "", "utf-8");
}

WebUI::ResponsePtr WebUI::HandleMessageHistory(const ConnectionPtr& connection, const RequestPtr& request) {
  return MakeXmlResponse(connection, m_core->GetImHistoryXml(request->GetParam("user")), "utf-8");
}

// The browse and search paths, answered when the client has a browse view.
const std::map<std::string, WebUI::Handler>& WebUI::BrowseSearchTable() {
  static const std::map<std::string, Handler> table = {
      {"/300", &WebUI::HandleDownload},       {"/310", &WebUI::HandleAdvancedSearch},
      {"/341", &WebUI::HandleBrowseUser},     {"/905", &WebUI::HandleSearchResults},
      {"/908", &WebUI::HandleBrowseShare},    {"/917", &WebUI::HandleSearchProgress},
      {"/918", &WebUI::HandleCancelSearch},   {"/923", &WebUI::HandleSetSubscription},
      {"/925", &WebUI::HandleSubscriptions},
  };
  return table;
}

const std::map<std::string, WebUI::Handler>& WebUI::PathTable() {
  static const std::map<std::string, Handler> table = {
      {"/005", &WebUI::HandleLaunchPage},
      {"/211", &WebUI::HandleShareItem},
      {"/212", &WebUI::HandleShareAccess},
      {"/219", &WebUI::HandleReloadShares},
      {"/221", &WebUI::HandleDownloadFolder},
      {"/230", &WebUI::HandleProfilePage},
      {"/241", &WebUI::HandleChangePassword},
      {"/290", &WebUI::HandlePreferences},
      {"/350", &WebUI::HandleOpenFile},
      {"/353", &WebUI::HandleAlbumImage},
      {"/359", &WebUI::HandleAlbumUpdate},
      {"/291", &WebUI::HandlePreferences},
      {"/412", &WebUI::HandleClearMessages},
      {"/415", &WebUI::HandleNotifyPage},
      {"/430", &WebUI::HandleSendMessage},
      {"/440", &WebUI::HandleAddContact},
      {"/441", &WebUI::HandleAddContact},
      {"/442", &WebUI::HandleContactGroup},
      {"/443", &WebUI::HandleRemoveGroup},
      {"/444", &WebUI::HandleRenameGroup},
      {"/450", &WebUI::HandleRemoveContact},
      {"/455", &WebUI::HandleRenameContact},
      {"/471", &WebUI::HandleClearRejected},
      {"/472", &WebUI::HandleAcceptInvite},
      {"/473", &WebUI::HandleAcceptInviteAutoAdd},
      {"/474", &WebUI::HandleRejectInvite},
      {"/699", &WebUI::HandlePeerProxy},
      {"/903", &WebUI::HandleContactList},
      {"/904", &WebUI::HandleFileSystem},
      {"/906", &WebUI::HandlePendingMessages},
      {"/907", &WebUI::HandleMemberInfo},
      {"/909", &WebUI::HandleEmptyAnswer},
      {"/911", &WebUI::HandlePendingInvites},
      {"/914", &WebUI::HandlePasswordChangeResult},
      {"/915", &WebUI::HandleSharePermissions},
      {"/916", &WebUI::HandleMessageHistory},
      {"/921", &WebUI::HandleAlbumFileOp},
      {"/922", &WebUI::HandleSetCaption},
      {"/924", &WebUI::HandleAlbumDescription},
      {"/940", &WebUI::HandleStatistics},
      {"/941", &WebUI::HandleFeed},
      {"/942", &WebUI::HandleActivity},
  };
  return table;
}
