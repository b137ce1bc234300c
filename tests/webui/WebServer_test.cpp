#include "webui/WebServer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "tests/support/FakeConnectionOwnerLookup.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/IdleFlood.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NoDescriptorLeft.h"
#include "tests/support/OpenFileRoom.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/webui/TestServer.h"
#include "webui/Connection.h"
#include "webui/FileResponse.h"
#include "webui/Request.h"
#include "webui/TextResponse.h"
#include "webui/WebLogLevel.h"

namespace {

using std::chrono::milliseconds;

// Bytes of every value, in an order that shows a piece lost, doubled or moved.
std::string PatternBytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 11));
  return bytes;
}

// A text reply that notes whether its write completed on its connection's strand.
class StrandCheckingReply : public TextResponse {
 public:
  StrandCheckingReply(const std::shared_ptr<Connection>& connection, std::atomic<int>& offStrand)
      : TextResponse(connection), m_offStrand(offStrand) {}
  void Start() override {
    AddStandardHeaders();
    Send([self = shared_from_this(), this](const boost::system::error_code&, std::size_t) {
      const auto connection = LockConnection();
      if (connection && !connection->GetStrand().running_in_this_thread()) ++m_offStrand;
      Finish();
    });
  }

 private:
  std::atomic<int>& m_offStrand;
};

// Answers "/echo" with what it received, "/file?name=" with a file of its
// folder, "/none" with nothing, "/strand" with a reply that checks its
// connection's strand, "/bytes?count=" with that many bytes of
// PatternBytes (in "pieces" pieces of its body, empty ones among them, and
// a last few bytes appended, when asked); counts what it handled.
class ScriptedHandler : public RequestHandler {
 public:
  explicit ScriptedHandler(std::string folder) : m_folder(std::move(folder)) {}

  std::shared_ptr<Response> HandleRequest(const std::shared_ptr<Connection>& connection,
                                          const std::shared_ptr<Request>& request) override {
    const int number = ++m_handled;
    connection->SetAlwaysLogTime(true);
    if (request->Path() == "/none") return nullptr;
    if (request->Path() == "/strand") {
      if (!connection->GetStrand().running_in_this_thread()) ++m_offStrand;
      auto reply = std::make_shared<StrandCheckingReply>(connection, m_offStrand);
      reply->SetBody("strand");
      return reply;
    }
    if (request->Path() == "/bytes") {
      auto reply = std::make_shared<TextResponse>(connection);
      reply->SetHeader("Content-Type", "application/octet-stream");
      const std::string bytes = PatternBytes(std::stoul(request->GetParam("count")));
      if (!request->HasParam("pieces")) {
        reply->SetBody(bytes);
        return reply;
      }
      // Every third piece empty, one missing, the last with the rest; the
      // last 3 bytes appended after the pieces.
      const std::size_t count = std::stoul(request->GetParam("pieces"));
      const std::size_t tail = std::min<std::size_t>(3, bytes.size());
      const std::size_t step = (bytes.size() - tail) / count;
      std::vector<std::shared_ptr<const std::string>> pieces{nullptr};
      for (std::size_t at = 0, n = 0; n < count; ++n) {
        const std::size_t rest = bytes.size() - tail - at;
        const std::size_t size = n + 1 == count ? rest : n % 3 == 2 ? 0 : std::min(step, rest);
        pieces.push_back(std::make_shared<const std::string>(bytes.substr(at, size)));
        at += size;
      }
      reply->SetBodyPieces(std::move(pieces));
      reply->AppendBody(bytes.substr(bytes.size() - tail));
      return reply;
    }
    if (request->Path() == "/file") {
      return std::make_shared<FileResponse>(connection, m_folder + "/" + request->GetParam("name"),
                                            FileResponse::Kind::kProgramFile, false);
    }
    auto reply = std::make_shared<TextResponse>(connection);
    reply->SetHeader("Content-Type", "text/plain");
    reply->SetHeader("X-Number", std::to_string(number));
    reply->SetBody(request->Method() + " " + request->Path() + " " + request->Body());
    return reply;
  }

  int Handled() const { return m_handled.load(); }
  // Requests handled, and writes completed, off their connection's strand.
  int OffStrand() const { return m_offStrand.load(); }

 private:
  const std::string m_folder;
  std::atomic<int> m_handled{0};
  std::atomic<int> m_offStrand{0};
};

class WebServerTest : public ::testing::Test {
 protected:
  TempDir m_files;
  std::shared_ptr<ScriptedHandler> m_handler = std::make_shared<ScriptedHandler>(m_files.path());
};

std::string PostRequest(std::uint16_t port, const std::string& target, const std::string& body,
                 const std::string& extra = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

TEST_F(WebServerTest, KeptAliveConnectionsAnswerPipelinedRequestsInOrder) {
  TestServer server(m_handler);
  const std::uint16_t port = server.Port();
  ASSERT_NE(port, 0);
  HttpTestClient client(port);
  // Three requests in one write, then one more on the same connection.
  ASSERT_TRUE(
      client.Send(GetRequest(port, "/echo?n=1") + PostRequest(port, "/echo", "two") + GetRequest(port, "/third")));
  for (const char* body : {"GET /echo ", "POST /echo two", "GET /third "}) {
    const auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << body;
    EXPECT_EQ(reply->body, body);
    EXPECT_EQ(reply->Header("connection"), "keep-alive");
  }
  ASSERT_TRUE(client.Send(GetRequest(port, "/fourth", {"Connection: close"})));
  const auto last = client.ReadReply();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, "GET /fourth ");
  EXPECT_EQ(last->Header("connection"), "close");
  EXPECT_TRUE(client.WaitClosed());

  // HTTP/1.0 without keep-alive, and HEAD, close after their reply.
  for (const char* request : {"GET /old HTTP/1.0\r\n\r\n", "HEAD /head HTTP/1.1\r\n\r\n"}) {
    HttpTestClient once(port);
    ASSERT_TRUE(once.Send(request));
    const auto reply = once.ReadReply();
    ASSERT_TRUE(reply) << request;
    EXPECT_EQ(reply->Header("connection"), "close");
    EXPECT_TRUE(once.WaitClosed());
  }
  EXPECT_EQ(m_handler->Handled(), 6);
}

