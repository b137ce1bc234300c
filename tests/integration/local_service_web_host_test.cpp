// The local service's client web host: the template files over HTTPS, as the
// client fetches them, nothing outside the templates folder, and bounded
// requests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/HttpTestClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCerts.h"
#include "tools/local-service/LocalService.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using localservice::LocalService;
using localservice::LocalServiceSettings;
using Reply = http::response<http::string_body>;

// A TLS client of the web host that checks the certificate against the test
// CA and hostName, as the client does, and sends whatever bytes a test gives
// it. Every wait has a fail-safe limit that is never a timing check.
class WebHostClient {
 public:
  // Connects and handshakes before it returns, so a test must check Connected() before sending. A
  // certificate that fails the CA or name check shows up as a failed handshake, which leaves
  // m_connected false.
  WebHostClient(std::uint16_t port, const std::string& hostName = "127.0.0.1")
      : m_tls(asio::ssl::context::tls_client), m_stream(m_io, m_tls) {
    SSL_CTX_set_min_proto_version(m_tls.native_handle(), TLS1_2_VERSION);
    m_tls.load_verify_file(kCerts + "/ca-cert.pem");
    m_stream.set_verify_mode(asio::ssl::verify_peer);
    m_stream.set_verify_callback(asio::ssl::host_name_verification(hostName));
    const asio::ip::tcp::endpoint host(asio::ip::make_address("127.0.0.1"), port);
    // Await returns an error code that converts to false on success, hence the negations. The &&
    // keeps the handshake from starting on a socket that did not connect.
    m_connected = !Await([&](Done done) { m_stream.lowest_layer().async_connect(host, done); }) &&
                  !Await([&](Done done) { m_stream.async_handshake(asio::ssl::stream_base::client, done); });
  }

  bool Connected() const { return m_connected; }

  bool Send(const std::string& bytes) {
    // asio::buffer only refers to the bytes and does not copy them. That is sound here because
    // Await does not return until the write's handler has run.
    return !Await([&](Done done) {
      asio::async_write(m_stream, asio::buffer(bytes), [done](const boost::system::error_code& ec, std::size_t) {
        done(ec);
      });
    });
  }

  std::optional<Reply> ReadReply() {
    Reply reply;
    // The local reply is filled by reference, which again relies on Await outlasting the
    // operation, even when the time limit passes.
    const boost::system::error_code ec = Await([&](Done done) {
      http::async_read(m_stream, m_buffer, reply, [done](const boost::system::error_code& e, std::size_t) {
        done(e);
      });
    });
    // A time-out, a closed connection and an unparsable reply all end up as an empty optional, so
    // callers cannot tell them apart.
    if (ec) return std::nullopt;
    return reply;
  }

  // Whether the host ends the connection (bytes read meanwhile are dropped).
  bool WaitClosed() {
    // One deadline covers the whole loop. With a fresh limit for each read, a host that kept
    // sending bytes could hold the test here without end.
    const auto deadline = std::chrono::steady_clock::now() + kFailSafe;
    char bytes[512];
    for (;;) {
      const boost::system::error_code ec = Await(
          [&](Done done) {
            m_stream.async_read_some(asio::buffer(bytes), [done](const boost::system::error_code& e, std::size_t) {
              done(e);
            });
          },
          deadline);
      // This must be tested before the general error below: timed_out is what Await returns when
      // the limit passes, while any other error, such as end of stream or a reset, counts as the
      // host closing.
      if (ec == asio::error::timed_out) return false;
      if (ec) return true;
    }
  }

 private:
  using Done = std::function<void(const boost::system::error_code&)>;
  static constexpr std::chrono::seconds kFailSafe{10};

