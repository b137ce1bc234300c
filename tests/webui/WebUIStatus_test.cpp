// The account and activity pages through the real web server: the password
// change with its outcome, the statistics, the feed and its details, each
// with good, missing and hostile parameters and what reached the client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Checksum.h"
#include "base/Text.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/webui/FakeWebController.h"
#include "tests/webui/TestServer.h"
#include "tests/webui/WebUITestTexts.h"
#include "webui/WebUI.h"

namespace {


class WebUIStatusTest : public ::testing::Test {
 protected:
  WebUIStatusTest() {
    m_core->SetSessionId(kSession);
    m_core->SetUserId("alice");
    // The controller holds the password as the MD5 of its text in hex, so the tests compare hashes
    // to see whether a change was kept.
    m_core->SetPasswordHash(Md5Hex("secret1"));
    m_core->SetSessionId(kSession);
  }

  FakeStatusView& View() { return m_core->m_status; }

  std::string GetBody(const std::string& target) {
    const auto reply = HttpGet(m_server.Port(), target, {m_core->SessionCookie()});
    EXPECT_TRUE(reply);
    return reply ? reply->body : "";
  }
  std::string PostBody(const std::string& target, const std::string& form) {
    const auto reply = HttpPost(m_server.Port(), target, form, {m_core->SessionCookie()});
    EXPECT_TRUE(reply);
    return reply ? reply->body : "";
  }

