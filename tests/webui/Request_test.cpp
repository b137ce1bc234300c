/*
 * Feeds raw bytes to the request parser and checks what it stores, when it asks for more and how
 * it refuses. Parse plays the socket: it hands the bytes in pieces to a RequestReader, which fills
 * one Request until that is complete or invalid. The table kCases goes through Parse at three
 * piece sizes, and the result must be the same for each. The other tests keep one reader across
 * several requests, call Consume without a reader, or split parameters directly.
 */
#include "webui/Request.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/support/LogCapture.h"
#include "webui/RequestReader.h"

namespace {

struct Outcome {
  ConsumeResult result = ConsumeResult::NeedMore;
  std::shared_ptr<Request> request = std::make_shared<Request>();
};

// The bytes as a socket might deliver them: in pieces of `step` bytes, then
// the end of the stream when asked.
Outcome Parse(const std::string& bytes, std::size_t step, bool endOfStream) {
  Outcome outcome;
  RequestReader reader;
  // The step must be above 0, or the loop would not advance; the caller turns 0 into 1. The first
  // Complete or Invalid ends the feeding, so bytes after a refusal are not handed over.
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    reader.Append(std::string_view(bytes).substr(at, step));
    outcome.result = reader.Feed(*outcome.request);
    if (outcome.result != ConsumeResult::NeedMore && outcome.result != ConsumeResult::NeedBody) return outcome;
  }
  if (endOfStream) {
    // Needed for text that ends without a line feed, such as the uninstaller's line. NeedMore
    // brings nothing new here and must not overwrite the NeedBody of an unfinished body.
    const ConsumeResult rest = reader.FeedRest(*outcome.request);
    if (rest != ConsumeResult::NeedMore) outcome.result = rest;
  }
  return outcome;
}

using Check = std::function<void(const Request&)>;

// The check may be null when the result alone matters. An errorStatus of 0 on an Invalid row is
// compared too: the uninstaller's lines are refused without an HTTP status.
struct Case {
  const char* name;
  std::string bytes;
  ConsumeResult result;
  int errorStatus;  // of a refused request
  Check check;
  bool endOfStream = false;
};

const Request::StringMap kNone;

std::string HeaderLines(std::size_t totalBytes) {
  // Lines of "X-Fill: ..." whose lengths (without line ends) add up to totalBytes.
  std::string lines;
  while (totalBytes > 0) {
    const std::size_t length = std::min<std::size_t>(totalBytes, 1000);
    // The last line must have at least 8 bytes left for its name, or this unsigned subtraction
    // would wrap. The totals used here fit: 65536 gives 65 lines of 1000 and one of 536, and 65537
    // ends with one of 537.
    const std::size_t fill = length - 8;  // "X-Fill: "
    lines += "X-Fill: " + std::string(fill, 'a') + "\r\n";
    totalBytes -= length;
  }
  return lines;
}

// The extra headers must each bring their own line end, and Content-Length is up to the caller, so
// that rows can leave it out or get it wrong. The query q=1 lets a row show that form and query
// stay apart.
std::string Post(const std::string& extraHeaders, const std::string& body) {
  return "POST /form?q=1 HTTP/1.1\r\nHost: localhost\r\n" + extraHeaders + "\r\n" + body;
}