  // Runs one asynchronous operation to its end as if it were blocking. start receives the
  // completion callback and begins the operation, then this thread drives m_io until the callback
  // has stored a result or the deadline passes. The default deadline is worked out anew at each
  // call.
  boost::system::error_code Await(const std::function<void(Done)>& start,
                                  std::chrono::steady_clock::time_point deadline =
                                      std::chrono::steady_clock::now() + kFailSafe) {
    // Empty means the handler has not run yet, which a plain error code could not express, since
    // its default value means success.
    std::optional<boost::system::error_code> result;
    start([&result](const boost::system::error_code& ec) { result = ec; });
    // An io_context that ran out of work in an earlier call stays stopped, and run_one_until would
    // then return 0 at once. Work already queued by start is kept.
    m_io.restart();
    // A TLS operation can take several socket reads and writes, each with its own handler, so
    // running a single handler is not enough.
    while (!result && std::chrono::steady_clock::now() < deadline && m_io.run_one_until(deadline) > 0) {
    }
    if (result) return *result;
    boost::system::error_code ignored;
    m_stream.lowest_layer().close(ignored);  // ends the operation, whose handler then runs
    m_io.restart();
    // The handler holds a reference to result, and the operation refers to the caller's buffers,
    // so returning before it has run would leave both dangling.
    while (!result && m_io.run_one() > 0) {
    }
    // Reported in place of the error the handler stored when the socket was closed. The client
    // cannot be used for further exchanges after this.
    return asio::error::timed_out;
  }

  // Declaration order matters: m_stream is built from m_io and m_tls, so both must be constructed
  // before it and destroyed after it.
  asio::io_context m_io;
  asio::ssl::context m_tls;
  asio::ssl::stream<asio::ip::tcp::socket> m_stream;
  // Keeps bytes read past the end of one reply for the next ReadReply. WaitClosed reads from the
  // stream directly and does not look here.
  boost::beast::flat_buffer m_buffer;
  bool m_connected = false;
};

std::string RequestBytes(const http::request<http::string_body>& request) {
  std::ostringstream bytes;
  bytes << request;
  return bytes.str();
}

class WebHostTest : public ::testing::Test {
 protected:
  // The host's own time-out, so that a client slowed by a busy machine is never cut off.
  virtual std::chrono::milliseconds Timeout() const { return LocalServiceSettings{}.webTimeout; }

