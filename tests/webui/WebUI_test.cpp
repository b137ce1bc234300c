#include "webui/WebUI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "base/Mutex.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/webui/TestServer.h"
#include "webui/WebController.h"
#include "webui/WebLogLevel.h"

namespace {

class FakeWebController : public WebController {
 public:
  explicit FakeWebController(std::string programDir) : m_programDir(std::move(programDir)) {}

  std::string GetSessionId() override {
    MutexLock lock(m_mutex);
    return m_sessionId;
  }
  std::string GetProgramDir() override { return m_programDir; }
  bool IsLoggedIn() override { return m_loggedIn.load(); }
  bool IsFirstConnectPending() override { return m_firstConnectPending.load(); }
  void RequestClose() override { ++m_closeRequests; }
  std::string GetPendingImXml(const std::string& userId) override { return "<pending user=\"" + userId + "\"/>"; }
  std::string GetImHistoryXml(const std::string& userId) override {
    if (userId == "throws") throw std::runtime_error("history unavailable");
    return "<history user=\"" + userId + "\"/>";
  }

  void SetSessionId(const std::string& id) {
    MutexLock lock(m_mutex);
    m_sessionId = id;
  }

  const std::string m_programDir;
  std::atomic<bool> m_loggedIn{true};
  std::atomic<bool> m_firstConnectPending{false};
  std::atomic<int> m_closeRequests{0};

 private:
  Mutex m_mutex;
  std::string m_sessionId GUARDED_BY(m_mutex);
};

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
      {"the sid cookie", kSession, "/906?user=a", {std::string("Cookie: sid=") + kSession}, 200,
       kDeclaration + "<pending user=\"a\"/>"},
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
      {"the status poll", "", "/910", {}, 404, ""},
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

  const auto admitted = Get("/906?user=a", {"Cookie: lip=K3Y"});
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->body, kDeclaration + "<pending user=\"a\"/>");
  ASSERT_EQ(admitted->cookies.size(), 2u);
  EXPECT_EQ(admitted->cookies[0].rfind(std::string("sid=") + kSession + "; expires=", 0), 0u) << admitted->cookies[0];
  EXPECT_NE(admitted->cookies[0].find("; path=/; HttpOnly; SameSite=Strict"), std::string::npos);
  EXPECT_EQ(admitted->cookies[1], "lip=; path=/; HttpOnly; SameSite=Strict");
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
    const auto reply = Get(c.target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, kDeclaration + "<response status=\"" + c.status + "\" />");
    EXPECT_EQ(GetWebLogLevel(), c.level);
  }
  SetWebLogLevel(0);

  const auto shutdown = Get("/shutdown?uninstall=1");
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

TEST_F(WebUITest, AnExceptionInAHandlerIsLoggedAndAnsweredWithTheErrorPage) {
  LogCapture log;
  const auto reply = Get("/916?user=throws", {std::string("Cookie: sid=") + kSession});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_NE(reply->body.find("Request could not be handled at this time"), std::string::npos);
  EXPECT_EQ(log.Count("web_io: runtime_error: history unavailable"), 1);
}

}  // namespace