// The limits are tried from both sides: a Content-Length of 1048576 waits for its body while one
// more byte gives 413, and 65536 bytes of header lines pass while 65537 give 431. A length past 64
// bits is still a number and gives 413, whereas "3x" or "-1" gives 400.
const Case kCases[] = {
    {"a GET with query, cookies and escapes",
     "GET /p%41th?a=1&a=2&x&y=&b=%zz&c=%41+b&%6Eame=v HTTP/1.1\r\nHost: 127.0.0.1:8099\r\n"
     "Cookie: k=%41;  s=2 ;=z;t\r\nCOOKIE: a=1; b=2\r\n\r\n",
     ConsumeResult::Complete, 0,
     [](const Request& r) {
       EXPECT_EQ(r.Method(), "GET");
       EXPECT_EQ(r.HttpVersion(), "1.1");
       EXPECT_EQ(r.Path(), "/pAth");
       EXPECT_EQ(r.Query(), "a=1&a=2&x&y=&b=%zz&c=%41+b&%6Eame=v");
       // The later "a" wins, "x" without an equals sign is dropped and "y=" is kept as empty.
       // "%zz" is no escape and stays, "+" becomes a blank, and names are decoded too: "%6Eame"
       // gives "name".
       EXPECT_EQ(r.Params(), (Request::StringMap{{"a", "2"}, {"y", ""}, {"b", "%zz"}, {"c", "A b"}, {"name", "v"}}));
       // Two cookie headers: the later one counts; cookie values stay as sent.
       EXPECT_EQ(r.Cookies(), (Request::StringMap{{"a", "1"}, {"b", "2"}}));
       EXPECT_EQ(r.Header("HOST"), "127.0.0.1:8099");
       EXPECT_TRUE(r.WantsKeepAlive());
     }},
    {"cookie values are not decoded and blanks around pieces go",
     "GET / HTTP/1.1\r\nCookie:  k=%41;  s=2 ;=z;t;sid=\r\n\r\n", ConsumeResult::Complete, 0,
     [](const Request& r) { EXPECT_EQ(r.Cookies(), (Request::StringMap{{"k", "%41"}, {"s", "2"}, {"sid", ""}})); }},
    {"decoding stops at a broken escape", "GET /a%20b/p%2 HTTP/1.0\r\n\r\n", ConsumeResult::Complete, 0,
     [](const Request& r) {
       // In a path the broken "%2" and what follows it are cut, while a parameter value keeps its
       // broken escape as text. The raw target still holds everything.
       EXPECT_EQ(r.Path(), "/a b/p");
       EXPECT_EQ(r.RawUri(), "/a%20b/p%2");
       EXPECT_FALSE(r.WantsKeepAlive()) << "HTTP/1.0 without keep-alive";
     }},
    {"a target with a blank, version 1.10, keep-alive asked by 1.0",
     "HEAD /a b?q=%41 HTTP/1.10\r\nConnection: Keep-Alive\r\n\r\n", ConsumeResult::Complete, 0,
     [](const Request& r) {
       // The target reaches up to the blank before the version, so a blank inside it belongs to
       // the path.
       EXPECT_EQ(r.Path(), "/a b");
       EXPECT_EQ(r.Uri(), "/a b?q=A");
       EXPECT_EQ(r.HttpVersion(), "1.10");
       EXPECT_EQ(r.GetParam("q"), "") << "HEAD reads the form parameters, which are empty";
     }},
    {"Connection: close ends a 1.1 connection", "GET / HTTP/1.1\r\nConnection: TE, Close\r\n\r\n",
     ConsumeResult::Complete, 0, [](const Request& r) { EXPECT_FALSE(r.WantsKeepAlive()); }},
    {"no Host at all", "GET /x HTTP/1.1\r\n\r\n", ConsumeResult::Complete, 0,
     [](const Request& r) { EXPECT_FALSE(r.HasHeader("host")); }},
    {"empty lines before the request line", "\r\n\r\nGET /x HTTP/1.1\r\n\r\n", ConsumeResult::Complete, 0,
     [](const Request& r) { EXPECT_EQ(r.Path(), "/x"); }},
    {"folded header lines join with one blank", "GET / HTTP/1.1\r\nX-Long: one\r\n  two\r\n\tthree \r\nX-B: b\r\n\r\n",
     ConsumeResult::Complete, 0,
     [](const Request& r) {
       EXPECT_EQ(r.Header("x-long"), "one two three");
       EXPECT_EQ(r.Header("x-b"), "b");
       // Two, because the folded lines count as part of the header they continue.
       EXPECT_EQ(r.HeaderLines().size(), 2u);
     }},
    {"a value right after the colon", "GET / HTTP/1.1\r\nX-A:value\r\n\r\n", ConsumeResult::Complete, 0,
     [](const Request& r) { EXPECT_EQ(r.Header("x-a"), "value"); }},
    {"a form POST with a charset", Post("Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
                                        "Content-Length: 19\r\n", "user=a%20b&passwd=p"),
     ConsumeResult::Complete, 0,
     [](const Request& r) {
       EXPECT_EQ(r.PostParams(), (Request::StringMap{{"user", "a b"}, {"passwd", "p"}}));
       EXPECT_EQ(r.GetParam("q"), "") << "a POST reads its form, not its query";
       EXPECT_EQ(r.GetParams().at("q"), "1");
     }},
    {"a form type in capitals is still a form", Post("Content-Type: Application/X-WWW-Form-URLencoded\r\n"
                                                     "Content-Length: 3\r\n", "a=b"),
     ConsumeResult::Complete, 0, [](const Request& r) { EXPECT_EQ(r.GetParam("a"), "b"); }},
    {"a multipart body is kept but not parsed",
     Post("Content-Type: multipart/form-data\r\nContent-Length: 3\r\n", "a=b"),
     ConsumeResult::Complete, 0,
     [](const Request& r) {
       EXPECT_EQ(r.Body(), "a=b");
       EXPECT_TRUE(r.PostParams().empty());
     }},
    {"equal Content-Length twice", Post("Content-Length: 3\r\ncontent-length: 3\r\n", "abc"), ConsumeResult::Complete,
     0, [](const Request& r) { EXPECT_EQ(r.ContentLength(), 3u); }},
    {"a body still missing", Post("Content-Length: 1048576\r\n", "abc"), ConsumeResult::NeedBody, 0,
     [](const Request& r) { EXPECT_EQ(r.MissingBodyBytes(), 1048573u); }},
    {"header lines of exactly the limit", "GET / HTTP/1.1\r\n" + HeaderLines(65536) + "\r\n", ConsumeResult::Complete,
     0, nullptr},
    // Refused requests.
    {"the old uninstaller's line at the end of the stream", "_shutdown_due_uninstall_", ConsumeResult::Invalid, 0,
     nullptr, true},
    {"the old uninstaller's line with more text and a line feed", "_shutdown_due_uninstall_=1 junk\r\nX: y\r\n",
     ConsumeResult::Invalid, 0, nullptr},
    {"a method in lower case", "get / HTTP/1.1\r\n\r\n", ConsumeResult::Invalid, 400, nullptr},
    {"another method", "DELETE / HTTP/1.1\r\n\r\n", ConsumeResult::Invalid, 400, nullptr},
    {"version 2.0", "GET / HTTP/2.0\r\n\r\n", ConsumeResult::Invalid, 400, nullptr},
    {"no version", "GET /\r\n\r\n", ConsumeResult::Invalid, 400, nullptr},
    {"a bare CR in the request line", "GET /a\rb HTTP/1.1\r\n\r\n", ConsumeResult::Invalid, 400, nullptr},
    {"a bare CR that would start a second header", "GET / HTTP/1.1\r\nX-A: a\rCookie: sid=x\r\n\r\n",
     ConsumeResult::Invalid, 400, nullptr},
    {"a NUL in a header", std::string("GET / HTTP/1.1\r\nX-A: a\0b\r\n\r\n", 29), ConsumeResult::Invalid, 400, nullptr},
    {"a first header line that continues nothing", "GET / HTTP/1.1\r\n\tX-A: a\r\n\r\n", ConsumeResult::Invalid,
     400, nullptr},
    {"a blank between a header name and its colon", Post("Content-Length : 3\r\n", "abc"), ConsumeResult::Invalid,
     400, nullptr},
    {"a header line without a colon", "GET / HTTP/1.1\r\nJust text\r\n\r\n", ConsumeResult::Invalid, 400, nullptr},
    {"two different Content-Lengths", Post("Content-Length: 3\r\nContent-Length: 30\r\n", "abc"),
     ConsumeResult::Invalid, 400, nullptr},
    {"two different Hosts", "GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil.test\r\n\r\n", ConsumeResult::Invalid,
     400, nullptr},
    {"a Content-Length that is not a number", Post("Content-Length: 3x\r\n", "abc"), ConsumeResult::Invalid, 400,
     nullptr},
    {"a negative Content-Length", Post("Content-Length: -1\r\n", ""), ConsumeResult::Invalid, 400, nullptr},
    {"a Content-Length list", Post("Content-Length: 3, 3\r\n", "abc"), ConsumeResult::Invalid, 400, nullptr},
    {"a Content-Length one byte over the limit", Post("Content-Length: 1048577\r\n", ""), ConsumeResult::Invalid, 413,
     nullptr},
    {"a Content-Length past 64 bits", Post("Content-Length: 184467440737095516160\r\n", ""), ConsumeResult::Invalid,
     413, nullptr},
    {"a chunked body", Post("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n"), ConsumeResult::Invalid, 501,
     nullptr},
    {"header lines one byte over the limit", "GET / HTTP/1.1\r\n" + HeaderLines(65537) + "\r\n",
     ConsumeResult::Invalid, 431, nullptr},
    {"a request line that never ends", "GET /" + std::string(70000, 'a'), ConsumeResult::Invalid, 414, nullptr},
};