  // The files must exist before Start is called. A failed ASSERT here makes the test body be
  // skipped, so tests can rely on a running service.
  void SetUp() override {
    // The templates folder sits beside a file that must never be served.
    ASSERT_TRUE(WriteFileBytes(m_dir.File("secret.txt"), "the accounts' secret"));
    ASSERT_EQ(mkdir(m_dir.File("templates").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(m_dir.File("templates/css").c_str(), 0700), 0);
    ASSERT_TRUE(WriteFileBytes(m_dir.File("templates/logonForm.tp"), "<p>_userid_value_</p>"));
    ASSERT_TRUE(WriteFileBytes(m_dir.File("templates/css/style.css"), "body{}"));
    ASSERT_TRUE(WriteFileBytes(m_dir.File("templates/page.js"), "var a = 1;"));
    // The length is explicit because the data contains a zero byte: built from the literal alone,
    // the string would stop after 8 bytes instead of holding all 10.
    ASSERT_TRUE(WriteFileBytes(m_dir.File("templates/logo.png"), std::string("\x89PNG\r\n\x1a\n\0\xff", 10)));
    ASSERT_TRUE(WriteFileBytes(m_dir.File("templates/notes"), "plain"));
    ASSERT_EQ(symlink(m_dir.path().c_str(), m_dir.File("templates/up").c_str()), 0);
    ASSERT_TRUE(WriteFileBytes(m_dir.File("accounts.txt"), "alice hash-a\n"));

    LocalServiceSettings settings;
    settings.ports = {0};
    settings.certFile = kCerts + "/server-cert.pem";
    settings.keyFile = kCerts + "/server-key.pem";
    settings.accountsFile = m_dir.File("accounts.txt");
    settings.templatesDir = m_dir.File("templates");
    // Zero leaves the choice of a free port to the start of the service, so HttpsPort asks the
    // running service for the number.
    settings.webHttpsPort = 0;
    // SetUp runs once the fixture is fully constructed, so a derived fixture's override takes
    // effect here.
    settings.webTimeout = Timeout();
    m_service = std::make_unique<LocalService>(settings);
    std::string error;
    ASSERT_TRUE(m_service->Start(error)) << error;
  }

  std::uint16_t HttpsPort() const { return static_cast<std::uint16_t>(m_service->WebHttpsPort()); }

  // One request on a new connection, its bytes as given.
  std::optional<Reply> Exchange(const std::string& bytes) {
    // The client lives only for this call, so the connection ends with it and no state passes
    // between requests.
    WebHostClient client(HttpsPort());
    if (!client.Connected() || !client.Send(bytes)) return std::nullopt;
    return client.ReadReply();
  }
  // The target goes out unescaped, so sequences such as "%2e" or a bad "%zz" reach the host
  // exactly as the test wrote them.
  std::optional<Reply> Get(const std::string& target) {
    return Exchange("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  }

  // Declared before m_service so that the service is destroyed first, while its files still exist.
  TempDir m_dir;
  std::unique_ptr<LocalService> m_service;
};

TEST_F(WebHostTest, ServesTheTemplateFilesWithTheirTypes) {
  // Covers a query string that must not affect the file lookup, a percent escape (%6f is "o",
  // giving logonForm.tp), a name without an extension, a folder, and paths outside the served
  // prefix.
  const struct {
    const char* target;
    int status;
    const char* type;
    std::string body;
  } rows[] = {
      {"/0.87/templates/logonForm.tp?lang=en", 200, "text/html; charset=utf-8", "<p>_userid_value_</p>"},
      {"/0.87/templates/css/style.css", 200, "text/css; charset=utf-8", "body{}"},
      {"/0.87/templates/page.js", 200, "text/javascript; charset=utf-8", "var a = 1;"},
      {"/0.87/templates/logo.png", 200, "image/png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10)},
      {"/0.87/templates/notes", 200, "application/octet-stream", "plain"},
      {"/0.87/templates/log%6fnForm.tp", 200, "text/html; charset=utf-8", "<p>_userid_value_</p>"},
      {"/0.87/templates/missing.tp", 404, nullptr, ""},
      {"/0.87/templates/css", 404, nullptr, ""},
      {"/0.86/templates/logonForm.tp", 404, nullptr, ""},
      {"/logonForm.tp", 404, nullptr, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    auto reply = Get(row.target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), row.status);
    EXPECT_EQ((*reply)["X-Content-Type-Options"], "nosniff");
    // The header check above holds for error replies too. The rows with 404 have a null type,
    // which must not reach the comparison below.
    if (row.status != 200) continue;
    EXPECT_EQ((*reply)[http::field::content_type], row.type);
    EXPECT_EQ(reply->body(), row.body);
  }
}

TEST_F(WebHostTest, NothingOutsideTheTemplatesFolderIsServed) {
  // Escapes are included because a check made before decoding would miss them:
  // "css%2f..%2f..%2fsecret.txt" becomes "css/../../secret.txt". The "//" and "/./" forms would
  // lead to a real template, yet they must be refused as well.
  for (const char* target : {
           "/0.87/templates/../secret.txt",
           "/0.87/templates/%2e%2e/secret.txt",
           "/0.87/templates/css/../../secret.txt",
           "/0.87/templates/css%2f..%2f..%2fsecret.txt",
           "/0.87/templates/..%5csecret.txt",
           "/0.87/templates/up/secret.txt",
           "/0.87/templates//logonForm.tp",
           "/0.87/templates/./logonForm.tp",
           "/0.87/templates/",
           "/0.87/templates/logonForm.tp%00.css",
           "/0.87/templates/%zz",
           "/0.87/templates/%2",
       }) {
    SCOPED_TRACE(target);
    auto reply = Get(target);
    ASSERT_TRUE(reply);
    EXPECT_GE(reply->result_int(), 400);
    // The word occurs in the file's content and in its name, so a reply that merely echoed such a
    // target would fail too.
    EXPECT_EQ(reply->body().find("secret"), std::string::npos);
  }
}

TEST_F(WebHostTest, OnlyGetAndPostAreAnswered) {
  // The target is a file that exists, so the refusal can only come from the method.
  for (const char* method : {"DELETE", "PUT", "OPTIONS"}) {
    auto reply = Exchange(std::string(method) + " /0.87/templates/logonForm.tp HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(reply) << method;
    EXPECT_EQ(reply->result_int(), 405) << method;
  }
  // The content length matches the five bytes of "a=b&c". The form data has no effect on the
  // reply, which is the plain file.
  auto reply = Exchange("POST /0.87/templates/css/style.css HTTP/1.0\r\nContent-Length: 5\r\n\r\na=b&c");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 200);
  EXPECT_EQ(reply->body(), "body{}");
}

// What the client does for every page, script and style: the file over TLS,
// with the certificate checked against the test CA and the name the client
// uses for the host, for a GET as for a POST.
TEST_F(WebHostTest, ServesOverTlsWithTheServiceCertificate) {
  const struct {
    const char* hostName;
    http::verb method;
    const char* target;
    const char* type;
    std::string body;
  } rows[] = {
      {"127.0.0.1", http::verb::get, "/0.87/templates/page.js", "text/javascript; charset=utf-8", "var a = 1;"},
      {"localhost", http::verb::get, "/0.87/templates/page.js", "text/javascript; charset=utf-8", "var a = 1;"},
      {"127.0.0.1", http::verb::post, "/0.87/templates/logonForm.tp?lang=en", "text/html; charset=utf-8",
       "<p>_userid_value_</p>"},
      {"localhost", http::verb::get, "/0.87/templates/css/style.css", "text/css; charset=utf-8", "body{}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.hostName) + row.target);
    WebHostClient client(HttpsPort(), row.hostName);
    ASSERT_TRUE(client.Connected());
    // 10 stands for HTTP/1.0.
    http::request<http::string_body> request(row.method, row.target, 10);
    request.set(http::field::host, row.hostName);
    if (row.method == http::verb::post) request.body() = "userid=alice";
    // Must follow the body, since it derives Content-Length from it: 12 for "userid=alice".
    request.prepare_payload();
    ASSERT_TRUE(client.Send(RequestBytes(request)));
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 200);
    EXPECT_EQ((*reply)[http::field::content_type], row.type);
    EXPECT_EQ(reply->body(), row.body);
    EXPECT_FALSE(reply->keep_alive());
  }
}

TEST_F(WebHostTest, OversizedAndMalformedRequestsAreRefused) {
  {
    WebHostClient client(HttpsPort());
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("GET /0.87/templates/logonForm.tp HTTP/1.0\r\nX-Big: " + std::string(20000, 'a') +
                            "\r\n\r\n"));
    // The reply has to be read before WaitClosed, which would discard it.
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 413);
    EXPECT_TRUE(client.WaitClosed());
  }
  // The first request announces a million bytes but sends none, so the 413 must come from the
  // announced length alone; a host that waited for the body would not answer in time.
  const std::pair<std::string, int> refused[] = {
      {"POST /0.87/templates/logonForm.tp HTTP/1.0\r\nContent-Length: 1000000\r\n\r\n", 413},
      {"NOT HTTP AT ALL\r\n\r\n", 400},
  };
  for (const auto& [bytes, status] : refused) {
    SCOPED_TRACE(bytes);
    auto reply = Exchange(bytes);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), status);
  }
}

