// The browse and search paths of the web interface against a fake
// controller: the answers to a friend's listing while it travels, is read
// and is there; albums; subscriptions and downloads; a search's progress,
// its end and its files. What a friend chose reaches the page escaped, and
// what asks friends in the user's name is taken only as POST.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/FakeEnv.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/webui/FakeBrowseSearchView.h"
#include "tests/webui/FakeWebController.h"
#include "tests/webui/TestServer.h"
#include "tests/webui/WebUITestTexts.h"
#include "webui/WebUI.h"

namespace {

using namespace std::chrono_literals;

// Describes a web host on the loopback address where no answer is expected, so pages that would be
// fetched from there do not depend on a network. The 2 s connect timeout bounds the wait should
// the connection hang instead of being refused.
TemplateHost Unreachable() {
  TemplateHost host;
  host.host = "127.0.0.1";
  host.httpsPort = "1";
  host.connectTimeout = 2s;
  return host;
}

class BrowseSearchPages : public ::testing::Test {
 protected:
  // The clock is set to kNow before any request, so a state made with kNow - 31 is exactly 31 s
  // old however slowly the test runs.
  BrowseSearchPages() {
    m_env.SetUnixTime(kNow);
    m_core->SetSessionId(kSession);
  }

  // The body of the reply, without the XML declaration.
  std::string Body(const std::string& target) {
    const auto reply = HttpGet(m_server.Port(), target, {m_core->SessionCookie()});
    // An EXPECT with an early return, because the fatal ASSERT macros work only in functions
    // returning void. The caller then sees an empty body and fails its own comparison too.
    EXPECT_TRUE(reply);
    if (!reply) return "";
    EXPECT_EQ(reply->status, 200) << target;
    // rfind with position 0 tests for a prefix without searching the rest of the body.
    EXPECT_EQ(reply->body.rfind(kDeclaration, 0), 0u) << target;
    // The bound keeps substr from throwing when the body is shorter than the declaration; the
    // result is then empty.
    return reply->body.substr(std::min(reply->body.size(), kDeclaration.size()));
  }
  // The same for a command, which goes as a form POST: the target's query is the form.
  std::string PostBody(const std::string& target) {
    // Splits at the first "?": "/341?user=bob" gives the path "/341" and the form "user=bob".
    // Without a "?" find returns npos, which the bound turns into the length, so "/341" stays
    // whole.
    const std::size_t query = std::min(target.find('?'), target.size());
    // The second bound covers a target without a query: for "/341" query is 4 and query + 1 would
    // be 5, past the end, where substr throws. Bounded to 4 it gives an empty form.
    const std::string form = target.substr(std::min(query + 1, target.size()));
    const auto reply = HttpPost(m_server.Port(), target.substr(0, query), form, {m_core->SessionCookie()});
    EXPECT_TRUE(reply);
    if (!reply) return "";
    EXPECT_EQ(reply->status, 200) << target;
    // Cuts off as many characters as the declaration has, without checking them as Body() does.
    return reply->body.substr(std::min(reply->body.size(), kDeclaration.size()));
  }
  // The parameters are not in the order of the fields: albumList comes third in the struct but
  // last here, so that it can default to 0. Swapping the two in the return would put a time into a
  // count.
  static BrowseSearchView::RequestState State(std::uint32_t receiving, std::uint32_t complete, std::int64_t time,
                                              std::uint32_t albumList = 0) {
    return {receiving, complete, albumList, time};
  }

