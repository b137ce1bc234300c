/*
 * Sends requests from a test client through a web server to scripted upstreams on the loopback
 * address and checks both ends: the reply the client gets and the requests the upstream recorded.
 * Fetch is the usual path: it puts a ProxyHandler in front of the given upstream, starts a
 * TestServer and sends one GET. Tests that need a closed port, other certificates or an idle
 * time-out build that chain themselves, with the upstream and the log capture declared before the
 * server so that they outlive it. The later tests call ProxyResponse's static functions and
 * PlaceholderReplacer directly, without a socket.
 */
#include "webui/ProxyResponse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/HttpTestClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestCerts.h"
#include "tests/webui/TestServer.h"
#include "tests/webui/TestUpstream.h"
#include "webui/Connection.h"
#include "webui/FileResponse.h"
#include "webui/PlaceholderReplacer.h"
#include "webui/Request.h"
#include "webui/RequestReader.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A second authority, used both ways round: its CA file against a certificate from kCerts, and its
// certificate against the CA file of kCerts. Neither pair may be accepted.
const std::string kOtherCerts = QUORVEL_OTHER_CERTS_DIR;

using upstream_test::Answer;
using upstream_test::Reply;

class ProxyUpstream : public upstream_test::Upstream {
 public:
  ProxyUpstream(bool tls, std::vector<Answer> script) : upstream_test::Upstream(tls, std::move(script), kCerts) {}
};

// Relays every request to the upstream it is given, the browser's target as
// the path; the cookie, when there is one, is set on the reply as a handler
// sets one before the reply starts.
class ProxyHandler : public RequestHandler {
 public:
  ProxyHandler(ProxyResponse::Upstream upstream, ProxyResponse::Options options,
               PlaceholderReplacer::Pairs replacements, std::string cookie = "")
      : m_upstream(std::move(upstream)),
        m_options(std::move(options)),
        m_replacements(std::move(replacements)),
        m_cookie(std::move(cookie)) {}

  std::shared_ptr<Response> HandleRequest(const std::shared_ptr<Connection>& connection,
                                          const std::shared_ptr<Request>& request) override {
    // A copy, because the path differs from request to request while m_upstream must stay as it is
    // for other connections.
    ProxyResponse::Upstream upstream = m_upstream;
    // The raw target keeps its escapes as the browser sent them; Uri() would give them decoded.
    upstream.path = request->RawUri();
    // As the web interface does for its pages: every request's time is logged.
    connection->SetAlwaysLogTime(true);
    auto reply = std::make_shared<ProxyResponse>(connection, upstream, request, m_options);
    reply->SetReplacements(m_replacements);
    if (!m_cookie.empty()) reply->SetCookie(m_cookie, "1", std::nullopt, "", "/");
    return reply;
  }

 private:
  ProxyResponse::Upstream m_upstream;
  ProxyResponse::Options m_options;
  PlaceholderReplacer::Pairs m_replacements;
  std::string m_cookie;
};

const std::string kErrorPage = FileResponse::kErrorPage;

class ProxyResponseTest : public ::testing::Test {
 protected:
  // The reply the browser gets for the target through a proxy to the upstream.
  std::optional<HttpReply> Fetch(ProxyUpstream& upstream, bool tls, const std::string& target,
                                 const std::vector<std::string>& headers = {}, PlaceholderReplacer::Pairs pairs = {},
                                 std::string host = "127.0.0.1") {
    // Works on a copy so that the default CA file does not stay in m_options. An empty caFile is
    // replaced here, so a test that wants the relay to run without authorities cannot go through
    // Fetch.
    ProxyResponse::Options options = m_options;
    if (options.caFile.empty()) options.caFile = kCerts + "/ca-cert.pem";
    auto handler = std::make_shared<ProxyHandler>(ProxyResponse::Upstream{host, upstream.Port(), "", tls}, options,
                                                  pairs, m_cookie);
    TestServer server(handler);
    return HttpGet(server.Port(), target, headers);
  }

  // Five seconds leave room for a slow machine when the upstream does answer. Tests with a silent
  // upstream shorten both times to 300 ms, as they have to wait them out.
  ProxyResponse::Options m_options = [] {
    ProxyResponse::Options options;
    options.connectTimeout = 5s;
    options.readTimeout = 5s;
    return options;
  }();
  // Set on every reply by the handler when not empty.
  std::string m_cookie;
  // Never run: it only serves the acceptors that some tests open to find a free port number.
  asio::io_context m_io;
};