// Ten I/O threads share the server: whichever runs a connection's request or
// the completion of its reply's write must run it on the connection's strand.
TEST_F(WebServerTest, RequestsAndWritesCompleteOnTheConnectionsStrand) {
  TestServer server(m_handler);
  const std::uint16_t port = server.Port();
  ASSERT_NE(port, 0);
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int c = 0; c < 6; ++c) {
    clients.emplace_back([port, &answered] {
      HttpTestClient client(port);
      // Pipelined pairs complete reads at once; single requests wait for the socket.
      for (int i = 0; i < 20; ++i) {
        std::string requests = GetRequest(port, "/strand");
        if (i % 2 == 0) requests += GetRequest(port, "/strand");
        if (!client.Send(requests)) return;
        for (int r = i % 2 == 0 ? 2 : 1; r > 0; --r) {
          const auto reply = client.ReadReply();
          if (!reply || reply->body != "strand") return;
          ++answered;
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered.load(), 6 * 30);
  EXPECT_EQ(m_handler->OffStrand(), 0);
}

TEST_F(WebServerTest, ABodyIsReadWholeWhetherItComesInPiecesOrWithItsHead) {
  TestServer server(m_handler);
  const std::uint16_t port = server.Port();
  HttpTestClient client(port);
  const std::string request = PostRequest(port, "/echo", "0123456789");
  const std::size_t head = request.size() - 10;
  ASSERT_TRUE(client.Send(request.substr(0, head + 5)));
  EXPECT_FALSE(client.ReadReply(milliseconds(200))) << "dispatched before the body was complete";
  ASSERT_TRUE(client.Send(request.substr(head + 5)));
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST /echo 0123456789");

  // The largest body allowed, in one go with its head.
  const std::string big(Request::kMaxBodyBytes, 'b');
  ASSERT_TRUE(client.Send(PostRequest(port, "/echo", big)));
  reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST /echo " + big);
}

TEST_F(WebServerTest, RefusedRequestsGetTheirStatusAndTheConnectionCloses) {
  TestServer server(m_handler);
  const std::uint16_t port = server.Port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"a body over the limit", "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 1048577\r\n\r\n", 413},
      {"a length past every limit",
       "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 12345678901234567890123\r\n\r\n", 413},
      {"a second request hidden behind a spaced header name",
       "POST /echo HTTP/1.1\r\n" + host + "Content-Length : 30\r\n\r\nGET /hidden HTTP/1.1\r\n\r\n", 400},
      {"a chunked body", "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
      {"a bare CR", "GET /echo HTTP/1.1\r\n" + host + "X: a\rCookie: sid=1\r\n\r\n", 400},
      {"too many header bytes", "GET /echo HTTP/1.1\r\n" + host + "X: " + std::string(65536, 'h') + "\r\n\r\n", 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestClient client(port);
    ASSERT_TRUE(client.Send(c.bytes));
    const auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->Header("connection"), "close");
    EXPECT_TRUE(client.WaitClosed());
  }
  EXPECT_EQ(m_handler->Handled(), 0) << "no refused request reaches the handler";
}

TEST_F(WebServerTest, ClientsThatNeverFinishARequestAreClosedWhileOthersAreServed) {
  LogCapture log;
  Halcor::WebServer::Options options;
  // Long enough for a few requests of others to be served meanwhile under
  // ThreadSanitizer too; the slow request needs far longer to complete.
  options.idleTimeout = milliseconds(1500);
  options.silentHold = std::chrono::seconds(0);  // the silent one's time-out runs from its connect
  TestServer server(m_handler, options);
  const std::uint16_t port = server.Port();
  HttpTestClient silent(port);
  HttpTestClient slow(port);
  HttpTestClient unanswered(port);
  ASSERT_TRUE(unanswered.Send(GetRequest(port, "/none")));
  // The request line at once, then one byte every 100 ms: each byte is
  // activity, but the request never completes in time.
  ASSERT_TRUE(slow.Send("GET /echo?sid=S3CR3T&n=1 HTTP/1.1\r\n"));
  const std::string request = "X-Slow: " + std::string(40, 'x') + "\r\n\r\n";
  const auto started = std::chrono::steady_clock::now();
  bool slowClosed = false;
  int served = 0;
  for (std::size_t i = 0; i < request.size() && !slowClosed; ++i) {
    if (!slow.Send(request.substr(i, 1))) break;
    const auto reply = HttpGet(port, "/echo");  // others are served meanwhile
    if (reply && reply->status == 200) ++served;
    slowClosed = slow.WaitClosed(milliseconds(100));
  }
  EXPECT_TRUE(slowClosed || slow.WaitClosed(milliseconds(3000)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_GE(served, 3);
  EXPECT_TRUE(silent.WaitClosed(milliseconds(3000)));
  EXPECT_TRUE(unanswered.WaitClosed(milliseconds(3000))) << "a request without a reply ends by the time-out too";
  EXPECT_TRUE(log.WaitFor("HTTP Timeout processing /echo?sid=&n=1", milliseconds(3000)));
  EXPECT_GE(log.Count("HTTP Timeout processing "), 3);
  EXPECT_EQ(log.Count("Dispatch did not return a response"), 1);
  EXPECT_EQ(log.Count("S3CR3T"), 0);
}

// Every client is answered and keeps its connection, which then waits for
// its next request; past the limit each newcomer closes the connection idle
// the longest, and the others are served on.
TEST_F(WebServerTest, PastTheLimitTheConnectionsIdleLongestMakeRoomForNewcomers) {
  LogCapture log;
  Halcor::WebServer::Options options;  // the client's limit
  options.limitLogInterval = std::chrono::hours(1);
  TestServer server(m_handler, options);
  const std::uint16_t port = server.Port();
  const std::size_t limit = options.maxConnections;
  constexpr std::size_t kPast = 100;
  std::vector<std::unique_ptr<HttpTestClient>> clients;
  for (std::size_t i = 0; i < limit + kPast; ++i) {
    clients.push_back(std::make_unique<HttpTestClient>(port));
    ASSERT_TRUE(clients[i]->Send(GetRequest(port, "/echo/" + std::to_string(i))));
    const auto reply = clients[i]->ReadReply();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->body, "GET /echo/" + std::to_string(i) + " ");
    // The next one comes once this one waits for its next request.
    ASSERT_TRUE(WaitUntil([&] { return server.Server().Connections().waiting == std::min(i + 1, limit); })) << i;
  }
  EXPECT_EQ(server.Server().Connections().open, limit);
  for (std::size_t i = 0; i < kPast; ++i) EXPECT_TRUE(clients[i]->WaitClosed()) << i;
  for (std::size_t i = kPast; i < clients.size(); ++i) {
    ASSERT_TRUE(clients[i]->Send(GetRequest(port, "/again")));
    const auto reply = clients[i]->ReadReply();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->body, "GET /again ");
  }
  EXPECT_EQ(m_handler->Handled(), static_cast<int>(limit + kPast + limit));
  EXPECT_EQ(log.Count("WebServer: at its limit of " + std::to_string(limit) + " open connections"), 1)
      << "one line for the whole interval";
}

// At the limit a newcomer takes the place of the connection that has waited
// longest without a whole request, idle or with half of one sent; one whose
// request is being answered stays, however long it has been open.
TEST_F(WebServerTest, NewcomersTakeThePlacesOfThoseWaitingLongestNeverOfOnesAnswering) {
  Halcor::WebServer::Options options;
  options.maxConnections = 4;
  options.freshGrace = milliseconds(0);  // the order alone counts here
  options.silentHold = std::chrono::seconds(0);  // the idle ones are there at once
  TestServer server(m_handler, options);
  const std::uint16_t port = server.Port();
  const auto open = [&] { return server.Server().Connections().open; };
  const auto waiting = [&] { return server.Server().Connections().waiting; };
  HttpTestClient unanswered(port);
  ASSERT_TRUE(unanswered.Send(GetRequest(port, "/none")));
  ASSERT_TRUE(WaitUntil([&] { return m_handler->Handled() == 1; }));
  HttpTestClient halfway(port);
  ASSERT_TRUE(WaitUntil([&] { return open() == 2 && waiting() == 1; }));
  std::vector<std::unique_ptr<HttpTestClient>> idle;
  for (std::size_t i = 0; i < 2; ++i) {
    idle.push_back(std::make_unique<HttpTestClient>(port));
    ASSERT_TRUE(WaitUntil([&] { return waiting() == i + 2; }));
  }
  // Half a request comes on the one accepted first: it is still the one
  // waiting longest once the server has looked at it.
  ASSERT_TRUE(halfway.Send("GET /echo?half HTTP/1.1\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return server.Server().Connections().silent == 2 && waiting() == 3; }));
  // Each newcomer is answered in the place of the one waiting longest: the
  // half request, then the idle ones in the order they came.
  HttpTestClient* const givesWay[] = {&halfway, idle[0].get(), idle[1].get()};
  std::vector<std::unique_ptr<HttpTestClient>> newcomers;
  for (HttpTestClient* const gone : givesWay) {
    newcomers.push_back(std::make_unique<HttpTestClient>(port));
    const std::string target = "/newcomer/" + std::to_string(newcomers.size());
    ASSERT_TRUE(newcomers.back()->Send(GetRequest(port, target)));
    const auto reply = newcomers.back()->ReadReply();
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->body, "GET " + target + " ");
    EXPECT_TRUE(gone->WaitClosed()) << target;
    EXPECT_EQ(open(), 4u);
  }
  ASSERT_TRUE(WaitUntil([&] { return waiting() == 3; }));
  EXPECT_EQ(open(), 4u) << "the one answering is still open";
  EXPECT_EQ(m_handler->Handled(), 4);
}

// A connection accepted a moment ago keeps its place until its request has
// had time to come: newcomers that send nothing (a flood of connections)
// are refused meanwhile (one line for all of them), and each request, when
// it comes, is answered. One that has sent half a request keeps its place
// against them too, but has had its time for a newcomer with its request.
TEST_F(WebServerTest, FreshConnectionsKeepTheirPlacesUntilTheirRequestHadTimeToCome) {
  LogCapture log;
  Halcor::WebServer::Options options;
  options.maxConnections = 3;
  options.freshGrace = std::chrono::hours(1);
  options.silentHold = std::chrono::seconds(0);  // connections that send nothing are there at once
  TestServer server(m_handler, options);
  const std::uint16_t port = server.Port();
  std::vector<std::unique_ptr<HttpTestClient>> fresh;
  for (std::size_t i = 0; i < options.maxConnections; ++i) fresh.push_back(std::make_unique<HttpTestClient>(port));
  ASSERT_TRUE(WaitUntil([&] { return server.Server().Connections().waiting == options.maxConnections; }));
  for (int i = 0; i < 5; ++i) {
    HttpTestClient newcomer(port);
    EXPECT_TRUE(newcomer.WaitClosed()) << i;
  }
  EXPECT_EQ(log.Count("WebServer: at its limit of 3 open connections: closed 0 without a whole request for newcomers "
                      "and refused 1 newcomers while none could give way"),
            1);
  EXPECT_EQ(log.Count("WebServer: at its limit of"), 1);

  ASSERT_TRUE(fresh[2]->Send("GET /echo?half HTTP/1.1\r\n"));
  // Waiting again once the server has looked at the half request.
  ASSERT_TRUE(WaitUntil([&] {
    const auto counts = server.Server().Connections();
    return counts.silent == 2 && counts.waiting == 3;
  }));
  for (int i = 0; i < 5; ++i) {
    HttpTestClient silent(port);
    EXPECT_TRUE(silent.WaitClosed()) << i;
  }
  // Without the system's hold a newcomer may be accepted before its request
  // is in its socket, and is then one that has sent nothing: it tries again,
  // as a browser does, until it comes with its request.
  ASSERT_TRUE(WaitUntil([&] {
    HttpTestClient newcomer(port);
    const auto answered = newcomer.Send(GetRequest(port, "/newcomer")) ? newcomer.ReadReply() : std::nullopt;
    return answered && answered->body == "GET /newcomer ";
  }));
  EXPECT_TRUE(fresh[2]->WaitClosed());
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(fresh[i]->Send(GetRequest(port, "/echo")));
    const auto reply = fresh[i]->ReadReply();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->body, "GET /echo ");
  }
  EXPECT_EQ(m_handler->Handled(), 3);
}

// Past its grace, a connection that has sent nothing gives way to a newcomer
// that has sent nothing either.
TEST_F(WebServerTest, PastItsGraceAConnectionThatSentNothingGivesWay) {
  Halcor::WebServer::Options options;
  options.maxConnections = 1;
  options.freshGrace = milliseconds(200);
  options.silentHold = std::chrono::seconds(0);
  TestServer server(m_handler, options);
  const std::uint16_t port = server.Port();
  const auto started = std::chrono::steady_clock::now();
  HttpTestClient silent(port);
  ASSERT_TRUE(WaitUntil([&] { return server.Server().Connections().waiting == 1; }));
  ASSERT_TRUE(WaitUntil([&] {
    HttpTestClient newcomer(port);
    if (!silent.WaitClosed(milliseconds(1))) return false;
    return newcomer.Send(GetRequest(port, "/after")) && newcomer.ReadReply().has_value();
  }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, options.freshGrace);
  EXPECT_EQ(m_handler->Handled(), 1);
}

// A head must come whole within the head time-out of its first byte: a
// sender that trickles header lines is closed then, long before the idle
// time-out. A body is not held to the head time-out.
TEST_F(WebServerTest, AHeadMustComeWholeSoonAfterItsFirstByteWhileABodyHasTheIdleTimeOut) {
  LogCapture log;
  Halcor::WebServer::Options options;  // the idle time-out of the client
  options.headTimeout = milliseconds(300);
  TestServer server(m_handler, options);
  const std::uint16_t port = server.Port();

  HttpTestClient trickling(port);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(trickling.Send("GET /echo?slow HTTP/1.1\r\n"));
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {
    if (!trickling.Send("X-Line: " + std::to_string(i) + "\r\n")) break;
    closed = trickling.WaitClosed(milliseconds(50));
  }
  EXPECT_TRUE(closed || trickling.WaitClosed());
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, options.headTimeout);
  EXPECT_LT(elapsed, options.idleTimeout / 2);
  EXPECT_TRUE(log.WaitFor("HTTP Timeout processing /echo?slow", milliseconds(5000)));

  HttpTestClient slowBody(port);
  const std::string request = PostRequest(port, "/echo", "0123456789");
  const std::size_t head = request.size() - 10;
  ASSERT_TRUE(slowBody.Send(request.substr(0, head)));
  const auto bodyStarted = std::chrono::steady_clock::now();
  for (std::size_t i = head; i < request.size(); ++i) {
    // Nothing is answered before the body is whole; the byte after each look.
    EXPECT_FALSE(slowBody.ReadReply(milliseconds(60)));
    ASSERT_TRUE(slowBody.Send(request.substr(i, 1))) << i;
  }
  EXPECT_GT(std::chrono::steady_clock::now() - bodyStarted, options.headTimeout);
  const auto reply = slowBody.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST /echo 0123456789");
}

// A body has the idle time-out from the end of its head, in all: however
// long the connection idled before, and however its bytes trickle in.
TEST_F(WebServerTest, ABodyMustComeWholeWithinTheIdleTimeOutOfItsHead) {
  Halcor::WebServer::Options options;
  options.idleTimeout = milliseconds(3000);
  TestServer server(m_handler, options);
  const std::uint16_t port = server.Port();
  const std::string request = PostRequest(port, "/echo", "0123456789");
  const std::size_t head = request.size() - 10;

  // Idle for two thirds of the time-out, then a body that takes as long again.
  HttpTestClient late(port);
  std::this_thread::sleep_for(options.idleTimeout * 2 / 3);
  ASSERT_TRUE(late.Send(request.substr(0, head)));
  const auto headSent = std::chrono::steady_clock::now();
  for (std::size_t i = head; i < request.size(); ++i) {
    std::this_thread::sleep_for(options.idleTimeout / 15);
    ASSERT_TRUE(late.Send(request.substr(i, 1))) << i;
  }
  ASSERT_LT(std::chrono::steady_clock::now() - headSent, options.idleTimeout) << "too busy a machine to tell";
  const auto reply = late.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST /echo 0123456789");

  // A body that never comes whole is cut then, its trickle notwithstanding.
  HttpTestClient trickling(port);
  ASSERT_TRUE(trickling.Send(request.substr(0, head)));
  const auto started = std::chrono::steady_clock::now();
  bool closed = false;
  for (std::size_t i = head; i + 1 < request.size() && !closed; ++i) {
    if (!trickling.Send(request.substr(i, 1))) break;
    closed = trickling.WaitClosed(options.idleTimeout / 10);
  }
  EXPECT_TRUE(closed || trickling.WaitClosed());
  EXPECT_GE(std::chrono::steady_clock::now() - started, options.idleTimeout);
  EXPECT_EQ(m_handler->Handled(), 1);
}

// The server reads only from connections of the account it runs as. One
// whose other end another account holds, or nobody any more, is closed at
// accept with nothing read, and counted in one line for the interval; where
// the owner cannot be learned, every connection is served and the log says
// so once.
TEST_F(WebServerTest, OnlyConnectionsOfTheOwnAccountAreRead) {
  using platform::ConnectionOwner;
  const auto answer = [](ConnectionOwner::Kind kind, std::uint32_t uid, const char* reason) {
    ConnectionOwner owner;
    owner.kind = kind;
    owner.uid = uid;
    owner.reason = reason;
    return owner;
  };
  struct Case {
    const char* what;
    ConnectionOwner owner;
    bool served;
    const char* line;  // the one line it leaves; none for ""
  };
  const Case cases[] = {
      {"the own account", answer(ConnectionOwner::Kind::kAccount, FakeConnectionOwnerLookup::kOwnAccount, ""), true,
       ""},
      {"another account", answer(ConnectionOwner::Kind::kAccount, 65534, ""), false,
       "WebServer: closed unread at accept 1 connections of other accounts (the last of uid 65534) and 0 whose other "
       "end had gone"},
      {"root, when the client is not root", answer(ConnectionOwner::Kind::kAccount, 0, ""), false,
       "WebServer: closed unread at accept 1 connections of other accounts (the last of uid 0) and 0 whose other end "
       "had gone"},
      {"an end nobody holds", answer(ConnectionOwner::Kind::kUnknown, 0, ""), false,
       "WebServer: closed unread at accept 0 connections of other accounts and 1 whose other end had gone"},
      {"no owner to be learned", answer(ConnectionOwner::Kind::kUnavailable, 0, "no netlink here"), true,
       "WebServer: cannot learn which account a local connection comes from (no netlink here); serving connections "
       "of every account"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    LogCapture log;
    const auto owners = std::make_shared<FakeConnectionOwnerLookup>();
    owners->SetAnswer(test.owner);
    auto handler = std::make_shared<ScriptedHandler>(m_files.path());
    Halcor::WebServer::Options options;
    options.owners = owners;
    TestServer server(handler, options);
    const std::uint16_t port = server.Port();
    constexpr int kConnections = 3;
    for (int i = 0; i < kConnections; ++i) {
      HttpTestClient client(port);
      client.Send(GetRequest(port, "/echo"));  // may fail once the server has closed it
      const auto reply = client.ReadReply();
      EXPECT_EQ(reply.has_value(), test.served) << i;
      if (!test.served) EXPECT_TRUE(client.WaitClosed()) << i;
    }
    EXPECT_EQ(handler->Handled(), test.served ? kConnections : 0);
    EXPECT_EQ(owners->Lookups(), kConnections);
    EXPECT_EQ(log.Count("WebServer: closed unread at accept"), test.line[0] != '\0' && !test.served ? 1 : 0);
    EXPECT_EQ(log.Count("WebServer: cannot learn which account"), test.served && test.line[0] != '\0' ? 1 : 0);
    if (test.line[0] != '\0') EXPECT_EQ(log.Count(test.line), 1);
  }
}

// Another account's connections are refused before they count against the
// limit, so a flood of them never takes the places of the user's own.
TEST_F(WebServerTest, AnotherAccountsConnectionsNeverTakeTheOwnAccountsPlaces) {
  const auto owners = std::make_shared<FakeConnectionOwnerLookup>();
  Halcor::WebServer::Options options;
  options.maxConnections = 2;
  options.freshGrace = milliseconds(0);
  options.silentHold = std::chrono::seconds(0);  // the other account's idle ones are there at once
  options.owners = owners;
  TestServer server(m_handler, options);
  const std::uint16_t port = server.Port();
  std::vector<std::unique_ptr<HttpTestClient>> own;
  for (std::size_t i = 0; i < options.maxConnections; ++i) {
    own.push_back(std::make_unique<HttpTestClient>(port));
    ASSERT_TRUE(own.back()->Send(GetRequest(port, "/own")));
    ASSERT_TRUE(own.back()->ReadReply());
  }
  ASSERT_TRUE(WaitUntil([&] { return server.Server().Connections().waiting == options.maxConnections; }));
  owners->AnswerAccount(65534);
  for (int i = 0; i < 20; ++i) {
    HttpTestClient other(port);
    EXPECT_TRUE(other.WaitClosed()) << i;
  }
  for (const auto& client : own) {
    ASSERT_TRUE(client->Send(GetRequest(port, "/again")));
    const auto reply = client->ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "GET /again ");
  }
}

// Connections of the test's own account that each send a request line and
// then a header line at every pace, never ending the head; each one the
// server closes is opened again at once, as an attacker keeps up its count.
class SlowSenders {
 public:
  SlowSenders(std::uint16_t port, std::size_t count, milliseconds pace)
      : m_port(port), m_pace(pace), m_sockets(count, -1), m_thread([this] { Run(); }) {}
  ~SlowSenders() {
    m_stop = true;
    m_thread.join();
  }
  SlowSenders(const SlowSenders&) = delete;
  SlowSenders& operator=(const SlowSenders&) = delete;

  // How many connections the server has closed so far.
  int Closed() const { return m_closed.load(); }

 private:
  int Open() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string line = "GET /echo?slow HTTP/1.1\r\n";
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) {
      if (fd >= 0) close(fd);
      return -1;
    }
    return fd;
  }

  void Run() {
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> due(m_sockets.size(), Clock::now() + m_pace);
    for (int& fd : m_sockets) fd = Open();
    const std::string header = "X-Slow: x\r\n";
    while (!m_stop) {
      std::vector<pollfd> ready;
      for (const int fd : m_sockets) ready.push_back({fd, POLLIN, 0});
      poll(ready.data(), ready.size(), 10);
      const Clock::time_point now = Clock::now();
      for (std::size_t i = 0; i < m_sockets.size(); ++i) {
        char byte = 0;
        bool closed = m_sockets[i] < 0 || (ready[i].revents != 0 && recv(m_sockets[i], &byte, 1, MSG_DONTWAIT) <= 0);
        if (!closed && now >= due[i]) {
          closed = send(m_sockets[i], header.data(), header.size(), MSG_NOSIGNAL) < 0;
          due[i] = now + m_pace;
        }
        if (!closed) continue;
        if (m_sockets[i] >= 0) {
          close(m_sockets[i]);
          ++m_closed;
        }
        m_sockets[i] = Open();
        due[i] = now + m_pace;
      }
    }
    for (const int fd : m_sockets) {
      if (fd >= 0) close(fd);
    }
  }

  const std::uint16_t m_port;
  const milliseconds m_pace;
  std::vector<int> m_sockets;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_closed{0};
  std::thread m_thread;
};