// A short time-out, so that stalled clients are closed soon; long enough for
// a TLS handshake on a busy machine.
class StalledWebHostTest : public WebHostTest {
 protected:
  // Well below the client's ten-second fail-safe, so WaitClosed sees the host's close before its
  // own limit passes.
  std::chrono::milliseconds Timeout() const override { return std::chrono::milliseconds(1000); }
};

TEST_F(StalledWebHostTest, StalledRequestsAreClosedAfterTheTimeOut) {
  {
    WebHostClient client(HttpsPort());
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("GET /0.87/templates/logonForm.tp HTTP/1.0\r\nHost: 127"));
    EXPECT_TRUE(client.WaitClosed());  // the head never ends
  }
  {
    HttpTestClient client(HttpsPort());
    EXPECT_TRUE(client.WaitClosed());  // no TLS handshake ever starts
  }
}

TEST(LocalServiceWebHostSettings, TheWebHostIsSetFromTheCommandLine) {
  // args is taken by value because argv needs writable character pointers. They point into args,
  // which lives until the parse has returned.
  auto parse = [](std::vector<std::string> args, LocalServiceSettings& settings) {
    std::vector<char*> argv = {const_cast<char*>("quorvel-local-service")};
    for (auto& arg : args) argv.push_back(arg.data());
    std::string error;
    return localservice::ParseSettings(static_cast<int>(argv.size()), argv.data(), settings, error);
  };
  LocalServiceSettings settings;
  EXPECT_TRUE(settings.templatesDir.empty());  // no web host unless asked for
  ASSERT_TRUE(parse({"--templates", "/t", "--web-host", "127.0.0.3", "--web-https-port", "8443"}, settings));
  EXPECT_EQ(settings.templatesDir, "/t");
  EXPECT_EQ(settings.webHost, "127.0.0.3");
  EXPECT_EQ(settings.webHttpsPort, 8443);
  // One below and one above the 0 to 65535 port range, and one that is not a number.
  for (const char* bad : {"-1", "65536", "x"}) EXPECT_FALSE(parse({"--web-https-port", bad}, settings)) << bad;
}

}  // namespace
