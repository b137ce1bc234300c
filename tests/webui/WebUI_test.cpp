#include "webui/WebUI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/regex.hpp>
#include <stdexcept>

#include "platform/Mutex.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/webui/FakeWebController.h"
#include "tests/webui/TestServer.h"
#include "base/Checksum.h"
#include "base/ProgressTracker.h"
#include "webui/WebController.h"
#include "webui/WebLogLevel.h"

namespace {

constexpr const char* kSession = "S3SS10N";
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

class WebUITest : public ::testing::Test {
 protected:
  WebUITest() { m_core->SetSessionId(kSession); }
  ~WebUITest() override { SetWebLogLevel(0); }

  std::optional<HttpReply> Get(const std::string& target, const std::vector<std::string>& headers = {}) {
    return HttpGet(m_server.Port(), target, headers);
  }
  std::string Own() const { return "http://127.0.0.1:" + std::to_string(m_server.Port()); }

  TempDir m_program;
  std::shared_ptr<FakeWebController> m_core = std::make_shared<FakeWebController>(m_program.path());
  std::shared_ptr<WebUI> m_webUi = std::make_shared<WebUI>(m_core);
  TestServer m_server{m_webUi, m_core};
};

TEST_F(WebUITest, ForeignHostsAndOtherSitesAreRefused) {
  ASSERT_TRUE(WriteFileBytes(m_program.File("favicon.ico"), "icon"));
  const std::string port = std::to_string(m_server.Port());
  const std::string cookie = std::string("Cookie: sid=") + kSession;
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::string> headers;
    int status;
  };
  const Case cases[] = {
      {"a rebound name", "/909", {"Host: evil.test:" + port, cookie}, 403},
      {"a rebound name for a static file", "/favicon.ico", {"Host: evil.test:" + port}, 403},
      {"localhost with the port", "/909", {"Host: localhost:" + port, cookie}, 200},
      {"IPv6 loopback with the port", "/909", {"Host: [::1]:" + port, cookie}, 200},
      {"the loopback address without the port", "/909", {"Host: 127.0.0.1", cookie}, 403},
      {"a page of another site", "/906?user=a", {"Sec-Fetch-Site: cross-site", cookie}, 403},
      {"another port of this machine", "/906?user=a", {"Sec-Fetch-Site: same-site", cookie}, 403},
      {"an own page", "/906?user=a", {"Sec-Fetch-Site: same-origin", "Origin: " + Own(), cookie}, 200},
      {"the user's own navigation", "/906?user=a", {"Sec-Fetch-Site: none", cookie}, 200},
      {"a foreign Origin", "/916?user=a", {"Origin: http://evil.test", cookie}, 403},
      {"a foreign Referer", "/916?user=a", {"Referer: http://evil.test/x", cookie}, 403},
      {"another site may show the icon", "/favicon.ico", {"Sec-Fetch-Site: cross-site"}, 200},
      {"another site may not switch the log on", "/verbose?level=2", {"Origin: http://evil.test"}, 403},
      {"another site may not close the client", "/shutdown?uninstall=1", {"Sec-Fetch-Site: cross-site"}, 403},
      {"nor by a form", "/shutdown?uninstall=1", {"Origin: null"}, 403},
      {"nor under a rebound name", "/shutdown?uninstall=1", {"Host: evil.test:" + port}, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = Get(c.target, c.headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_TRUE(reply->Header("access-control-allow-origin").empty());
  }
  EXPECT_EQ(m_core->m_closeRequests.load(), 0);
  EXPECT_EQ(GetWebLogLevel(), 0);
}

TEST_F(WebUITest, TheSessionIsTheCookieOrElseTheParameter) {
  struct Case {
    const char* name;
    std::string sessionId;  // of the controller
    std::string target;
    std::vector<std::string> headers;
    int status;
    std::string body;  // after the declaration for XML; the Location for redirects
  };
  const std::string logout = kDeclaration + "<response logout=\"1\"/>";
  const Case cases[] = {
      {"the sid cookie", kSession, "/916?user=a", {std::string("Cookie: sid=") + kSession}, 200,
       kDeclaration + "<history user=\"a\"/>"},
      {"the sid parameter", kSession, std::string("/916?user=b&sid=") + kSession, {}, 200,
       kDeclaration + "<history user=\"b\"/>"},
      {"an empty cookie wins over a right parameter", kSession, std::string("/906?sid=") + kSession, {"Cookie: sid="},
       200, logout},
      {"a wrong cookie", kSession, "/906", {"Cookie: sid=other"}, 200, logout},
      {"signed out nothing is a session, not even an empty one", "", "/906?sid=", {"Cookie: sid="}, 200, logout},
      {"the empty answer", kSession, "/909", {std::string("Cookie: sid=") + kSession}, 200, kDeclaration},
      {"pages without a session go to the logon page", kSession, "/120", {}, 302, "/003"},
      {"so does shutdown without uninstall=1", kSession, "/shutdown?uninstall=0", {}, 302, "/003"},
      {"the open pages are not redirected", kSession, "/0035", {}, 404, ""},
      {"an unknown path of a session", kSession, "/999?x=<b>&y=\"", {std::string("Cookie: sid=") + kSession}, 404,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_core->SetSessionId(c.sessionId);
    const auto reply = Get(c.target, c.headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 302) {
      EXPECT_EQ(reply->Header("location"), c.body);
    } else if (c.status == 200) {
      EXPECT_EQ(reply->body, c.body);
      EXPECT_EQ(reply->Header("content-type"), "text/xml; charset=\"utf-8\"");
    } else {
      EXPECT_NE(reply->body.find("<h3>Unhandled Request</h3>"), std::string::npos) << reply->body;
    }
  }
  m_core->SetSessionId(kSession);
  const auto unknown = Get("/999?x=<b>&y=\"", {std::string("Cookie: sid=") + kSession});
  ASSERT_TRUE(unknown);
  EXPECT_NE(unknown->body.find("made: /999?x=&lt;b&gt;&amp;y=&quot;</body>"), std::string::npos) << unknown->body;

  // Signed in but off-line: the polls say so.
  m_core->m_loggedIn = false;
  const auto offline = Get("/906", {std::string("Cookie: sid=") + kSession});
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->body, kDeclaration + "<status>Offline</status>");
}

TEST_F(WebUITest, TheLoginKeyAdmitsOneRequestAndHandsOutTheSessionCookie) {
  m_webUi->SetLoginKey("K3Y");
  const auto wrong = Get("/906?user=a", {"Cookie: lip=other"});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->body, kDeclaration + "<response logout=\"1\"/>");
  EXPECT_TRUE(wrong->cookies.empty());
  EXPECT_TRUE(m_webUi->HasLoginKey()) << "a wrong key changes nothing";

  const auto admitted = Get("/916?user=a", {"Cookie: lip=K3Y"});
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->body, kDeclaration + "<history user=\"a\"/>");
  ASSERT_EQ(admitted->cookies.size(), 2u);
  EXPECT_EQ(admitted->cookies[0].rfind(std::string("sid=") + kSession + "; expires=", 0), 0u) << admitted->cookies[0];
  EXPECT_NE(admitted->cookies[0].find("; path=/; HttpOnly; SameSite=Strict"), std::string::npos);
  EXPECT_EQ(admitted->cookies[1], "lip=; Max-Age=0; path=/; HttpOnly; SameSite=Strict") << "the browser drops it";
  EXPECT_FALSE(m_webUi->HasLoginKey());

