// The pages filled from the web host's templates: the logon page "/003", the
// launch page "/005", the popup page "/415", and the friend's content relayed by "/699".
#include <boost/regex.hpp>

#include <cctype>

#include "base/Logger.h"
#include "base/Text.h"
#include "settings/AppSettings.h"
#include "webui/Connection.h"
#include "webui/PageSessions.h"
#include "webui/ProxyResponse.h"
#include "webui/Request.h"
#include "webui/WebController.h"
#include "webui/WebUI.h"

namespace {

const boost::regex& AssetPattern() {
  static const boost::regex pattern("^/432");
  return pattern;
}

// "410?user=bob&nick=B%26b": a page's number, then its parameters with plain names.
const boost::regex& PageNamePattern() {
  static const boost::regex pattern("([0-9]{1,9})(?:\\?(.*))?");
  return pattern;
}

// "#210": a part of the signed-in page, which takes no parameters.
const boost::regex& PagePartPattern() {
  static const boost::regex pattern("#[0-9]{1,9}");
  return pattern;
}

// The launch page itself is no place to be sent on to.
constexpr const char* kLaunchPageKey = "005";
// The logon page, where the client sends a signed-out user; with no
// parameters, which could sign the user out.
constexpr const char* kLogonPageKey = "003";

bool IsParamName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

// The popup page's placeholders and the notification parameter behind each.
constexpr std::pair<const char*, const char*> kNotifyPlaceholders[] = {
    {"type", "__TYPE__"},     {"data", "__DATA__"}, {"userid", "__USERID__"},   {"nickname", "__NICKNAME__"},
    {"photoid", "__PHOTOID__"}, {"when", "__WHEN__"}, {"files", "__FILES__"}, {"folders", "__FOLDERS__"},
    {"size", "__SIZE__"},
};

// A friend's address as the service's relay gives it.
const boost::regex& PeerAddressPattern() {
  static const boost::regex pattern("http://([^:]+):(\\d+)(/.*)");
  return pattern;
}

}  // namespace

std::shared_ptr<ProxyResponse> WebUI::FetchTemplate(const ConnectionPtr& connection, const RequestPtr& request,
                                                    const std::string& templatePath) {
  std::string path = m_templateHost.pathPrefix + templatePath;
  if (!boost::regex_search(request->Path(), AssetPattern())) {
    // The stored language is the user's text: encoded, it cannot end the request line.
    path += path.find('?') == std::string::npos ? "?" : "&";
    path += "lang=" + UrlEncodeString(m_core->GetLanguage());
  }
  // The page runs in this origin with the user's session: it comes only over
  // TLS, for a GET as for a POST, and a redirect never leaves TLS.
  ProxyResponse::Upstream upstream{m_templateHost.host, m_templateHost.httpsPort, path, true};
  ProxyResponse::Options options;
  options.allowedHost = m_templateHost.host;
  options.caFile = m_templateHost.caFile;
  options.connectTimeout = m_templateHost.connectTimeout;
  options.readTimeout = m_templateHost.readTimeout;
  return std::make_shared<ProxyResponse>(connection, std::move(upstream), request, std::move(options));
}

std::optional<std::string> WebUI::LocalPageFragment(const std::string& url) {
  if (url.empty() || url == kLogonPageKey || boost::regex_match(url, PagePartPattern())) return url;
  boost::smatch match;
  if (!boost::regex_match(url, match, PageNamePattern())) return std::nullopt;
  std::string fragment = match[1];
  // Only a page: a command's path with its query would be a same-origin request made by any link.
  if (fragment == kLaunchPageKey || PageTemplates().count(fragment) == 0) return std::nullopt;
  if (!match[2].matched) return fragment;
  std::string separator = "?";
  const std::string params = match[2];
  std::size_t start = 0;
  while (start <= params.size()) {
    const std::size_t end = std::min(params.find('&', start), params.size());
    const std::string piece = params.substr(start, end - start);
    const std::size_t equals = piece.find('=');
    std::string value;
    if (!IsParamName(piece.substr(0, equals)) ||
        (equals != std::string::npos && !UrlDecode(piece.substr(equals + 1), value))) {
      return std::nullopt;
    }
    fragment += separator + piece.substr(0, equals);
    if (equals != std::string::npos) fragment += "=" + UrlEncodeString(value);
    separator = "&";
    start = end + 1;
  }
  return fragment;
}