// A hundred slow senders of the user's own account, more than the limit,
// leave the pages answering: each half request gives way to a newcomer (and
// would end at the head time-out anyway), while a browser's request, whole
// at once, is answered within that time.
TEST_F(WebServerTest, SlowSendersOfTheOwnAccountLeaveThePagesAnswering) {
  Halcor::WebServer::Options options;  // the client's limit, grace and head time-out
  TestServer server(m_handler, options);
  const std::uint16_t port = server.Port();
  SlowSenders senders(port, 100, milliseconds(1000));
  ASSERT_TRUE(WaitUntil([&] { return server.Server().Connections().open == options.maxConnections; }));
  for (int i = 0; i < 20; ++i) {
    const std::string target = "/echo/" + std::to_string(i);
    const auto started = std::chrono::steady_clock::now();
    const auto reply = HttpGet(port, target);
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->body, "GET " + target + " ");
    EXPECT_LT(std::chrono::steady_clock::now() - started, options.headTimeout) << target;
  }
  // Each sender sees its close at its next look, which a busy machine may put off.
  EXPECT_TRUE(WaitUntil([&] { return senders.Closed() > 0; })) << "the slow senders kept the server at its limit";
}

// The system holds back a connection that has sent nothing, so it costs the
// server no place, and hands it over the moment its request comes: a
// browser's preconnect, which sends its request a while after connecting,
// is answered at once.
TEST_F(WebServerTest, ASilentConnectionIsHeldBackUntilItsRequestComesAndThenAnsweredAtOnce) {
  LogCapture log;
  Halcor::WebServer::Options options;
  options.silentHold = std::chrono::seconds(120);  // far past every wait below
  options.limitLogInterval = std::chrono::hours(1);
  options.idleTimeout = std::chrono::hours(1);
  TestServer server(m_handler, options);
  const std::uint16_t port = server.Port();
  HttpTestClient preconnect(port);
  // Accepted after it, answered and closed while it is still held.
  const auto other = HttpGet(port, "/echo/other", {"Connection: close"});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->body, "GET /echo/other ");
  EXPECT_TRUE(WaitUntil([&] { return server.Server().Connections().open == 0; }))
      << server.Server().Connections().open << " open: the silent connection was handed over";

  ASSERT_TRUE(preconnect.Send(GetRequest(port, "/echo/preconnect")));
  const auto reply = preconnect.ReadReply(std::chrono::seconds(30));
  ASSERT_TRUE(reply) << "not handed over with its request";
  EXPECT_EQ(reply->body, "GET /echo/preconnect ");
}