  const auto again = Get("/906?user=a", {"Cookie: lip=K3Y"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, kDeclaration + "<response logout=\"1\"/>") << "the key admits one request only";

  // Without a session id the key admits nothing and stays.
  m_core->SetSessionId("");
  m_webUi->SetLoginKey("K3Y");
  const auto early = Get("/906", {"Cookie: lip=K3Y"});
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->cookies.empty());
  EXPECT_TRUE(m_webUi->HasLoginKey());
}

constexpr const char* kOwnRequest = "X-Quorvel-Request: 1";

TEST_F(WebUITest, VerboseShutdownAndStaticFilesNeedNoSession) {
  m_core->SetSessionId("");
  struct Case {
    std::string target;
    std::string status;
    int level;
  };
  const Case cases[] = {{"/verbose?level=2", "enabled", 2},
                        {"/verbose", "disabled", 0},
                        {"/verbose?level=-3", "disabled", -3},
                        {"/verbose?level=99999999999999", "enabled", 2147483647}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = Get(c.target, {kOwnRequest});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, kDeclaration + "<response status=\"" + c.status + "\" />");
    EXPECT_EQ(GetWebLogLevel(), c.level);
  }
  SetWebLogLevel(0);

  const auto shutdown = Get("/shutdown?uninstall=1", {kOwnRequest});
  ASSERT_TRUE(shutdown);
  EXPECT_EQ(shutdown->body, kDeclaration + "<response status=\"\" />");
  EXPECT_EQ(m_core->m_closeRequests.load(), 1);

  ASSERT_TRUE(WriteFileBytes(m_program.File("favicon.ico"), "icon"));
  const auto icon = Get("/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);
  EXPECT_EQ(icon->body, "icon");
  EXPECT_EQ(icon->Header("content-type"), "image/x-icon");
  EXPECT_TRUE(icon->Header("cache-control").empty()) << "static files may be cached";
  const auto missing = Get("/quorvel48.png");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

std::string FormPost(std::uint16_t port, const std::string& target, const std::string& form) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
         "\r\nConnection: close\r\n\r\n" + form;
}

