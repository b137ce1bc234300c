// The login command "/004" and the status answer "/910" that the logon page
// polls to learn how the sign-in went.
#include <openssl/rand.h>

#include <array>
#include <cstdio>

#include "base/Checksum.h"
#include "base/Logger.h"
#include "base/ProgressTracker.h"
#include "base/Text.h"
#include "base/Version.h"
#include "platform/Env.h"
#include "webui/Connection.h"
#include "webui/Request.h"
#include "webui/Response.h"
#include "webui/WebController.h"
#include "webui/WebUI.h"

namespace {

constexpr int kRememberedLogin = 9;
constexpr int kLoginByHand = 3;
constexpr std::int64_t kLoginKeyLifetimeSeconds = 365LL * 24 * 3600;

void ClearSessionCookie(Response& reply) { reply.ClearCookie("sid", Connection::kCookieDomain, "/"); }

}  // namespace

std::string WebUI::NewLoginKey() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return "";
  std::string key;
  char hex[3];
  for (unsigned char byte : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    key += hex;
  }
  return key;
}

WebUI::ResponsePtr WebUI::HandleLogin(const ConnectionPtr& connection, const RequestPtr& request) {
  MutexLock lock(m_loginMutex);
  auto reply = MakeXmlResponse(connection, "<response status=\"\" />", "utf-8");
  Log("LOGIN: UI sent login info \n");
  // A password in a query would end up in the browser's history and in logs of the way.
  if (request->Method() != "POST") {
    Log("LOGIN: FAILED - login info came outside a POST body");
    return reply;
  }
  const std::string userId = TrimWhiteSpace(request->GetParam("userid"));
  const std::string password = TrimWhiteSpace(request->GetParam("passwd"));
  const std::string remember = TrimWhiteSpace(request->GetParam("remember"));

  if (userId.empty() || password.empty()) {
    Log("LOGIN: FAILED - ID or pass is empty!");
    m_core->SetAuthFailed(true);
    ClearSessionCookie(*reply);
    reply->ClearCookie("lip", Connection::kCookieDomain, "/");
    ClearLoginKey();
    return reply;
  }
  const std::string hash = Md5Hex(password);

  if (m_core->IsLoggedIn()) {
    // User ids compare without case: "Ann" signing in again is the signed-in "ann".
    if (EqualsIgnoringAsciiCase(m_core->GetUserId(), userId)) {
      if (!m_core->GetSessionId().empty() && SecretsEqual(m_core->GetPasswordHash(), hash)) {
        Log("LOGIN: New login for currently logged user");
        request->SetSidCookie(true);
        return reply;
      }
      Log("LOGIN: Same user, passwords do not match - logging out from previous session");
    } else {
      Log("LOGIN: Another user is connected - logging out from previous session");
    }
    ClearSessionCookie(*reply);
    m_core->DeviceDisconnect();
  }

  const std::string key = NewLoginKey();
  if (key.empty()) {
    Log("LOGIN: FAILED - no random login key could be drawn");
    m_core->SetAuthFailed(true);
    ClearLoginKey();
    return reply;
  }
  SetLoginKey(key);
  reply->SetCookie("lip", key, platform::GetEnv().UnixTime() + kLoginKeyLifetimeSeconds, Connection::kCookieDomain,
                   "/");
  m_core->SetAuthFailed(false);
  m_core->SetUserId(AsciiLower(userId));
  m_core->SetPasswordHash(hash);
  m_core->SetLoginMode(remember == "saveup" ? kRememberedLogin : kLoginByHand);
  Log("LOGIN: Logon scenario is set");
  m_core->SetSessionId("");
  Log("LOGIN: Session ID cleared");
  m_core->Connect();
  Log("LOGIN: Connect called");
  return reply;
}

WebUI::ResponsePtr WebUI::HandleStatus(const ConnectionPtr& connection) {
  const WebController::ConnectionState state = m_core->GetConnectionState();
  std::string xml = std::string("<status version=\"") + kClientVersion;
  if (IsLogEnabled()) xml += std::string("\" build=\"") + kBuildNumber;
  xml += state.kicked ? "\" kicked=\"1\" " : "\" kicked=\"0\" ";
  const std::string update = m_core->GetWaitingUpdate();
  if (!update.empty()) xml += "update=\"" + HtmlEscape(update) + "\" ";
  for (const auto& tracker : m_core->GetStatusTrackers()) {
    if (tracker) xml += ProgressXml(*tracker);
  }
  xml += "id=\"";
  const std::string reach = state.directPortOpen ? "\" connection=\"open\"" : "\" connection=\"closed\"";
  if (state.loggedIn) {
    xml += HtmlEscape(m_core->GetUserId()) + reach + ">" + (state.connected ? "Online" : "Reconnecting");
  } else if (state.firstConnectPending) {
    xml += HtmlEscape(m_core->GetUserId()) + reach + ">Reconnecting";
  } else {
    xml += reach + (state.authFailed ? ">Failed" : state.serverClosed ? ">Disconnected" : ">Offline");
  }
  xml += "</status>";
  return MakeXmlResponse(connection, xml, "utf-8");
}