TEST_F(ProxyResponseTest, TextIsRelayedWithPlaceholdersReplacedAndHeadersFiltered) {
  // The placeholder is split between two writes of the upstream, and another spans a line end.
  const std::string body = std::string(9000, 'a') + "<p>%US" + "ER%</p>\n%LINE\nEND%\n";
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    ProxyUpstream upstream(tls, {{{"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                  std::to_string(body.size()) +
                                  "\r\nset-cookie: a=b\r\nSERVER: upstream\r\nconnection: keep-alive\r\n"
                                  "x-frame-options: DENY\r\n\r\n" + body.substr(0, 9006),
                              body.substr(9006)}}});
    const auto reply = Fetch(upstream, tls, "/page?a=1",
                             {"Cookie: sid=secret", "Authorization: Basic eA==", "Referer: http://127.0.0.1/x?sid=s1",
                              "Accept: text/html", "X-Forwarded-For: 1.2.3.4", "Accept-Encoding: gzip"},
                             {{"%USER%", "<b>bob</b>"}, {"%LINE\nEND%", "joined"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, std::string(9000, 'a') + "<p><b>bob</b></p>\njoined\n");
    // The upstream's length is dropped for this text page, since replacing can change it. Here
    // %USER% grows by four bytes and the other placeholder shrinks by four, so the old number
    // would even fit, yet it must not be sent.
    EXPECT_EQ(reply->Header("content-length"), "");
    EXPECT_TRUE(reply->cookies.empty());
    EXPECT_EQ(reply->Header("server").rfind("Quorvel-HttpSvr/", 0), 0u);
    EXPECT_EQ(reply->Header("x-frame-options"), "DENY");

    const auto requests = upstream.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The whole text is compared, so one header let through from the browser fails the test. The
    // client version is written out here and in the BuildRequest test, and both change with it.
    EXPECT_EQ(requests[0], "GET /page?a=1 HTTP/1.0\r\nUser-Agent: Quorvel/0.87.5016\r\nHost: 127.0.0.1\r\n\r\n");
  }
}

TEST_F(ProxyResponseTest, BinaryBodyIsStreamedUnchangedAndCutAtItsLength) {
  std::string bytes;
  // The values 0 to 250 include NUL, CR and LF. A period of 251 does not divide the usual buffer
  // sizes, so a block lost, repeated or swapped shows in the comparison.
  for (int i = 0; i < 6000; ++i) bytes += static_cast<char>(i % 251);
  // Six bytes for six, so the size stays 6000. The pairs below have a value for this placeholder,
  // but in an image it must come out untouched.
  bytes.replace(100, 6, "%USER%");
  // The two writes carry 3000 bytes of body each while the head promises 5000, so the last 1000
  // must not reach the browser.
  ProxyUpstream upstream(false, {{{"HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: 5000\r\n\r\n" +
                                  bytes.substr(0, 3000),
                              bytes.substr(3000)}}});
  const auto reply = Fetch(upstream, false, "/image.png", {}, {{"%USER%", "bob"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->Header("content-length"), "5000");
  EXPECT_EQ(reply->body, bytes.substr(0, 5000));
}

TEST_F(ProxyResponseTest, RedirectsAreFollowedOnlyWithinTheAllowedHost) {
  struct Case {
    const char* name;
    bool tls;
    std::string location;  // "{port}" stands for the upstream's port
    bool followed;
  };
  const Case cases[] = {
      {"path only", false, "/second", true},
      {"same host and port", false, "http://127.0.0.1:{port}/second", true},
      {"same host over tls", true, "https://127.0.0.1:{port}/second", true},
      {"another host", false, "http://localhost:{port}/second", false},
      {"another host over tls", true, "https://localhost:{port}/second", false},
      {"tls to plain", true, "http://127.0.0.1:{port}/second", false},
      {"user information", false, "http://127.0.0.1@evil.invalid:{port}/second", false},
      {"scheme-relative", false, "//evil.invalid/second", false},
      {"script", false, "javascript:alert(1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second page is scripted for the refused rows too: if the relay came back for it, the
    // body and the request count would show it.
    ProxyUpstream upstream(c.tls, {Reply("HTTP/1.0 302 Found\r\nLocation: " + c.location + "\r\n"),
                              Reply("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n", "second page")});
    const auto reply = Fetch(upstream, c.tls, "/first");
    ASSERT_TRUE(reply);
    if (c.followed) {
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, "second page");
      const auto requests = upstream.Requests();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].rfind("GET /second HTTP/1.0\r\n", 0), 0u);
    } else {
      EXPECT_EQ(reply->body, kErrorPage);
      EXPECT_EQ(upstream.Requests().size(), 1u);
    }
  }
}

// Each hop is a new reply for the same request: the page's values and the
// cookies set for it go along, up to the hop limit.
TEST_F(ProxyResponseTest, RedirectsAndServerErrorsKeepThePagesValuesUpToTheHopLimit) {
  // The upstream plays its script in order, one answer for each request, so the page's place in a
  // script is the number of requests needed to reach it.
  const Answer redirect = Reply("HTTP/1.0 301 Moved\r\nLocation: /again\r\n");
  const Answer failure = Reply("HTTP/1.0 500 Internal Server Error\r\n");
  const Answer busy = Reply("HTTP/1.0 503 Busy\r\n");
  const Answer page = Reply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n", "<p>%USER%</p>");
  struct Case {
    const char* name;
    std::vector<Answer> script;
    bool relayed;
  };
  // The sixth request is the last one allowed. Five failures or five redirects before the page
  // still succeed; with six, the page would be the seventh answer and the browser gets the error
  // page. Three redirects and three failures also make six, which shows that both use one counter.
  const Case cases[] = {
      {"the first answer", {page}, true},
      {"500 then 200", {failure, page}, true},
      {"503 then 200", {busy, page}, true},
      {"a redirect and a retry", {redirect, busy, page}, true},
      {"limit of retries", {failure, busy, failure, busy, failure, page}, true},
      {"one retry too many", {failure, failure, failure, failure, failure, failure, page}, false},
      {"limit of redirects", {redirect, redirect, redirect, redirect, redirect, page}, true},
      {"one redirect too many", {redirect, redirect, redirect, redirect, redirect, redirect, page}, false},
      {"redirects and retries share the limit", {redirect, failure, redirect, failure, redirect, failure, page}, false},
  };
  m_cookie = "carried";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyUpstream upstream(false, c.script);
    const auto reply = Fetch(upstream, false, "/first", {}, {{"%USER%", "bob"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, c.relayed ? "<p>bob</p>" : kErrorPage);
    if (!c.relayed) continue;
    // Exactly one: a hop that forgot the cookie would leave none, and hops that each added it
    // again would leave several.
    ASSERT_EQ(reply->cookies.size(), 1u);
    EXPECT_EQ(reply->cookies[0].rfind("carried=1;", 0), 0u) << reply->cookies[0];
  }
}

TEST_F(ProxyResponseTest, UpstreamFailuresEndInTheErrorPage) {
  struct Case {
    const char* name;
    bool tls;
    Answer answer;
    std::string caFile;
  };
  // An Answer whose second field is true keeps the connection open after its pieces, so the read
  // time-out has to end it. The value of the huge header is already kMaxHeadBytes long, so the
  // head as a whole passes the limit however that constant is set.
  const Case cases[] = {
      {"hanging upstream", false, {{}, true}, ""},
      {"hanging after part of the head", false, {{"HTTP/1.0 200 OK\r\nContent-"}, true}, ""},
      {"huge header block", false,
       Reply("HTTP/1.0 200 OK\r\nX-Big: " + std::string(ProxyResponse::kMaxHeadBytes, 'b') + "\r\n", "body"), ""},
      {"no status line", false, Reply("Content-Type: text/plain\r\n", "body"), ""},
      {"closed before the head ends", false, {{"HTTP/1.0 200 OK\r\n"}}, ""},
      {"redirect without location", false, Reply("HTTP/1.0 302 Found\r\n"), ""},
      {"certificate of another authority", true, Reply("HTTP/1.0 200 OK\r\n", "body"), kOtherCerts + "/ca-cert.pem"},
  };
  m_options.connectTimeout = 300ms;
  m_options.readTimeout = 300ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_options.caFile = c.caFile;
    ProxyUpstream upstream(c.tls, {c.answer});
    const auto started = std::chrono::steady_clock::now();
    const auto reply = Fetch(upstream, c.tls, "/page");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, kErrorPage);
    // Loose enough for a loaded machine, yet a relay that waited the fixture's usual five seconds
    // instead of 300 ms would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

// A friend's file that does not come ends in a 502 that says why, for the
// page's sentence: never the pages' own error page, which a download would save.
TEST_F(ProxyResponseTest, AFriendsFileThatDoesNotComeSaysWhy) {
  struct Case {
    const char* name;
    std::optional<Answer> answer;  // none: nothing listens on the port
    std::string why;
  };
  // The reasons tell how far the relay came: unreachable when no connection was made, refused when
  // the upstream closed without a usable head, no-answer when the connection stood and the read
  // time ran out.
  const Case cases[] = {
      {"nothing listens on the port", std::nullopt, "unreachable"},
      {"closed without a word", Answer{{}, false}, "refused"},
      {"no status line", Reply("Content-Type: text/plain\r\n", "body"), "refused"},
      {"closed before the head ends", Answer{{"HTTP/1.0 200 OK\r\n"}, false}, "refused"},
      {"connected, then nothing", Answer{{}, true}, "no-answer"},
  };
  // This option changes how a failure ends: the same broken heads that give the error page in the
  // test above must now give a 502 with the reason in a header.
  m_options.download = true;
  m_options.connectTimeout = 300ms;
  m_options.readTimeout = 300ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ProxyUpstream> upstream;
    std::string port;
    if (c.answer) {
      upstream.emplace(false, std::vector<Answer>{*c.answer});
      port = upstream->Port();
    } else {
      // Port 0 lets the system pick a free port. The acceptor closes at the end of this block,
      // before the request is sent, so connecting to that number is refused.
      tcp::acceptor closed(m_io, {asio::ip::make_address("127.0.0.1"), 0});
      port = std::to_string(closed.local_endpoint().port());
    }
    auto handler = std::make_shared<ProxyHandler>(ProxyResponse::Upstream{"127.0.0.1", port, "", false}, m_options,
                                                  PlaceholderReplacer::Pairs{});
    TestServer server(handler);
    const auto reply = HttpGet(server.Port(), "/699?de=00&iv=11");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 502);
    EXPECT_EQ(reply->Header("x-quorvel-failure"), c.why);
    EXPECT_EQ(reply->Header("content-disposition"), "") << "nothing to save";
    EXPECT_NE(reply->body, kErrorPage);
  }
}