  TempDir m_dir;
  std::shared_ptr<FakeWebController> m_core = std::make_shared<FakeWebController>(m_dir.path());
  std::shared_ptr<WebUI> m_webUi = std::make_shared<WebUI>(m_core);
  TestServer m_server{m_webUi, m_core};
};

// The order of the checks is the point: the current password, then whether the new ones are equal,
// then their length. The first row fails the first two and must say "Incorrect", so a wrong
// current password hides whatever else is wrong with the form.
TEST_F(WebUIStatusTest, APasswordChangeChecksTheCurrentPasswordFirstThenTheNewOnes) {
  struct Case {
    const char* what;
    std::string form;
    std::string outcome;  // what "/914" answers afterwards
    bool sent;
    std::string hashAfter;
  };
  const std::string oldHash = Md5Hex("secret1");
  // In a form "+" is a space, so "+abcde+" arrives as " abcde ", seven characters, and counts as
  // five once trimmed. "%C3%A9" is one letter in UTF-8, and the new hash is taken over its two
  // bytes as they are.
  const Case cases[] = {
      {"a wrong current password, even with new ones that differ", "oldpass=wrong&pass1=abcdef&pass2=zzzzzz",
       "Incorrect", false, oldHash},
      {"the current password in another case", "oldpass=SECRET1&pass1=abcdefg&pass2=abcdefg", "Incorrect", false,
       oldHash},
      {"no current password", "pass1=abcdefg&pass2=abcdefg", "Incorrect", false, oldHash},
      {"new passwords that differ", "oldpass=secret1&pass1=abcdefg&pass2=abcdefh", "Failed", false, oldHash},
      {"new passwords that differ in case", "oldpass=secret1&pass1=abcdefg&pass2=ABCDEFG", "Failed", false, oldHash},
      {"five characters", "oldpass=secret1&pass1=abcde&pass2=abcde", "Short", false, oldHash},
      {"five characters after trimming", "oldpass=secret1&pass1=+abcde+&pass2=+abcde+", "Short", false, oldHash},
      {"a good change", "oldpass=secret1&pass1=n%C3%A9w-pass&pass2=n%C3%A9w-pass", "", true, Md5Hex("n\xC3\xA9w-pass")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_core->SetPasswordHash(oldHash);
    // 7 is not one of the states that have a text. Set before each row, it makes sure that a word
    // read from "/914" comes from this row's form and not from the one before.
    View().SetPasswordChangeResult(7);
    // The post gives the same empty status whether the form was accepted or refused; the outcome
    // has to be asked from "/914".
    EXPECT_EQ(PostBody("/241", c.form), StatusAnswer(""));
    EXPECT_EQ(GetBody("/914"), StatusAnswer(c.outcome));
    EXPECT_EQ(View().TakeCalls(), c.sent ? std::vector<std::string>{"send password"} : std::vector<std::string>{});
    EXPECT_EQ(m_core->GetPasswordHash(), c.hashAfter);
  }
}

TEST_F(WebUIStatusTest, TheOutcomeTextFollowsTheStateTheServiceConfirms) {
  // Four of these states have a text. The others, 0, -2 and 5, give an empty status, so a state
  // without a word of its own is not mistaken for a success or a failure.
  const std::pair<int, const char*> cases[] = {{1, "Ok"}, {-1, "Failed"}, {-3, "Short"}, {-4, "Incorrect"},
                                               {0, ""},   {-2, ""},       {5, ""}};
  for (const auto& [state, text] : cases) {
    View().SetPasswordChangeResult(state);
    EXPECT_EQ(GetBody("/914"), StatusAnswer(text)) << state;
  }
}

TEST_F(WebUIStatusTest, PasswordsComeOnlyFromAPostedFormAndNeverReachTheLog) {
  LogCapture log;
  const std::string oldHash = Md5Hex("secret1");
  // In the target's query the browser's history and every log would keep them.
  EXPECT_EQ(GetBody("/241?oldpass=secret1&pass1=abcdefg&pass2=abcdefg"), StatusAnswer("1"));
  // This one is posted, but with the passwords in the query and an empty body. The command finds
  // no current password in the form and ends as for a missing one, with "Incorrect".
  const auto posted = HttpPost(m_server.Port(), "/241?oldpass=secret1&pass1=abcdefg&pass2=abcdefg", "",
                               {m_core->SessionCookie()});
  ASSERT_TRUE(posted);
  EXPECT_EQ(GetBody("/914"), StatusAnswer("Incorrect"));
  EXPECT_EQ(m_core->GetPasswordHash(), oldHash);
  EXPECT_TRUE(View().TakeCalls().empty());

  EXPECT_EQ(PostBody("/241", "oldpass=secret1&pass1=Hunter22&pass2=Hunter22"), StatusAnswer(""));
  EXPECT_EQ(m_core->GetPasswordHash(), Md5Hex("Hunter22"));
  // The search covers the old and the new password, the one refused from the query, and both
  // hashes, since the hash is what the controller compares and keeps.
  for (const std::string& line : log.Lines()) {
    for (const std::string& secret : {std::string("secret1"), std::string("Hunter22"), std::string("abcdefg"),
                                      Md5Hex("Hunter22"), oldHash}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  // Without a line that must be there, a capture that caught nothing would pass the search above.
  EXPECT_GT(log.Count("PASSWORD: the new password was sent"), 0);
}

// When sending fails the old hash stays; keeping the new one would leave the client with a
// password the service does not know. The form itself was valid, so "/914" names none of a form's
// faults.
TEST_F(WebUIStatusTest, ANewPasswordTheServiceCouldNotBeToldOfIsNotKept) {
  View().SetSendWorks(false);
  EXPECT_EQ(PostBody("/241", "oldpass=secret1&pass1=abcdefg&pass2=abcdefg"), StatusAnswer(""));
  EXPECT_EQ(m_core->GetPasswordHash(), Md5Hex("secret1"));
  EXPECT_EQ(GetBody("/914"), StatusAnswer(""));
}

TEST_F(WebUIStatusTest, StatisticsAreCDataByNameWithTheirCountsAndAResetIsPosted) {
  // The values are built to break out of their markup. A top entry is split at "::UC", so "song
  // ]]> <b>.mp3::UC12" has the count 12. A "]]>" would close the CDATA section, so the section
  // ends after the "]]" and a new one begins with the ">": "a]]]]>b" is written as "a]]]]" and
  // ">b". The map orders the elements by name, not as listed here.
  View().Set(std::map<std::string, std::string>{
      {"NumIMSent", "3"},
      {"TopUpload1", "song ]]> <b>.mp3::UC12"},
      {"NumSharedFiles", "-1"},
      {"TopPhoto1", "a]]]]>b::UC2\"x"},
  });
  EXPECT_EQ(GetBody("/940?top_uploads=on"),
            kDeclaration +
                "<response>\n<statistics>\n"
                "<NumIMSent><![CDATA[3]]></NumIMSent>\n"
                "<NumSharedFiles><![CDATA[-1]]></NumSharedFiles>\n"
                "<TopPhoto1 count=\"2&quot;x\"><![CDATA[a]]]]]]><![CDATA[>b]]></TopPhoto1>\n"
                "<TopUpload1 count=\"12\"><![CDATA[song ]]]]><![CDATA[> <b>.mp3]]></TopUpload1>\n"
                "</statistics>\n</response>\n");
  EXPECT_EQ(View().TakeCalls(), std::vector<std::string>{"statistics with tops"});
  // Only "on" asks for the top entries, and "reset=0" resets nothing: the view is asked for its
  // plain statistics.
  GetBody("/940?top_uploads=1&reset=0");
  EXPECT_EQ(View().TakeCalls(), std::vector<std::string>{"statistics"});

  const std::string empty = kDeclaration + "<response>\n<statistics>\n</statistics>\n</response>\n";
  // A request with reset=1 is answered with an empty list without reading the statistics: the
  // record holds the reset alone after the post, and nothing at all after the GET below.
  EXPECT_EQ(PostBody("/940", "reset=1"), empty);
  EXPECT_EQ(View().TakeCalls(), std::vector<std::string>{"reset"});
  // A link followed in the browser resets nothing.
  EXPECT_EQ(GetBody("/940?reset=1"), empty);
  EXPECT_TRUE(View().TakeCalls().empty());
}

// The size lies above 4294967295, the largest unsigned 32-bit value, so a size cut to 32 bits
// would show in the answer. The two counts are filled for folders only, as only a folder's element
// carries them.
StatusView::FeedEntry Entry(bool folder, std::string path, std::string hash = "") {
  StatusView::FeedEntry entry;
  entry.folder = folder;
  entry.path = std::move(path);
  entry.hash = std::move(hash);
  entry.status = 1;
  entry.size = 5000000000ULL;
  entry.added = 1700000000;
  entry.folders = folder ? 2 : 0;
  entry.files = folder ? 7 : 0;
  return entry;
}

TEST_F(WebUIStatusTest, TheFeedWritesEachPeriodWithWhatFriendsAddedEscaped) {
  StatusView::FeedPeriod full;
  full.begin = 1700000000;
  full.end = 1700003600;
  // The three numbers come out as folders 1, files 3 and size 12. They are the member's totals and
  // need not agree with the entries listed. A folder is written with "fid" and its counts, a file
  // with "name" and "hash", and the backslashes of both paths become slashes.
  full.shares["b&<o>b\""] = {{Entry(true, "Music\\Live & <Loud>"), Entry(false, "a\\b.mp3", "<h\"&>")}, 1, 3, 12};
  AlbumInfo album;
  album.name = "Trip <1>";
  album.caption = "Sea & sun";
  album.count = 4;
  album.shared = true;
  full.albums["carol"] = {{album}, 2};
  full.eventCounts[StatusView::kAwaiting] = 2;  // counted, none listed
  full.events[StatusView::kInvited]["dave<"] = 1700000100;
  full.eventCounts[StatusView::kInvited] = 1;
  // A period in which nothing happened still gets its own feed element.
  StatusView::FeedPeriod empty;
  empty.begin = 1699996400;
  empty.end = 1700000000;
  View().Set(std::vector<StatusView::FeedPeriod>{full, empty});

  EXPECT_EQ(GetBody("/941?interval=1&start=2&offset=0&limit=5&user=bob"),
            kDeclaration +
                "<response>\n"
                "<feed start=\"1700000000\" end=\"1700003600\" >\n"
                "<type name=\"share\">\n"
                "<member id=\"b&amp;&lt;o&gt;b&quot;\" size=\"12\" folders=\"1\" files=\"3\" >\n"
                "<file added=\"1700000000\" size=\"5000000000\" status=\"1\" fid=\"Music/Live &amp; &lt;Loud&gt;\" "
                "folders=\"2\" files=\"7\" />\n"
                "<file added=\"1700000000\" size=\"5000000000\" status=\"1\" name=\"a/b.mp3\" "
                "hash=\"&lt;h&quot;&amp;&gt;\" />\n"
                "</member>\n"
                "</type>\n"
                "<type name=\"album\">\n"
                "<member id=\"carol\" total=\"2\" >\n"
                "<file fid=\"Trip &lt;1&gt;\" caption=\"Sea &amp; sun\" num=\"4\" imageid=\"\" th_size=\"0\" "
                "modified=\"0\" />\n"
                "</member>\n"
                "</type>\n"
                "<type name=\"awaiting\" total=\"2\">\n"
                "</type>\n"
                "<type name=\"invited\" total=\"1\">\n"
                "<member id=\"dave&lt;\" time=\"1700000100\" />\n"
                "</type>\n"
                "</feed>\n"
                "<feed start=\"1699996400\" end=\"1700000000\" >\n"
                "</feed>\n"
                "</response>\n");
  EXPECT_EQ(View().TakeCalls(), std::vector<std::string>{"feed 1 2 0 5 bob"});
}

TEST_F(WebUIStatusTest, TheFeedRefusesMissingMalformedAndOversizedRanges) {
  struct Case {
    const char* what;
    std::string query;
    bool asked;
  };
  // The span from offset to start, divided by the interval, gives the number of periods. The
  // largest accepted range has (43920 - 35000) / 24, about 372; 401 hourly ones are refused. The
  // distance is bounded as well: 52704 / 8784 makes only 6 periods and 4294967295 - 4294967290
  // only 5, yet both are refused. 4294967296 is the first value beyond 32 bits and must not wrap
  // round to 0.
  const Case cases[] = {
      {"a day of hours", "interval=1&start=24&offset=0&limit=20", true},
      {"a year of days", "interval=24&start=8784&offset=0&limit=20", true},
      {"the largest range", "interval=24&start=43920&offset=35000&limit=1000", true},
      {"no periods at all", "interval=0&start=24&offset=0&limit=20", true},
      {"no limit", "interval=1&start=24&offset=0", false},
      {"letters", "interval=abc&start=24&offset=0&limit=20", false},
      {"a sign", "interval=-1&start=24&offset=0&limit=20", false},
      {"no start", "interval=1&offset=0&limit=20", false},
      {"beyond 32 bits", "interval=1&start=4294967296&offset=0&limit=20", false},
      {"four billion hourly periods", "interval=1&start=4294967295&offset=0&limit=20", false},
      {"too many hourly periods", "interval=1&start=401&offset=0&limit=20", false},
      {"a start too far back", "interval=8784&start=52704&offset=0&limit=20", false},
      {"an offset too far back", "interval=1&start=4294967295&offset=4294967290&limit=20", false},
      {"a limit without end", "interval=1&start=24&offset=0&limit=4294967295", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = GetBody("/941?" + c.query);
    EXPECT_EQ(body == StatusAnswer("1"), !c.asked) << body;
    EXPECT_EQ(View().TakeCalls().size(), c.asked ? 1u : 0u);
  }
  EXPECT_EQ(GetBody("/941?interval=0&start=24&offset=0&limit=20"), kDeclaration + "<response>\n</response>\n");
}

TEST_F(WebUIStatusTest, AFeedEntrysDetailsNeedAWindowATypeAndForFilesAFriend) {
  // Set is overloaded by type, so the view holds all three answers at once and the "type"
  // parameter decides which of them is asked for.
  View().Set(std::vector<StatusView::FeedEntry>{Entry(false, "Live\\<x>.mp3", "abc")});
  AlbumInfo album;
  album.name = "Trip";
  View().Set(std::vector<AlbumInfo>{album});
  View().Set(std::map<std::string, std::int32_t>{{"bob&", 1700000000}});
  struct Case {
    const char* what;
    std::string query;
    std::string body;
    std::vector<std::string> calls;
  };
  // Shares and albums need a friend, and an empty "userid" counts as none; invitations do not. The
  // path arrives with slashes and is handed on with backslashes. A number must be whole: "10x" is
  // refused and not read as 10.
  const Case cases[] = {
      {"a friend's files in a folder", "userid=bob&start=10&end=20&type=share&path=Music/Live",
       kDeclaration +
           "<response>\n<file added=\"1700000000\" size=\"5000000000\" status=\"1\" name=\"Live/&lt;x&gt;.mp3\" "
           "hash=\"abc\" />\n</response>\n",
       {"shares 10 20 bob Music\\Live"}},
      {"a friend's albums", "userid=bob&start=10&end=20&type=album",
       kDeclaration +
           "<response>\n<file fid=\"Trip\" caption=\"\" num=\"0\" imageid=\"\" th_size=\"0\" modified=\"0\" />\n"
           "</response>\n",
       {"albums 10 20 bob"}},
      {"invitations", "start=10&end=20&type=awaiting",
       kDeclaration + "<response>\n<member id=\"bob&amp;\" time=\"1700000000\" />\n</response>\n",
       {"invites 10 20 awaiting"}},
      {"files without a friend", "start=10&end=20&type=share", StatusAnswer("1"), {}},
      {"albums without a friend", "userid=&start=10&end=20&type=album", StatusAnswer("1"), {}},
      {"no type", "userid=bob&start=10&end=20", StatusAnswer("1"), {}},
      {"no end", "userid=bob&start=10&type=share", StatusAnswer("1"), {}},
      {"a start in letters", "userid=bob&start=ten&end=20&type=share", StatusAnswer("1"), {}},
      {"a start with trailing junk", "userid=bob&start=10x&end=20&type=share", StatusAnswer("1"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GetBody("/942?" + c.query), c.body);
    EXPECT_EQ(View().TakeCalls(), c.calls);
  }
}

TEST_F(WebUIStatusTest, ThePagesNeedTheSession) {
  // "/942" comes without its parameters, which with a session would give status 1: the session is
  // checked first.
  for (const char* path : {"/914", "/940", "/941?interval=1&start=2&offset=0&limit=1", "/942"}) {
    const auto reply = HttpGet(m_server.Port(), path, {});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, kDeclaration + "<response logout=\"1\"/>") << path;
  }
  const auto reply = HttpPost(m_server.Port(), "/241", "oldpass=secret1&pass1=abcdefg&pass2=abcdefg", {});
  ASSERT_TRUE(reply);
  // The form is a valid one, so the unchanged hash shows that the missing session alone stopped
  // it.
  EXPECT_EQ(m_core->GetPasswordHash(), Md5Hex("secret1"));
  EXPECT_TRUE(View().TakeCalls().empty());
}

}  // namespace
