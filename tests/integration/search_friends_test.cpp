// Searching friends' shares with two clients in one process and scripted
// clients, against the local service on loopback: a friend's answer comes in
// pieces asked for in turn and its files are kept; a search of every friend
// asks those on line; a friend that never answers is given up 10 s after
// the request; whatever a hostile friend sends is bounded, and its files
// reach the pages escaped. A friend's share notification browses it, and
// the timer tells friends that the shares they see changed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "base/Compression.h"
#include "client/KyCoreBrowseSearchView.h"
#include "peers/BrowseDb.h"
#include "peers/KyContactList.h"
#include "protocol/Message.h"
#include "protocol/SearchChunks.h"
#include "protocol/WireList.h"
#include "protocol/WireMap.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "tests/integration/InProcessPeer.h"
#include "tests/integration/RawServiceClient.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/LogCapture.h"
#include "tests/webui/FakeWebController.h"
#include "tests/webui/TestServer.h"
#include "webui/WebUI.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kCapPieces = 5;

class SearchFriends : public ::testing::Test {
 protected:
  SearchFriends() {
    inprocess::PrepareProgramFolder(m_env);
    // carol never signs in; mallory is scripted.
    m_service = inprocess::StartService(m_folder,
                                        "alice hash-a bob,carol,mallory\nbob hash-b alice\ncarol hash-c alice\n"
                                        "mallory hash-m alice\n");
    EXPECT_TRUE(m_service);
  }
  ~SearchFriends() override {
    m_bob.Close();
    m_alice.Close();
    m_service.reset();
  }

  KyCore& SignInAlice() {
    EXPECT_TRUE(inprocess::SignIn(m_env, *m_service, m_alice, "alice", "hash-a", [](KyCore::Services& services) {
      services.searchLimits.piecesPerFriend = kCapPieces;
    }));
    return *m_alice.core;
  }
  KyCore& SignInBob() {
    EXPECT_TRUE(inprocess::SignIn(m_env, *m_service, m_bob, "bob", "hash-b"));
    return *m_bob.core;
  }

  // bob shares photos, a beach and a sunset.
  void ShareBobsFiles(int photos) {
    const std::string folder = m_folder.File("bob-shared");
    for (int i = 0; i < photos; ++i) AddBobFile("photos/photo " + std::to_string(1000 + i) + ".txt");
    AddBobFile("beach.txt");
    AddBobFile("evening/sunset.txt");
    ASSERT_TRUE(inprocess::ShareWithAllFriends(Bob(), folder));
  }
  void AddBobFile(const std::string& below) {
    const std::string path = m_folder.File("bob-shared") + "/" + below;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFileBytes(path, "content of " + below);
  }

  // Alice searches and waits until every friend asked has answered.
  void Search(const std::string& user, const std::string& query) {
    Alice().ClearSearchState();
    Alice().StartSearch(user, query);
    ASSERT_TRUE(WaitUntil([&] {
      const auto [asked, done] = Alice().GetSearchUserCounts();
      return asked == done;
    }));
    EXPECT_TRUE(Alice().CheckIfSearchWasCompeted());
  }
  std::set<std::string> FoundPaths() {
    std::set<std::string> paths;
    for (const auto& result : Alice().GetSearchResults(0, 100000).results) paths.insert(result.file.filepath);
    return paths;
  }

  RawServiceClient& Mallory() {
    if (!m_mallory) {
      m_mallory = std::make_unique<RawServiceClient>();
      EXPECT_TRUE(m_mallory->Connect(m_service->BoundPorts().at(0)));
      EXPECT_FALSE(m_mallory->SignOn("mallory", "hash-m").empty());
      Message presence("presence_update");
      presence.SetLong("available_status", 1);
      EXPECT_TRUE(m_mallory->Send(presence));
    }
    return *m_mallory;
  }
  static Message Piece(std::int32_t number, const std::string& data) {
    Message message("search_result");
    message.SetString("to", "alice");
    message.SetLong("chunk_no", number);
    message.SetString("results", data);
    return message;
  }
  static std::string Hits(const std::vector<std::pair<std::string, std::string>>& pathsAndHashes) {
    WireList list;
    for (const auto& [path, hash] : pathsAndHashes) {
      Message hit(path);
      hit.SetString("size", WireString("5"));
      hit.SetString("hash", WireString(hash));
      list.Append(std::make_shared<WireMap>(hit));
    }
    return CompressString(list.Serialize());
  }
  // Mallory's answer ends (or is given up) on alice's side.
  bool MalloryOver() {
    return WaitUntil([&] { return Alice().GetSearchUserCounts().second == 1; });
  }

