// The login command "/004" and the status answer "/910" that the logon page
// polls to learn how the sign-in went.
#include "base/Checksum.h"
#include "base/Logger.h"
#include "base/ProgressTracker.h"
#include "base/Text.h"
#include "base/Version.h"
#include "platform/Env.h"
#include "settings/AppSettings.h"
#include "webui/Connection.h"
#include "webui/PageSessions.h"
#include "webui/Request.h"
#include "webui/Response.h"
#include "webui/WebController.h"
#include "webui/WebUI.h"

namespace {

constexpr const char* kNeedsLaunchPage =
    "Only the pages this Quorvel opened for the user who started it can sign in to another account. "
    "Run quorvel again to open them.";
constexpr const char* kWrongPassword = "The password is not right.";

// The state as the pages read it: the status element's text.
std::string StatusWord(const WebController::ConnectionState& state) {
  if (state.loggedIn) return state.connected ? "Online" : "Reconnecting";
  if (state.firstConnectPending) return "Reconnecting";
  return state.authFailed ? "Failed" : state.serverClosed ? "Disconnected" : "Offline";
}

}  // namespace

WebUI::ResponsePtr WebUI::RefuseLogin(const ConnectionPtr& connection, const std::string& logLine,
                                      const std::string& reason) {
  Log("LOGIN: REFUSED - " + logLine);
  m_signInThrottle.Failed();
  return MakeXmlResponse(connection, "<response status=\"1\" reason=\"" + HtmlEscape(reason) + "\" />", "utf-8");
}

WebUI::ResponsePtr WebUI::HandleLogin(const ConnectionPtr& connection, const RequestPtr& request, bool pageSession) {
  MutexLock lock(m_loginMutex);
  // Every account on the machine can post here. While failed tries wait, a try
  // is answered at once, unread and unlogged: the throttle counts it.
  if (const std::chrono::seconds wait = m_signInThrottle.Admit(); wait.count() > 0) {
    return MakeXmlResponse(connection,
                           "<response status=\"1\" reason=\"Too many sign-ins failed. Try again in " +
                               std::to_string(wait.count()) + " s.\" />",
                           "utf-8");
  }
  Log("LOGIN: UI sent login info \n");
  // A password in a query would end up in the browser's history and in logs of the way.
  if (request->Method() != "POST") {
    return RefuseLogin(connection, "login info came outside a POST body", "Sign in from the sign-in form.");
  }
  const std::string userId = TrimWhiteSpace(request->GetParam("userid"));
  const std::string password = TrimWhiteSpace(request->GetParam("passwd"));
  const std::string remember = TrimWhiteSpace(request->GetParam("remember"));
  if (userId.empty() || password.empty()) {
    return RefuseLogin(connection, "ID or pass is empty", "Enter your user id and your password.");
  }
  const std::string hash = Md5Hex(password);
  PageSessions& sessions = m_core->PageSessionStore();

  // User ids compare without case: "Ann" signing in again is the running "ann".
  const bool runningAccount = m_core->IsLoggedIn() && EqualsIgnoringAsciiCase(m_core->GetUserId(), userId);
  const std::string heldHash = m_core->GetPasswordHash();
  if (runningAccount && !heldHash.empty()) {
    // Whoever asks, a wrong password never signs the running account out.
    if (!SecretsEqual(heldHash, hash)) {
      return RefuseLogin(connection, "the password does not match the signed-in account's; it stays signed in",
                         kWrongPassword);
    }
    // The running session goes on; the login key leads the form on to the pages once it has one.
    m_signInThrottle.Succeeded();
    const std::string key = sessions.NewLoginKey();
    if (key.empty()) return RefuseLogin(connection, "no random login key could be drawn", "Try again in a moment.");
    Log(m_core->GetSessionId().empty()
            ? "LOGIN: The running account's sign-in is under way; the page session follows it"
            : "LOGIN: New login for currently logged user");
    return MakeXmlResponse(connection, "<response status=\"\" key=\"" + key + "\" />", "utf-8");
  }
  if (!pageSession) {
    // Any account's program can post here: without the launch page's session
    // nothing is switched, signed out or remembered.
    return RefuseLogin(connection,
                       runningAccount ? "the client holds no password to check the running account's against, "
                                        "and the request has no page session"
                                      : "a sign-in to another account from a request without a page session",
                       kNeedsLaunchPage);
  }
  if (runningAccount) {
    // Signing out first and letting the service judge the password would leave
    // the user signed out by a wrong one: the running session stays.
    return RefuseLogin(connection,
                       "the client holds no password to check the running account's against; it stays signed in",
                       "Quorvel is already signed in as " + m_core->GetUserId() +
                           "; sign out first to sign in again.");
  }

  if (m_core->IsLoggedIn()) {
    Log("LOGIN: Another user is connected - logging out from previous session");
    m_core->DeviceDisconnect();
  }
  // The browser keeps a session through the sign-in, renewed, so it may try again if it fails.
  sessions.End(request->Cookie("sid"));
  if (!OpenPageSession(*request)) return RefuseLogin(connection, "no page session", "Try again in a moment.");
  m_signInThrottle.Succeeded();
  m_core->SetAuthFailed(false);
  m_core->SetUserId(AsciiLower(userId));
  m_core->SetPasswordHash(hash);
  m_core->SetLoginMode(remember == "saveup" ? AppSettings::kLoginRemembered : AppSettings::kLoginByHand);
  Log("LOGIN: Logon scenario is set");
  m_core->SetSessionId("");
  Log("LOGIN: Session ID cleared");
  m_core->Connect();
  Log("LOGIN: Connect called");
  return MakeXmlResponse(connection, "<response status=\"\" />", "utf-8");
}

WebUI::ResponsePtr WebUI::HandleStatus(const ConnectionPtr& connection, bool pageSession) {
  const WebController::ConnectionState state = m_core->GetConnectionState();
  if (!pageSession) {
    // Any account can ask: the logon form and the launch page need the state's
    // word alone, while the rest (a scan's folder and file, the user id, the
    // version) would tell another account what the user has and shares.
    return MakeXmlResponse(connection, "<status>" + StatusWord(state) + "</status>", "utf-8");
  }
  // The full version is the one friends see in a profile, so the user's own pages show that one too.
  std::string xml = std::string("<status version=\"") + kClientVersion + "\" full_version=\"" + kClientVersion + "." +
                    kBuildNumber;
  if (IsLogEnabled()) xml += std::string("\" build=\"") + kBuildNumber;
  xml += state.kicked ? "\" kicked=\"1\" " : "\" kicked=\"0\" ";
  const std::string update = m_core->GetWaitingUpdate();
  if (!update.empty()) xml += "update=\"" + HtmlEscape(update) + "\" ";
  for (const auto& tracker : m_core->GetStatusTrackers()) {
    if (tracker) xml += ProgressXml(*tracker);
  }
  xml += "id=\"";
  if (state.loggedIn || state.firstConnectPending) xml += HtmlEscape(m_core->GetUserId());
  xml += state.directPortOpen ? "\" connection=\"open\">" : "\" connection=\"closed\">";
  xml += StatusWord(state) + "</status>";
  return MakeXmlResponse(connection, xml, "utf-8");
}
