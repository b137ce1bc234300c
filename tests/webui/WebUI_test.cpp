#include "webui/WebUI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <boost/regex.hpp>
#include <stdexcept>

#include "platform/Mutex.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/webui/FakeWebController.h"
#include "tests/webui/TestServer.h"
#include "tests/webui/WebUITestTexts.h"
#include "base/Checksum.h"
#include "base/Text.h"
#include "base/ProgressTracker.h"
#include "webui/WebController.h"
#include "webui/WebLogLevel.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kOwnRequest = "X-Quorvel-Request: 1";

class WebUITest : public ::testing::Test {
 protected:
  WebUITest() { m_core->SetSessionId(kSession); }
  ~WebUITest() override { SetWebLogLevel(0); }

  std::optional<HttpReply> Get(const std::string& target, const std::vector<std::string>& headers = {}) {
    return HttpGet(m_server.Port(), target, headers);
  }
  std::string Own() const { return "http://" + PageHost() + ":" + std::to_string(m_server.Port()); }
  const std::string& PageHost() const { return m_core->PageSessionStore().PageHost(); }

  TempDir m_program;
  std::shared_ptr<FakeWebController> m_core = std::make_shared<FakeWebController>(m_program.path());
  std::shared_ptr<WebUI> m_webUi = std::make_shared<WebUI>(m_core);
  TestServer m_server{m_webUi, m_core};
  // A page session as the launch page hands one out.
  const std::string m_token = m_core->OpenPageSession();
  // The browser's lines on the page host with that session.
  const std::string m_cookie = PageSessionHeader(m_core->PageSessionStore().PageHost(), m_token);
  // The page host's Host line alone.
  const std::string m_pageHost = m_core->PageHostLine();
};

// Browsers send a host's cookies to every port of it, so a cookie that came
// by a loopback name may be a copy that a server on another port replays:
// only under the page host does the session act. Under the other local names
// the server answers only what holds no user data, and under any other name
// (a rebound one) nothing at all.
TEST_F(WebUITest, OnlyThePageHostsCookieActsAndOtherLocalNamesGetTheLogonFormOnly) {
  ASSERT_TRUE(WriteFileBytes(m_program.File("favicon.ico"), "icon"));
  const std::string port = std::to_string(m_server.Port());
  enum Kind { kAdmitted, kLogonOnly, kRefused };
  struct Host {
    const char* name;
    std::string line;  // "" sends no Host
    Kind kind;
  };
  const std::string upper = AsciiUpper(PageHost());
  const Host hosts[] = {
      {"the page host", "Host: " + PageHost() + ":" + port, kAdmitted},
      {"the page host in capitals", "Host: " + upper + ":" + port, kAdmitted},
      {"127.0.0.1", "Host: 127.0.0.1:" + port, kLogonOnly},
      {"localhost", "Host: localhost:" + port, kLogonOnly},
      {"[::1]", "Host: [::1]:" + port, kLogonOnly},
      {"an earlier start's page host", "Host: 0123456789abcdef0123456789abcdef.localhost:" + port, kLogonOnly},
      {"the page host with a trailing dot", "Host: " + PageHost() + ".:" + port, kLogonOnly},
      {"no Host", "", kLogonOnly},
      {"a rebound name", "Host: evil.test:" + port, kRefused},
      {"the page host without the port", "Host: " + PageHost(), kRefused},
      {"the page host on another port", "Host: " + PageHost() + ":1", kRefused},
      {"the page host below another name", "Host: " + PageHost() + ".evil.test:" + port, kRefused},
      {"the loopback address without the port", "Host: 127.0.0.1", kRefused},
  };
  struct Outcome {
    int status;
    std::string text;  // the body (after the XML declaration) or the Location
  };
  struct Path {
    std::string target;
    Outcome admitted, logonOnly;
  };
  const std::string logout = "<response logout=\"1\"/>";
  const Path paths[] = {
      {"/916?user=a", {200, "<history user=\"a\"/>"}, {200, logout}},
      {"/909", {200, ""}, {200, logout}},
      {"/211", {200, "<response status=\"3\""}, {302, "/003"}},
      {"/005", {0, ""}, {302, "/003"}},  // the launch page itself comes from the web host
      {"/shutdown?uninstall=1", {200, "<response status=\"\" />"}, {403, ""}},
      {"/910", {200, "<status"}, {200, "<status"}},
      {"/favicon.ico", {200, "icon"}, {200, "icon"}},
  };
  int closes = 0;
  for (const Host& host : hosts) {
    for (const Path& path : paths) {
      SCOPED_TRACE(std::string(host.name) + " " + path.target);
      const Outcome& expected = host.kind == kAdmitted ? path.admitted : path.logonOnly;
      if (host.kind != kRefused && expected.status == 0) continue;
      HttpTestClient client(m_server.Port());
      ASSERT_TRUE(client.Send("GET " + path.target + " HTTP/1.1\r\n" + (host.line.empty() ? "" : host.line + "\r\n") +
                              "Cookie: sid=" + m_token + "\r\n" + kOwnRequest + "\r\n\r\n"));
      const auto reply = client.ReadReply();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->Header("referrer-policy"), "same-origin");
      EXPECT_TRUE(reply->Header("access-control-allow-origin").empty());
      EXPECT_TRUE(reply->cookies.empty());
      if (host.kind == kRefused) {
        EXPECT_EQ(reply->status, 403);
        continue;
      }
      EXPECT_EQ(reply->status, expected.status);
      if (expected.status == 302) {
        EXPECT_EQ(reply->Header("location"), expected.text);
      } else if (expected.status == 200) {
        const std::string body = reply->body.rfind(kDeclaration, 0) == 0 ? reply->body.substr(kDeclaration.size())
                                                                          : reply->body;
        EXPECT_EQ(body.rfind(expected.text, 0), 0u) << body;
      }
      if (host.kind == kAdmitted && path.target.rfind("/shutdown", 0) == 0) ++closes;
    }
  }
  EXPECT_EQ(m_core->m_closeRequests.load(), closes) << "only the page host's session closes the client";
  EXPECT_EQ(closes, 2);
}

