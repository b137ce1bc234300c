/*
 * Runs the web interface against scripted upstreams inside the test and checks both ends: what the
 * browser is given, and what was asked of the web host or of a friend's port. A page test queues
 * the upstream's answers, passes it to Serve, which starts a new server on the fixture's
 * controller, and then sends its requests. The answers are used up in order, so the script has to
 * follow the order of the requests. Sign-in state, preferences and page sessions live in the
 * controller, where tests change them between requests. The check of page names needs no server.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <boost/regex.hpp>

#include <memory>
#include <optional>

#include "base/Text.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCerts.h"
#include "tests/webui/FakeWebController.h"
#include "tests/webui/TestServer.h"
#include "tests/webui/TestUpstream.h"
#include "tests/webui/WebUITestTexts.h"
#include "webui/WebLogLevel.h"
#include "webui/WebUI.h"

namespace {

using namespace std::chrono_literals;
using upstream_test::Answer;
using upstream_test::Reply;
using upstream_test::Upstream;

// The directory comes from the build. Its certificates are signed by another CA than the one Serve
// names, so a TLS connection to a host that uses them must be refused.
const std::string kOtherCerts = QUORVEL_OTHER_CERTS_DIR;

// A complete upstream answer with status 200, used wherever the test cares about the body and not
// about the headers.
Answer Page(const std::string& body) { return Reply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n", body); }

// Scripts are counted: a test needs at least as many answers here as it causes requests upstream.
std::vector<Answer> Pages(std::size_t count, const std::string& body) { return std::vector<Answer>(count, Page(body)); }

// Returns the text of a request and sends nothing; the caller writes it to its own HttpTestClient.
// An empty cookie adds no header at all, which makes a post without a session.
std::string Post(std::uint16_t port, const std::string& target, const std::string& form,
                 const std::string& cookie = "") {
  std::vector<std::string> headers = {"Connection: close"};
  if (!cookie.empty()) headers.push_back(cookie);
  return FormPostRequest(port, target, form, headers);
}

// A web host over TLS with the test CA's certificate for 127.0.0.1.
Upstream WebHost(std::vector<Answer> script) { return Upstream(true, std::move(script), kCerts); }

// The web interface with its templates from an upstream inside the test,
// over TLS for every method.
class TemplatePagesTest : public ::testing::Test {
 protected:
  // The file is written into the client's program directory, and its content is what the browser
  // gets when a template cannot be fetched. No server runs yet: m_server stays empty until Serve
  // is called, so every test has to call it before its first request.
  TemplatePagesTest() {
    m_core->SetSessionId(kSession);
    WriteFileBytes(m_program.File("network.html"), "<p>The pages cannot be fetched safely now.</p>");
  }

  // Starts the web interface with the given upstream as its template host. Only the port is read
  // from the pointer, but the upstream has to live as long as requests are expected to reach it. A
  // null pointer stands for a web host that cannot be reached: port 1, where nothing is expected
  // to listen. The default CA file is the one that signed WebHost's certificate.
  void Serve(Upstream* webHost, const std::string& caFile = kCerts + "/ca-cert.pem") {
    TemplateHost host;
    host.host = "127.0.0.1";
    host.httpsPort = webHost ? webHost->Port() : "1";
    host.caFile = caFile;
    host.connectTimeout = 5s;
    host.readTimeout = 5s;
    // The old server is ended before the new one is built. The assignment alone would build the
    // new one first, and for a moment two servers would work on the same controller. This matters
    // where a test calls Serve once for each case.
    m_server.reset();
    m_server = std::make_unique<TestServer>(std::make_shared<WebUI>(m_core, host), m_core);
  }
  // No cookie and no host line are added here. A test passes m_cookie for a signed-in page
  // session, or the controller's PageHostLine for the page host without a session.
  std::optional<HttpReply> Get(const std::string& target, const std::vector<std::string>& headers = {}) {
    return HttpGet(m_server->Port(), target, headers);
  }

  TempDir m_program;
  std::shared_ptr<FakeWebController> m_core = std::make_shared<FakeWebController>(m_program.path());
  // Declared after m_core and m_program, so the server is destroyed before the controller and the
  // directory it uses.
  std::unique_ptr<TestServer> m_server;
  const std::string m_cookie = m_core->SessionCookie();
};

TEST_F(TemplatePagesTest, TheLogonPageComesFromTheWebHostInTheUsersLanguage) {
  // The placeholders stand where a browser needs whole attributes: "_userid_value_" becomes
  // value="..." with the name escaped, and "_userpass_value_" becomes nothing, so no password is
  // ever put into the page.
  Upstream host =
      WebHost(Pages(2, "<input name=\"userid\"_userid_value_><input _userpass_value_>_checkbox_auto_value_"));
  Serve(&host);
  m_core->m_loggedIn = false;
  m_core->SetUserId("ann\"<x>");

  // With login mode 9 the page shows the user's name and a ticked box; with 3, set below, the same
  // account gives neither. One page is fetched for each mode, hence the two answers in the script.
  m_core->m_loginMode = 9;
  auto reply = Get("/003");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "<input name=\"userid\" value=\"ann&quot;&lt;x&gt;\" ><input >checked");

  // The stored language is user text: it must not reach the request line as it is.
  m_core->m_loginMode = 3;
  m_core->SetLanguage("fr\r\nX-Evil: 1");
  reply = Get("/003");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "<input name=\"userid\"><input >unchecked");

  const auto requests = host.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // rfind with position 0 can match only at the start of the text, so a result of 0 means "begins
  // with". The second request shows the line break of the stored language as %0d%0a: the request
  // line stays one line and no X-Evil header comes into being.
  EXPECT_EQ(requests[0].rfind("GET /0.87/templates/logonForm.tp?lang=en HTTP/1.0\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("Host: 127.0.0.1\r\n"), std::string::npos);
  EXPECT_EQ(requests[1].rfind("GET /0.87/templates/logonForm.tp?lang=fr%0d%0aX%2dEvil%3a%201 HTTP/1.0\r\n", 0), 0u)
      << requests[1];
}

// The method is passed on upstream but the form is not: a forwarded body would need a
// Content-Length and a Content-Type, and neither is there. The password must not turn up in the
// log either, so the capture starts before the post is sent.
TEST_F(TemplatePagesTest, APostedPageComesOverTlsAndItsFormNeverLeavesTheClient) {
  Upstream host = WebHost({Page("logon")});
  Serve(&host);
  m_core->m_loggedIn = false;
  LogCapture log;
  HttpTestClient client(m_server->Port());
  ASSERT_TRUE(client.Send(Post(m_server->Port(), "/003", "userid=ann&passwd=hunter22")));
  const auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "logon");

  const auto requests = host.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("POST /0.87/templates/logonForm.tp?lang=en HTTP/1.0\r\n", 0), 0u) << requests[0];
  EXPECT_EQ(requests[0].find("Content-Length"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[0].find("Content-Type"), std::string::npos) << requests[0];
  EXPECT_EQ(log.Count("hunter22"), 0);
  EXPECT_EQ(m_core->m_connects.load(), 0) << "the logon page signs nobody in";
}

// What the pages run comes only over TLS checked against the service's CA:
// a poisoned copy on plain HTTP is never fetched, and a web host that cannot
// be reached so gives the error page, for the shared script as for a page.
TEST_F(TemplatePagesTest, ATemplateServedOverPlainHttpIsNeverUsed) {
  const auto script = [](const std::string& body) {
    return Reply("HTTP/1.0 200 OK\r\nContent-Type: text/javascript\r\n", body);
  };
  // This host would serve its script to anyone who asks, so a fetch over plain HTTP would succeed
  // and be seen twice: in the body given to the browser and in the list of requests checked at the
  // end.
  Upstream poisoned(false, {script("poisoned();"), script("poisoned();")});
  const std::string errorPage = ReadFileBytes(m_program.File("network.html"));
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below capture nothing; the port that the redirect
    // needs is handed in as an argument. An empty optional means that there is no web host at all.
    std::optional<Upstream> (*webHost)(const std::string& plainPort);
    bool served;
  };
  const Case cases[] = {
      {"the web host over TLS", [](const std::string&) {
         // Two answers, because each case asks once for the shared script and once for a page. In
         // the rows that must fail the script holds "poisoned();", so a wrongly accepted answer is
         // told from the error page.
         return std::optional<Upstream>(std::in_place, true,
                                        std::vector<Answer>(2, Reply("HTTP/1.0 200 OK\r\n", "real();")), kCerts);
       }, true},
      {"plain HTTP on the web host's TLS port", [](const std::string&) {
         return std::optional<Upstream>(std::in_place, false,
                                        std::vector<Answer>(2, Reply("HTTP/1.0 200 OK\r\n", "poisoned();")));
       }, false},
      {"a certificate of another CA", [](const std::string&) {
         return std::optional<Upstream>(std::in_place, true,
                                        std::vector<Answer>(2, Reply("HTTP/1.0 200 OK\r\n", "poisoned();")),
                                        kOtherCerts);
       }, false},
      {"a redirect to plain HTTP", [](const std::string& plainPort) {
         // The redirect itself comes over a good TLS connection. What is tested is the next step,
         // which would leave TLS for the plain host above.
         const Answer away = Reply("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + plainPort + "/x.js\r\n");
         return std::optional<Upstream>(std::in_place, true, std::vector<Answer>{away, away}, kCerts);
       }, false},
      {"nothing on the web host's TLS port", [](const std::string&) { return std::optional<Upstream>(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Upstream> webHost = c.webHost(poisoned.Port());
    // The optional stays alive until both targets have been asked, as the server only knows its
    // port.
    Serve(webHost ? &*webHost : nullptr);
    for (const std::string target : {"/432/quorvel.js", "/001"}) {
      SCOPED_TRACE(target);
      const auto reply = Get(target, {m_cookie});
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->body, c.served ? "real();" : errorPage);
    }
  }
  EXPECT_TRUE(poisoned.Requests().empty());
}

// A link, another site's form or another account's program can reach "/003":
// only a POST of a page session signs out, and that ends every page's token.
TEST_F(TemplatePagesTest, OnlyAPostOfAPageSessionSignsOutAndItEndsEveryToken) {
  // An empty cookie field means the valid token of a page session, "none" means the page host's
  // name without any cookie, and anything else is sent as the cookie header. The status 302 marks
  // the rows that are taken as a sign-out; in all others nothing may change.
  struct Case {
    const char* name;
    bool post;
    std::string form;  // the query for a GET
    std::string cookie;
    std::string extraHeader;
    bool loggedIn;
    int status;
    int disconnects;
  };
  const std::string ownSession = std::string("Cookie: sid=") + kSession;
  // The parameter's presence is what counts, as "offline=" without a value signs out too. A client
  // that is already signed out is not disconnected again, yet the answer is still the redirect
  // with a new token, or the browser would be left without one. The service's own session id is no
  // page token and does not sign out.
  const Case cases[] = {
      {"logout posted by a page session", true, "logout=1", "", "", true, 302, 1},
      {"offline posted by a page session", true, "offline=", "", "", true, 302, 1},
      {"disconnected posted by a page session", true, "disconnected=1", "", "", true, 302, 1},
      {"already signed out, the browser still gets a fresh token", true, "logout=1", "", "", false, 302, 0},
      {"a link asks by GET", false, "logout=1", "", "", true, 200, 0},
      {"a post without a session", true, "logout=1", "none", "", true, 200, 0},
      {"a post with a wrong token", true, "logout=1", "Cookie: sid=guess", "", true, 200, 0},
      {"a post with the service's session id", true, "logout=1", ownSession, "", true, 200, 0},
      {"the token in the query", false, "logout=1&sid=", "none", "", true, 200, 0},
      {"another site's form", true, "logout=1", "", "Origin: http://evil.test", true, 403, 0},
  };
  // Up to two pages a case: the one asked for, and the logon page after signing out.
  Upstream host = WebHost(Pages(2 * std::size(cases), "_userid_value_|_checkbox_auto_value_"));
  Serve(&host);
  m_core->SetUserId("ann");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row may have signed the account out and ended the sessions, so the whole state is set up
    // again for each one.
    m_core->SetSessionId(kSession);
    m_core->m_loggedIn = c.loggedIn;
    m_core->m_loginMode = 9;
    m_core->m_disconnects = 0;
    const std::string token = m_core->OpenPageSession();
    // A second page that takes no part in the request. Whether its token is still admitted
    // afterwards shows if the sign-out reached every page or only the one that asked.
    const std::string otherPage = m_core->OpenPageSession();
    std::vector<std::string> headers;
    if (c.cookie.empty()) headers.push_back(PageSessionHeader(m_core->PageSessionStore().PageHost(), token));
    if (!c.cookie.empty()) headers.push_back(m_core->PageHostLine());
    if (!c.cookie.empty() && c.cookie != "none") headers.push_back(c.cookie);
    if (!c.extraHeader.empty()) headers.push_back(c.extraHeader);
    // Puts the real token into the query for the one row that tests it there. Only the cookie
    // counts, so the page is shown as usual and nobody is signed out.
    const std::string query = c.form == "logout=1&sid=" ? "logout=1&sid=" + token : c.form;
    const auto reply = c.post ? HttpPost(m_server->Port(), "/003", c.form, headers)
                              : Get("/003?" + query, headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(m_core->m_disconnects.load(), c.disconnects);
    if (c.status != 302) {
      EXPECT_TRUE(reply->cookies.empty());
      EXPECT_EQ(m_core->PageSessionStore().Admit(otherPage), true) << "nothing ended";
      continue;
    }
    EXPECT_EQ(reply->Header("location"), "/003");
    EXPECT_FALSE(m_core->PageSessionStore().Admit(otherPage)) << "every page's token ends";
    EXPECT_FALSE(m_core->PageSessionStore().Admit(token));
    ASSERT_EQ(reply->cookies.size(), 1u);
    // The token lies between "sid=", four characters, and the first semicolon: in "sid=ab; path=/"
    // the semicolon is at 6, and 6 - 4 gives the length 2.
    const std::string fresh = reply->cookies[0].substr(4, reply->cookies[0].find(';') - 4);
    EXPECT_EQ(reply->cookies[0], "sid=" + fresh + "; path=/; HttpOnly; SameSite=Strict");
    EXPECT_TRUE(m_core->PageSessionStore().Admit(fresh)) << "the browser that signed out may sign in again";
    // Signing out forgets the remembered login, so the logon page shows none.
    const auto form = Get("/003", {PageSessionHeader(m_core->PageSessionStore().PageHost(), fresh)});
    ASSERT_TRUE(form);
    // The login mode was 9, which fills in the name and ticks the box. After a real disconnect
    // both are gone; in the row that was already signed out nothing was disconnected, so "ann" is
    // still remembered.
    EXPECT_EQ(form->body, c.disconnects ? "|unchecked" : " value=\"ann\" |checked");
  }
}

TEST(LocalPageFragment, OnlyLocalPageNamesPass) {
  // An empty fragment and no fragment differ: "" is accepted and stands for the start page, while
  // std::nullopt means that the address was refused.
  struct Case {
    std::string url;
    std::optional<std::string> fragment;
  };
  // Accepted values are decoded and encoded again, so the result has one spelling: "%5C" becomes
  // "%5c", "@" becomes "%40", "." becomes "%2e", and a raw quote comes out as "%22". Names of
  // parameters get no such help: "us er" is refused. So are a broken escape, an empty pair as in
  // "410?a=1&", and a query behind "#210". A page may pass bare and still be refused with a
  // parameter that makes it a command, as "003" and "003?logout=1" show.
  const Case cases[] = {
      {"", ""},
      {"#210", "#210"},
      {"001", "001"},
      {"003", "003"},
      {"340?user=bob&path=a%5Cb", "340?user=bob&path=a%5cb"},
      {"410?user=bob&nick=B%26b", "410?user=bob&nick=B%26b"},
      {"410?user=a&nick=%22%3Cx%3E", "410?user=a&nick=%22%3cx%3e"},
      {"410?user=bob@example.org", "410?user=bob%40example%2eorg"},
      {"410?flag", "410?flag"},
      {"javascript:alert(1)", std::nullopt},
      {"http://evil.test/", std::nullopt},
      {"//evil.test/#210", std::nullopt},
      {"#210\"><script>x</script>", std::nullopt},
      {"#210#x", std::nullopt},
      {"#", std::nullopt},
      {"210/../x", std::nullopt},
      {"410?nick=\"", "410?nick=%22"},
      {"410?us er=x", std::nullopt},
      {"410?user=%zz", std::nullopt},
      {"410?", std::nullopt},
      {"410?a=1&", std::nullopt},
      // Commands are no pages: a link must not make the browser send them.
      {"450?user=bob", std::nullopt},
      {"430?__UID__=bob&__MESSAGE__=hi", std::nullopt},
      {"003?logout=1", std::nullopt},
      {"0450?user=bob", std::nullopt},
      {"005?url=450", std::nullopt},
      {"#210?user=bob", std::nullopt},
      {"9999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(WebUI::LocalPageFragment(c.url), c.fragment);
  }
}

// A refused address is not an error here: the page is still shown and leads to the client's start
// page. With the server on port 8080, "#210" gives "8080/#210" and "javascript:alert(1)" gives
// just "8080/".
TEST_F(TemplatePagesTest, TheLaunchPageSendsTheBrowserOnlyToALocalPage) {
  struct Case {
    std::string target;
    std::string page;
  };
  const Case cases[] = {
      {"/005?url=%23210", "#210"},
      {"/005", ""},
      {"/005?url=javascript%3Aalert(1)", ""},
      {"/005?url=http%3A%2F%2Fevil.test%2F", ""},
      {"/005?url=410%3Fuser%3Dbob", "410?user=bob"},
      {"/005?url=450%3Fuser%3Dbob", ""},
  };
  Upstream host = WebHost(Pages(std::size(cases), "location.replace(\"http://127.0.0.1:_url_\")"));
  Serve(&host);
  // Without a signed-in session the launch page must still be served, as it is what the browser
  // opens first.
  m_core->SetSessionId("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = Get(c.target, {m_core->PageHostLine()});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body,
              "location.replace(\"http://127.0.0.1:" + std::to_string(m_server->Port()) + "/" + c.page + "\")");
  }
  const auto requests = host.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].rfind("GET /0.87/templates/launch.html?lang=en HTTP/1.0\r\n", 0), 0u) << requests[0];
}

// The launch page's first request comes from a file the browser opened, so it
// may say cross-site: a valid launch key admits it once and opens a page
// session; without one the address stays what it was.
TEST_F(TemplatePagesTest, TheLaunchKeyOpensOnePageSessionAndIsRenewed) {
  Upstream host = WebHost(Pages(4, "to _url_"));
  Serve(&host);
  m_core->SetSessionId("");
  // Atomic because the callback runs on the server's side while the test waits for its reply.
  std::atomic<int> renewals{0};
  PageSessions& sessions = m_core->PageSessionStore();
  // Called when a launch key has been used up. Making the next key here is what makes the used one
  // differ from LaunchKey() afterwards; the counter shows that it happened exactly once.
  sessions.SetLaunchKeyTaken([&] {
    ++renewals;
    sessions.NewLaunchKey();
  });
  const std::string key = sessions.NewLaunchKey();
  const std::string port = std::to_string(m_server->Port());
  // The page host's name with the headers of a navigation that started on another site, as for a
  // link opened from a file. Only a valid key makes the server accept it.
  const std::vector<std::string> fromFile = {m_core->PageHostLine(), "Sec-Fetch-Site: cross-site",
                                             "Sec-Fetch-Mode: navigate"};
  LogCapture log;

  const auto wrong = Get("/005?key=0123&url=210", fromFile);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403) << "without a valid key another site's link is refused as before";
  EXPECT_TRUE(wrong->cookies.empty());

  // Under any other name a launch key counts for nothing and stays.
  const auto elsewhere = Get("/005?key=" + key, {"Host: localhost:" + port, "Sec-Fetch-Site: cross-site"});
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 403);
  // The refused request must not use the key up, or the real opening that follows would fail.
  EXPECT_EQ(sessions.LaunchKey(), key);

  const auto admitted = Get("/005?key=" + key + "&url=%23210", fromFile);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->status, 200);
  EXPECT_EQ(admitted->body, "to " + port + "/#210");
  ASSERT_EQ(admitted->cookies.size(), 1u);
  const std::string token = admitted->cookies[0].substr(4, admitted->cookies[0].find(';') - 4);
  EXPECT_EQ(admitted->cookies[0], "sid=" + token + "; path=/; HttpOnly; SameSite=Strict") << "a session cookie";
  // The token is 32 lower-case hex digits. It is admitted by the store and by the "/916" request
  // further down, so the cookie carries the session's real token and not a mere marker.
  EXPECT_TRUE(boost::regex_match(token, boost::regex("[0-9a-f]{32}"))) << token;
  EXPECT_TRUE(sessions.Admit(token));
  EXPECT_EQ(renewals.load(), 1);
  EXPECT_NE(sessions.LaunchKey(), key) << "a fresh key for the next opening";

  // The same request as the admitted one, without its target. The key was replaced when it was
  // used, so it is now as wrong as "0123" was, and a refused key causes no further renewal.
  const auto again = Get("/005?key=" + key, fromFile);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403) << "a key admits once";
  EXPECT_EQ(renewals.load(), 1);
  EXPECT_EQ(log.Count(key), 0) << "the key is never logged";
  EXPECT_EQ(log.Count(token), 0);

  // The launch page's own navigation that follows is same-origin and carries the token.
  m_core->SetSessionId(kSession);
  // "/916" needs both parts: the client signed in, which the session id set above stands for, and
  // a page session, which the token from the launch page's cookie proves.
  const auto page = Get("/916?user=a", {PageSessionHeader(sessions.PageHost(), token), "Sec-Fetch-Site: same-origin"});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<history user=\"a\"/>");
}

// A logon form under a loopback name signs in to the running account with its
// password and gets a login key; once the sign-in has succeeded, "/005" with
// it leads on to the page host with a single-use entry key: the one answer
// that names the page host. Under the page host an entry key or a login key
// opens a page session.
TEST_F(TemplatePagesTest, ALoginKeyLeadsOnToThePageHostOnlyOnceTheSignInSucceeded) {
  Upstream host = WebHost(Pages(2, "to _url_"));
  Serve(&host);
  PageSessions& sessions = m_core->PageSessionStore();
  const std::string port = std::to_string(m_server->Port());
  const std::string pageHost = sessions.PageHost();
  // A loopback name with the port is shared by everything on this machine that serves under it.
  // The answers to these headers therefore may set no cookie, and the page host may be named to
  // them only once.
  const std::vector<std::string> loopback = {"Host: 127.0.0.1:" + port, "Sec-Fetch-Site: same-origin"};
  std::vector<HttpReply> replies;
  // Keeps each reply for the checks at the end, which look for the page host in all of them. A
  // failed request gives an empty reply, so the expectations after it fail in the ordinary way and
  // the test does not read a missing value.
  const auto get = [&](const std::string& target, const std::vector<std::string>& headers) {
    auto reply = Get(target, headers);
    if (reply) replies.push_back(*reply);
    return reply.value_or(HttpReply{});
  };
  // Even the headers' log lines keep the page host and the keys out.
  SetWebLogLevel(2);
  LogCapture log;

  // While the sign-in is under way the key leads nowhere, and stays.
  m_core->SetSessionId("");
  // The session id is empty, so the sign-in has not succeeded yet. The key is not used up by this
  // attempt: the same one is accepted below as soon as the session id is set.
  const std::string key = sessions.NewLoginKey();
  HttpReply reply = get("/005?key=" + key + "&url=210", loopback);
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.Header("location"), "/003");

  m_core->SetSessionId(kSession);
  reply = get("/005?key=" + key + "&url=410%3Fuser%3Dbob", loopback);
  EXPECT_EQ(reply.status, 302);
  EXPECT_TRUE(reply.cookies.empty()) << "no cookie under a name that every port shares";
  boost::smatch entry;
  const std::string location = reply.Header("location");
  // The page host is a label of 32 characters followed by ".localhost". The group in the pattern
  // takes out the entry key, which is new and not the login key. Case is ignored because the
  // escapes %3f and %3F mean the same.
  ASSERT_TRUE(boost::regex_match(location, entry,
                                 boost::regex("http://" + pageHost.substr(0, 32) + "\\.localhost:" + port +
                                              "/005\\?key=([0-9a-f]{32})&url=410%3fuser%3dbob",
                                              boost::regex::icase)))
      << location;
  const std::string entryKey = entry.str(1);
  EXPECT_NE(entryKey, key);
  replies.pop_back();  // the one answer that may name the page host

  reply = get("/005?key=" + key + "&url=210", loopback);
  EXPECT_EQ(reply.Header("location"), "/003") << "a login key leads on once";
  // The entry key survives this attempt under the wrong name: it is used with success under the
  // page host right afterwards.
  reply = get("/005?key=" + entryKey, loopback);
  EXPECT_EQ(reply.Header("location"), "/003") << "an entry key counts only under the page host";

  // The redirect came from another name, so the browser calls the page host cross-site.
  const std::vector<std::string> redirected = {m_core->PageHostLine(), "Sec-Fetch-Site: cross-site"};
  reply = get("/005?key=" + entryKey + "&url=410%3Fuser%3Dbob", redirected);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "to " + port + "/410?user=bob");
  ASSERT_EQ(reply.cookies.size(), 1u);
  const std::string token = reply.cookies[0].substr(4, reply.cookies[0].find(';') - 4);
  EXPECT_EQ(reply.cookies[0], "sid=" + token + "; path=/; HttpOnly; SameSite=Strict") << "host-only: no domain";
  EXPECT_TRUE(sessions.Admit(token));
  reply = get("/005?key=" + entryKey, redirected);
  EXPECT_EQ(reply.status, 403) << "an entry key admits once";

  // A logon form under the page host itself goes there with its login key.
  const std::string formKey = sessions.NewLoginKey();
  reply = get("/005?key=" + formKey, {m_core->PageHostLine(), "Sec-Fetch-Site: same-origin"});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.cookies.size(), 1u);

  for (const HttpReply& answer : replies) {
    EXPECT_EQ(answer.Header("referrer-policy"), "same-origin");
    EXPECT_EQ(answer.Header("location").find(pageHost), std::string::npos);
    EXPECT_EQ(answer.body.find(pageHost.substr(0, 32)), std::string::npos);
  }
  // The label alone is searched for, so the page host would also be found inside a longer address.
  // The keys are included although they are spent, as the log must not hold them at any time.
  for (const std::string& secret : {pageHost.substr(0, 32), key, entryKey, formKey, token}) {
    EXPECT_EQ(log.Count(secret), 0) << "never logged";
  }
  // Shows that the redirect's header line was written with the label replaced by a star. Without
  // this check the search above would also pass if no headers had been logged.
  EXPECT_GT(log.Count("Location: http://*.localhost:"), 0) << "the headers were logged";
  // The log level is global to the process, so it is put back for the tests that follow.
  SetWebLogLevel(0);
}

TEST_F(TemplatePagesTest, TemplatePagesKeepTheirValuesWhenTheWebHostRedirectsOrIsBusy) {
  const Answer redirect = Reply("HTTP/1.0 302 Found\r\nLocation: /0.87/templates/moved.tp\r\n");
  const Answer busy = Reply("HTTP/1.0 503 Service Unavailable\r\n");
  const Answer failure = Reply("HTTP/1.0 500 Internal Server Error\r\n");
  struct Case {
    const char* name;
    std::string target;
    Answer first;
    std::string page;
    std::string shown;  // "{port}" stands for the server's port
  };
  // The first answer is a redirect, a 503 or a 500, and the page comes only with the second. The
  // placeholders have to be filled in that second answer, with the values of the request that the
  // browser made.
  const Case cases[] = {
      {"the logon page after a redirect", "/003", redirect, "_userid_value_|_checkbox_auto_value_",
       " value=\"ann\" |checked"},
      {"the logon page after a retry", "/003", failure, "_userid_value_|_checkbox_auto_value_",
       " value=\"ann\" |checked"},
      {"the launch page after a redirect", "/005?url=%23210", redirect, "go(\"_url_\")", "go(\"{port}/#210\")"},
      {"the launch page after a retry", "/005?url=%23210", busy, "go(\"_url_\")", "go(\"{port}/#210\")"},
  };
  // One upstream serves all cases, so the script is laid out in pairs: the first answer of a case,
  // then its page. Four cases make eight answers, and the count at the end shows that each case
  // took exactly its two.
  std::vector<Answer> script;
  for (const Case& c : cases) {
    script.push_back(c.first);
    script.push_back(Page(c.page));
  }
  Upstream host = WebHost(script);
  Serve(&host);
  m_core->m_loggedIn = false;
  m_core->SetUserId("ann");
  m_core->m_loginMode = 9;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shown = c.shown;
    const std::size_t at = shown.find("{port}");
    // "{port}" has six characters. The port is known only once the server runs, so it is filled in
    // here and not in the table.
    if (at != std::string::npos) shown.replace(at, 6, std::to_string(m_server->Port()));
    const auto reply = Get(c.target, {m_core->PageHostLine()});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, shown);
  }
  EXPECT_EQ(host.Requests().size(), 2 * std::size(cases));
}

TEST_F(TemplatePagesTest, PagesAndAssetsOfASignedInSessionComeFromTheirTemplates) {
  struct Case {
    std::string target;
    std::string upstreamPath;  // empty: the web host is not asked
    int status;
  };
  // Pages get the language added, while paths under "/432/" are passed on as they are, with their
  // own query. The last rows look like known addresses but are not: "/4321/a" only begins like
  // "/432" and "/0011" like "/001". They end as 404 without a request to the web host.
  const Case cases[] = {
      {"/", "/0.87/templates/page.tp?lang=en", 200},
      {"/001", "/0.87/templates/main.tp?lang=en", 200},
      {"/470", "/0.87/templates/systemMessage.tp?lang=en", 200},
      {"/432/img/a.gif", "/0.87/templates/img/a.gif", 200},
      {"/432/style.css?v=2", "/0.87/templates/style.css?v=2", 200},
      {"/4321/a", "", 404},
      {"/999", "", 404},
      {"/0011", "", 404},
  };
  Upstream host = WebHost(Pages(std::size(cases), "page"));
  Serve(&host);
  std::vector<std::string> asked;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = Get(c.target, {m_cookie});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (!c.upstreamPath.empty()) asked.push_back("GET " + c.upstreamPath + " HTTP/1.0\r\n");
  }
  const auto requests = host.Requests();
  // An ASSERT, because the loop below indexes both lists and must not run when they differ in
  // length.
  ASSERT_EQ(requests.size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(requests[i].rfind(asked[i], 0), 0u) << requests[i];

  // Without a session a page is the logon page's redirect, never the template.
  m_core->SetSessionId("");
  const auto reply = Get("/001");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 302);
  // The same count as before: the redirect was answered without asking the web host.
  EXPECT_EQ(host.Requests().size(), asked.size());
}

TEST_F(TemplatePagesTest, StylesheetsScriptsAndPicturesNeedNoSessionButPagesDo) {
  struct Case {
    std::string target;
    std::string upstreamPath;  // empty: the web host is not asked, the browser goes to the logon page
  };
  // The file's ending decides, in upper or lower case. Templates and HTML pages need the session
  // although they lie under the same address. "style.css/../main.tp" names a stylesheet on its way
  // but ends at a page, so it is treated as the page.
  const Case cases[] = {
      {"/432/style.css", "/0.87/templates/style.css"},
      {"/432/quorvel.js?v=2", "/0.87/templates/quorvel.js?v=2"},
      {"/432/img/logo.png", "/0.87/templates/img/logo.png"},
      {"/432/img/Photo.JPG", "/0.87/templates/img/Photo.JPG"},
      {"/432/main.tp", ""},
      {"/432/launch.html", ""},
      {"/432/style.css/../main.tp", ""},
      {"/432/", ""},
      {"/001", ""},
  };
  Upstream host = WebHost(Pages(std::size(cases), "asset"));
  Serve(&host);
  m_core->SetSessionId("");
  std::vector<std::string> asked;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The page host's name is sent but no cookie, the state of a browser that is about to show the
    // logon page and needs its styles and pictures.
    const auto reply = Get(c.target, {m_core->PageHostLine()});
    ASSERT_TRUE(reply);
    if (c.upstreamPath.empty()) {
      EXPECT_EQ(reply->status, 302);
      EXPECT_EQ(reply->Header("location"), "/003");
      continue;
    }
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "asset");
    asked.push_back("GET " + c.upstreamPath + " HTTP/1.0\r\n");
  }
  const auto requests = host.Requests();
  ASSERT_EQ(requests.size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(requests[i].rfind(asked[i], 0), 0u) << requests[i];

  // Another site still cannot use the client to fetch from the web host.
  const auto crossSite = Get("/432/style.css", {"Sec-Fetch-Site: cross-site"});
  ASSERT_TRUE(crossSite);
  EXPECT_EQ(crossSite->status, 403);
}

// A stored form sends the browser on to the page with the "saved" marker, so a
// reload there shows the page and posts nothing again.
TEST_F(TemplatePagesTest, APostedPreferencesFormIsStoredThenShown) {
  // The template holds nothing but placeholders with bars between them, so the page's body is a
  // list of the 17 values in this order, and each expected text can be read position by position.
  const std::string placeholders =
      "_maxdownspeed_value_|_maxdownusers_value_|_maxupspeed_value_|_maxupusers_value_|_transfer_port_value_|"
      "_transfer_http_port_value_|_authorize_add_value_|_sound_effects_value_|_duplicate_copy_|_duplicate_overwrite_|"
      "_start_on_boot_value_|_upnp_enable_value_|_show_hidden_value_|_notifications_all_value_|"
      "_notifications_im_value_|_notifications_share_value_|_receive_share_value_";
  struct Case {
    const char* name;
    std::string form;  // nothing: a GET
    WebController::Preferences before;
    std::vector<std::string> calls;
    std::string page;
  };
  // A sound of 0 means that sounds are on: its box is shown checked, while a 1 on the profile page
  // gives an unchecked one. The popup entry with 0 switches the notifications for "im" off; kinds
  // without an entry count as on.
  WebController::Preferences soundOnAuthOn;
  soundOnAuthOn.sound = 0;
  soundOnAuthOn.addAuth = 1;
  soundOnAuthOn.startOnBoot = true;
  soundOnAuthOn.upnp = true;
  soundOnAuthOn.popups = {{"im", 0}};
  // Text that is no number is stored as 0 ("abc"), but a negative number is kept (-3). For some
  // boxes absence means off: without "start_on_boot" and "authorize_add" autostart and
  // authorization go off. "upnp_enable" is different, as leaving it out keeps the stored value.
  // "sound_effects=" counts as ticked although its value is empty. The order of the calls is part
  // of the expectation: "store" comes before "require_auth".
  const Case cases[] = {
      {"every field",
       "language=de&start_on_boot=on&upnp_enable=off&show_hidden=on&public_request=on&public_allow=off&"
       "authorize_add=1&transfer_port=7100&transfer_http_port=abc&maxdownspeed=50&maxupspeed=-3&duplicate=overwrite&"
       "notifications_im=off&notifications_all=on&receive_share=on",
       {},
       {"language de", "autostart on", "upnp off", "hidden on", "request2seeid 1", "allow2seeid 0", "store",
        "require_auth 1"},
       "value=\"50\"|value=\"0\"|value=\"-3\"|value=\"0\"|value=\"7100\"|value=\"0\"|checked|unchecked||checked|"
       "checked|"
       "unchecked|checked|checked|unchecked|checked|checked"},
      {"absent boxes",
       "sound_effects=&duplicate=copy",
       soundOnAuthOn,
       {"autostart off", "store", "require_auth 0"},
       "value=\"0\"|value=\"0\"|value=\"0\"|value=\"0\"|value=\"0\"|value=\"0\"|unchecked|checked|checked||unchecked|"
       "checked|unchecked|checked|unchecked|checked|unchecked"},
      {"a GET only shows", "", soundOnAuthOn, {},
       "value=\"0\"|value=\"0\"|value=\"0\"|value=\"0\"|value=\"0\"|value=\"0\"|checked|checked|checked||checked|"
       "checked|unchecked|checked|unchecked|checked|unchecked"},
  };
  Upstream host = WebHost(Pages(std::size(cases), placeholders));
  Serve(&host);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_core->SetPreferences(c.before);
    // Throws away what is recorded so far, so that the comparison below sees the form's own calls.
    m_core->TakeCalls();
    std::optional<HttpReply> reply;
    if (c.form.empty()) {
      reply = Get("/291", {m_cookie});
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200) << "a GET is not sent on";
    } else {
      HttpTestClient client(m_server->Port());
      ASSERT_TRUE(client.Send(Post(m_server->Port(), "/291", c.form, m_cookie)));
      const auto stored = client.ReadReply();
      ASSERT_TRUE(stored);
      // After a 303 the browser asks for the new address with GET, so the form is not sent along.
      EXPECT_EQ(stored->status, 303);
      EXPECT_EQ(stored->Header("location"), "/290?saved=1");
      EXPECT_EQ(m_core->TakeCalls(), c.calls);
      reply = Get(stored->Header("location"), {m_cookie});
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200);
    }
    // The calls of the form were already taken above, so what is left here could only come from
    // showing the page.
    EXPECT_EQ(m_core->TakeCalls(), c.form.empty() ? c.calls : std::vector<std::string>{}) << "the page only shows";
    EXPECT_EQ(reply->body, c.page);
  }
  const auto requests = host.Requests();
  // One request for each case, although two of them made a post and a GET: the post itself fetches
  // nothing. The first request already asks for "de", so the new language was stored before the
  // page was fetched.
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].rfind("GET /0.87/templates/preferencesSettings.tp?lang=de HTTP/1.0\r\n", 0), 0u)
      << requests[0];
  for (const std::string& request : requests) {
    EXPECT_EQ(request.rfind("GET ", 0), 0u) << "the form stays here: " << request;
  }

  // A form another site posts, or one without the page session, is refused: nothing is stored or saved.
  m_core->SetPreferences(soundOnAuthOn);
  m_core->TakeCalls();
  const std::string form = "start_on_boot=&maxdownspeed=9";
  const struct {
    const char* what;
    std::vector<std::string> headers;
    int status;
    const char* location;
  } refused[] = {
      {"from another site", {m_cookie, "Sec-Fetch-Site: cross-site"}, 403, ""},
      {"without the page session", {}, 302, "/003"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    const auto reply = HttpPost(m_server->Port(), "/291", form, r.headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, r.status);
    EXPECT_EQ(reply->Header("location"), r.location);
    EXPECT_TRUE(m_core->TakeCalls().empty());
    // The form asked for 9; a 0 shows that it was not stored in spite of the refusal.
    EXPECT_EQ(m_core->GetPreferences().downSpeed, 0);
  }
}

// The profile page posts its own settings to "/291", which clears what a
// form leaves out: the page is filled with every stored setting to carry along.
TEST_F(TemplatePagesTest, TheProfilePageIsFilledWithTheStoredSettingsAndLanguage) {
  Upstream host = WebHost(Pages(2, "_maxdownspeed_value_|_transfer_port_value_|_authorize_add_value_|"
                                 "_sound_effects_value_|_duplicate_overwrite_|_start_on_boot_value_|_language_value_"));
  Serve(&host);
  WebController::Preferences stored;
  stored.downSpeed = 50;
  stored.directPort = 7100;
  stored.addAuth = 1;
  stored.sound = 1;
  stored.overwrite = 1;
  stored.startOnBoot = true;
  m_core->SetPreferences(stored);
  // User text again, and it goes to two places that need different escaping: as entities into the
  // page's attribute, and as %22%3e%3c into the query of the template's address.
  m_core->SetLanguage("de\"><script>");
  m_core->TakeCalls();
  auto reply = Get("/230", {m_cookie});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "value=\"50\"|value=\"7100\"|checked|unchecked|checked|checked|"
                         "value=\"de&quot;&gt;&lt;script&gt;\"");
  EXPECT_TRUE(m_core->TakeCalls().empty()) << "showing the page stores nothing";
  const auto requests = host.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /0.87/templates/preferencesProfile.tp?lang=de%22%3e%3cscript%3e HTTP/1.0\r\n", 0),
            0u)
      << requests[0];
}

TEST_F(TemplatePagesTest, ThePopupPageHasTheNotificationsValuesEscapedForScripts) {
  // The values land inside script strings, where HTML escaping would not help. Quotes get a
  // backslash, and "<" and ">" become \x3C and \x3E, so that "</script>" in a nickname cannot end
  // the script element. A parameter that is absent, here the size, gives an empty string.
  Upstream host = WebHost({Page("t='__TYPE__';n=\"__NICKNAME__\";u='__USERID__';s='__SIZE__'")});
  Serve(&host);
  const auto reply = Get("/415?type=im&userid=bob%27%3B&nickname=%3C%2Fscript%3E%3Cb%3E%22", {m_cookie});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "t='im';n=\"\\x3C/script\\x3E\\x3Cb\\x3E\\\"\";u='bob\\';';s=''");
  const auto requests = host.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /0.87/templates/notify.tp?lang=en HTTP/1.0\r\n", 0), 0u) << requests[0];
}

// The header lines of a request head sent upstream, by name in lower case, without the request line.
std::vector<std::string> HeaderNames(const std::string& head) {
  std::vector<std::string> names;
  // Steps from line to line until the next line break stands right at the start of a line, which
  // is the blank line that ends a head. In "GET / HTTP/1.0\r\nHost: a\r\n\r\n" start is 16, the
  // line ends at 23 and gives "host"; then start is 25, a line break is found at 25 and the loop
  // ends. The text must contain that blank line.
  for (std::size_t start = head.find("\r\n") + 2, end; (end = head.find("\r\n", start)) != start; start = end + 2) {
    names.push_back(AsciiLower(head.substr(start, head.find(':', start) - start)));
  }
  return names;
}

// The page host and the session never leave the client: what the browser
// sends with "Save through the browser" (a friend's HTTP port, reached
// directly or through the service's relay) and with a page, a script or a
// posted form (the web host) names them in its Host, Cookie, Referer and
// Origin, and in any header a page may set; none of it goes upstream.
TEST_F(TemplatePagesTest, NothingSentUpstreamNamesThePageHostOrHoldsTheSession) {
  Upstream host = WebHost(Pages(3, "page"));
  // The friend's port speaks plain HTTP, unlike the web host, and sends a body of the length it
  // announces.
  Upstream peer(false, {Reply("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n", "abc")});
  Serve(&host);
  // The address that the client hands out for this friend already has its own query; the browser's
  // query goes to the client and not to the friend.
  m_core->SetPeerAddress("http://127.0.0.1:" + peer.Port() + "/699?de=00ff&iv=11");
  const std::string pageHost = m_core->PageSessionStore().PageHost();
  const std::string token = m_core->OpenPageSession();
  const std::string own = "http://" + pageHost + ":" + kPortPlaceholder;
  // As Chromium sends them from the friend's listing "/340".
  const std::vector<std::string> browser = {
      PageSessionHeader(pageHost, token),
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36",
      "Accept: */*",
      "Accept-Language: en-US,en;q=0.9",
      "Accept-Encoding: gzip, deflate, br",
      "Sec-Fetch-Site: same-origin",
      "Sec-Fetch-Mode: cors",
      "Referer: " + own + "/340?user=friend&path=Photos%5CSummer",
      "X-Page: " + pageHost,
  };
  // Takes the extra headers by value and puts the common ones in front, so the shared list stays
  // as it is for the other cases.
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), browser.begin(), browser.end());
    return more;
  };
  struct Case {
    const char* what;
    bool post;
    std::string target;
    std::vector<std::string> headers;
    Upstream* upstream;
  };
  const Case cases[] = {
      {"save through the browser", false, "/699?user=friend&file=Photos%5Ca.jpg&size=3", browser, &peer},
      {"a page", false, "/340?user=friend", with({"Sec-Fetch-Dest: document"}), &host},
      {"a script", false, "/432/quorvel.js", browser, &host},
      {"a posted form", true, "/003", with({"Origin: " + own}), &host},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Three of the cases share one upstream, so each looks for exactly one request more than there
    // were before it.
    const std::size_t before = c.upstream->Requests().size();
    // The token itself is sent as the password, so a form that was passed on would be caught by
    // the same search as a leaked cookie.
    const auto reply = c.post ? HttpPost(m_server->Port(), c.target, "userid=ann&passwd=" + token, c.headers)
                              : Get(c.target, c.headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    const auto requests = c.upstream->Requests();
    ASSERT_EQ(requests.size(), before + 1);
    const std::string& sent = requests.back();
    // The whole list is compared and not just the dangerous names: a header that a page adds, like
    // X-Page above, must not get through under any name.
    EXPECT_EQ(HeaderNames(sent), (std::vector<std::string>{"user-agent", "host"})) << sent;
    EXPECT_NE(sent.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos) << "the upstream's own name: " << sent;
    // "localhost" is searched for as well, so a part of the page host is found even without its
    // label. Both sides are lower-cased, as host names may be written in either case.
    for (const std::string& secret : {pageHost.substr(0, 32), std::string("localhost"), token, std::string(kSession)}) {
      EXPECT_EQ(AsciiLower(sent).find(AsciiLower(secret)), std::string::npos) << secret << " in " << sent;
    }
  }
}