// A TLS upstream is used only when its certificate chains to the set
// authorities and names the host; each refusal ends in the error page with a
// log line that says why, and nothing is sent.
TEST_F(ProxyResponseTest, ATlsUpstreamIsRefusedWithTheReasonLogged) {
  struct Case {
    const char* name;
    std::string certsDir;  // "": nothing listens on the port
    std::string certName;
    bool tls;              // false: the upstream speaks plain HTTP
    std::string caFile;
    std::string logged;
  };
  const std::string ownCa = kCerts + "/ca-cert.pem";
  // The row with "transfer" uses the matching authority, so its refusal has to come from the name
  // in the certificate. An authority file that is not set or cannot be read must refuse the host
  // as well, not switch the check off.
  const Case cases[] = {
      {"nothing listens on the port", "", "", true, ownCa, "Connection refused"},
      {"certificate of another authority", kOtherCerts, "server", true, ownCa,
       "certificate not trusted: unable to get local issuer certificate"},
      {"certificate for another host", kCerts, "transfer", true, ownCa, "host name mismatch"},
      {"plain HTTP on the port", kCerts, "server", false, ownCa, "ProxyResponse: Failed to connect to 127.0.0.1:"},
      {"no authorities set", kCerts, "server", true, "", "No certification authorities for 127.0.0.1:"},
      {"unreadable authorities", kCerts, "server", true, kCerts + "/missing-ca.pem",
       "No certification authorities for 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<upstream_test::Upstream> upstream;
    std::string port;
    if (c.certsDir.empty()) {
      tcp::acceptor closed(m_io, {asio::ip::make_address("127.0.0.1"), 0});
      port = std::to_string(closed.local_endpoint().port());
    } else {
      // The answer is complete, so a relay that went on despite the refusal would hand this script
      // to the browser and fail the body check.
      upstream.emplace(c.tls, std::vector<Answer>{Reply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n",
                                                          "<script>poisoned()</script>")},
                       c.certsDir, c.certName);
      port = upstream->Port();
    }
    ProxyResponse::Options options = m_options;
    options.caFile = c.caFile;
    // A plain server waits for a request head that never comes: the handshake ends by its time-out.
    if (!c.tls) options.connectTimeout = 300ms;
    auto handler = std::make_shared<ProxyHandler>(ProxyResponse::Upstream{"127.0.0.1", port, "", true}, options,
                                                  PlaceholderReplacer::Pairs{});
    // A capture for each row, so that the count of 1 below takes in no lines of the row before.
    LogCapture log;
    TestServer server(handler);
    const auto reply = HttpGet(server.Port(), "/quorvel.js");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, kErrorPage);
    EXPECT_EQ(log.Count(c.logged), 1) << c.logged;
    // A plain server notes what it read of the handshake: never a request.
    for (const std::string& asked : upstream ? upstream->Requests() : std::vector<std::string>{}) {
      EXPECT_EQ(asked.find("quorvel.js"), std::string::npos) << "nothing is asked of a refused host";
    }
  }
}

