#include "webui/Response.h"

#include <gtest/gtest.h>


#include "tests/support/FakeEnv.h"
#include "tests/support/TempDir.h"
#include "webui/FileResponse.h"
#include "webui/MimeTypes.h"
#include "webui/TextResponse.h"

namespace {

constexpr std::int64_t kThirteenthDecember2026 = 1797174381;  // Sun, 13 Dec 2026 15:06:21 UTC

class ResponseTest : public ::testing::Test {
 protected:
  ResponseTest() { m_env.SetUnixTime(kThirteenthDecember2026); }
  std::shared_ptr<TextResponse> Text(const std::string& body) {
    auto reply = std::make_shared<TextResponse>(std::weak_ptr<Connection>());
    reply->SetBody(body);
    return reply;
  }
  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
};

TEST_F(ResponseTest, ATextReplySerializesWithTheStandardHeadersInNameOrder) {
  auto reply = Text("abc");
  reply->AddStandardHeaders();
  EXPECT_EQ(reply->Serialize(),
            "HTTP/1.1 200 OK\r\n"
            "Cache-Control: no-cache, must-revalidate\r\n"
            "Connection: close\r\n"
            "Content-Length: 3\r\n"
            "Content-Type: text/html\r\n"
            "Date: Sun, 13 Dec 2026 15:06:21 GMT\r\n"
            "Pragma: no-cache\r\n"
            "Referrer-Policy: same-origin\r\n"
            "Server: Quorvel-HttpSvr/0.87\r\n"
            "\r\n"
            "abc");
}

TEST_F(ResponseTest, HandlerHeadersStayAndCacheableRepliesGetNoCacheHeaders) {
  auto reply = Text("");
  reply->SetHeader("Content-Type", "text/xml");
  reply->SetHeader("Server", "other");
  reply->SetHeader("Connection", "keep-alive");
  // Headers that would let another origin read the answer never leave.
  reply->SetHeader("Access-Control-Allow-Origin", "*");
  reply->SetHeader("access-control-allow-credentials", "true");
  reply->SetCacheable(true);
  reply->AddStandardHeaders();
  EXPECT_EQ(reply->Header("Content-Type"), "text/xml");
  EXPECT_EQ(reply->Header("Server"), "other");
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_EQ(reply->Header("Content-Length"), "0");
  for (const char* absent : {"Cache-Control", "Pragma", "Access-Control-Allow-Origin",
                             "access-control-allow-credentials"}) {
    EXPECT_FALSE(reply->HasHeader(absent)) << absent;
  }
}

TEST_F(ResponseTest, StatusLines) {
  const std::pair<int, const char*> cases[] = {
      {200, "HTTP/1.1 200 OK"},
      {302, "HTTP/1.1 302 Moved Temporarily"},
      {403, "HTTP/1.1 403 Forbidden"},
      {405, "HTTP/1.1 405 Method Not Allowed"},
      {413, "HTTP/1.1 413 Payload Too Large"},
      {418, "HTTP/1.1 500 Internal Server Error"},
      {206, "HTTP/1.1 500 Internal Server Error"},
  };
  for (const auto& [code, line] : cases) EXPECT_EQ(StatusLine(code), line);
}

TEST_F(ResponseTest, CookiesAreHttpOnlySameSiteStrictLinesOfTheirOwn) {
  auto reply = Text("x");
  reply->SetHeader("Server", "s");
  reply->SetHeader("Vary", "Cookie");
  reply->SetCookie("sid", "S1", kThirteenthDecember2026 + 365 * 86400LL, "", "/");
  reply->SetCookie("plain", "v", std::nullopt, "", "");
  const std::string text = reply->Serialize();
  EXPECT_NE(text.find("Server: s\r\n"
                      "Set-Cookie: sid=S1; expires=Mon, 13 Dec 2027 15:06:21 GMT; path=/; HttpOnly; SameSite=Strict\r\n"
                      "Set-Cookie: plain=v; HttpOnly; SameSite=Strict\r\n"
                      "Vary: Cookie\r\n"),
            std::string::npos)
      << text;
}

TEST_F(ResponseTest, ALineBreakInAHeaderValueCannotStartAnotherHeader) {
  auto reply = Text("");
  reply->SetHeader("Location", "/x\r\nSet-Cookie: sid=evil");
  const std::string text = reply->Serialize();
  EXPECT_NE(text.find("Location: /xSet-Cookie: sid=evil\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\r\nSet-Cookie"), std::string::npos) << text;
}

TEST_F(ResponseTest, HttpDates) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {kThirteenthDecember2026, "Sun, 13 Dec 2026 15:06:21 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {951825600, "Tue, 29 Feb 2000 12:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
  };
  for (const auto& [time, text] : cases) EXPECT_EQ(HttpDate(time), text);
  EXPECT_EQ(HttpDate(), "Sun, 13 Dec 2026 15:06:21 GMT") << "now, from the environment";
}

TEST_F(ResponseTest, MimeTypesByExactExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/p/favicon.ico", "image/x-icon"}, {"a.xml", "text/xml"}, {"a.htm", "text/html"},
      {"a.html", "text/html"},            {"a.txt", "text/plain"}, {"a.css", "text/css"},
      {"a.jpg", "image/jpeg"},            {"a.png", "image/png"}, {"a.gif", "image/gif"},
      {"a.bmp", "image/x-bitmap"},        {"photo.JPG", "application/octet-stream"},
      {"a.b/c", "application/octet-stream"}, {"noextension", "application/octet-stream"},
      {"dot.", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(GetMimeType(path), type) << path;
}

TEST_F(ResponseTest, FileRepliesAnswerMissingAndUnreadableFilesWithTheirPage) {
  const std::string root = m_env.Root();
  ASSERT_TRUE(WriteFileBytes(root + "/empty.txt", ""));
  ASSERT_TRUE(WriteFileBytes(root + "/data.bin", std::string(100, 'x')));
  using Kind = FileResponse::Kind;
  struct Case {
    std::string path;
    Kind kind;
    int status;
    std::string type;
    std::string length;  // "" for the error page's
  };
  const Case cases[] = {
      {root + "/empty.txt", Kind::kProgramFile, 200, "text/plain", "0"},
      {root + "/data.bin", Kind::kProgramFile, 200, "application/octet-stream", "100"},
      {root + "/missing.png", Kind::kProgramFile, 404, "text/html", ""},
      {root + "/missing.png", Kind::kSuppliedFile, 404, "text/html", ""},
      {root, Kind::kSuppliedFile, 403, "text/html", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileResponse reply(std::weak_ptr<Connection>(), c.path, c.kind, false);
    reply.AddStandardHeaders();
    EXPECT_EQ(reply.Status(), c.status);
    EXPECT_EQ(reply.Header("Content-Type"), c.type);
    // Not even the built-in page runs anything.
    EXPECT_EQ(reply.Header("Content-Security-Policy"), "sandbox");
    EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(reply.HasHeader("Content-Disposition"));
    if (c.length.empty()) {
      EXPECT_EQ(reply.Body(), FileResponse::kErrorPage);
      EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.Body().size()));
    } else {
      EXPECT_EQ(reply.Header("Content-Length"), c.length);
      EXPECT_TRUE(reply.Body().empty()) << "the file is read when the reply starts";
    }
  }
}

}  // namespace