// Idle connections of the user's own account that come back at once when
// closed, as many as the server has places, as many as a page in the
// browser can hold open, and far more, leave every page load answered (six
// connections at once, as a browser opens them, each with its request),
// from the flood's first moment on.
TEST_F(WebServerTest, IdleConnectionsThatComeBackAtOnceLeaveThePagesAnswering) {
  for (const std::size_t count : {std::size_t{64}, std::size_t{256}, std::size_t{2000}}) {
    SCOPED_TRACE(std::to_string(count) + " idle connections");
    // The flood's sockets beside the server's and those of the rest of the process.
    OpenFileRoom files(count + 2048);
    if (!files.Enough()) {
      GTEST_SKIP() << "the hard limit of open files (" << files.Hard() << ") leaves no room for " << count
                   << " connections";
    }
    Halcor::WebServer::Options options;  // the client's limit, grace, hold and time-outs
    options.limitLogInterval = std::chrono::hours(1);
    const auto handler = std::make_shared<ScriptedHandler>(m_files.path());
    TestServer server(handler, options);
    const std::uint16_t port = server.Port();
    IdleFlood flood(port, count);
    int requests = 0;
    int unanswered = 0;
    const auto pageLoad = [&] {
      std::vector<std::unique_ptr<HttpTestClient>> connections;
      std::vector<std::string> targets;
      for (int i = 0; i < 6; ++i) {
        connections.push_back(std::make_unique<HttpTestClient>(port));
        targets.push_back("/echo/" + std::to_string(++requests));
      }
      for (int i = 0; i < 6; ++i) connections[i]->Send(GetRequest(port, targets[i]));  // a failure shows below
      for (int i = 0; i < 6; ++i) {
        const auto reply = connections[i]->ReadReply();
        if (!reply || reply->body != "GET " + targets[i] + " ") ++unanswered;
      }
    };
    // From the flood's first moment until it has filled the server's places
    // and been turned away (the system holds its connections back for
    // seconds), and on while its connections hold the places.
    ASSERT_TRUE(WaitUntil(
        [&] {
          pageLoad();
          return flood.Closed() > count - options.maxConnections;
        },
        3 * kFailSafe))
        << flood.Closed() << " closed by the server";
    for (int i = 0; i < 300; ++i) pageLoad();
    EXPECT_EQ(unanswered, 0) << "of " << requests << " requests";
    EXPECT_EQ(handler->Handled(), requests - unanswered);
  }
}

