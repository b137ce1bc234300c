#include "webui/SiteGuard.h"

#include <gtest/gtest.h>

#include "base/Text.h"
#include "webui/LogMask.h"
#include "webui/Request.h"

namespace {

constexpr std::uint16_t kPort = 8099;

Request Parsed(const std::vector<std::string>& headers) {
  Request request;
  EXPECT_EQ(request.Consume("GET /909 HTTP/1.1\r\n"), ConsumeResult::NeedMore);
  for (const std::string& header : headers) EXPECT_EQ(request.Consume(header + "\r\n"), ConsumeResult::NeedMore);
  EXPECT_EQ(request.Consume("\r\n"), ConsumeResult::Complete);
  return request;
}

constexpr const char* kHostName = "0f1e2d3c4b5a69788796a5b4c3d2e1f0.localhost";

TEST(SiteGuardTest, HostsAreThePageHostLogonOnlyNamesOrForeign) {
  using enum HostKind;
  const std::pair<std::string, HostKind> cases[] = {
      {std::string(kHostName) + ":8099", kPageHost},
      {"0F1E2D3C4B5A69788796A5B4C3D2E1F0.LocalHost:8099", kPageHost},
      {std::string(kHostName) + ":08099", kPageHost},
      {std::string(kHostName), kForeign},
      {std::string(kHostName) + ":8098", kForeign},
      {std::string(kHostName) + ".evil.test:8099", kForeign},
      {"x." + std::string(kHostName) + ":8099", kLogonOnly},
      // The browser keeps a name with a trailing dot apart from the name: no cookie of the page host reaches it.
      {std::string(kHostName) + ".:8099", kLogonOnly},
      {"Earlier-Start.LocalHost.:8099", kLogonOnly},
      {std::string(kHostName) + "..:8099", kForeign},
      {"0f1e2d3c4b5a69788796a5b4c3d2e1f0%2elocalhost:8099", kForeign},
      {"me@" + std::string(kHostName) + ":8099", kForeign},
      {"127.0.0.1:8099", kLogonOnly},
      {"localhost:8099", kLogonOnly},
      {"LocalHost:8099", kLogonOnly},
      {"[::1]:8099", kLogonOnly},
      {"00000000000000000000000000000000.localhost:8099", kLogonOnly},
      {"earlier-start.localhost:8099", kLogonOnly},
      {"127.0.0.1:08099", kLogonOnly},
      {".localhost:8099", kForeign},
      {"a..localhost:8099", kForeign},
      {"a_b.localhost:8099", kForeign},
      {"evil.test.localhost.evil.test:8099", kForeign},
      {"127.0.0.1:8098", kForeign},
      {"127.0.0.1", kForeign},
      {"localhost", kForeign},
      {"evil.test:8099", kForeign},
      {"127.0.0.1.evil.test:8099", kForeign},
      {"localhost:8099@evil.test", kForeign},
      {"[::1]", kForeign},
      {"127.0.0.1:", kForeign},
      {"127.0.0.1:808099", kForeign},
      {"0.0.0.0:8099", kForeign},
      {"", kForeign},
  };
  for (const auto& [host, kind] : cases) {
    EXPECT_EQ(ClassifyHost(Parsed({"Host: " + host}), kPort, kHostName), kind) << host;
  }
  EXPECT_EQ(ClassifyHost(Parsed({}), kPort, kHostName), kLogonOnly) << "no Host: a program, not a browser";
  EXPECT_EQ(ClassifyHost(Parsed({"Host: localhost"}), 80, kHostName), kLogonOnly) << "no port stands for 80";
  EXPECT_EQ(ClassifyHost(Parsed({"Host: " + std::string(kHostName) + ":8099"}), kPort, ""), kLogonOnly)
      << "without a page host of its own the server admits nobody's session";
}

TEST(SiteGuardTest, RequestsOfOtherOriginsAreCrossSite) {
  const std::string own = std::string("http://") + kHostName + ":8099";
  struct Case {
    std::vector<std::string> headers;
    bool onPageHost;  // the request came by the page host
    bool crossSite;
  };
  const Case cases[] = {
      {{}, true, false},
      {{"Sec-Fetch-Site: same-origin"}, true, false},
      {{"Sec-Fetch-Site: none"}, true, false},
      {{"Sec-Fetch-Site: cross-site"}, true, true},
      {{"Sec-Fetch-Site: Cross-Site"}, false, true},
      {{"Sec-Fetch-Site: same-site"}, true, true},
      {{"Origin: " + own}, true, false},
      {{"Origin: " + AsciiUpper(own)}, true, false},
      {{"Referer: " + own + "/210?x=1"}, true, false},
      // The page host's requests come only from its own pages.
      {{"Origin: http://127.0.0.1:8099"}, true, true},
      {{"Origin: http://localhost:8099"}, true, true},
      {{"Origin: http://earlier.localhost:8099"}, true, true},
      {{"Referer: http://127.0.0.1:8099/003"}, true, true},
      // The logon form's requests come from a page under any of the local names.
      {{"Origin: http://127.0.0.1:8099"}, false, false},
      {{"Origin: http://LOCALHOST:8099"}, false, false},
      {{"Origin: http://[::1]:8099"}, false, false},
      {{"Origin: http://earlier.localhost:8099"}, false, false},
      {{"Origin: http://earlier.localhost.:8099"}, false, false},
      {{"Origin: " + own.substr(0, own.size() - 5) + ".:8099"}, true, true},
      {{"Referer: http://127.0.0.1:8099/210?x=1"}, false, false},
      {{"Referer: http://127.0.0.1:8099"}, false, false},
      {{"Origin: http://evil.test"}, false, true},
      {{"Origin: http://evil.test"}, true, true},
      {{"Origin: http://127.0.0.1:9000"}, false, true},
      {{"Origin: " + std::string("http://") + kHostName + ":9000"}, true, true},
      {{"Origin: https://127.0.0.1:8099"}, false, true},
      {{"Origin: null"}, true, true},
      {{"Origin: http://127.0.0.1:8099/"}, false, true},
      {{"Referer: http://evil.test/page"}, false, true},
      {{"Referer: http://127.0.0.1:8099@evil.test/"}, false, true},
      {{"Referer: not a url"}, true, true},
      {{"Sec-Fetch-Site: same-origin", "Origin: http://evil.test"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.headers.empty() ? "no headers" : c.headers.front()) + (c.onPageHost ? " on the page host" : ""));
    EXPECT_EQ(IsCrossSite(Parsed(c.headers), kPort, c.onPageHost ? kHostName : ""), c.crossSite);
  }
}

TEST(LogMaskTest, SecretValuesNeverReachALogLine) {
  const std::pair<const char*, const char*> targets[] = {
      {"/906?user=a", "/906?user=a"},
      {"/906?sid=S3CR3T&user=a", "/906?sid=&user=a"},
      {"/004?userid=me&passwd=p%26w&remember=saveup", "/004?userid=me&passwd=&remember=saveup"},
      {"/241?oldpass=a&pass1=b&pass2=c", "/241?oldpass=&pass1=&pass2="},
      {"/x?pass%77d=hidden&%73id=hidden", "/x?pass%77d=&%73id="},
      {"/x?sid", "/x?sid"},
      {"/no-query", "/no-query"},
  };
  for (const auto& [target, logged] : targets) EXPECT_EQ(MaskSecretsInTarget(target), logged);
  EXPECT_EQ(MaskSecretParams("userid=me&passwd=secret"), "userid=me&passwd=");
  EXPECT_EQ(HeaderLogLine("Cookie", "sid=S3CR3T; lip=K"), "Cookie");
  EXPECT_EQ(HeaderLogLine("set-cookie", "sid=S3CR3T"), "set-cookie");
  EXPECT_EQ(HeaderLogLine("Referer", "http://127.0.0.1:8099/x?sid=S3CR3T"), "Referer: http://127.0.0.1:8099/x?sid=");
  EXPECT_EQ(HeaderLogLine("Accept", "*/*"), "Accept: */*");
  // No entry key either; the log itself masks the page host (LocalhostName_test).
  EXPECT_EQ(HeaderLogLine("Location", "http://127.0.0.1:8099/005?key=K&url=210"),
            "Location: http://127.0.0.1:8099/005?key=&url=210");
}

}  // namespace