TEST_F(TemplatePagesTest, AFriendsContentIsSandboxedAndWithoutARelayTheWaitEnds) {
  // Whatever the friend's headers say, the browser gets a download: nothing
  // that navigates, frames, links, sets cookies or renders as a page.
  Upstream peer(false,
                {Reply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Security-Policy: default-src *\r\n"
                       "X-Content-Type-Options: none\r\nContent-Length: 25\r\n"
                       "Content-Disposition: inline; filename=\"x.html\"\r\nRefresh: 0; url=http://evil.test/\r\n"
                       "X-Frame-Options: ALLOWALL\r\nLocation: http://evil.test/\r\nSet-Cookie: sid=evil\r\n"
                       "Link: <http://evil.test/s.css>; rel=stylesheet\r\nContent-Location: /003\r\n"
                       "Access-Control-Allow-Origin: *\r\nClear-Site-Data: \"cookies\"\r\n"
                       "WWW-Authenticate: Basic realm=\"x\"\r\n",
                       "<script>alert(1)</script>")});
  // No web host is needed, since nothing on this path comes from a template.
  Serve(nullptr);
  const std::string timeoutPage =
      "<html><head><title>Error</title></head><body>Timeout while waiting for remote end</body></html>";
  using Failure = WebController::PeerHttpAddress::Failure;
  struct Case {
    const char* name;
    std::string address;
    Failure failure;  // why no address came, as the client knows it
    int status;
    std::string why;  // what the page is told of it
  };
  // An address is used only if it is plain HTTP with a port. The two rows with unusable addresses
  // carry no failure from the client, and the page is told "no-address", the same as when the
  // friend gave no answer. The offline friend and the unconnected client keep their own words.
  const Case cases[] = {
      {"no answer from the friend", "", Failure::kNoAnswer, 503, "no-address"},
      {"the friend offline", "", Failure::kFriendOffline, 503, "offline"},
      {"the client not connected", "", Failure::kNotConnected, 503, "not-connected"},
      {"not a plain address with a port", "http://127.0.0.1/x", Failure::kNone, 503, "no-address"},
      {"another scheme", "ftp://127.0.0.1:21/x", Failure::kNone, 503, "no-address"},
      {"the friend's address", "http://127.0.0.1:" + peer.Port() + "/pic?id=1", Failure::kNone, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_core->SetPeerAddress(c.address);
    m_core->SetPeerFailure(c.failure);
    const auto reply = Get("/699?user=bob&de=00ff&iv=11", {m_cookie});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->Header("x-quorvel-failure"), c.why);
    if (c.status == 503) {
      EXPECT_EQ(reply->body, timeoutPage);
      continue;
    }
    // Only the last row gets here. The body arrives unchanged, but the headers around it are the
    // client's: the type becomes a plain byte stream, "inline" becomes "attachment" with the file
    // name kept, and the friend's own policy and "none" are replaced by stricter values.
    EXPECT_EQ(reply->body, "<script>alert(1)</script>");
    EXPECT_EQ(reply->Header("content-security-policy"), "sandbox");
    EXPECT_EQ(reply->Header("x-content-type-options"), "nosniff");
    EXPECT_EQ(reply->Header("content-type"), "application/octet-stream");
    // "<script>", "alert(1)" and "</script>" have 8, 8 and 9 characters, 25 in all, so the
    // announced length still fits the body.
    EXPECT_EQ(reply->Header("content-length"), "25");
    EXPECT_EQ(reply->Header("content-disposition"), "attachment; filename=\"x.html\"");
    EXPECT_TRUE(reply->cookies.empty());
    for (const char* name : {"refresh", "x-frame-options", "location", "link", "content-location",
                             "access-control-allow-origin", "clear-site-data", "www-authenticate"}) {
      EXPECT_EQ(reply->Header(name), "") << name;
    }
  }
  const auto asks = m_core->PeerAsks();
  // The client is asked once in each case, with the friend's name and the query as the browser
  // sent it.
  ASSERT_EQ(asks.size(), std::size(cases));
  EXPECT_EQ(asks[0], "bob user=bob&de=00ff&iv=11");
  const auto requests = peer.Requests();
  // One request for six cases: with the unusable addresses the friend's port was not contacted.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /pic?id=1 HTTP/1.0\r\n", 0), 0u) << requests[0];
  EXPECT_EQ(requests[0].find(kSession), std::string::npos) << "the session stays here";
}

}  // namespace