TEST_F(WebServerTest, PortSearchFromTheSavedPortThroughTheDefaultOnes) {
  LogCapture log;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const int busy = taken.local_endpoint().port();

  struct Case {
    const char* name;
    int saved;
    int defaultPort;
  };
  const Case cases[] = {
      {"the default port is taken: the ports after it follow", 0, busy},
      {"the saved port is taken: the system's choice follows", busy, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Halcor::WebServer::Options options;
    options.port = c.saved;
    options.defaultPort = c.defaultPort;
    Halcor::WebServer server(options, nullptr, m_handler);
    EXPECT_NE(server.BoundPort(), 0);
    EXPECT_NE(server.BoundPort(), busy);
    if (c.defaultPort != 0) {
      EXPECT_GT(server.BoundPort(), busy);
      EXPECT_LE(server.BoundPort(), busy + 9);
    }
  }
  EXPECT_EQ(log.Count("WebServer: Attempt to bind to port " + std::to_string(busy) + " failed"), 2);

  // An address that is not this machine's: every attempt fails.
  const int before = log.Count("WebServer: Attempting to bind");
  Halcor::WebServer::Options options;
  options.address = "192.0.2.1";
  options.defaultPort = 40000;
  Halcor::WebServer nowhere(options, nullptr, m_handler);
  EXPECT_EQ(nowhere.BoundPort(), 0);
  EXPECT_EQ(log.Count("WebServer: Attempting to bind") - before, 10);
  EXPECT_EQ(log.Count("Attempt to bind to port 40009 failed"), 1);
  EXPECT_EQ(log.Count("Now listening on 192.0.2.1"), 0);
}

// Any program can send it, so it is counted; its line is written only at web log level 1.
TEST_F(WebServerTest, TheOldUninstallersLineReachesNoHandler) {
  TestServer server(m_handler);
  const std::uint16_t port = server.Port();
  LogCapture log;
  for (const int level : {0, 1}) {
    SetWebLogLevel(level);
    {
      HttpTestClient client(port);
      ASSERT_TRUE(client.Send("_shutdown_due_uninstall_"));
      client.ShutdownSend();  // its side closed without a line feed
      EXPECT_FALSE(client.ReadReply());
    }
    HttpTestClient withLineFeed(port);
    ASSERT_TRUE(withLineFeed.Send("_shutdown_due_uninstall_\r\n"));
    EXPECT_FALSE(withLineFeed.ReadReply());
    EXPECT_TRUE(withLineFeed.WaitClosed());
  }
  SetWebLogLevel(0);
  server.Stop();
  EXPECT_EQ(log.Count("Dropped the old uninstaller's shutdown line"), 2) << "at web log level 1";
  EXPECT_EQ(log.Counted("WebServer: counted", "old uninstaller's shutdown lines dropped"), 2);
  EXPECT_EQ(m_handler->Handled(), 0);
}

TEST_F(WebServerTest, FilesGoOutWholeInChunksAndTheConnectionStays) {
  std::string content(FileResponse::kChunkBytes * 3 + 1, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(WriteFileBytes(m_files.File("big.bin"), content));
  ASSERT_TRUE(WriteFileBytes(m_files.File("exact.css"), std::string(FileResponse::kChunkBytes, 'c')));
  ASSERT_TRUE(WriteFileBytes(m_files.File("empty.txt"), ""));
  TestServer server(m_handler);
  const std::uint16_t port = server.Port();
  HttpTestClient client(port);
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* type;
  };
  const Case cases[] = {
      {"big.bin", 200, content, "application/octet-stream"},
      {"exact.css", 200, std::string(FileResponse::kChunkBytes, 'c'), "text/css"},
      {"empty.txt", 200, "", "text/plain"},
      {"missing.txt", 404, FileResponse::kErrorPage, "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(client.Send(GetRequest(port, std::string("/file?name=") + c.name)));
    const auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(reply->Header("content-type"), c.type);
    EXPECT_EQ(reply->Header("cache-control"), "no-cache, must-revalidate");
  }
}

// A text reply goes out as its head and its body in one write: far more
// than the socket takes at once arrives whole and in order, and the next
// request on the connection is answered after it.
TEST_F(WebServerTest, LargeTextAnswersArriveWholeAndTheConnectionGoesOn) {
  TestServer server(m_handler);
  const std::uint16_t port = server.Port();
  HttpTestClient client(port);
  // Bodies of one text, and of pieces: more of them than one system call writes.
  const struct {
    std::size_t count;
    const char* pieces;
  } kCases[] = {{0, ""}, {1, ""}, {5 * 1024 * 1024 + 3, ""}, {0, "3"}, {2, "1"}, {5 * 1024 * 1024 + 3, "300"}};
  for (const auto& [count, pieces] : kCases) {
    SCOPED_TRACE(std::to_string(count) + " bytes in pieces: " + pieces);
    const std::string target = "/bytes?count=" + std::to_string(count) + (*pieces ? "&pieces=" : "") + pieces;
    // Pipelined: the second request waits in the server while the first answer is still being written.
    ASSERT_TRUE(client.Send(GetRequest(port, target) + GetRequest(port, "/after")));
    const auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->Header("content-length"), std::to_string(count));
    EXPECT_EQ(reply->Header("connection"), "keep-alive");
    EXPECT_TRUE(reply->body == PatternBytes(count)) << "the body differs from what was sent";
    const auto after = client.ReadReply();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "GET /after ");
  }
}