// A page of any site can make the browser ask for these addresses, with no
// Sec-Fetch-Site, Origin or Referer on an older browser or a plain link; only
// a header that no page can add without a preflight (never answered here) lets them act.
TEST_F(WebUITest, ShutdownAndVerboseActOnlyForTheClientsOwnCallers) {
  m_core->SetSessionId("");
  const std::uint16_t port = m_server.Port();
  struct Case {
    const char* name;
    std::string request;
    int status;
    int closes;
    int level;
  };
  const Case cases[] = {
      {"a link to shutdown", GetRequest(port, "/shutdown?uninstall=1"), 403, 0, 0},
      {"shutdown with another value", GetRequest(port, "/shutdown?uninstall=1", {"X-Quorvel-Request: yes"}), 403, 0,
       0},
      {"a form posting shutdown", FormPost(port, "/shutdown", "uninstall=1"), 403, 0, 0},
      {"a link to verbose", GetRequest(port, "/verbose?level=2"), 403, 0, 0},
      {"the own caller's shutdown", GetRequest(port, "/shutdown?uninstall=1", {"x-quorvel-request: 1"}), 200, 1, 0},
      {"the own caller's verbose", GetRequest(port, "/verbose?level=2", {kOwnRequest}), 200, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetWebLogLevel(0);
    m_core->m_closeRequests = 0;
    LogCapture log;
    HttpTestClient client(port);
    ASSERT_TRUE(client.Send(c.request));
    const auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(m_core->m_closeRequests.load(), c.closes);
    EXPECT_EQ(GetWebLogLevel(), c.level);
    EXPECT_EQ(log.Count("without the header X-Quorvel-Request"), c.status == 403 ? 1 : 0);
  }

  // The old uninstaller's line has no headers; no web page can send it.
  m_core->m_closeRequests = 0;
  HttpTestClient uninstaller(port);
  ASSERT_TRUE(uninstaller.Send("_shutdown_due_uninstall_\r\n"));
  const auto reply = uninstaller.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(m_core->m_closeRequests.load(), 1);
}

TEST_F(WebUITest, HeadIsRefusedWithTheMethodsThatAreAnswered) {
  ASSERT_TRUE(WriteFileBytes(m_program.File("favicon.ico"), "icon"));
  for (const char* target : {"/003", "/906?user=a", "/favicon.ico", "/432/style.css"}) {
    SCOPED_TRACE(target);
    HttpTestClient client(m_server.Port());
    ASSERT_TRUE(client.Send("HEAD " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                            std::to_string(m_server.Port()) + "\r\nCookie: sid=" + kSession + "\r\n\r\n"));
    const auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 405);
    EXPECT_EQ(reply->Header("allow"), "GET, POST");
    EXPECT_EQ(reply->body, "");
    EXPECT_EQ(reply->Header("content-length"), "0");
  }
}

TEST_F(WebUITest, AnExceptionInAHandlerIsLoggedAndAnsweredWithTheErrorPage) {
  LogCapture log;
  const auto reply = Get("/916?user=throws", {std::string("Cookie: sid=") + kSession});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_NE(reply->body.find("Request could not be handled at this time"), std::string::npos);
  EXPECT_EQ(log.Count("web_io: runtime_error: history unavailable"), 1);
}

TEST_F(WebUITest, TheMemberPageIsBuiltForEachRequestAndSentAsHtml) {
  const std::string cookie = std::string("Cookie: sid=") + kSession;
  const auto missing = Get("/907?user=nobody", {cookie});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // Two browsers asking at once each get the page of the contact they asked for.
  std::atomic<int> wrong{0};
  const auto ask = [&](const std::string& nickname) {
    for (int i = 0; i < 150; ++i) {
      const auto reply = Get("/907?user=" + nickname, {cookie});
      if (!reply || reply->status != 200 || reply->body != "<html>" + nickname + "</html>" ||
          reply->Header("content-type") != "text/html; charset=utf-8") {
        ++wrong;
      }
    }
  };
  std::thread ann(ask, "ann");
  std::thread carol(ask, "carol");
  ann.join();
  carol.join();
  EXPECT_EQ(wrong.load(), 0);
}