  FakeEnv m_env;
  // Stands before the server so that the fake clock is installed before anything can ask for the
  // time, and is removed only after the server is gone.
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_program;
  std::shared_ptr<FakeWebController> m_core = std::make_shared<FakeWebController>(m_program.path());
  // Shared with the web interface, so a test changes the next answer by setting a field here
  // between two requests.
  std::shared_ptr<FakeBrowseSearchView> m_view = std::make_shared<FakeBrowseSearchView>();
  TestServer m_server{std::make_shared<WebUI>(m_core, Unreachable(), m_view), m_core};
};

TEST_F(BrowseSearchPages, AFriendsListingIsFollowedFromTheRequestToItsFolders) {
  EXPECT_EQ(PostBody("/341?user=bob&full=on"), "<response status=\"\" />");
  EXPECT_EQ(PostBody("/341"), "<response status=\"\" />");
  // One call for two requests: the one without a user gets the same answer but asks nobody.
  // Calls() is relied on to empty the list, as later checks expect only what came since.
  EXPECT_EQ(m_view->Calls(), std::vector<std::string>{"browse bob full"});

  struct Case {
    const char* name;
    // What the view says of the friend's request; nullopt means none is under way, and then the
    // listing itself is asked for.
    std::optional<BrowseSearchView::RequestState> state;
    double progress;
    std::string target;
    std::string answer;
    std::vector<std::string> calls;
  };
  // The page adds a line break after the listing the view gives.
  const std::string listing = m_view->m_listing + "\n";
  // The time limit lies between 30 and 31 s: at 30 the page is told to try again, at 31 that the
  // request timed out, or with offline=1 the request is cleared instead. A complete listing is not
  // timed out, even at 100 s, but reported as being read. Slashes in a path reach the view as
  // backslashes, so share/sub%20folder becomes share\sub folder.
  const Case cases[] = {
      {"right after the request", State(0, 0, kNow), 0.0, "/908?user=bob",
       "<response tryagain=\"1\" loading=\"0\" progress = \"0.00\" />\n", {}},
      {"pieces arriving", State(1, 0, kNow - 5), 0.5, "/908?user=bob",
       "<response tryagain=\"1\" loading=\"1\" progress = \"0.50\" />\n", {}},
      {"30 s without an answer still waits", State(0, 0, kNow - 30), 0.0, "/908?user=bob",
       "<response tryagain=\"1\" loading=\"0\" progress = \"0.00\" />\n", {}},
      {"31 s without an answer", State(0, 0, kNow - 31), 0.0, "/908?user=bob", "<response timedout=\"1\" />\n", {}},
      {"31 s, and the page is off line: forgotten", State(0, 0, kNow - 31), 0.0, "/908?user=bob&offline=1",
       "<response tryagain=\"1\" loading=\"0\" progress = \"0.00\" />\n", {"clear bob"}},
      {"every piece in: being read", State(1, 1, kNow - 100), 0.0, "/908?user=bob",
       "<response tryagain=\"1\" parsing=\"1\" />\n", {}},
      {"no request: the top level", std::nullopt, 0.0, "/908?user=bob", listing, {"list bob  0"}},
      {"a folder, whatever the request", State(0, 0, kNow), 0.0, "/908?user=bob&path=share/sub%20folder", listing,
       {"list bob share\\sub folder 0"}},
      // A folder of a listing being read would wait for the read: it is told to try again at once.
      {"a folder while the listing is read", State(1, 1, kNow), 0.0, "/908?user=bob&path=share",
       "<response tryagain=\"1\" parsing=\"1\" />\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_view->m_browseState = c.state;
    m_view->m_progress = c.progress;
    EXPECT_EQ(Body(c.target), c.answer);
    EXPECT_EQ(m_view->Calls(), c.calls);
  }
}

TEST_F(BrowseSearchPages, TheHiddenStatusCookiesFilterTheListing) {
  // Both cookies go in one Cookie header, joined by "; ". The flags passed to the view change from
  // the 0 seen without the hide cookie to 3.
  const auto reply = HttpGet(m_server.Port(), "/908?user=bob&path=a",
                             {m_core->SessionCookie() + "; hide_1=true"});
  ASSERT_TRUE(reply);
  EXPECT_EQ(m_view->Calls(), std::vector<std::string>{"list bob a 3"});
}

TEST_F(BrowseSearchPages, AlbumListsAndContentsAreAnsweredEscaped) {
  AlbumInfo album;
  album.name = "Sea & <sun>";
  album.caption = "\"quoted\"";
  album.count = 3;
  m_view->m_albums = {album};
  // Three states of the list of albums: 5 s old with a piece arriving it is loading, at 31 s it
  // has timed out, and at the same 31 s with albumList set the list is answered after all. Having
  // the list thus comes before the time limit.
  m_view->m_browseState = State(1, 0, kNow - 5);
  EXPECT_EQ(Body("/908?user=bob&type=album"), "<response loading=\"1\" />");
  m_view->m_browseState = State(1, 0, kNow - 31);
  EXPECT_EQ(Body("/908?user=bob&type=album"), "<response timedout=\"1\" />");
  m_view->m_browseState = State(1, 0, kNow - 31, 1);
  EXPECT_EQ(Body("/908?user=bob&type=album"),
            "<response>\r\n<file fid=\"Sea &amp; &lt;sun&gt;\" caption=\"&quot;quoted&quot;\" num=\"3\" imageid=\"\" "
            "th_size=\"0\" modified=\"0\" />\r\n</response>");

  // The contents as the friend sent them: a caption raw inside CDATA.
  m_view->m_albumContents =
      "<stub><file imageid=\"i&amp;1\" name=\"a.jpg\" size=\"12\" th_size=\"3\" order=\"0\" width=\"4\" height=\"5\" "
      "mod_time=\"1700000000000\" thumb_mod_time=\"x\" ><![CDATA[<script>alert(1)</script>]]></file>\r\n</stub>";
  // The file element is built anew and not passed through: the CDATA text becomes escaped text,
  // the entity in imageid is not escaped twice, and a thumb_mod_time of "x", which is no number,
  // turns into 0.
  EXPECT_EQ(
      Body("/908?user=bob&type=album&path=Sea"),
      "<response>\n<file imageid=\"i&amp;1\" name=\"a.jpg\" size=\"12\" th_size=\"3\" order=\"0\" width=\"4\" "
      "height=\"5\" mod_time=\"1700000000000\" thumb_mod_time=\"0\">&lt;script&gt;alert(1)&lt;/script&gt;</file>\n"
      "</response>");
  // Contents already at hand are answered without asking the friend.
  EXPECT_TRUE(m_view->Calls().empty());
  // With load=on the friend is asked again although the contents are there, and the page is told
  // that they are loading.
  EXPECT_EQ(PostBody("/908?user=bob&type=album&path=Sea&load=on"), "<response loading=\"1\" />");
  EXPECT_EQ(m_view->Calls(), std::vector<std::string>{"ask album Sea"});
  // From here on there are no stored contents, so the answers depend on whether the friend may and
  // can be asked.
  m_view->m_albumContents.reset();
  EXPECT_EQ(Body("/908?user=bob&type=album&path=Sea&offline=1"), "<response />");
  // Asking the friend goes out in the user's name: a link (GET) never asks.
  EXPECT_EQ(Body("/908?user=bob&type=album&path=Sea"), "<response notavailable=\"1\" />");
  EXPECT_EQ(Body("/908?user=bob&type=album&path=Sea&load=on"), "<response notavailable=\"1\" />");
  EXPECT_TRUE(m_view->Calls().empty());
  m_view->m_albumRequests = false;
  EXPECT_EQ(PostBody("/908?user=bob&type=album&path=Sea"), "<response notavailable=\"1\" />");
  // Album requests are still switched off from the step above, so this POST runs with both
  // conditions against it.
  m_view->m_online = false;
  EXPECT_EQ(PostBody("/908?user=bob&type=album&path=Sea&load=on"), "<response notavailable=\"1\" />");

  // The state of one album's request, apart from the m_browseState used for the list of albums
  // above.
  m_view->m_albumState = State(1, 0, kNow - 2);
  m_view->m_progress = 0.25;
  EXPECT_EQ(Body("/908?user=bob&type=album&path=Sea"), "<response loading=\"1\" progress = \"0.25\" />");
  m_view->m_albumState = State(1, 0, kNow - 31);
  EXPECT_EQ(Body("/908?user=bob&type=album&path=Sea"), "<response timedout=\"1\" />");
  // The two POSTs since the last check account for a single ask, and the timed-out request was
  // cleared. The GETs added no ask.
  EXPECT_EQ(m_view->Calls(), (std::vector<std::string>{"ask album Sea", "clear album Sea"}));
}

TEST_F(BrowseSearchPages, SubscriptionsAndDownloadsTakeTheirParameters) {
  struct Case {
    const char* name;
    std::string target;
    // What the view reports for the download. The subscription cases leave it at its zero value,
    // as their answers do not come from it.
    BrowseSearchView::Queued queued;
    std::string answer;
    std::vector<std::string> calls;
  };
  // Failures with a reason share status 1, so the page can tell them apart only by this text; the
  // three texts below must match it to the letter.
  const auto refused = [](const std::string& reason) {
    return "<response status=\"1\" reason=\"" + reason + "\" />";
  };
  const std::string notRead =
      refused("your friend's list of files is not read yet: browse your friend, then try again");
  const std::string gone = refused("it is no longer in your friend's list of files");
  const std::string notTaken = refused("the download queue did not take it");
  // A setting of 1 subscribes and 2 arrives as 0. A size that is missing or no number, such as
  // "x", is passed on as 0, and so is a missing priority. Where the user or path is missing or the
  // type is unknown, status 3 comes with no call. A queued folder also reports how many folders
  // and files it brought.
  const Case cases[] = {
      {"subscribe", "/923?user=bob&path=a%5Cb&setting=1", {}, "<response status=\"0\" />", {"subscribe bob a\\b 1"}},
      {"any other setting ends it", "/923?user=bob&path=a&setting=2", {}, "<response status=\"0\" />",
       {"subscribe bob a 0"}},
      {"no path", "/923?user=bob&setting=1", {}, "<response status=\"3\" />", {}},
      {"a file", "/300?user=bob&name=a%5Cf&type=folder&files=on&size=12&priority=2&hash=ab",
       BrowseSearchView::Queued::kQueued, "<response status=\"0\" />", {"file bob a\\f 12 2 ab"}},
      {"a file downloaded already", "/300?user=bob&name=f&type=folder&files=on", BrowseSearchView::Queued::kDownloaded,
       "<response status=\"8\" />", {"file bob f 0 0 "}},
      {"a file of a listing not read", "/300?user=bob&name=f&type=folder&files=on&size=x",
       BrowseSearchView::Queued::kNotListed, notRead, {"file bob f 0 0 "}},
      {"a file no longer listed", "/300?user=bob&name=f&type=folder&files=on", BrowseSearchView::Queued::kGone, gone,
       {"file bob f 0 0 "}},
      {"a file the queue did not take", "/300?user=bob&name=f&type=folder&files=on",
       BrowseSearchView::Queued::kRefused, notTaken, {"file bob f 0 0 "}},
      {"a folder", "/300?user=bob&name=a&type=folder", BrowseSearchView::Queued::kQueued,
       "<response folders=\"2\" files=\"7\" status=\"0\" />", {"folder bob a 48"}},
      {"a folder of a listing not read", "/300?user=bob&name=a&type=folder", BrowseSearchView::Queued::kNotListed,
       notRead, {"folder bob a 48"}},
      {"a folder no longer listed", "/300?user=bob&name=a&type=folder", BrowseSearchView::Queued::kGone, gone,
       {"folder bob a 48"}},
      {"an album picture without transfers", "/300?user=bob&name=p.jpg&type=album&album=A",
       BrowseSearchView::Queued::kQueued, notTaken, {}},
      {"no user", "/300?name=a&type=folder", BrowseSearchView::Queued::kQueued, "<response status=\"3\" />", {}},
      {"another type", "/300?user=bob&name=a&type=file", BrowseSearchView::Queued::kQueued, "<response status=\"3\" />",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the request, since the view answers with it while the request is served.
    m_view->m_queued = c.queued;
    EXPECT_EQ(PostBody(c.target), c.answer);
    EXPECT_EQ(m_view->Calls(), c.calls);
  }
}

TEST_F(BrowseSearchPages, TheSubscribedFoldersAreListedEscapedAndBounded) {
  // No subscriptions still give a well-formed, empty response element.
  EXPECT_EQ(Body("/925"), "<response>\r\n</response>");
  // Chosen for the edges: a size beyond 32 bits, a status of -1, a row without a user, and quotes,
  // brackets and an ampersand in the texts.
  m_view->m_subscriptions = {{"bob", "Bob & co", "Music\\\"Live\" <1>", 4, 12, 3, 5000000000},
                             {"", "gone", "Old", -1, 0, 0, 0}};
  EXPECT_EQ(Body("/925"),
            "<response>\r\n"
            "<folder user=\"bob\" nick=\"Bob &amp; co\" path=\"Music\\&quot;Live&quot; &lt;1&gt;\" status=\"4\" "
            "files=\"12\" folders=\"3\" size=\"5000000000\" />\r\n"
            "<folder user=\"\" nick=\"gone\" path=\"Old\" status=\"-1\" files=\"0\" folders=\"0\" size=\"0\" />\r\n"
            "</response>");
  // The number of rows asked for is written out here, while the checks below use
  // kMaxSubscriptionsListed; a change of that limit may need both looked at.
  EXPECT_EQ(m_view->Calls(), (std::vector<std::string>{"subscriptions 501", "subscriptions 501"}));

  // One more than the page lists tells it that there are more.
  m_view->m_subscriptions.assign(WebUI::kMaxSubscriptionsListed + 1, {"bob", "bob", "a", 0, 1, 0, 1});
  const std::string body = Body("/925");
  // The mark has to be on the opening element, hence the prefix test.
  EXPECT_EQ(body.rfind("<response more=\"1\">", 0), 0u);
  std::size_t listed = 0;
  // Counts the rows by searching on from one character after each hit. The space in the pattern
  // keeps a longer element name from being counted.
  for (std::size_t at = body.find("<folder "); at != std::string::npos; at = body.find("<folder ", at + 1)) ++listed;
  // The extra row only sets the mark and is not listed itself.
  EXPECT_EQ(listed, static_cast<std::size_t>(WebUI::kMaxSubscriptionsListed));
}

TEST_F(BrowseSearchPages, ASearchStartsOnlyOnceTheLastIsOver) {
  struct Case {
    const char* name;
    bool over;
    std::string target;
    std::vector<std::string> calls;
  };
  // The old search is cleared before the new one starts, and each friend named gets a search of
  // its own: %7C%7C decodes to "||", so bob||carol makes two calls. An empty name in the call
  // stands for every friend, as the first row shows, so the empty piece after "bob||" has to be
  // dropped or the search would go out to everybody.
  const Case cases[] = {
      {"every friend", true, "/310?search=holiday", {"clear search", "search : holiday"}},
      {"two friends", true, "/310?search=sea%20OR%20sun&user=bob%7C%7Ccarol",
       {"clear search", "search bob: sea OR sun", "search carol: sea OR sun"}},
      {"an empty piece names nobody", true, "/310?search=x&user=bob%7C%7C", {"clear search", "search bob: x"}},
      {"no words: the page alone", true, "/310?user=bob", {"clear search"}},
      {"while one runs, neither cleared nor started", false, "/310?search=x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // False stands for a search still running; its results must then survive, so not even the
    // clearing is allowed.
    m_view->m_searchOver = c.over;
    // The page after it comes from the web host, which is not there.
    const std::size_t query = c.target.find('?');
    // Only the arrival of a reply is checked, not its content. Each target here holds a "?";
    // without one, query + 1 would wrap to 0 and the whole target would be sent as the form.
    ASSERT_TRUE(HttpPost(m_server.Port(), c.target.substr(0, query), c.target.substr(query + 1),
                         {m_core->SessionCookie()}));
    EXPECT_EQ(m_view->Calls(), c.calls);
  }
}

TEST_F(BrowseSearchPages, TheResultsOfASearchComeEscapedAndAPageAtATime) {
  // While the search runs, the answer counts friends asked and friends done, and lists no files.
  m_view->m_searchOver = false;
  EXPECT_EQ(Body("/905"),
            "<response>\n<header>Search Results</header>\n<status total_users=\"3\" completed_users=\"1\"></status>\n"
            "</response>\n");

  m_view->m_searchOver = true;
  // Adding 1000 makes each name four digits long and ties it to its position: row 10 is s\f1010,
  // which the offset check below relies on.
  for (int i = 0; i < 320; ++i) {
    m_view->m_results.push_back({"bob", SearchResultRow{"s\\f" + std::to_string(1000 + i), i, "ab"}});
  }
  auto files = [](const std::string& body) {
    std::vector<std::string> names;
    for (std::size_t at = 0; (at = body.find("<file>", at)) != std::string::npos; at += 6) {
      names.push_back(body.substr(at + 6, body.find("</file>", at) - at - 6));
    }
    return names;
  };
  const std::string all = Body("/905");
  EXPECT_NE(all.find("<status total_files=\"320\" total_users=\"3\">Finished</status>"), std::string::npos)
      << "the friends asked, for the page to say whether anybody was";
  EXPECT_EQ(files(all).size(), 300u) << "300 without a limit";
  // The offset skips ten rows and the limit keeps five, in the order the view gave them.
  EXPECT_EQ(files(Body("/905?offset=10&limit=5")),
            (std::vector<std::string>{"s\\f1010", "s\\f1011", "s\\f1012", "s\\f1013", "s\\f1014"}));
  // A limit that is no number counts as none given, so the usual 300 apply and not 0.
  EXPECT_EQ(files(Body("/905?limit=x")).size(), 300u);

  // Whatever a friend named its files and itself, it reaches the page as text.
  m_view->m_results = {{"b<o>b", SearchResultRow{"s\\a<b>]]>&c.txt", 5, ""}},
                       {"bob", SearchResultRow{"s\\\"q\"", 7, "abcdef"}}};
  // The name holds "]]>", which would end a CDATA section early; as escaped text it does no harm.
  // The row without a hash is answered with status 0, the one with a hash with 3.
  EXPECT_EQ(Body("/905"),
            "<response>\n<header>Search Results</header>\n"
            "<status total_files=\"2\" total_users=\"3\">Finished</status>\n"
            "<response>\n<member>b&lt;o&gt;b</member>\n<file>s\\a&lt;b&gt;]]&gt;&amp;c.txt</file>\n<size>5</size>\n"
            "<hash></hash>\n<status>0</status>\n</response>\n"
            "<response>\n<member>bob</member>\n<file>s\\&quot;q&quot;</file>\n<size>7</size>\n<hash>abcdef</hash>\n"
            "<status>3</status>\n</response>\n</response>\n");
}

TEST_F(BrowseSearchPages, ProgressAndStoppingASearch) {
  // The flag is set for the first two friends, yet only a< is shown as cancelled: bob's progress
  // is 1.00, and a finished search is not called cancelled. Carol, without the flag, gets no mark
  // at 0.00 either.
  m_view->m_searchProgress = {{"a<", {0.5, 3, true}}, {"bob", {1.0, 12, true}}, {"carol", {0.0, 0, false}}};
  EXPECT_EQ(Body("/917"),
            "<response>\n<progress user=\"a&lt;\" progress=\"0.50\" num_files=\"3\" cancelled=\"1\" />\n"
            "<progress user=\"bob\" progress=\"1.00\" num_files=\"12\" />\n"
            "<progress user=\"carol\" progress=\"0.00\" num_files=\"0\" />\n</response>");
  m_view->m_searchProgress.clear();
  EXPECT_EQ(Body("/917"), "<response>\n</response>");

  EXPECT_EQ(PostBody("/918?user=bob"), "<response status=\"1\" />");
  EXPECT_EQ(PostBody("/918"), "<response status=\"1\" />");
  // Without a user the stop reaches the view with an empty name, and it is still passed on.
  EXPECT_EQ(m_view->Calls(), (std::vector<std::string>{"stop bob", "stop "}));
}

// A link opened from a mail or chat program carries the session cookie: it
// must not ask a friend for anything, subscribe, or start or stop a search.
TEST_F(BrowseSearchPages, WhatAsksFriendsSentAsGetIsRefusedAndLogged) {
  // Created before the first request, so that each refusal is counted.
  LogCapture log;
  // With the last search over, a new one could start, so what holds back the /310 request is its
  // method.
  m_view->m_searchOver = true;
  struct Case {
    std::string target;
    std::string answer;  // "" for the search page, which comes from the web host
  };
  const Case cases[] = {
      {"/341?user=bob&full=on", "<response status=\"3\" />"},
      {"/923?user=bob&path=a&setting=1", "<response status=\"3\" />"},
      {"/918?user=bob", "<response status=\"3\" />"},
      {"/310?search=holiday&user=bob", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The search page cannot be fetched from the absent host, so just the arrival of a reply is
    // checked; Body() would insist on status 200 and the declaration.
    if (c.answer.empty()) {
      ASSERT_TRUE(HttpGet(m_server.Port(), c.target, {m_core->SessionCookie()}));
    } else {
      EXPECT_EQ(Body(c.target), c.answer);
    }
  }
  // No call at all, so a search sent by GET does not clear the last results either.
  EXPECT_EQ(m_view->Calls(), std::vector<std::string>{});
  // One line for each of the four cases, /310 included, although its answer shows no refusal.
  EXPECT_EQ(log.Count("is taken only as POST"), 4);
  // The search page itself still opens with a GET, and says nothing of it.
  ASSERT_TRUE(HttpGet(m_server.Port(), "/310", {m_core->SessionCookie()}));
  // Still four: without search words there is nothing to refuse, so the plain page adds no line.
  EXPECT_EQ(log.Count("is taken only as POST"), 4);
  EXPECT_EQ(m_view->Calls(), std::vector<std::string>{});
}

// Stands outside the fixture because that one always passes a view; here the web interface is
// built without one.
TEST(BrowseSearchPagesWithoutView, ThePathsAreNotAnswered) {
  TempDir program;
  auto core = std::make_shared<FakeWebController>(program.path());
  core->SetSessionId(kSession);
  TestServer server(std::make_shared<WebUI>(core, Unreachable()), core);
  // Sent as GET, also for the paths that take commands only as POST: without a view these give 404
  // and not the status 3 they give with one.
  for (const char* target : {"/341?user=bob", "/908?user=bob", "/905", "/917", "/918", "/923", "/925", "/300"}) {
    const auto reply = HttpGet(server.Port(), target, {core->SessionCookie()});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404) << target;
  }
}

}  // namespace