  KyCore& Alice() { return *m_alice.core; }
  KyCore& Bob() { return *m_bob.core; }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_folder;
  std::unique_ptr<localservice::LocalService> m_service;
  inprocess::Peer m_alice;
  inprocess::Peer m_bob;
  std::unique_ptr<RawServiceClient> m_mallory;
};

TEST_F(SearchFriends, AFriendsAnswerComesInPiecesAndIsKept) {
  SignInBob();
  ShareBobsFiles(1100);
  SignInAlice();

  // As many files as bob's limit lets him answer, in the pieces his answer makes.
  std::vector<SearchResultRow> expected;
  ASSERT_TRUE(Bob().GetDatabase()->GetTable<SharesDb>()->GenerateSearchXML("alice", "PHOTO", expected));
  ASSERT_EQ(expected.size(), 1000u) << "bob's search_result_limit";
  std::size_t leftOut = 0;
  const std::size_t pieces = EncodeSearchChunks(expected, KyCore::kMaxSearchAnswerPieces, leftOut).size();
  ASSERT_GE(pieces, 3u);
  LogCapture log;
  Search("bob", "photo");
  EXPECT_EQ(log.Count("search results chunk number"), static_cast<int>(pieces));
  EXPECT_EQ(log.Count("Sending search results chunk number " + std::to_string(pieces - 1) + " of " +
                      std::to_string(pieces)),
            1);
  EXPECT_EQ(FoundPaths().size(), 1000u);
  const auto progress = Alice().GetSearchProgress();
  EXPECT_EQ(progress.at("bob").progress, 1.0);
  EXPECT_EQ(progress.at("bob").files, 1000u);
  EXPECT_FALSE(progress.at("bob").stopped);
  EXPECT_EQ(log.Count("CheckIfSearchWasCompeted returning true: done"), 1);

  // The page's status of a file found records it in alice's tree of bob.
  const auto page = Alice().GetSearchResults(0, 1);
  ASSERT_EQ(page.results.size(), 1u);
  EXPECT_EQ(Alice().GetFeedEntries("bob", page.results[0].file), BrowseDb::kStatusNew);
  BrowseEntry recorded;
  EXPECT_TRUE(Alice().GetDatabase()->GetTable<BrowseDb>()->FindEntry(Alice().GetContactNick("bob"),
                                                                      page.results[0].file.filepath, recorded));
  EXPECT_EQ(recorded.hash, page.results[0].file.hash);

  // Nothing found: one empty piece ends bob's answer at once.
  Search("bob", "nothing like this");
  EXPECT_TRUE(FoundPaths().empty());
  EXPECT_EQ(Alice().GetSearchProgress().at("bob").progress, 1.0);

  // The full-text operators work, in either case: the query is searched in upper case.
  for (const char* query : {"beach OR sunset", "beach or sunset"}) {
    SCOPED_TRACE(query);
    Search("bob", query);
    EXPECT_EQ(FoundPaths(), (std::set<std::string>{"bob-shared\\beach.txt", "bob-shared\\evening\\sunset.txt"}));
  }
  // A query the full-text search cannot run is answered with nothing, at once.
  Search("bob", "\"unclosed");
  EXPECT_TRUE(FoundPaths().empty());
  EXPECT_EQ(log.Count("could not be run; answered with no files"), 1);

  // What alice found is hers: after she signs out, no page shows it.
  Search("bob", "beach");
  ASSERT_EQ(FoundPaths().size(), 1u);
  Alice().DeviceDisconnect(1);
  EXPECT_TRUE(FoundPaths().empty());
  EXPECT_EQ(Alice().GetSearchUserCounts(), std::make_pair(std::size_t{0}, std::size_t{0}));
}