std::string LoginPost(std::uint16_t port, const std::string& form) { return FormPost(port, "/004", form); }

bool HasCookieStartingWith(const HttpReply& reply, const std::string& prefix) {
  for (const std::string& cookie : reply.cookies) {
    if (cookie.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST_F(WebUITest, LoginDecidesWhatHappensToTheRunningSession) {
  const std::string secretHash = Md5Hex("secret");
  struct Case {
    const char* name;
    bool loggedIn;
    std::string storedUser, storedSession, storedHash;
    std::string form;
    int disconnects, connects;
    bool newKey;        // a fresh "lip" cookie and key
    bool sidCleared;    // "sid=" without a value
    bool sidHandedOut;  // the session cookie for the running session
    bool authFailed;
    std::string userAfter;
    int modeAfter;
  };
  const Case cases[] = {
      {"first sign-in, remembered", false, "", "", "", "userid=+Ann+&passwd=secret&remember=saveup", 0, 1, true,
       false, false, false, "ann", 9},
      {"remember with another value is by hand", false, "", "", "", "userid=ann&passwd=secret&remember=on", 0, 1, true,
       false, false, false, "ann", 3},
      {"remember in capitals is by hand", false, "", "", "", "userid=ann&passwd=secret&remember=SAVEUP", 0, 1, true,
       false, false, false, "ann", 3},
      {"blank user id", false, "", "", "", "userid=+++&passwd=secret", 0, 0, false, true, false, true, "", 3},
      {"blank password", false, "", "", "", "userid=ann&passwd=%20%09", 0, 0, false, true, false, true, "", 3},
      {"the signed-in user again, same password", true, "ann", kSession, secretHash, "userid=ann&passwd=secret", 0, 0,
       false, false, true, true, "ann", 3},
      {"the signed-in user again in other letters", true, "ann", kSession, secretHash, "userid=+Ann&passwd=secret", 0,
       0, false, false, true, true, "ann", 3},
      {"the signed-in user again while the sign-in runs", true, "ann", "", secretHash, "userid=ann&passwd=secret", 1, 1,
       true, true, false, false, "ann", 3},
      {"the signed-in user with another password", true, "ann", kSession, secretHash, "userid=ann&passwd=other", 1, 1,
       true, true, false, false, "ann", 3},
      {"another user", true, "bob", kSession, secretHash, "userid=ann&passwd=secret", 1, 1, true, true, false, false,
       "ann", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_core->m_loggedIn = c.loggedIn;
    m_core->SetUserId(c.storedUser);
    m_core->SetPasswordHash(c.storedHash);
    m_core->SetSessionId(c.storedSession);
    m_core->m_loginMode = 3;
    m_core->m_authFailed = true;  // an earlier refusal
    m_core->m_disconnects = 0;
    m_core->m_connects = 0;
    m_webUi->SetLoginKey("OLDKEY");

    HttpTestClient client(m_server.Port());
    ASSERT_TRUE(client.Send(LoginPost(m_server.Port(), c.form)));
    const auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, kDeclaration + "<response status=\"\" />");
    EXPECT_EQ(m_core->m_disconnects.load(), c.disconnects);
    EXPECT_EQ(m_core->m_connects.load(), c.connects);
    EXPECT_EQ(m_core->m_authFailed.load(), c.authFailed);
    EXPECT_EQ(m_core->GetUserId(), c.userAfter.empty() ? c.storedUser : c.userAfter);
    EXPECT_EQ(m_core->m_loginMode.load(), c.modeAfter);
    EXPECT_EQ(HasCookieStartingWith(*reply, "sid=; Max-Age=0;"), c.sidCleared);
    EXPECT_EQ(HasCookieStartingWith(*reply, std::string("sid=") + kSession + ";"), c.sidHandedOut);
    if (c.newKey) {
      EXPECT_EQ(m_core->GetPasswordHash(), Md5Hex(c.form.find("passwd=other") != std::string::npos ? "other" : "secret"));
      EXPECT_EQ(m_core->GetSessionId(), "") << "a new sign-in starts without a session id";
      std::string key;
      for (const std::string& cookie : reply->cookies) {
        if (cookie.rfind("lip=", 0) == 0) key = cookie.substr(4, cookie.find(';') - 4);
      }
      EXPECT_TRUE(boost::regex_match(key, boost::regex("[0-9a-f]{32}"))) << key;
      EXPECT_NE(reply->cookies.back().find("; expires="), std::string::npos);
      EXPECT_TRUE(m_webUi->TakeLoginKey(key)) << "the cookie carries the key the handler holds";
    } else if (!c.sidHandedOut) {
      EXPECT_TRUE(HasCookieStartingWith(*reply, "lip=; Max-Age=0;"));
      EXPECT_FALSE(m_webUi->HasLoginKey());
    }
  }
}

TEST_F(WebUITest, LoginTakesThePasswordOnlyFromAPostBodyAndNeverLogsIt) {
  m_core->m_loggedIn = false;
  m_core->SetSessionId("");
  LogCapture log;
  const auto viaQuery = Get("/004?userid=ann&passwd=hunter22");
  ASSERT_TRUE(viaQuery);
  EXPECT_EQ(m_core->m_connects.load(), 0);
  EXPECT_EQ(m_core->GetUserId(), "");
  EXPECT_TRUE(viaQuery->cookies.empty());

  HttpTestClient client(m_server.Port());
  ASSERT_TRUE(client.Send(LoginPost(m_server.Port(), "userid=ann&passwd=hunter22")));
  ASSERT_TRUE(client.ReadReply());
  EXPECT_EQ(m_core->m_connects.load(), 1);
  EXPECT_EQ(log.Count("hunter22"), 0);
  EXPECT_EQ(log.Count(Md5Hex("hunter22")), 0);
}

TEST_F(WebUITest, TwoLoginsAtOnceRunOneAfterTheOther) {
  m_core->m_loggedIn = false;
  m_core->SetSessionId("");
  const std::uint16_t port = m_server.Port();
  std::string keys[2];
  auto login = [&](int i) {
    HttpTestClient client(port);
    if (!client.Send(LoginPost(port, "userid=ann&passwd=secret"))) return;
    if (const auto reply = client.ReadReply()) {
      for (const std::string& cookie : reply->cookies) {
        if (cookie.rfind("lip=", 0) == 0) keys[i] = cookie.substr(4, cookie.find(';') - 4);
      }
    }
  };
  std::thread first(login, 0);
  std::thread second(login, 1);
  first.join();
  second.join();
  ASSERT_EQ(keys[0].size(), 32u);
  ASSERT_EQ(keys[1].size(), 32u);
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_EQ(m_core->m_connects.load(), 2);
  // Exactly one of the two keys is the one still held: the later login's.
  EXPECT_NE(m_webUi->TakeLoginKey(keys[0]), m_webUi->TakeLoginKey(keys[1]));
}

TEST_F(WebUITest, TheStatusPollTellsTheConnectionStateWithoutASession) {
  auto tracker = std::make_shared<ProgressTracker>("fromme_file");
  tracker->Start("/a/<b>.txt", 4);
  tracker->Advance(1);
  m_core->m_trackers = {tracker};
  m_core->SetUserId("ann\"<x>");
  struct Case {
    const char* name;
    bool loggedIn, firstPending, connected, authFailed, serverClosed, kicked, portOpen;
    std::string tail;
  };
  const Case cases[] = {
      {"before any sign-in", false, false, false, false, false, false, false, "id=\"\" connection=\"closed\">Offline"},
      {"refused", false, false, false, true, true, false, false, "id=\"\" connection=\"closed\">Failed"},
      {"the server closed", false, false, false, false, true, false, false,
       "id=\"\" connection=\"closed\">Disconnected"},
      {"signing in", true, false, false, false, false, false, true,
       "id=\"ann&quot;&lt;x&gt;\" connection=\"open\">Reconnecting"},
      {"a remembered login at start", false, true, false, false, false, false, false,
       "id=\"ann&quot;&lt;x&gt;\" connection=\"closed\">Reconnecting"},
      {"on-line", true, false, true, false, false, false, false,
       "id=\"ann&quot;&lt;x&gt;\" connection=\"closed\">Online"},
      {"kicked", false, false, false, false, false, true, false, "id=\"\" connection=\"closed\">Offline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_core->m_loggedIn = c.loggedIn;
    m_core->m_firstConnectPending = c.firstPending;
    m_core->m_authFailed = c.authFailed;
    WebController::ConnectionState flags;
    flags.connected = c.connected;
    flags.serverClosed = c.serverClosed;
    flags.kicked = c.kicked;
    flags.directPortOpen = c.portOpen;
    m_core->SetFlags(flags);
    const auto reply = Get("/910");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, kDeclaration + "<status version=\"0.87\" kicked=\"" + (c.kicked ? "1" : "0") +
                               "\" fromme_file_path=\"/a/&lt;b&gt;.txt\" fromme_file_progress=\"0.25\" "
                               "fromme_file_total=\"4\" " +
                               c.tail + "</status>");
  }
}

}  // namespace