TEST_F(WebUITest, RequestsOfOtherSitesAreRefused) {
  ASSERT_TRUE(WriteFileBytes(m_program.File("favicon.ico"), "icon"));
  const std::string port = std::to_string(m_server.Port());
  const std::string cookie = m_cookie;
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::string> headers;
    int status;
  };
  const Case cases[] = {
      {"a page of another site", "/906?user=a", {"Sec-Fetch-Site: cross-site", cookie}, 403},
      {"another port of this machine", "/906?user=a", {"Sec-Fetch-Site: same-site", cookie}, 403},
      {"an own page", "/906?user=a", {"Sec-Fetch-Site: same-origin", "Origin: " + Own(), cookie}, 200},
      {"a page under a loopback name is another origin", "/906?user=a",
       {"Origin: http://127.0.0.1:" + port, cookie}, 403},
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

// Every local account and every program's links reach this port: only the
// pages' own token, in the cookie, is a session, never the service's id.
TEST_F(WebUITest, TheSessionIsThePageTokenInTheCookie) {
  struct Case {
    const char* name;
    std::string sessionId;  // of the controller with the service
    std::string target;
    std::vector<std::string> headers;
    int status;
    std::string body;  // after the declaration for XML; the Location for redirects
  };
  const std::string logout = kDeclaration + "<response logout=\"1\"/>";
  const Case cases[] = {
      {"the page token", kSession, "/916?user=a", {m_cookie}, 200, kDeclaration + "<history user=\"a\"/>"},
      {"the service's session id as cookie", kSession, "/906?user=a",
       {m_pageHost, std::string("Cookie: sid=") + kSession}, 200, logout},
      {"the service's session id as parameter", kSession, std::string("/916?user=b&sid=") + kSession, {m_pageHost},
       200, logout},
      {"the page token as parameter", kSession, "/916?user=b&sid=" + m_token, {m_pageHost}, 200, logout},
      {"an empty cookie", kSession, "/906", {m_pageHost, "Cookie: sid="}, 200, logout},
      {"a wrong cookie", kSession, "/906", {m_pageHost, "Cookie: sid=other"}, 200, logout},
      {"a page token while the client has no service session", "", "/906", {m_cookie}, 200, logout},
      {"signed out nothing is a session, not even an empty one", "", "/906?sid=", {m_pageHost, "Cookie: sid="}, 200,
       logout},
      {"the empty answer", kSession, "/909", {m_cookie}, 200, kDeclaration},
      {"pages without a session go to the logon page", kSession, "/120", {}, 302, "/003"},
      {"so do pages with the service's session id", kSession, "/120",
       {m_pageHost, std::string("Cookie: sid=") + kSession}, 302, "/003"},
      {"so does shutdown without uninstall=1", kSession, "/shutdown?uninstall=0", {}, 302, "/003"},
      {"the open pages are not redirected", kSession, "/0035", {}, 404, ""},
      {"an unknown path of a session", kSession, "/999?x=<b>&y=\"", {m_cookie}, 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_core->SetSessionId(c.sessionId);
    const auto reply = Get(c.target, c.headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_TRUE(reply->cookies.empty());
    if (c.status == 302) {
      EXPECT_EQ(reply->Header("location"), c.body);
    } else if (c.status == 200) {
      EXPECT_EQ(reply->body, c.body);
      EXPECT_EQ(reply->Header("content-type"), "text/xml; charset=\"utf-8\"");
    } else {
      EXPECT_NE(reply->body.find("<h1>No such page</h1>"), std::string::npos) << reply->body;
    }
  }
  m_core->SetSessionId(kSession);
  const auto unknown = Get("/999?x=<b>&y=\"", {m_cookie});
  ASSERT_TRUE(unknown);
  // The page says so in the pages' look and leads on; the address it names is text.
  for (const char* part : {"<link rel=\"stylesheet\" href=\"/432/style.css\">", "<h1>No such page</h1>",
                           "<code>/999?x=&lt;b&gt;&amp;y=&quot;</code>", "<a class=\"button\" href=\"/\">"}) {
    EXPECT_NE(unknown->body.find(part), std::string::npos) << part << " in " << unknown->body;
  }
  EXPECT_EQ(unknown->Header("content-type"), "text/html; charset=utf-8");

  // Signed in but off-line: the polls say so.
  m_core->m_loggedIn = false;
  const auto offline = Get("/906", {m_cookie});
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->body, kDeclaration + "<status>Offline</status>");
}

// The page session cookie: random, for this browser session only, never a service credential.
std::string SidCookieValue(const HttpReply& reply) {
  for (const std::string& cookie : reply.cookies) {
    if (cookie.rfind("sid=", 0) == 0 && cookie.find("Max-Age=0") == std::string::npos) {
      EXPECT_EQ(cookie.substr(cookie.find(';')), "; path=/; HttpOnly; SameSite=Strict") << cookie;
      return cookie.substr(4, cookie.find(';') - 4);
    }
  }
  return "";
}

// The login key "/004" hands the logon form in its answer, "" when none.
std::string AnsweredLoginKey(const HttpReply& reply) {
  boost::smatch key;
  return boost::regex_search(reply.body, key, boost::regex("key=\"([0-9a-f]{32})\"")) ? key.str(1) : "";
}

TEST_F(WebUITest, StaticFilesNeedNoSession) {
  m_core->SetSessionId("");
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

std::string FormPost(std::uint16_t port, const std::string& target, const std::string& form,
                     const std::string& header = "") {
  std::vector<std::string> headers = {"Connection: close"};
  if (!header.empty()) headers.push_back(header);
  return FormPostRequest(port, target, form, headers);
}

// A page of any site can make the browser ask for these addresses, with no
// Sec-Fetch-Site, Origin or Referer on an older browser or a plain link, and
// any account's program can send the client's own header: they act only for
// a page session that also carries that header (never answered to a preflight).
TEST_F(WebUITest, ShutdownAndVerboseActOnlyWithinAPageSessionForTheClientsOwnCallers) {
  const std::uint16_t port = m_server.Port();
  const std::string serviceSession = std::string("Cookie: sid=") + kSession;
  struct Case {
    const char* name;
    std::string request;
    int status;
    int closes;
    int level;
    const char* logged;  // the line it adds; a request without a page session is counted instead
  };
  const Case cases[] = {
      {"a link to shutdown", GetRequest(port, "/shutdown?uninstall=1"), 403, 0, 0, nullptr},
      {"the header without a session", GetRequest(port, "/shutdown?uninstall=1", {kOwnRequest}), 403, 0, 0, nullptr},
      {"the header with the service's session id",
       GetRequest(port, "/shutdown?uninstall=1", {kOwnRequest, serviceSession}), 403, 0, 0, nullptr},
      {"verbose with the header alone", GetRequest(port, "/verbose?level=2", {kOwnRequest}), 403, 0, 0, nullptr},
      {"a session without the header", GetRequest(port, "/shutdown?uninstall=1", {m_cookie}), 403, 0, 0,
       "without the header X-Quorvel-Request"},
      {"a session with another value", GetRequest(port, "/shutdown?uninstall=1", {m_cookie, "X-Quorvel-Request: yes"}),
       403, 0, 0, "without the header X-Quorvel-Request"},
      {"a session's form posting shutdown", FormPost(port, "/shutdown", "uninstall=1", m_cookie), 403, 0, 0,
       "without the header X-Quorvel-Request"},
      {"the own caller's shutdown", GetRequest(port, "/shutdown?uninstall=1", {"x-quorvel-request: 1", m_cookie}), 200,
       1, 0, nullptr},
      {"the own caller's verbose", GetRequest(port, "/verbose?level=2", {kOwnRequest, m_cookie}), 200, 0, 2, nullptr},
      {"verbose off", GetRequest(port, "/verbose", {kOwnRequest, m_cookie}), 200, 0, 0, nullptr},
      {"verbose below zero", GetRequest(port, "/verbose?level=-3", {kOwnRequest, m_cookie}), 200, 0, -3, nullptr},
      {"verbose past the int", GetRequest(port, "/verbose?level=99999999999999", {kOwnRequest, m_cookie}), 200, 0,
       2147483647, nullptr},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetWebLogLevel(0);
    m_core->m_closeRequests = 0;
    const int before = c.logged ? log.Count(c.logged) : 0;
    HttpTestClient client(port);
    ASSERT_TRUE(client.Send(c.request));
    const auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(m_core->m_closeRequests.load(), c.closes);
    EXPECT_EQ(GetWebLogLevel(), c.level);
    if (c.logged) EXPECT_EQ(log.Count(c.logged) - before, 1);
  }
  SetWebLogLevel(0);
  ASSERT_TRUE(WaitUntil([&] { return m_server.Server().Connections().open == 0; }));
  m_server.Stop();
  EXPECT_EQ(log.Counted("WebServer: counted", "refused without a page session"), 4);
}

// Any program, and any page in the user's browser, can send requests at will:
// those answered at once, and the refusals anyone can cause, are counted, not
// logged one by one, so a flood of them adds a bounded number of lines; the
// counts still reach the log, the last ones when the server stops.
TEST_F(WebUITest, AFloodOfFastRequestsAndRefusalsAddsABoundedNumberOfLines) {
  const std::uint16_t port = m_server.Port();
  LogCapture log;
  struct Kind {
    const char* name;  // as the counting line names it
    std::string request;
    int times;
    bool keptAlive;  // several on one connection
  };
  std::string head = GetRequest(port, "/211");
  head.replace(0, 3, "HEAD");
  const Kind kinds[] = {
      {"requests answered within a second", GetRequest(port, "/x"), 10000, true},
      {"refused from another site", GetRequest(port, "/211", {"Sec-Fetch-Site: cross-site"}), 500, true},
      {"refused for a host name that is not the pages'", GetRequest(port, "/211", {"Host: evil.test:{port}"}), 500,
       true},
      {"refused without a page session", GetRequest(port, "/shutdown?uninstall=1"), 500, true},
      {"launch-page keys that opened nothing", GetRequest(port, "/005?key=guess"), 500, true},
      {"HEAD requests refused", head, 50, false},  // a HEAD reply ends its connection
      // A request the parser refuses ends its connection too.
      {"malformed requests refused", GetRequest(port, "/x", {"Content-Length: 1x"}), 100, false},
      {"requests refused for a Transfer-Encoding", GetRequest(port, "/x", {"Transfer-Encoding: chunked"}), 100,
       false},
      {"requests refused for a line or body too long", GetRequest(port, "/x", {"Content-Length: 1048577"}), 100,
       false},
  };
  // The lines but those of the server's threads starting, which may still come.
  const auto lines = [&] {
    const std::vector<std::string> all = log.Lines();
    return std::count_if(all.begin(), all.end(), [](const std::string& line) { return line.rfind("Thread ", 0) != 0; });
  };
  const auto before = lines();
  // A line at most each interval: a flood that outlasts one (a busy machine) may add one more each time.
  const auto started = std::chrono::steady_clock::now();
  const auto intervalsPassed = [&] {
    return static_cast<int>((std::chrono::steady_clock::now() - started) / Halcor::WebServer::Options().limitLogInterval);
  };
  constexpr int kBatch = 100;  // pipelined on one connection
  int sent = 0;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (int done = 0; done < kind.times;) {
      const int batch = kind.keptAlive ? std::min(kBatch, kind.times - done) : 1;
      HttpTestClient client(port);
      std::string requests;
      for (int i = 0; i < batch; ++i) requests += kind.request;
      ASSERT_TRUE(client.Send(requests));
      for (int i = 0; i < batch; ++i) ASSERT_TRUE(client.ReadReply()) << "reply " << done + i;
      done += batch;
    }
    sent += kind.times;
  }
  // One line at once, the rest counted until the interval (a minute) ends;
  // only a request slower than a second on a busy machine adds one of its own.
  const int slow = log.Count(" took ");
  EXPECT_LE(lines() - before, 2 + intervalsPassed() + slow) << ::testing::PrintToString(log.Lines());
  EXPECT_LT(slow, 50);
  // Closed by the clients: each connection has counted its last request.
  ASSERT_TRUE(WaitUntil([&] { return m_server.Server().Connections().open == 0; }));
  m_server.Stop();
  // Every request is in a count (or, slow, in its own line): every refusal also counts as answered.
  for (const Kind& kind : kinds) {
    const int expected = kind.times == 10000 ? sent : kind.times;
    EXPECT_EQ(log.Counted("WebServer: counted", kind.name) + (kind.times == 10000 ? slow : 0), expected) << kind.name;
  }
  EXPECT_LE(log.Count("WebServer: counted"), 2 + intervalsPassed());
}

// Whatever names the page host, or another name below localhost, in a
// request (its Host, a header, its target, or a request line the parser
// refuses), the log shows "*.localhost" in its place, with the headers
// logged too.
TEST_F(WebUITest, NoLogLineHoldsANameBelowLocalhost) {
  const std::string port = std::to_string(m_server.Port());
  const std::string name = PageHost();
  const std::string hex = name.substr(0, 32);
  const std::string loopback = "Host: 127.0.0.1:" + port + "\r\n";
  struct Case {
    const char* what;
    std::string request;  // the request line and header lines, without the empty line
    std::string logged;   // a part of the line that shows the name masked; "" where the request is only counted
  };
  const Case cases[] = {
      {"a trailing dot", "GET /909 HTTP/1.1\r\nHost: " + name + ".:" + port, "Host: *.localhost.:" + port},
      {"no port", "GET /909 HTTP/1.1\r\nHost: " + name, ""},
      {"another port", "GET /909 HTTP/1.1\r\nHost: " + name + ":1", ""},
      {"userinfo", "GET /909 HTTP/1.1\r\nHost: me@" + name + ":" + port, ""},
      {"capitals", "GET /909?c=1 HTTP/1.1\r\nHost: " + AsciiUpper(name) + ":" + port, "Host: *.localhost:" + port},
      {"percent-encoded", "GET /909 HTTP/1.1\r\nHost: " + hex + "%2Elocalhost:" + port, ""},
      {"an earlier start's name", "GET /909?e=1 HTTP/1.1\r\nHost: earlier-start.localhost:" + port,
       "/909?e=1 took"},
      {"an absolute-form target", "GET http://" + name + ":" + port + "/903 HTTP/1.1\r\n" + loopback,
       "http://*.localhost:" + port + "/903 took"},
      {"CONNECT", "CONNECT " + name + ":" + port + " HTTP/1.1\r\nHost: " + name + ":" + port,
       "Invalid request: CONNECT *.localhost:" + port + " HTTP/1.1"},
      {"a target with the name encoded",
       "GET /909?next=http%3A%2F%2F" + hex + "%2elocalhost%3A" + port + " HTTP/1.1\r\n" + loopback,
       "next=http%3A%2F%2F*.localhost%3A" + port},
      {"a target with the name encoded twice",
       "GET /909?next=http%3A%2F%2F" + hex + "%252elocalhost HTTP/1.1\r\n" + loopback,
       "/909?next=http%3A%2F%2F*.localhost took"},
      {"an escape encoded again", "GET /909?h=" + hex + ".%256cocalhost HTTP/1.1\r\n" + loopback,
       "/909?h=*.localhost took"},
      {"a line feed before .localhost", "GET /909?lf=" + hex + "%0a.localhost HTTP/1.1\r\n" + loopback,
       "/909?lf=*.localhost took"},
      {"a path", "GET /" + name + "/x HTTP/1.1\r\n" + loopback, "/*.localhost/x took"},
      {"a HEAD", "HEAD /x?h=" + name + " HTTP/1.1\r\n" + loopback, ""},
      {"without a session", "GET /shutdown?uninstall=1&h=" + name + " HTTP/1.1\r\nHost: " + name + ":" + port, ""},
      {"an Origin", "GET /211 HTTP/1.1\r\n" + loopback + "Origin: http://" + name + ":" + port,
       "Origin: http://*.localhost:" + port},
      {"a Referer", "GET /906?user=a HTTP/1.1\r\n" + loopback + "Referer: http://" + name + ":" + port + "/340?user=b",
       "Referer: http://*.localhost:" + port + "/340?user=b"},
      {"a User-Agent", "GET /909 HTTP/1.1\r\n" + loopback + "User-Agent: Probe/1 (" + name + ")",
       "User-Agent: Probe/1 (*.localhost)"},
      {"a Transfer-Encoding", "GET /909 HTTP/1.1\r\n" + loopback + "Transfer-Encoding: " + name,
       "Transfer-Encoding is not supported: *.localhost"},
      {"a Content-Length", "GET /909 HTTP/1.1\r\n" + loopback + "Content-Length: " + name,
       "Invalid Content-Length: *.localhost"},
  };
  SetWebLogLevel(2);
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpTestClient client(m_server.Port());
    ASSERT_TRUE(client.Send(c.request + "\r\n\r\n"));
    EXPECT_TRUE(client.ReadReply());
    // The time of a request is logged once its reply has gone.
    if (!c.logged.empty()) EXPECT_TRUE(log.WaitFor(c.logged, 10s)) << c.logged;
  }
  for (const std::string& secret : {hex, AsciiUpper(hex), std::string("earlier-start")}) {
    EXPECT_EQ(log.Count(secret), 0) << secret;
  }
}

// Nothing on this platform sends the old uninstaller's line, and any program
// could: it closes nothing, and is counted with the other refusals.
TEST_F(WebUITest, TheOldUninstallersLineIsDroppedAndCounted) {
  LogCapture log;
  for (const char* line : {"_shutdown_due_uninstall_\r\n", "_shutdown_due_uninstall_"}) {
    SCOPED_TRACE(line);
    HttpTestClient uninstaller(m_server.Port());
    ASSERT_TRUE(uninstaller.Send(line));
    uninstaller.ShutdownSend();
    EXPECT_FALSE(uninstaller.ReadReply()) << "the connection closes unanswered";
  }
  ASSERT_TRUE(WaitUntil([&] { return m_server.Server().Connections().open == 0; }));
  m_server.Stop();
  EXPECT_EQ(log.Counted("WebServer: counted", "old uninstaller's shutdown lines dropped"), 2);
  EXPECT_EQ(m_core->m_closeRequests.load(), 0);
}

TEST_F(WebUITest, HeadIsRefusedWithTheMethodsThatAreAnswered) {
  ASSERT_TRUE(WriteFileBytes(m_program.File("favicon.ico"), "icon"));
  for (const char* target : {"/003", "/906?user=a", "/favicon.ico", "/432/style.css"}) {
    SCOPED_TRACE(target);
    HttpTestClient client(m_server.Port());
    std::string request = GetRequest(m_server.Port(), target, {m_cookie});
    ASSERT_TRUE(client.Send(request.replace(0, 3, "HEAD")));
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
  const auto reply = Get("/916?user=throws", {m_cookie});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_NE(reply->body.find("Request could not be handled at this time"), std::string::npos);
  EXPECT_EQ(log.Count("web_io: runtime_error: history unavailable"), 1);
}

TEST_F(WebUITest, TheMemberPageIsBuiltForEachRequestAndSentAsHtml) {
  const std::string cookie = m_cookie;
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

std::string LoginPost(std::uint16_t port, const std::string& form, const std::string& header = "") {
  return FormPost(port, "/004", form, header);
}

// Any account's program can post "/004". Only a caller with a page session
// (the user who started the client) may switch or sign out the running
// account; any other caller only signs in to the running account with the
// password the client holds. A wrong password never signs out.
TEST_F(WebUITest, LoginSwitchesAccountsOnlyForAPageSession) {
  const std::string secretHash = Md5Hex("secret");
  struct Case {
    const char* name;
    bool proof;  // the request carries a page token
    bool loggedIn;
    std::string storedUser, storedSession, storedHash;
    std::string form;
    bool refused;
    int disconnects, connects;
    bool newToken;  // a fresh "sid" cookie (and the presented token ended)
    bool loginKey;  // a login key in the answer, for "/005" once signed in: a cookie would reach every port
    std::string userAfter;
    int modeAfter;
  };
  const Case cases[] = {
      {"first sign-in, remembered", true, false, "", "", "", "userid=+Ann+&passwd=secret&remember=saveup", false, 0, 1,
       true, false, "ann", 9},
      {"remember with another value is by hand", true, false, "", "", "", "userid=ann&passwd=secret&remember=on",
       false, 0, 1, true, false, "ann", 3},
      {"remember in capitals is by hand", true, false, "", "", "", "userid=ann&passwd=secret&remember=SAVEUP", false,
       0, 1, true, false, "ann", 3},
      {"blank user id", true, false, "", "", "", "userid=+++&passwd=secret", true, 0, 0, false, false, "", 3},
      {"blank password", true, false, "", "", "", "userid=ann&passwd=%20%09", true, 0, 0, false, false, "", 3},
      {"the signed-in user again, same password", false, true, "ann", kSession, secretHash,
       "userid=ann&passwd=secret", false, 0, 0, false, true, "ann", 3},
      {"the signed-in user again in other letters", false, true, "ann", kSession, secretHash,
       "userid=+Ann&passwd=secret&remember=saveup", false, 0, 0, false, true, "ann", 3},
      {"the signed-in user again from a page session", true, true, "ann", kSession, secretHash,
       "userid=ann&passwd=secret", false, 0, 0, false, true, "ann", 3},
      {"the signed-in user again while the sign-in runs", false, true, "ann", "", secretHash,
       "userid=ann&passwd=secret", false, 0, 0, false, true, "ann", 3},
      {"a wrong password for the signed-in user", false, true, "ann", kSession, secretHash, "userid=ann&passwd=other",
       true, 0, 0, false, false, "ann", 3},
      {"a wrong password for it even with a page session", true, true, "ann", kSession, secretHash,
       "userid=ann&passwd=other", true, 0, 0, false, false, "ann", 3},
      {"another account without a page session", false, true, "bob", kSession, secretHash,
       "userid=ann&passwd=secret&remember=saveup", true, 0, 0, false, false, "bob", 3},
      {"another account with a page session", true, true, "bob", kSession, secretHash, "userid=ann&passwd=secret",
       false, 1, 1, true, false, "ann", 3},
      {"a remembered sign-in holds no password to compare", false, true, "ann", kSession, "",
       "userid=ann&passwd=secret", true, 0, 0, false, false, "ann", 3},
      {"a page session's sign-in to a remembered account the client cannot check", true, true, "ann", kSession, "",
       "userid=ann&passwd=secret", true, 0, 0, false, false, "ann", 3},
      {"a signed-out client without a page session", false, false, "ann", "", secretHash,
       "userid=ann&passwd=secret", true, 0, 0, false, false, "ann", 3},
  };
  PageSessions& sessions = m_core->PageSessionStore();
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
    const std::string token = c.proof ? m_core->OpenPageSession() : "";
    const std::string otherPage = m_core->OpenPageSession();

    LogCapture log;
    HttpTestClient client(m_server.Port());
    ASSERT_TRUE(
        client.Send(LoginPost(m_server.Port(), c.form, c.proof ? PageSessionHeader(PageHost(), token) : "")));
    const auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    if (c.refused) {
      EXPECT_NE(reply->body.find("<response status=\"1\" reason=\""), std::string::npos) << reply->body;
      EXPECT_EQ(log.Count("LOGIN: REFUSED - "), 1);
      EXPECT_TRUE(m_core->m_authFailed.load()) << "a refusal changes nothing";
      EXPECT_EQ(m_core->GetPasswordHash(), c.storedHash);
      EXPECT_EQ(m_core->GetSessionId(), c.storedSession);
      EXPECT_EQ(m_core->m_loggedIn.load(), c.loggedIn);
      EXPECT_TRUE(sessions.Admit(otherPage)) << "no page lost its session";
    } else if (!c.loginKey) {
      EXPECT_EQ(reply->body, kDeclaration + "<response status=\"\" />");
    }
    EXPECT_EQ(m_core->m_disconnects.load(), c.disconnects);
    EXPECT_EQ(m_core->m_connects.load(), c.connects);
    EXPECT_EQ(m_core->GetUserId(), c.userAfter.empty() ? c.storedUser : c.userAfter);
    EXPECT_EQ(m_core->m_loginMode.load(), c.modeAfter);
    const std::string fresh = SidCookieValue(*reply);
    EXPECT_EQ(!fresh.empty(), c.newToken);
    if (c.newToken) {
      EXPECT_TRUE(sessions.Admit(fresh));
      if (c.proof) EXPECT_FALSE(sessions.Admit(token)) << "the sign-in renews the browser's token";
    }
    if (c.connects) {
      EXPECT_FALSE(m_core->m_authFailed.load());
      EXPECT_EQ(m_core->GetPasswordHash(), secretHash);
      EXPECT_EQ(m_core->GetSessionId(), "") << "a new sign-in starts without a session id";
    }
    const std::string key = AnsweredLoginKey(*reply);
    EXPECT_EQ(!key.empty(), c.loginKey);
    if (c.loginKey) {
      EXPECT_EQ(reply->body, kDeclaration + "<response status=\"\" key=\"" + key + "\" />");
      EXPECT_TRUE(sessions.TakeLoginKey(key)) << "the answer carries a key the store holds";
      EXPECT_EQ(log.Count(key), 0);
    }
    EXPECT_TRUE(std::none_of(reply->cookies.begin(), reply->cookies.end(),
                             [](const std::string& cookie) { return cookie.rfind("lip=", 0) == 0; }));
    EXPECT_EQ(log.Count(Md5Hex("secret")), 0);
  }
}

// After a remembered sign-in the client may hold no password hash. A wrong
// password from the user's own pages then must not sign the running account
// out: the sign-in is refused with a word on the form, and the running
// session, the page sessions and the stored credentials stay.
TEST_F(WebUITest, AWrongPasswordTheClientCannotCheckKeepsTheRunningSession) {
  m_core->m_loggedIn = true;
  m_core->SetUserId("ann");
  m_core->SetPasswordHash("");
  m_core->SetSessionId(kSession);
  LogCapture log;
  HttpTestClient client(m_server.Port());
  ASSERT_TRUE(client.Send(LoginPost(m_server.Port(), "userid=Ann&passwd=wrong&remember=saveup", m_cookie)));
  const auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, kDeclaration + "<response status=\"1\" reason=\"Quorvel is already signed in as ann; "
                                        "sign out first to sign in again.\" />");
  EXPECT_EQ(m_core->m_disconnects.load(), 0);
  EXPECT_EQ(m_core->m_connects.load(), 0);
  EXPECT_TRUE(m_core->m_loggedIn.load());
  EXPECT_EQ(m_core->GetSessionId(), kSession);
  EXPECT_EQ(m_core->GetPasswordHash(), "");
  EXPECT_TRUE(m_core->PageSessionStore().Admit(m_token)) << "the page keeps its session";
  EXPECT_EQ(SidCookieValue(*reply), "");
  EXPECT_EQ(log.Count("LOGIN: REFUSED - the client holds no password"), 1);
  EXPECT_EQ(log.Count("logging out"), 0);
}

// Every account's program reaches "/004" from loopback, so failed sign-ins
// slow down for all callers alike: after a few, a try is answered at once
// with the wait, its password unchecked, and the refused tries are logged
// once with their count; the right password after the wait still signs in.
TEST_F(WebUITest, FailedSignInsWaitAndTheRightPasswordAfterTheWaitSignsIn) {
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  // The server's I/O threads read this clock as they finish an answer: they
  // stop before it goes, however the test ends.
  struct ServerStopsFirst {
    TestServer& server;
    ~ServerStopsFirst() { server.Stop(); }
  } serverStopsFirst{m_server};
  m_core->m_loggedIn = true;
  m_core->SetUserId("ann");
  m_core->SetPasswordHash(Md5Hex("secret"));
  m_core->SetSessionId(kSession);
  const std::string wrong = "The password is not right.";
  const std::string waitOne = "Too many sign-ins failed. Try again in 1 s.";
  struct Try {
    const char* what;
    std::chrono::milliseconds after;
    const char* password;
    std::string reason;  // "" when signed in
    std::vector<std::string> throttleLines;
  };
  const Try tries[] = {
      {"first wrong", 0ms, "guess1", wrong, {}},
      {"second wrong", 0ms, "guess2", wrong, {}},
      {"third wrong", 0ms, "guess3", wrong, {}},
      {"fourth wrong", 0ms, "guess4", wrong, {"LOGIN: 4 failed sign-in tries in a row; the next is taken in 1 s"}},
      {"the right one during the wait", 0ms, "secret", waitOne,
       {"LOGIN: SLOWED - refused 1 try to sign in, unchecked, while failed tries wait; the next is taken in 1 s"}},
      {"another during the wait", 500ms, "guess5", waitOne, {}},
      {"the right one after the wait", 500ms, "secret", "",
       {"LOGIN: SLOWED - refused 1 try to sign in, unchecked, before the wait ended",
        "LOGIN: A sign-in was taken; failed tries are counted from 0 again"}},
      {"a wrong one then counts from 0", 0ms, "guess6", wrong, {}},
  };
  for (const Try& t : tries) {
    SCOPED_TRACE(t.what);
    env.Advance(t.after);
    LogCapture log;
    HttpTestClient client(m_server.Port());
    ASSERT_TRUE(client.Send(LoginPost(m_server.Port(), std::string("userid=ann&passwd=") + t.password)));
    const auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    if (t.reason.empty()) {
      // The running account's sign-in hands the form a login key for "/005".
      const std::string key = AnsweredLoginKey(*reply);
      EXPECT_EQ(reply->body, kDeclaration + "<response status=\"\" key=\"" + key + "\" />");
      EXPECT_TRUE(m_core->PageSessionStore().TakeLoginKey(key));
    } else {
      EXPECT_EQ(reply->body, kDeclaration + "<response status=\"1\" reason=\"" + t.reason + "\" />");
      EXPECT_EQ(SidCookieValue(*reply), "");
    }
    const bool checked = t.reason != waitOne;
    EXPECT_EQ(log.Count("LOGIN: UI sent login info"), checked ? 1 : 0) << "a waiting try is not read";
    std::vector<std::string> throttleLines;
    for (const std::string& line : log.Matching("LOGIN: ")) {
      for (const char* part : {"SLOWED", "failed sign-in tries", "was taken"}) {
        if (line.find(part) != std::string::npos) throttleLines.push_back(line);
      }
    }
    EXPECT_EQ(throttleLines, t.throttleLines);
  }
  EXPECT_EQ(m_core->m_connects.load(), 0);
  EXPECT_EQ(m_core->m_disconnects.load(), 0);
}

TEST_F(WebUITest, LoginTakesThePasswordOnlyFromAPostBodyAndNeverLogsIt) {
  m_core->m_loggedIn = false;
  m_core->SetSessionId("");
  LogCapture log;
  const auto viaQuery = Get("/004?userid=ann&passwd=hunter22", {m_cookie});
  ASSERT_TRUE(viaQuery);
  EXPECT_EQ(m_core->m_connects.load(), 0);
  EXPECT_EQ(m_core->GetUserId(), "");
  EXPECT_TRUE(viaQuery->cookies.empty());

  HttpTestClient client(m_server.Port());
  ASSERT_TRUE(client.Send(LoginPost(m_server.Port(), "userid=ann&passwd=hunter22", m_cookie)));
  ASSERT_TRUE(client.ReadReply());
  EXPECT_EQ(m_core->m_connects.load(), 1);
  EXPECT_EQ(log.Count("hunter22"), 0);
  EXPECT_EQ(log.Count(Md5Hex("hunter22")), 0);
}

TEST_F(WebUITest, TwoLoginsAtOnceRunOneAfterTheOther) {
  m_core->m_loggedIn = false;
  m_core->SetSessionId("");
  const std::uint16_t port = m_server.Port();
  const std::string cookies[2] = {m_core->SessionCookie(), m_core->SessionCookie()};
  std::string tokens[2];
  std::string keys[2];
  auto login = [&](int i) {
    HttpTestClient client(port);
    if (!client.Send(LoginPost(port, "userid=ann&passwd=secret", cookies[i]))) return;
    if (const auto reply = client.ReadReply()) {
      tokens[i] = SidCookieValue(*reply);
      keys[i] = AnsweredLoginKey(*reply);
    }
  };
  std::thread first(login, 0);
  std::thread second(login, 1);
  first.join();
  second.join();
  // The later one finds the earlier one's sign-in of the same account under
  // way: it waits for it with a login key instead of starting it again.
  EXPECT_EQ(m_core->m_connects.load(), 1);
  EXPECT_EQ(m_core->m_disconnects.load(), 0);
  EXPECT_NE(tokens[0].empty(), tokens[1].empty());
  EXPECT_NE(keys[0].empty(), keys[1].empty());
  EXPECT_EQ(tokens[0].empty(), !keys[0].empty());
}

// Every account on the machine can poll "/910": without a page session it
// answers the state's word, which is all the logon form and the launch page
// read; the user id, the version and the scans' folders and files need one.
TEST_F(WebUITest, TheStatusPollTellsOnlyTheConnectionStateWithoutASession) {
  auto tracker = std::make_shared<ProgressTracker>("fromme_file");
  tracker->Start("/a/<b>.txt", 4);
  tracker->Advance(1);
  m_core->m_trackers = {tracker};
  m_core->SetUserId("ann\"<x>");
  struct Case {
    const char* name;
    bool loggedIn, firstPending, connected, authFailed, serverClosed, kicked, portOpen;
    std::string tail;
    std::string word;
  };
  const Case cases[] = {
      {"before any sign-in", false, false, false, false, false, false, false, "id=\"\" connection=\"closed\">Offline",
       "Offline"},
      {"refused", false, false, false, true, true, false, false, "id=\"\" connection=\"closed\">Failed", "Failed"},
      {"the server closed", false, false, false, false, true, false, false,
       "id=\"\" connection=\"closed\">Disconnected", "Disconnected"},
      {"signing in", true, false, false, false, false, false, true,
       "id=\"ann&quot;&lt;x&gt;\" connection=\"open\">Reconnecting", "Reconnecting"},
      {"a remembered login at start", false, true, false, false, false, false, false,
       "id=\"ann&quot;&lt;x&gt;\" connection=\"closed\">Reconnecting", "Reconnecting"},
      {"on-line", true, false, true, false, false, false, false,
       "id=\"ann&quot;&lt;x&gt;\" connection=\"closed\">Online", "Online"},
      {"kicked", false, false, false, false, false, true, false, "id=\"\" connection=\"closed\">Offline", "Offline"},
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
    const auto reply = Get("/910", {m_cookie});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, kDeclaration + "<status version=\"0.87\" full_version=\"0.87.5016\" kicked=\"" +
                               (c.kicked ? "1" : "0") +
                               "\" fromme_file_path=\"/a/&lt;b&gt;.txt\" fromme_file_progress=\"0.25\" "
                               "fromme_file_total=\"4\" " +
                               c.tail + "</status>");
    const auto bare = Get("/910");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->body, kDeclaration + "<status>" + c.word + "</status>");
  }
}

