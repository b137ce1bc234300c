// The local service's client web host: the template files over HTTP and
// HTTPS (the client fetches only over HTTPS), nothing outside the templates
// folder, and bounded requests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/HttpTestClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCerts.h"
#include "tools/local-service/LocalService.h"

namespace {

using localservice::LocalService;
using localservice::LocalServiceSettings;

class WebHostTest : public ::testing::Test {
 protected:
  // The host's own time-out, so that a client slowed by a busy machine is never cut off.
  virtual std::chrono::milliseconds Timeout() const { return LocalServiceSettings{}.webTimeout; }

  void SetUp() override {
    // The templates folder sits beside a file that must never be served.
    ASSERT_TRUE(WriteFileBytes(m_dir.File("secret.txt"), "the accounts' secret"));
    ASSERT_EQ(mkdir(m_dir.File("templates").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(m_dir.File("templates/css").c_str(), 0700), 0);
    ASSERT_TRUE(WriteFileBytes(m_dir.File("templates/logonForm.tp"), "<p>_userid_value_</p>"));
    ASSERT_TRUE(WriteFileBytes(m_dir.File("templates/css/style.css"), "body{}"));
    ASSERT_TRUE(WriteFileBytes(m_dir.File("templates/page.js"), "var a = 1;"));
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
    settings.webHttpPort = 0;
    settings.webHttpsPort = 0;
    settings.webTimeout = Timeout();
    m_service = std::make_unique<LocalService>(settings);
    std::string error;
    ASSERT_TRUE(m_service->Start(error)) << error;
  }

  std::uint16_t HttpPort() const { return static_cast<std::uint16_t>(m_service->WebHttpPort()); }
  std::uint16_t HttpsPort() const { return static_cast<std::uint16_t>(m_service->WebHttpsPort()); }

  TempDir m_dir;
  std::unique_ptr<LocalService> m_service;
};

TEST_F(WebHostTest, ServesTheTemplateFilesWithTheirTypes) {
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
    auto reply = HttpGet(HttpPort(), row.target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, row.status);
    EXPECT_EQ(reply->Header("x-content-type-options"), "nosniff");
    if (row.status != 200) continue;
    EXPECT_EQ(reply->Header("content-type"), row.type);
    EXPECT_EQ(reply->body, row.body);
  }
}

TEST_F(WebHostTest, NothingOutsideTheTemplatesFolderIsServed) {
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
    auto reply = HttpGet(HttpPort(), target);
    ASSERT_TRUE(reply);
    EXPECT_GE(reply->status, 400);
    EXPECT_EQ(reply->body.find("secret"), std::string::npos);
  }
}

TEST_F(WebHostTest, OnlyGetAndPostAreAnswered) {
  for (const char* method : {"DELETE", "PUT", "OPTIONS"}) {
    HttpTestClient client(HttpPort());
    ASSERT_TRUE(client.Send(std::string(method) + " /0.87/templates/logonForm.tp HTTP/1.0\r\n\r\n"));
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << method;
    EXPECT_EQ(reply->status, 405) << method;
  }
  HttpTestClient client(HttpPort());
  ASSERT_TRUE(client.Send("POST /0.87/templates/css/style.css HTTP/1.0\r\nContent-Length: 5\r\n\r\na=b&c"));
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "body{}");
}

// What the client does for every page, script and style: the file over TLS,
// with the certificate checked against the test CA and the name the client
// uses for the host, for a GET as for a POST.
TEST_F(WebHostTest, ServesOverTlsWithTheServiceCertificate) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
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
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    tls.load_verify_file(kCerts + "/ca-cert.pem");
    tls.set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
    stream.set_verify_callback(asio::ssl::host_name_verification(row.hostName));
    stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), HttpsPort()});
    stream.handshake(asio::ssl::stream_base::client);

    http::request<http::string_body> request(row.method, row.target, 10);
    request.set(http::field::host, row.hostName);
    if (row.method == http::verb::post) request.body() = "userid=alice";
    request.prepare_payload();
    http::write(stream, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_EQ(response[http::field::content_type], row.type);
    EXPECT_EQ(response.body(), row.body);
    EXPECT_FALSE(response.keep_alive());
  }
}

TEST_F(WebHostTest, OversizedAndMalformedRequestsAreRefused) {
  {
    HttpTestClient client(HttpPort());
    ASSERT_TRUE(client.Send("GET /0.87/templates/logonForm.tp HTTP/1.0\r\nX-Big: " + std::string(20000, 'a') +
                            "\r\n\r\n"));
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    EXPECT_TRUE(client.WaitClosed());
  }
  {
    HttpTestClient client(HttpPort());
    ASSERT_TRUE(client.Send("POST /0.87/templates/logonForm.tp HTTP/1.0\r\nContent-Length: 1000000\r\n\r\n"));
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
  }
  {
    HttpTestClient client(HttpPort());
    ASSERT_TRUE(client.Send("NOT HTTP AT ALL\r\n\r\n"));
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
  }
}

// A short time-out, so that stalled clients are closed soon.
class StalledWebHostTest : public WebHostTest {
 protected:
  std::chrono::milliseconds Timeout() const override { return std::chrono::milliseconds(300); }
};

TEST_F(StalledWebHostTest, StalledRequestsAreClosedAfterTheTimeOut) {
  {
    HttpTestClient client(HttpPort());
    ASSERT_TRUE(client.Send("GET /0.87/templates/logonForm.tp HTTP/1.0\r\nHost: 127"));
    EXPECT_TRUE(client.WaitClosed());  // the head never ends
  }
  {
    HttpTestClient client(HttpsPort());
    EXPECT_TRUE(client.WaitClosed());  // no TLS handshake ever starts
  }
}

TEST(LocalServiceWebHostSettings, TheWebHostIsSetFromTheCommandLine) {
  auto parse = [](std::vector<std::string> args, LocalServiceSettings& settings) {
    std::vector<char*> argv = {const_cast<char*>("quorvel-local-service")};
    for (auto& arg : args) argv.push_back(arg.data());
    std::string error;
    return localservice::ParseSettings(static_cast<int>(argv.size()), argv.data(), settings, error);
  };
  LocalServiceSettings settings;
  EXPECT_TRUE(settings.templatesDir.empty());  // no web host unless asked for
  ASSERT_TRUE(parse({"--templates", "/t", "--web-host", "127.0.0.3", "--web-http-port", "0", "--web-https-port",
                     "8443"},
                    settings));
  EXPECT_EQ(settings.templatesDir, "/t");
  EXPECT_EQ(settings.webHost, "127.0.0.3");
  EXPECT_EQ(settings.webHttpPort, 0);
  EXPECT_EQ(settings.webHttpsPort, 8443);
  for (const char* bad : {"-1", "65536", "x"}) {
    EXPECT_FALSE(parse({"--web-http-port", bad}, settings)) << bad;
    EXPECT_FALSE(parse({"--web-https-port", bad}, settings)) << bad;
  }
}

}  // namespace