TEST_F(WebServerTest, TheLogNumbersConnectionsAndKeepsSecretsOut) {
  LogCapture log;
  TestServer server(m_handler);
  const std::uint16_t port = server.Port();
  SetWebLogLevel(1);
  const auto reply = HttpGet(port, "/echo?user=a&sid=S3CR3T&passwd=p%26ss",
                             {"Cookie: sid=C00K1E; lip=L1P", "Referer: http://127.0.0.1/x?sid=S3CR3T"});
  SetWebLogLevel(0);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(log.WaitFor("took", milliseconds(5000)));
  EXPECT_EQ(log.Count("WebServer: Req#2: /echo?user=a&sid=&passwd= took "), 1) << "the first connection is number 2";
  EXPECT_EQ(log.Count("WebServer: Req#2: Cookie"), 1);
  EXPECT_EQ(log.Count("WebServer: Req#2: Referer: http://127.0.0.1/x?sid="), 1);
  for (const char* secret : {"S3CR3T", "C00K1E", "L1P", "p%26ss", "ss took"}) EXPECT_EQ(log.Count(secret), 0) << secret;
}

// Answers every request at once; "/slow" as though it took two seconds, on the test's clock.
class ClockedHandler : public RequestHandler {
 public:
  explicit ClockedHandler(FakeEnv& env) : m_env(env) {}
  std::shared_ptr<Response> HandleRequest(const std::shared_ptr<Connection>& connection,
                                          const std::shared_ptr<Request>& request) override {
    auto reply = std::make_shared<TextResponse>(connection);
    reply->SetHeader("Content-Type", "text/plain");
    reply->SetBody(request->Path());
    if (request->Path() == "/slow") m_env.Advance(std::chrono::seconds(2));
    return reply;
  }