TEST_F(WebUITest, AScansFoldersAndTheUserIdNeedAPageSession) {
  auto scan = std::make_shared<ProgressTracker>("fromme_scan");
  scan->Start("/home/ann/Private folder", 10);
  auto file = std::make_shared<ProgressTracker>("fromme_file");
  file->Start("/home/ann/Private folder/diary.txt", 4);
  auto listing = std::make_shared<ProgressTracker>("tome_file");
  listing->Start("/home/ann/From bob/song.ogg", 2);
  m_core->m_trackers = {listing, scan, file};
  m_core->SetUserId("ann");
  m_core->m_loggedIn = true;
  WebController::ConnectionState flags;
  flags.connected = true;
  flags.directPortOpen = true;
  m_core->SetFlags(flags);
  const auto signedInReply = Get("/910", {m_cookie});
  const auto otherReply = Get("/910", {"Cookie: sid=" + std::string(32, 'a')});
  ASSERT_TRUE(signedInReply);
  ASSERT_TRUE(otherReply);
  const std::string signedIn = signedInReply->body.substr(kDeclaration.size());
  const std::string other = otherReply->body.substr(kDeclaration.size());
  const char* fields[] = {"version=",         "full_version=",  "kicked=",       "fromme_scan_path=",
                          "fromme_scan_progress=", "fromme_file_path=", "fromme_file_total=", "tome_file_path=",
                          "Private folder",   "diary.txt",      "song.ogg",      "id=\"ann\"",
                          "connection=\"open\""};
  for (const char* field : fields) {
    SCOPED_TRACE(field);
    EXPECT_NE(signedIn.find(field), std::string::npos) << signedIn;
    EXPECT_EQ(other.find(field), std::string::npos) << other;
  }
  EXPECT_EQ(other, "<status>Online</status>");
}

}  // namespace