TEST_F(SearchFriends, ASearchOfEveryFriendAsksThoseOnLineAndGivesUpTheSilentOnes) {
  SignInBob();
  ShareBobsFiles(3);
  SignInAlice();
  // carol is off line: she is not asked.
  Search("", "beach");
  EXPECT_EQ(Alice().GetSearchUserCounts(), std::make_pair(std::size_t{1}, std::size_t{1}));
  EXPECT_EQ(FoundPaths(), std::set<std::string>{"bob-shared\\beach.txt"});

  // mallory signs in and never answers: the search ends 10 s after the request.
  Mallory();
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<std::string> online;
    Alice().GetDatabase()->GetTable<KyContactList>()->GetUsersByStatus(online, 2);
    return online.size() == 2;
  }));
  LogCapture log;
  Alice().ClearSearchState();
  Alice().StartSearch("", "beach");
  ASSERT_FALSE(Mallory().ReadUntil("search_request").empty());
  ASSERT_TRUE(WaitUntil([&] { return Alice().GetSearchUserCounts().second == 1; })) << "bob answered";
  EXPECT_FALSE(Alice().CheckIfSearchWasCompeted());
  m_env.Advance(9s);
  EXPECT_FALSE(Alice().CheckIfSearchWasCompeted());
  m_env.Advance(1s);
  EXPECT_TRUE(Alice().CheckIfSearchWasCompeted());
  EXPECT_EQ(log.Count("CheckIfSearchWasCompeted returning true: timeout"), 1);
  EXPECT_EQ(Alice().GetSearchUserCounts(), std::make_pair(std::size_t{2}, std::size_t{1}));

  // With nobody on line, nothing is sent and the search is over at once.
  m_bob.Close();
  m_mallory.reset();
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<std::string> online;
    Alice().GetDatabase()->GetTable<KyContactList>()->GetUsersByStatus(online, 2);
    return online.empty();
  }));
  Alice().ClearSearchState();
  Alice().StartSearch("", "beach");
  EXPECT_EQ(Alice().GetSearchUserCounts(), std::make_pair(std::size_t{0}, std::size_t{0}));
  EXPECT_TRUE(Alice().CheckIfSearchWasCompeted());
}

TEST_F(SearchFriends, AHostileFriendsAnswerIsBounded) {
  SignInAlice();
  RawServiceClient& mallory = Mallory();
  auto ask = [&] {
    Alice().ClearSearchState();
    Alice().StartSearch("mallory", "x");
    ASSERT_FALSE(mallory.ReadUntil("search_request").empty());
  };
  LogCapture log;

  // Endless pieces: mallory announces 2^31 - 1 and answers every request; alice stops at her cap.
  ask();
  ASSERT_TRUE(mallory.Send(Piece(INT32_MAX, Hits({{"s\\0", "00"}}))));
  for (std::uint32_t asked = 1; asked < kCapPieces; ++asked) {
    auto next = mallory.ReadUntil("search_next_request");
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(static_cast<std::uint32_t>(next.back().GetLong("chunk_no").GetValue()), asked);
    ASSERT_TRUE(mallory.Send(Piece(static_cast<std::int32_t>(asked), Hits({{"s\\" + std::to_string(asked), "00"}}))));
  }
  ASSERT_TRUE(MalloryOver());
  EXPECT_EQ(FoundPaths().size(), kCapPieces);
  // Pieces nobody asked for are refused before they reach the search.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(mallory.Send(Piece(kCapPieces + 1, Hits({{"s\\more", "00"}}))));
  const auto replies = mallory.Drain();
  ASSERT_TRUE(replies.has_value());
  int passedOn = 50;
  for (const Message& reply : *replies) {
    EXPECT_EQ(reply.GetName(), "error") << "no further piece was asked for";
    passedOn -= reply.GetName() == "error" ? 1 : 0;  // the service's queue for alice was full
  }
  // Every one is handled (or refused for want of a handler) before the next request, which a late one
  // would otherwise answer.
  ASSERT_TRUE(WaitUntil([&] {
    return log.Count("search chunk 6 from mallory: not the chunk asked for") +
               log.Count("Message 'search_result' refused") ==
           passedOn;
  }));
  EXPECT_EQ(FoundPaths().size(), kCapPieces);

  // A piece count of 2^31 does not fit the number: refused, and mallory is given up by the time-out.
  ask();
  ASSERT_TRUE(mallory.Send(Piece(INT32_MIN, Hits({{"s\\huge", "00"}}))));
  EXPECT_TRUE(log.WaitFor("search chunk -2147483648 from mallory: not a chunk count", 30s));
  m_env.Advance(10s);
  EXPECT_TRUE(Alice().CheckIfSearchWasCompeted());
  EXPECT_TRUE(FoundPaths().empty());

  // A piece that unpacks beyond the cap ends mallory's answer.
  ask();
  const std::string bomb = CompressString(std::string(8 << 20, '\0'));
  ASSERT_LT(bomb.size(), 16384u);
  ASSERT_TRUE(mallory.Send(Piece(3, bomb)));
  ASSERT_TRUE(MalloryOver());
  EXPECT_TRUE(log.WaitFor("the answer of mallory ends: piece 3 does not unpack within", 30s));
  EXPECT_TRUE(mallory.Drain().value().empty()) << "nothing more is asked for";
  EXPECT_TRUE(FoundPaths().empty());

  // Names with markup are kept as names; hashes that are not hex are refused.
  ask();
  ASSERT_TRUE(mallory.Send(Piece(1, Hits({{"s\\a <b>]]>&.txt", "0aF9"},
                                          {"s\\<script>", "not hex"},
                                          {"s\\..\\up", "00"},
                                          {"s\\\"quoted\"", ""}}))));
  ASSERT_TRUE(MalloryOver());
  EXPECT_EQ(FoundPaths(), (std::set<std::string>{"s\\a <b>]]>&.txt", "s\\\"quoted\""}));
  EXPECT_TRUE(log.WaitFor("2 files of piece 1 from mallory were left out", 30s));

  // And reach the page escaped.
  auto controller = std::make_shared<FakeWebController>(m_folder.path());
  controller->SetSessionId("S");
  TestServer server(std::make_shared<WebUI>(controller, TemplateHost{},
                                            std::make_shared<KyCoreBrowseSearchView>(Alice())),
                    controller);
  const auto reply = HttpGet(server.Port(), "/905", {controller->SessionCookie()});
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->body.find("<member>mallory</member>\n<file>s\\a &lt;b&gt;]]&gt;&amp;.txt</file>\n<size>5</size>\n"
                             "<hash>0aF9</hash>\n<status>0</status>"),
            std::string::npos)
      << reply->body;
  EXPECT_NE(reply->body.find("<file>s\\&quot;quoted&quot;</file>"), std::string::npos);
  EXPECT_EQ(reply->body.find("<script>"), std::string::npos);
  EXPECT_EQ(reply->body.find("CDATA"), std::string::npos);
}