TEST(RequestTest, ParsesTheSameHoweverTheBytesArrive) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Whole, byte by byte and in sevens: the small pieces cut through line ends, escapes and
    // header names, where a parser that expects whole lines would go wrong.
    for (std::size_t step : {c.bytes.size(), std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE("pieces of " + std::to_string(step));
      const Outcome outcome = Parse(c.bytes, step == 0 ? 1 : step, c.endOfStream);
      EXPECT_EQ(outcome.result, c.result);
      if (c.result == ConsumeResult::Invalid) {
        EXPECT_EQ(outcome.request->ErrorStatus(), c.errorStatus);
      }
      // Skipped after a wrong result, as the fields may then be half filled and a check that uses
      // at() would throw.
      if (c.check && outcome.result == c.result) {
        c.check(*outcome.request);
      }
    }
  }
}

TEST(RequestTest, PipelinedRequestsComeOutOneByOne) {
  // No line end separates "hello" from the next GET, so the Content-Length of 5 alone marks the
  // border. The third request stops within a header line, and the reader has to keep that part
  // until the rest is appended.
  const std::string bytes =
      "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET /b?x=1 HTTP/1.1\r\n\r\nGET /c HTTP/1.1\r\nX: 1";
  RequestReader reader;
  reader.Append(bytes);
  Request first, second, third;
  ASSERT_EQ(reader.Feed(first), ConsumeResult::Complete);
  EXPECT_EQ(first.Body(), "hello");
  ASSERT_EQ(reader.Feed(second), ConsumeResult::Complete);
  EXPECT_EQ(second.Path(), "/b");
  EXPECT_EQ(second.GetParam("x"), "1");
  EXPECT_EQ(reader.Feed(third), ConsumeResult::NeedMore) << "the third is not complete yet";
  reader.Append("\r\n\r\n");
  ASSERT_EQ(reader.Feed(third), ConsumeResult::Complete);
  EXPECT_EQ(third.Path(), "/c");
  EXPECT_EQ(reader.Buffered(), 0u);
}