 private:
  FakeEnv& m_env;
};

// A request answered within a second is counted, not logged: a line at once,
// then at most one an interval (a minute), and the rest when the server
// stops. A slower one keeps its own line.
TEST(WebServerCounts, FastRequestsAreCountedInALineAnIntervalAndASlowOneKeepsItsOwn) {
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  LogCapture log;
  TestServer server(std::make_shared<ClockedHandler>(env));
  const std::uint16_t port = server.Port();
  HttpTestClient client(port);
  const auto exchange = [&](const std::string& target, int times) {
    std::string requests;
    for (int i = 0; i < times; ++i) requests += GetRequest(port, target);
    ASSERT_TRUE(client.Send(requests));
    for (int i = 0; i < times; ++i) ASSERT_TRUE(client.ReadReply());
  };
  const std::string counted = "WebServer: counted, not logged one by one: ";
  exchange("/fast", 3);
  ASSERT_TRUE(log.WaitFor(counted, milliseconds(30000)));
  exchange("/slow", 1);
  ASSERT_TRUE(log.WaitFor(" took ", milliseconds(30000)));
  env.Advance(std::chrono::seconds(60));
  exchange("/fast", 1);
  ASSERT_TRUE(WaitUntil([&] { return log.Count(counted) == 2; }));
  exchange("/fast", 4);
  // Closed by the client: the connection has counted its last request.
  client.ShutdownSend();
  ASSERT_TRUE(WaitUntil([&] { return server.Server().Connections().open == 0; }));
  server.Stop();
  EXPECT_EQ(log.Matching(counted), (std::vector<std::string>{counted + "1 requests answered within a second",
                                                             counted + "3 requests answered within a second",
                                                             counted + "4 requests answered within a second"}));
  EXPECT_EQ(log.Matching(" took "), std::vector<std::string>{"WebServer: Req#2: /slow took 2.000 sec"});
}