// Browsers' connections give up on a slow upstream while the relay goes
// from hop to hop: the connection's idle timer then logs the request's time
// line with where the relay fetched from, which the relay notes as it
// connects. Under ThreadSanitizer the two never touch the request at once.
TEST_F(ProxyResponseTest, BrowserConnectionsTimingOutWhileTheRelayGoesFromHopToHop) {
  constexpr int kBrowsers = 10;
  // Steps of 25 ms let the timer meet the relay at different points of a hop. Seven times with ten
  // browsers make 70 connections, and as many time-out lines are expected at the end.
  const std::chrono::milliseconds idleTimeouts[] = {50ms, 75ms, 100ms, 125ms, 150ms, 175ms, 200ms};
  auto options = m_options;
  options.caFile = kCerts + "/ca-cert.pem";
  // One capture for the whole loop, because the counts after it cover all idle times. Within a
  // round, lines are picked out by the upstream's port.
  LogCapture log;
  for (const auto idleTimeout : idleTimeouts) {
    SCOPED_TRACE(idleTimeout.count());
    // Each answer comes after a pause: a redirect to the next hop, so no
    // browser reaches the hop limit before its connection times out.
    ProxyUpstream upstream(false, std::vector<Answer>(kBrowsers * ProxyResponse::kMaxHops,
                                                 Answer{{"", "HTTP/1.0 302 Found\r\nLocation: /again\r\n\r\n"}}));
    auto handler = std::make_shared<ProxyHandler>(ProxyResponse::Upstream{"127.0.0.1", upstream.Port(), "", false},
                                                  options, PlaceholderReplacer::Pairs{});
    TestServer server(handler, nullptr, idleTimeout);
    std::vector<std::thread> browsers;
    for (int i = 0; i < kBrowsers; ++i) {
      // The port is copied, so the thread does not touch the server object. The browser then waits
      // for the server to close the connection, which here is the idle timer's work.
      browsers.emplace_back([port = server.Port()] {
        HttpTestClient client(port);
        if (client.Send(GetRequest(port, "/slow"))) client.WaitClosed();
      });
    }
    // The browsers are waited for before Stop, or a connection could end by the shutdown instead
    // of its timer. Stop comes before the log is read, so that the server adds no lines during the
    // check.
    for (std::thread& browser : browsers) browser.join();
    server.Stop();
    // A connection may time out before its relay has connected anywhere; a noted one names this upstream.
    const std::string upstreamUrl = "/slow -> http://127.0.0.1:" + upstream.Port() + "/";
    for (const std::string& line : log.Matching(" -> http://127.0.0.1:" + upstream.Port())) {
      // The line begins with the browser's target and names the hop noted last: "slow" for the
      // first, "again" after a redirect.
      EXPECT_TRUE(line.find(upstreamUrl + "slow (127.0.0.1) took ") != std::string::npos ||
                  line.find(upstreamUrl + "again (127.0.0.1) took ") != std::string::npos)
          << line;
    }
  }
  // Under load a request may even arrive too late: every connection still ends by its timer.
  EXPECT_EQ(log.Count("HTTP Timeout processing"), kBrowsers * static_cast<int>(std::size(idleTimeouts)));
  // Without this, the loop above would pass even if no line named an upstream.
  EXPECT_GT(log.Count("/slow -> http://127.0.0.1:"), 0) << ::testing::PrintToString(log.Matching(" took "));
}