TEST(RequestTest, NothingMoreIsTakenAfterARequestIsDone) {
  Request request;
  // Consume is called without a reader, one line at a time with its line end. Once a Request is
  // complete it cannot take a second one.
  ASSERT_EQ(request.Consume("GET / HTTP/1.1\r\n"), ConsumeResult::NeedMore);
  ASSERT_EQ(request.Consume("\r\n"), ConsumeResult::Complete);
  EXPECT_EQ(request.Consume("GET / HTTP/1.1\r\n"), ConsumeResult::Invalid);
}

// The parser writes no line (any program can send such requests at will);
// the reason it gives for a refusal, which the log may show, holds no secret.
TEST(RequestTest, ARefusalsReasonHoldsNoSecret) {
  // The secret stands in a query, before and after a bare CR, in a cookie and in a header name, so
  // a reason that quoted the offending line or name would reveal it.
  const std::string cases[] = {
      "GET /906?user=a&sid=S3CR3T HTTP/2.0\r\n\r\n",
      "GET /906?sid=S3CR3T\rX HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nCookie: sid=S3CR3T\x01\r\n\r\n",
      "GET / HTTP/1.1\r\nX-A: a\rCookie: lip=S3CR3T\r\n\r\n",
      "GET / HTTP/1.1\r\nsid=S3CR3T\r\n\r\n",
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes);
    LogCapture log;
    const Outcome outcome = Parse(bytes, bytes.size(), false);
    EXPECT_EQ(outcome.result, ConsumeResult::Invalid);
    EXPECT_EQ(outcome.request->Refusal().rfind("WebServer: Invalid", 0), 0u) << outcome.request->Refusal();
    EXPECT_EQ(outcome.request->Refusal().find("S3CR3T"), std::string::npos) << outcome.request->Refusal();
    EXPECT_EQ(log.Count("WebServer"), 0);
  }
}

TEST(RequestTest, ParamsAreSplitAtEverySeparator) {
  struct ParamCase {
    const char* text;
    const char* separators;
    bool decode;
    Request::StringMap expected;
  };
  // A piece loses the blanks at its ends before it is split, so " n%41 = %41 " keeps the inner
  // ones and gives "nA " and " A". The first equals sign splits, so "k==v=" has the value "=v=".
  // Pieces that are empty or have no name are skipped.
  const ParamCase cases[] = {
      {"a=1&a=2", "&", true, {{"a", "2"}}},
      {"x&y=", "&", true, {{"y", ""}}},
      {"=v&&k==v=", "&", true, {{"k", "=v="}}},
      {" n%41 = %41 ", "&", true, {{"nA ", " A"}}},
      {"a=%41; b=2", ";", false, {{"a", "%41"}, {"b", "2"}}},
      {"bad=%4", "&", true, {{"bad", "%4"}}},
  };
  for (const ParamCase& c : cases) {
    SCOPED_TRACE(c.text);
    Request::StringMap map;
    Request::ParseParams(c.text, map, c.decode, c.separators);
    EXPECT_EQ(map, c.expected);
  }
}

}  // namespace