TEST_F(WebServerTest, AFailedAcceptIsLoggedAndAcceptingGoesOn) {
  LogCapture log;
  Halcor::WebServer::Options options;
  // A connection held back until its request comes would be accepted only
  // once the descriptors are back.
  options.silentHold = std::chrono::seconds(0);
  TestServer server(m_handler, options);
  const std::uint16_t port = server.Port();
  ASSERT_TRUE(HttpGet(port, "/echo"));

  // With no descriptor left for it, the server's accept fails; the client's
  // socket exists before the limit comes down. Nothing here can look at the
  // log while the limit holds (reading it takes a descriptor), and on a busy
  // machine the server's thread may come to the accept only after the limit
  // is back: then the next try holds the limit longer.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int client = -1;
  for (milliseconds hold{300}; hold <= milliseconds(20000) && log.Count("WebServer: Accept failed: ") == 0;
       hold *= 2) {
    if (client >= 0) close(client);
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    NoDescriptorLeft limit;
    ASSERT_TRUE(limit.Lowered());
    const int connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    std::this_thread::sleep_for(hold);
    ASSERT_TRUE(limit.Restore());
    ASSERT_EQ(connected, 0);
  }
  ASSERT_GE(log.Count("WebServer: Accept failed: "), 1);

  const std::string request = GetRequest(port, "/after");
  ASSERT_EQ(send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char answer[256] = {};
  timeval wait{30, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const ssize_t n = recv(client, answer, sizeof answer - 1, 0);
  close(client);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(answer).rfind("HTTP/1.1 200 OK", 0), 0u);
  EXPECT_TRUE(HttpGet(port, "/echo"));
}

TEST_F(WebServerTest, StopEndsTheServerWithConnectionsStillOpen) {
  LogCapture log;
  TestServer server(m_handler);
  const std::uint16_t port = server.Port();
  HttpTestClient idle(port);
  HttpTestClient halfway(port);
  ASSERT_TRUE(halfway.Send("GET /echo HTTP/1.1\r\n"));
  ASSERT_TRUE(HttpGet(port, "/echo"));
  server.Stop();
  EXPECT_EQ(log.Count("WebServer: Stop requested"), 1);
  EXPECT_EQ(log.Count("WebServer: All web_io_service threads finished"), 1);
  // A thread leaves the registry a moment after its waiters are released;
  // none may still be running.
  for (const auto& thread : ThreadRegistry::Instance().FindThreadsByName(Halcor::WebServer::kIoThreadName)) {
    EXPECT_EQ(thread->GetState(), Halcor::Thread::kFinished);
  }
}

}  // namespace