WebUI::ResponsePtr WebUI::HandleLogonPage(const ConnectionPtr& connection, const RequestPtr& request,
                                          bool pageSession) {
  const bool signOut = request->HasParam("disconnected") || request->HasParam("offline") ||
                       request->HasParam("logout");
  if (signOut) {
    // A link can make a browser GET this, and any account's program can send
    // it: only a POST of the session's own pages ends the session.
    // The pages sign out with a POST.
    if (request->Method() != "POST" || !pageSession) {
      connection->Count(RequestTally::Kind::kIgnoredSignOut);
    } else {
      if (m_core->IsLoggedIn()) {
        Log("LOGIN: Signing out as the logon page asks");
        m_core->DeviceDisconnect();
      }
      // Every page's token ends with the session; this browser may sign in again.
      m_core->PageSessionStore().EndAll();
      if (!OpenPageSession(*request)) connection->Log("Signed out; the browser gets no new page session");
      // The form is fetched with a GET: the web host serves pages, not forms.
      return MakeRedirect(connection, "/003");
    }
  }
  auto reply = FetchTemplate(connection, request, "/templates/logonForm.tp");
  const bool remembered = m_core->GetLoginMode() == AppSettings::kLoginRemembered;
  reply->SetReplacements({
      {"_userid_value_", remembered ? " value=\"" + HtmlEscape(m_core->GetUserId()) + "\" " : ""},
      {"_userpass_value_", ""},
      {"_checkbox_auto_value_", remembered ? "checked" : "unchecked"},
  });
  return reply;
}

WebUI::ResponsePtr WebUI::HandleLaunchPage(const ConnectionPtr& connection, const RequestPtr& request) {
  std::optional<std::string> page = LocalPageFragment(request->GetParam("url"));
  if (!page) {
    connection->Log("Launch page: refused the page \"" + request->GetParam("url") + "\"; showing the home page");
    page = "";
  }
  auto reply = FetchTemplate(connection, request, "/templates/launch.html");
  reply->SetReplacements({{"_url_", std::to_string(connection->LocalPort()) + "/" + *page}});
  return reply;
}

WebUI::ResponsePtr WebUI::HandleNotifyPage(const ConnectionPtr& connection, const RequestPtr& request) {
  PlaceholderReplacer::Pairs pairs;
  // The template puts the values into script strings; a friend chose most of them.
  for (const auto& [param, placeholder] : kNotifyPlaceholders) {
    pairs.emplace_back(placeholder, JsEscape(request->GetParam(param)));
  }
  auto reply = FetchTemplate(connection, request, "/templates/notify.tp");
  reply->SetReplacements(std::move(pairs));
  return reply;
}

WebUI::ResponsePtr WebUI::HandlePeerProxy(const ConnectionPtr& connection, const RequestPtr& request) {
  using Failure = WebController::PeerHttpAddress::Failure;
  const WebController::PeerHttpAddress found =
      m_core->WaitForPeerHttpAddress(request->GetParam("user"), request->Query());
  const std::string& address = found.address;
  boost::smatch match;
  if (!boost::regex_match(address, match, PeerAddressPattern())) {
    connection->Log("699 had an error");
    auto reply = MakeTextResponse(
        connection, "text/html",
        "<html><head><title>Error</title></head><body>Timeout while waiting for remote end</body></html>");
    reply->SetStatus(503);
    // Why, as far as the client knows, for the page's sentence.
    reply->SetHeader(ProxyResponse::kFailureHeader, found.failure == Failure::kNotConnected    ? "not-connected"
                                                    : found.failure == Failure::kFriendOffline ? "offline"
                                                                                               : "no-address");
    return reply;
  }
  ProxyResponse::Options options;
  options.allowedHost = match[1];
  // What a friend serves is a file to save: it never runs as the interface's
  // own page, and none of its headers navigates, frames, links or sets cookies.
  options.forcedHeaders = {{"Content-Security-Policy", "sandbox"}, {"X-Content-Type-Options", "nosniff"}};
  options.download = true;
  options.downloadName = request->GetParam("file");
  return std::make_shared<ProxyResponse>(connection, ProxyResponse::Upstream{match[1], match[2], match[3], false},
                                         request, std::move(options));
}
