#include "webui/SiteGuard.h"

#include <gtest/gtest.h>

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

TEST(SiteGuardTest, OnlyLoopbackNamesWithTheServersPortAreLocalHosts) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1:8099", true},    {"localhost:8099", true},     {"LocalHost:8099", true},
      {"[::1]:8099", true},        {"127.0.0.1:8098", false},    {"127.0.0.1", false},
      {"localhost", false},        {"evil.test:8099", false},    {"127.0.0.1.evil.test:8099", false},
      {"localhost:8099@evil.test", false}, {"[::1]", false},     {"127.0.0.1:", false},
      {"127.0.0.1:08099", true},   {"127.0.0.1:808099", false},  {"0.0.0.0:8099", false},
      {"", false},
  };
  for (const auto& [host, local] : cases) {
    EXPECT_EQ(IsLocalHost(Parsed({std::string("Host: ") + host}), kPort), local) << host;
  }
  EXPECT_TRUE(IsLocalHost(Parsed({}), kPort)) << "no Host: a program, not a browser";
  EXPECT_TRUE(IsLocalHost(Parsed({"Host: localhost"}), 80)) << "no port stands for 80";
}

TEST(SiteGuardTest, RequestsOfOtherOriginsAreCrossSite) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{}, false},
      {{"Sec-Fetch-Site: same-origin"}, false},
      {{"Sec-Fetch-Site: none"}, false},
      {{"Sec-Fetch-Site: cross-site"}, true},
      {{"Sec-Fetch-Site: Cross-Site"}, true},
      {{"Sec-Fetch-Site: same-site"}, true},
      {{"Origin: http://127.0.0.1:8099"}, false},
      {{"Origin: http://LOCALHOST:8099"}, false},
      {{"Origin: http://[::1]:8099"}, false},
      {{"Origin: http://evil.test"}, true},
      {{"Origin: http://127.0.0.1:9000"}, true},
      {{"Origin: https://127.0.0.1:8099"}, true},
      {{"Origin: null"}, true},
      {{"Origin: http://127.0.0.1:8099/"}, true},
      {{"Referer: http://127.0.0.1:8099/210?x=1"}, false},
      {{"Referer: http://127.0.0.1:8099"}, false},
      {{"Referer: http://evil.test/page"}, true},
      {{"Referer: http://127.0.0.1:8099@evil.test/"}, true},
      {{"Referer: not a url"}, true},
      {{"Sec-Fetch-Site: same-origin", "Origin: http://evil.test"}, true},
  };
  for (const auto& [headers, crossSite] : cases) {
    SCOPED_TRACE(headers.empty() ? "no headers" : headers.front());
    EXPECT_EQ(IsCrossSite(Parsed(headers), kPort), crossSite);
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
}

}  // namespace
