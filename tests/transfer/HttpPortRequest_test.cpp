// The HTTP transfer port's request taken apart: the request line it
// serves, the decrypted request's pieces and the thumbnail rule, the
// relay's form of the query, and the reply's head.
#include "transfer/HttpPortRequest.h"

#include <gtest/gtest.h>

namespace {

// Only the relay query test uses this long vector. The request line cases pass with the four
// digits 0011, so ParseHead does not hold a vector to a length.
constexpr char kVector[] = "030a11181f262d343b424950575e656c737a81888f969da4abb2b9c0c7ced5dc";

TEST(HttpPortRequest, TakesTheQueryOfAGetLineEndingInAnHttp1Version) {
  struct Case {
    const char* what;
    std::string head;
    bool served;
    std::string data;
  };
  // Begins with the line break that ends the request line, so a case appends it straight after the
  // version. The "no line end" case leaves it out and is refused for that alone.
  const std::string tail = "\r\nHost: x\r\n\r\n";
  // The pieces are found by their whole key, in either order and among others: xde=ab does not
  // count as de=ab. The request has to be the very first line, with path, method and version as
  // expected.
  const Case cases[] = {
      {"HTTP/1.1", "GET /699?de=abcd&iv=0011 HTTP/1.1" + tail, true, "abcd"},
      {"HTTP/1.0, pieces in the other order", "GET /699?iv=0011&de=ab HTTP/1.0" + tail, true, "ab"},
      {"other pieces beside", "GET /699?x=1&de=ab&iv=0011&user=bob HTTP/1.1" + tail, true, "ab"},
      {"no version", "GET /699?de=ab&iv=0011" + tail, false, ""},
      {"HTTP/2", "GET /699?de=ab&iv=0011 HTTP/2.0" + tail, false, ""},
      {"a version that does not end the line", "GET /699?de=ab&iv=0011 HTTP/1.1 x" + tail, false, ""},
      {"HTTP/1. without a digit", "GET /699?de=ab&iv=0011 HTTP/1." + tail, false, ""},
      {"a blank inside the query", "GET /699?de=ab&iv=00 11 HTTP/1.1" + tail, false, ""},
      {"no vector", "GET /699?de=ab HTTP/1.1" + tail, false, ""},
      {"no data", "GET /699?iv=0011 HTTP/1.1" + tail, false, ""},
      {"a key that only contains de=", "GET /699?xde=ab&iv=0011 HTTP/1.1" + tail, false, ""},
      {"POST", "POST /699?de=ab&iv=0011 HTTP/1.1" + tail, false, ""},
      {"another path", "GET /698?de=ab&iv=0011 HTTP/1.1" + tail, false, ""},
      {"the request further down", "X\r\nGET /699?de=ab&iv=0011 HTTP/1.1" + tail, false, ""},
      {"no line end", "GET /699?de=ab&iv=0011 HTTP/1.1", false, ""},
      {"nothing", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto encrypted = HttpPortRequest::ParseHead(c.head);
    // Has to be an ASSERT: the lines below dereference the optional, which is undefined when it is
    // empty.
    ASSERT_EQ(encrypted.has_value(), c.served);
    if (!c.served) continue;
    EXPECT_EQ(encrypted->data, c.data);
    EXPECT_EQ(encrypted->vector, "0011");
  }
}

TEST(HttpPortRequest, DecodesTheRequestAndHoldsTheThumbnailToItsRange) {
  struct Case {
    std::string plain;
    bool ok;
    std::string file;
    std::string user;
    std::int64_t size;
    int thumbnail;
  };
  // Size is strict and thumb is lenient. A size that is negative, has trailing text or overflows
  // refuses the request, while a thumb that is no number, or overflows, becomes 48. Numbers are
  // held to 1 to 1024, so 5000 gives 1024 and -3 gives 1, but 0 gives 48. Without the key the
  // thumbnail is 0. A broken escape such as %2 or %zz refuses the whole query.
  const Case cases[] = {
      {"file=Photos%5C2008%5Ca%20b.jpg&size=12345&user=alice", true, "Photos\\2008\\a b.jpg", "alice", 12345, 0},
      {"user=al%2Bice&size=0&file=x", true, "x", "al+ice", 0, 0},
      {"file=x&size=3000000000&user=a&thumb=96", true, "x", "a", 3000000000, 96},
      {"file=x&size=1&user=a&thumb=0", true, "x", "a", 1, 48},
      {"file=x&size=1&user=a&thumb=big", true, "x", "a", 1, 48},
      {"file=x&size=1&user=a&thumb=", true, "x", "a", 1, 48},
      {"file=x&size=1&user=a&thumb=5000", true, "x", "a", 1, 1024},
      {"file=x&size=1&user=a&thumb=99999999999999999999", true, "x", "a", 1, 48},
      {"file=x&size=1&user=a&thumb=-3", true, "x", "a", 1, 1},
      {"file=x&size=1&user=a&thumb=1024", true, "x", "a", 1, 1024},
      {"file=&size=1&user=a", false, "", "", 0, 0},
      {"file=x&size=1&user=", false, "", "", 0, 0},
      {"file=x&size=1", false, "", "", 0, 0},
      {"file=x&user=a", false, "", "", 0, 0},
      {"file=x&size=-1&user=a", false, "", "", 0, 0},
      {"file=x&size=1x&user=a", false, "", "", 0, 0},
      {"file=x&size=99999999999999999999&user=a", false, "", "", 0, 0},
      {"file=x%2&size=1&user=a", false, "", "", 0, 0},
      {"file=x&size=1&user=a%zz", false, "", "", 0, 0},
      {"", false, "", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    const auto request = HttpPortRequest::ParseQuery(c.plain);
    ASSERT_EQ(request.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(request->file, c.file);
    EXPECT_EQ(request->user, c.user);
    EXPECT_EQ(request->size, c.size);
    EXPECT_EQ(request->thumbnail, c.thumbnail);
    // What the service makes of it reads back the same.
    const auto again = HttpPortRequest::ParseQuery(HttpPortRequest::MakeQuery(*request));
    // Escaping has to survive the round trip, as with the backslashes and blank of the first case
    // and the plus in al+ice. A thumbnail of 0 must come back as 0 although thumb=0 reads as 48,
    // so MakeQuery cannot write that key for it.
    ASSERT_TRUE(again);
    EXPECT_EQ(again->file, c.file);
    EXPECT_EQ(again->user, c.user);
    EXPECT_EQ(again->thumbnail, c.thumbnail);
  }
}

TEST(HttpPortRequest, TheRelaysQueryCountsByOrderNotByKey) {
  // The first piece gives the data and the second the vector, whatever stands before the equals
  // sign, even nothing.
  for (const std::string& query : {"de=ab&iv=" + std::string(kVector), "x=ab&y=" + std::string(kVector),
                                  "ab&=" + std::string(kVector)}) {
    SCOPED_TRACE(query);
    const auto encrypted = HttpPortRequest::SplitRelayQuery(query);
    ASSERT_TRUE(encrypted);
    // Only the third query starts with ab. Its first piece has no equals sign, so its data is
    // empty, yet the query is still split and not refused.
    EXPECT_EQ(encrypted->data, query.starts_with("ab") ? "" : "ab");
    EXPECT_EQ(encrypted->vector, kVector);
  }
  // With no second piece there is no vector, and the query is refused.
  EXPECT_FALSE(HttpPortRequest::SplitRelayQuery("de=ab"));
}

TEST(HttpPortRequest, TheReplyHeadIsTheOneFixedFormWithTheNameEscaped) {
  // Only the part after the last backslash becomes the file name. The length of 3000000000 does
  // not fit 32 signed bits, so it must stay a 64-bit value all the way.
  EXPECT_EQ(HttpPortRequest::ReplyHead("Photos\\2008\\a b.jpg", 1230768000, 3000000000),
            "HTTP/1.1 200 OK\r\n"
            "Server: Quorvel-HttpSvr/0.87\r\n"
            "Last-Modified: Thu, 01 Jan 2009 00:00:00 GMT\r\n"
            "Accept-Ranges: bytes\r\n"
            "Content-Type: application/octet-stream\r\n"
            "Content-Disposition: attachment; filename=\"a b.jpg\"\r\n"
            "Connection: close\r\n"
            "Content-Length: 3000000000\r\n\r\n");
  // A time of -1 keeps the Last-Modified line but leaves its value empty.
  EXPECT_NE(HttpPortRequest::ReplyHead("x", -1, 0).find("\r\nLast-Modified: \r\n"), std::string::npos);
  // The folder part is cut first, then quotes get a backslash. Each control character, 0x7f
  // included, becomes one underscore, so CR and LF give two. Bytes above 0x7f pass unchanged, and
  // a name ending in a backslash leaves nothing.
  const std::pair<std::string, std::string> names[] = {
      {"plain.txt", "plain.txt"},
      {"a\\b\\\"quoted\".txt", "\\\"quoted\\\".txt"},
      {"x\r\nSet-Cookie: a=b", "x__Set-Cookie: a=b"},
      {"tab\there\x7f", "tab_here_"},
      {"folder\\", ""},
      {"caf\xc3\xa9.jpg", "caf\xc3\xa9.jpg"},
  };
  for (const auto& [name, quoted] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(HttpPortRequest::AttachmentName(name), quoted);
    // Eight lines from the status to Content-Length plus the closing blank line make the nine line
    // feeds counted here.
    const std::string head = HttpPortRequest::ReplyHead(name, -1, 1);
    // Exactly the fixed lines: nothing a name holds adds one.
    EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 9);
  }
}

}  // namespace