TEST(ProxyResponseRedirect, LocationLeadsOnlyToTheAllowedHostWithoutLeavingTls) {
  const ProxyResponse::Upstream plain{"web.example", "8080", "/a", false};
  const ProxyResponse::Upstream tls{"web.example", "443", "/a", true};
  const struct {
    const ProxyResponse::Upstream* from;
    const char* location;
    std::optional<std::string> to;  // "scheme host port path"
  } cases[] = {
      {&plain, "/b?x=1", "http web.example 8080 /b?x=1"},
      {&plain, "", "http web.example 8080 /"},
      {&plain, "http://WEB.example/b", "http WEB.example 80 /b"},
      {&plain, "https://web.example/b#frag", "https web.example 443 /b"},
      {&tls, "https://web.example:8443", "https web.example 8443 /"},
      {&tls, "http://web.example/b", std::nullopt},
      {&plain, "http://other.example/b", std::nullopt},
      {&plain, "http://web.example.other.example/b", std::nullopt},
      {&plain, "http://web.example@other.example/b", std::nullopt},
      {&plain, "http://web.example:99999/b", std::nullopt},
      {&plain, "http://web.example:8x/b", std::nullopt},
      {&plain, "//other.example/b", std::nullopt},
      {&plain, "ftp://web.example/b", std::nullopt},
      {&plain, "javascript:alert(1)", std::nullopt},
      {&plain, "b", std::nullopt},
      {&plain, "/b\r\nX-Injected: 1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto next = ProxyResponse::RedirectTarget(*c.from, c.location, "web.example");
    std::optional<std::string> got;
    if (next) {
      got = std::string(next->useTls ? "https" : "http") + " " + next->host + " " + next->port + " " + next->path;
    }
    EXPECT_EQ(got, c.to) << c.location;
  }
}

// Every browser header may name the page host or hold the session, and no
// upstream needs one: the request line, our User-Agent and the upstream's
// Host are all that goes, for a GET as for a POST with its form.
TEST(ProxyResponseHeaders, OnlyTheClientsOwnHeadersGoUpstream) {
  const struct {
    const char* head;
    const char* body;
    const char* sent;
  } cases[] = {
      {"GET /340?user=bob HTTP/1.1\r\nHost: 0f1e2d3c4b5a69788796a5b4c3d2e1f0.localhost:2420\r\n"
       "Cookie: sid=abc\r\nReferer: http://0f1e2d3c4b5a69788796a5b4c3d2e1f0.localhost:2420/340?user=bob\r\n"
       "Accept: text/html\r\nAccept-Language: 0f1e2d3c4b5a69788796a5b4c3d2e1f0.localhost\r\nRange: bytes=0-\r\n"
       "If-None-Match: \"0f1e2d3c4b5a69788796a5b4c3d2e1f0\"\r\nAuthorization: Basic eA==\r\n\r\n",
       "", "GET /up HTTP/1.0\r\nUser-Agent: Quorvel/0.87.5016\r\nHost: web.example\r\n\r\n"},
      {"POST /003 HTTP/1.1\r\nHost: 127.0.0.1:2420\r\n"
       "Origin: http://0f1e2d3c4b5a69788796a5b4c3d2e1f0.localhost:2420\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 12\r\n\r\n",
       "passwd=hunt2", "POST /up HTTP/1.0\r\nUser-Agent: Quorvel/0.87.5016\r\nHost: web.example\r\n\r\n"},
  };
  for (const auto& c : cases) {
    Request request;
    RequestReader reader;
    // The 12 bytes of "passwd=hunt2" are what the reader needs to report Complete; neither they
    // nor a Content-Length may appear in the text that BuildRequest returns.
    reader.Append(std::string(c.head) + c.body);
    ASSERT_EQ(reader.Feed(request), ConsumeResult::Complete) << c.head;
    EXPECT_EQ(ProxyResponse::BuildRequest(request, {"web.example", "443", "/up", true}), c.sent);
  }
}

TEST(ProxyResponseHeaders, UpstreamHeadIsParsedAndFilteredInAnyLetterCase) {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // Names come back in one spelling, so x-long becomes X-Long. The folded line makes its first
  // value "one two", which the later header of the same name replaces with "three". A line without
  // a colon is left out and does not fail the head.
  ASSERT_TRUE(ProxyResponse::ParseHead(
      "HTTP/1.1 404 Not Found\r\nCONTENT-TYPE: text/plain\r\nx-long: one\r\n two\r\nx-long: three\r\n"
      "broken line\r\n\r\n",
      status, headers));
  EXPECT_EQ(status, 404);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(headers, (Pairs{{"Content-Type", "text/plain"}, {"X-Long", "three"}}));

  for (const char* bad : {"", "HTTP/1.0\r\n", "HTTP/x.0 200 OK\r\n", "HTTP/1.0 2000 OK\r\n", "ICY 200 OK\r\n"}) {
    EXPECT_FALSE(ProxyResponse::ParseHead(bad, status, headers)) << bad;
  }

  for (const char* name : {"Set-Cookie", "set-cookie", "SET-COOKIE", "Server", "sErVeR", "Connection", "Keep-Alive"}) {
    EXPECT_FALSE(ProxyResponse::RelaysResponseHeader(name, false)) << name;
  }
  // With the flag set, the length is held back, as for the relayed text page above; without it the
  // length goes through, as for the image.
  EXPECT_TRUE(ProxyResponse::RelaysResponseHeader("Content-Length", false));
  EXPECT_FALSE(ProxyResponse::RelaysResponseHeader("content-length", true));
  EXPECT_TRUE(ProxyResponse::RelaysResponseHeader("Content-Type", true));
}

// A friend's file reaches the browser as a download whatever its headers say.
TEST(ProxyResponseDownload, TypesThatCouldRenderAsAPageOrScriptAreOnlySaved) {
  // Parameters and blanks are cut and letters lowered before the type is judged, so " IMAGE/PNG ;
  // q=1" gives "image/png". Being an image or a video is not enough: image/svg+xml can carry
  // script, "video/" has no subtype, and the type with a tag in it is malformed. An empty type
  // also falls back to application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"image/jpeg", "image/jpeg"},
      {" IMAGE/PNG ; q=1", "image/png"},
      {"video/mp4", "video/mp4"},
      {"audio/ogg; codecs=opus", "audio/ogg"},
      {"text/plain; charset=utf-8", "text/plain"},
      {"text/html", "application/octet-stream"},
      {"application/xhtml+xml", "application/octet-stream"},
      {"image/svg+xml", "application/octet-stream"},
      {"text/xml", "application/octet-stream"},
      {"application/javascript", "application/octet-stream"},
      {"text/css", "application/octet-stream"},
      {"application/pdf", "application/octet-stream"},
      {"multipart/x-mixed-replace; boundary=x", "application/octet-stream"},
      {"video/", "application/octet-stream"},
      {"video/mp4<script>", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [upstream, shown] : cases) {
    EXPECT_EQ(ProxyResponse::DownloadContentType(upstream), shown) << upstream;
  }
}

TEST(ProxyResponseDownload, TheFileNameIsItsLastComponentEscaped) {
  // Both kinds of slash separate components; when nothing usable is left, as with "..", the name
  // is "download". Quotes, CR and LF turn into underscores, so none of them can end the value or
  // start a header. The two bytes of an accented letter become one underscore, and filename* then
  // carries the name percent-encoded. The direction mark and the broken byte are replaced without
  // such a second form.
  const std::pair<std::string, std::string> cases[] = {
      {"a b.bin", "attachment; filename=\"a b.bin\""},
      {"share\\Photos\\a.jpg", "attachment; filename=\"a.jpg\""},
      {"x/y/z.txt", "attachment; filename=\"z.txt\""},
      {"q\"uote.txt", "attachment; filename=\"q_uote.txt\""},
      {"line\r\nSet-Cookie: a=b", "attachment; filename=\"line__Set-Cookie: a=b\""},
      {"\xC3\xA9t\xC3\xA9.jpg", "attachment; filename=\"_t_.jpg\"; filename*=UTF-8''%c3%a9t%c3%a9%2ejpg"},
      // U+202E would show "txt.exe" as "exe.txt".
      {"a\xE2\x80\xAEtxt.exe", "attachment; filename=\"a_txt.exe\""},
      {"bad\xFF.bin", "attachment; filename=\"bad_.bin\""},
      {"", "attachment; filename=\"download\""},
      {"dir\\", "attachment; filename=\"download\""},
      {"..", "attachment; filename=\"download\""},
  };
  for (const auto& [name, disposition] : cases) {
    EXPECT_EQ(ProxyResponse::AttachmentDisposition(name), disposition) << name;
  }
  // The parameter name is matched whole and in any letter case, so xfilename does not count. The
  // plain form is taken even when filename* comes first, and a quote left open runs to the end of
  // the header.
  const std::pair<const char*, const char*> upstream[] = {
      {"attachment; filename=\"a b.bin\"", "a b.bin"},
      {"inline; FILENAME=x.html; size=3", "x.html"},
      {"attachment; filename*=UTF-8''e.txt; filename=\"f.txt\"", "f.txt"},
      {"attachment; xfilename=no.txt", ""},
      {"attachment; filename=\"open", "open"},
      {"inline", ""},
  };
  for (const auto& [header, name] : upstream) EXPECT_EQ(ProxyResponse::DispositionFileName(header), name) << header;
}

TEST(PlaceholderReplacer, ReplacesAcrossEveryPieceBoundary) {
  // "%NA" before a blank can no longer become a placeholder and must come out unchanged. "%NAM" at
  // the end still could, so it has to wait for Finish. In "%NAME%%NAME%" the percent sign that
  // closes the first must not open the second.
  const std::string text = "a %NAME% b %NA %NAME%%NAME% %LONGER% end %NAM";
  const std::string expected = "a <x&y> b %NA <x&y><x&y> second end %NAM";
  // Every split of the text into two pieces, and one byte at a time.
  for (std::size_t split = 0; split <= text.size(); ++split) {
    PlaceholderReplacer replacer({{"%NAME%", "<x&y>"}, {"%LONGER%", "second"}});
    std::string out = replacer.Feed(text.substr(0, split));
    out += replacer.Feed(text.substr(split));
    out += replacer.Finish();
    EXPECT_EQ(out, expected) << "split at " << split;
  }
  PlaceholderReplacer bytewise({{"%NAME%", "<x&y>"}, {"%LONGER%", "second"}});
  std::string out;
  for (const char c : text) out += bytewise.Feed(std::string(1, c));
  EXPECT_EQ(out + bytewise.Finish(), expected);
}

TEST(PlaceholderReplacer, TheLongestPlaceholderWinsWhereverTheTextIsCut) {
  // The colons stand in both orders to show that length decides, not the order of the pairs.
  // "x:::y:" takes two colons as A and the third as B. A final "%A%B" could still grow into
  // "%A%B%", so it is settled at Finish, which falls back to "%A%" and gives "1B"; "zab" gives
  // "z1" in the same way.
  const struct {
    PlaceholderReplacer::Pairs pairs;
    std::string text;
    std::string expected;
  } cases[] = {
      {{{"::", "A"}, {":", "B"}}, "x::y", "xAy"},
      {{{":", "B"}, {"::", "A"}}, "x::y", "xAy"},
      {{{":", "B"}, {"::", "A"}}, "x:::y:", "xAByB"},
      {{{"%A%", "1"}, {"%A%B%", "2"}}, "%A%B% %A%C %A%B", "2 1C 1B"},
      {{{"ab", "1"}, {"abc", "2"}}, "zab", "z1"},
  };
  for (const auto& c : cases) {
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      SCOPED_TRACE(c.text + " cut at " + std::to_string(cut));
      PlaceholderReplacer replacer(c.pairs);
      std::string out = replacer.Feed(c.text.substr(0, cut));
      out += replacer.Feed(c.text.substr(cut));
      EXPECT_EQ(out + replacer.Finish(), c.expected);
    }
  }
}

// A second pass over the output would turn the value of %NAME% into "secret", so a user's own text
// could pull another value into the page.
TEST(PlaceholderReplacer, ValuesAreNotSearchedAgain) {
  // A user's value that holds another placeholder stays as it is.
  PlaceholderReplacer replacer({{"%NAME%", "%SID%"}, {"%SID%", "secret"}});
  EXPECT_EQ(replacer.Feed("%NAME% %SID%") + replacer.Finish(), "%SID% secret");
  PlaceholderReplacer none({});
  EXPECT_EQ(none.Feed("%NAME%") + none.Finish(), "%NAME%");
}

}  // namespace