TEST_F(SearchFriends, ASearchIsAnsweredOnlyToAFriend) {
  SignInBob();
  ShareBobsFiles(3);
  // mallory is not in bob's contact list; the service would not pass it on, so bob is told directly.
  Message request("search_request");
  request.SetString("from", "mallory");
  request.SetString("query", "beach");
  LogCapture log;
  ASSERT_TRUE(m_service->SendToUser("bob", request));
  EXPECT_TRUE(log.WaitFor("Search request from mallory refused: not in the contact list", 30s));
  EXPECT_EQ(log.Count("search results chunk number"), 0);
}

TEST_F(SearchFriends, ShareNotificationsBrowseTheFriendWhoseSharesChanged) {
  SignInBob();
  ShareBobsFiles(3);
  SignInAlice();

  // bob's timer tells the friends he sees on line who may see his new share, at one tick in 602, and only
  // while his shares are ready. What it needs comes on his own threads and can go for a while: alice's
  // sign-in, a pass over his shares that a tick starts, a reconnect after a ping these quick ticks left
  // unanswered. So every tick waits for it first, and the ticks go on until he tells her.
  LogCapture log;
  const auto ready = [&] {
    std::set<std::string> due;
    Bob().GetDatabase()->GetTable<KyContactList>()->GetShareNotificationCandidates(120, 5, due);
    return due.count("alice") == 1 && Bob().AreSharesReady();
  };
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (!ready()) return false;
        Bob().TimerTick();
        return log.Count("Share notifications: telling 1 friends") > 0;
      },
      2 * kFailSafe));
  EXPECT_EQ(log.Count("Share notifications: telling 1 friends"), 1);
  // alice browses bob on it, and bob's answer marks her notified.
  ASSERT_TRUE(log.WaitFor("BROWSE: bob shares something new; browsing it", 30s));
  // The log line comes before the browse is registered: wait for what it brings, not for its end.
  BrowseEntry share;
  EXPECT_TRUE(WaitUntil([&] {
    return Alice().GetDatabase()->GetTable<BrowseDb>()->FindEntry(Alice().GetContactNick("bob"), "bob-shared", share);
  }));
  EXPECT_TRUE(WaitUntil([&] {
    std::set<std::string> due;
    Bob().GetDatabase()->GetTable<KyContactList>()->GetShareNotificationCandidates(120, 5, due);
    return due.empty();
  }));

  // From a stranger a notification is rejected; so is any with "receive_share" off.
  Message stranger("share_notification");
  stranger.SetString("from", "stranger");
  ASSERT_TRUE(m_service->SendToUser("alice", stranger));
  EXPECT_TRUE(log.WaitFor("the share notification of stranger is answered \"rejected\"", 30s));
  ASSERT_TRUE(Alice().GetDatabase()->GetTable<SettingsStore>()->SetReceiveShare(0));
  RawServiceClient& mallory = Mallory();
  Message notification("share_notification");
  auto to = std::make_shared<WireList>();
  AppendStringToList(*to, WireString("alice"));
  notification.SetValue("to", to);
  ASSERT_TRUE(mallory.Send(notification));
  const auto answer = mallory.ReadUntil("share_response");
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.back().GetLong("rejected").GetValue(), 1);
  KyCore::BrowseRequestState state;
  EXPECT_FALSE(Alice().GetBrowseRequestState("mallory", state));
}

}  // namespace
