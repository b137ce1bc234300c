// A search of friends' shares as the asking client keeps it: pieces asked
// for in turn, progress, the end of the search by answers, stops and
// silence, and the caps that bound what friends can make it keep.
#include "client/FriendSearch.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/LogCapture.h"

namespace {

constexpr std::int64_t kNow = 1000;

std::pair<std::size_t, std::size_t> Counts(std::size_t asked, std::size_t done) { return {asked, done}; }

std::vector<SearchResultRow> Files(const std::string& prefix, int count, const std::string& hash = "aa") {
  std::vector<SearchResultRow> files;
  for (int i = 0; i < count; ++i) files.push_back({"share\\" + prefix + std::to_string(i), i, hash});
  return files;
}

class Asked {
 public:
  explicit Asked(FriendSearch& search) : m_search(search) {}
  // The piece taken; the number asked for next, or 0 for none.
  std::int32_t Take(const std::string& user, std::int32_t number, std::vector<SearchResultRow> files,
                    std::int64_t now = kNow, bool* taken = nullptr) {
    std::int32_t next = 0;
    const bool took = m_search.TakePiece(user, number, std::move(files), now, [&](std::int32_t n) { next = n; });
    if (taken) *taken = took;
    return next;
  }

 private:
  FriendSearch& m_search;
};

TEST(FriendSearch, AnAnswerInThreePiecesIsAskedForInTurnAndEnds) {
  FriendSearch search;
  Asked asked(search);
  EXPECT_EQ(search.Check(kNow), FriendSearch::Completion::kDone) << "nobody asked";
  search.Ask("Bob", kNow);
  search.Ask("carol", kNow);
  EXPECT_EQ(search.Check(kNow), FriendSearch::Completion::kRunning);
  EXPECT_EQ(search.GetProgress().at("Bob").progress, 0.0);

  EXPECT_EQ(asked.Take("bob", 3, Files("a", 2)), 1) << "the service names the friend in any case";
  EXPECT_EQ(search.GetProgress().at("Bob").progress, 0.0);
  EXPECT_EQ(asked.Take("bob", 1, Files("b", 1)), 2);
  EXPECT_EQ(search.GetProgress().at("Bob").progress, 0.5);
  EXPECT_EQ(search.UserCounts(), Counts(2, 0));
  EXPECT_EQ(asked.Take("bob", 2, {}), 0);
  EXPECT_EQ(search.GetProgress().at("Bob").progress, 1.0);
  EXPECT_EQ(search.GetProgress().at("Bob").files, 3u);
  EXPECT_EQ(search.UserCounts(), Counts(2, 1));

  // carol has nothing: one empty piece, done at once.
  EXPECT_EQ(asked.Take("carol", 1, {}), 0);
  EXPECT_EQ(search.Check(kNow), FriendSearch::Completion::kDone);
  EXPECT_EQ(search.GetProgress().at("carol").progress, 1.0);

  // A piece from a friend not asked, or after its answer ended, is dropped.
  bool taken = true;
  asked.Take("mallory", 1, Files("m", 1), kNow, &taken);
  EXPECT_FALSE(taken);
  asked.Take("bob", 2, Files("late", 1), kNow, &taken);
  EXPECT_FALSE(taken);
  EXPECT_EQ(search.Results(0, 100).total, 3u);

  search.Clear();
  EXPECT_EQ(search.UserCounts(), Counts(0, 0));
  EXPECT_EQ(search.Results(0, 100).total, 0u);
}

TEST(FriendSearch, AFilePathReportedTwiceKeepsItsFirstSizeAndHash) {
  FriendSearch search;
  Asked asked(search);
  search.Ask("bob", kNow);
  EXPECT_EQ(asked.Take("bob", 2, {{"share\\x", 1, "aa"}}), 1);
  asked.Take("bob", 1, {{"share\\x", 2, "bb"}, {"share\\y", 3, ""}});
  const auto page = search.Results(0, 10);
  ASSERT_EQ(page.results.size(), 2u);
  EXPECT_EQ(page.results[0].file, (SearchResultRow{"share\\x", 1, "aa"}));
  EXPECT_EQ(page.results[1].file, (SearchResultRow{"share\\y", 3, ""}));
}

TEST(FriendSearch, StoppedOrSilentFriendsHoldUpTheEndNoLonger) {
  FriendSearch search;
  Asked asked(search);
  search.Ask("bob", kNow);
  search.Ask("carol", kNow);
  EXPECT_EQ(asked.Take("bob", 4, Files("a", 1)), 1);
  search.Stop("bob");
  // A piece on its way is taken, but no further one is asked for; progress stays.
  EXPECT_EQ(asked.Take("bob", 1, Files("b", 1)), 0);
  EXPECT_EQ(search.GetProgress().at("bob").progress, 1.0 / 3.0);
  EXPECT_TRUE(search.GetProgress().at("bob").stopped);
  EXPECT_EQ(search.GetProgress().at("bob").files, 2u);

  // carol never answers: 10 s after the request she no longer counts.
  EXPECT_EQ(search.Check(kNow + FriendSearch::kSilenceSeconds - 1), FriendSearch::Completion::kRunning);
  EXPECT_EQ(search.Check(kNow + FriendSearch::kSilenceSeconds), FriendSearch::Completion::kTimedOut);

  // Stopping every friend ends the search at once; a first piece after that asks for nothing more.
  FriendSearch other;
  Asked more(other);
  other.Ask("dave", kNow);
  other.Stop("");
  EXPECT_EQ(other.Check(kNow), FriendSearch::Completion::kTimedOut);
  EXPECT_EQ(more.Take("dave", 5, Files("d", 1)), 0);
  EXPECT_EQ(other.GetProgress().at("dave").progress, 0.25);
}

TEST(FriendSearch, WhatFriendsSendIsBoundedByPiecesAndFiles) {
  LogCapture log;
  FriendSearch::Limits limits;
  limits.piecesPerFriend = 3;
  limits.filesPerFriend = 5;
  limits.filesPerSearch = 8;
  FriendSearch search(limits);
  Asked asked(search);
  search.Ask("huge", kNow);
  search.Ask("many", kNow);
  search.Ask("more", kNow);

  // A friend announcing 2^31 - 1 pieces is asked for its first pieces only.
  EXPECT_EQ(asked.Take("huge", INT32_MAX, Files("h", 1)), 1);
  EXPECT_EQ(asked.Take("huge", 1, Files("i", 1)), 2);
  EXPECT_EQ(asked.Take("huge", 2, Files("j", 1)), 0);
  EXPECT_EQ(search.GetProgress().at("huge").progress, 1.0);
  EXPECT_EQ(log.Count("huge announced 2147483647 pieces; its answer ends at 3"), 1);

  // A friend's files stop at its cap, and its answer ends there.
  EXPECT_EQ(asked.Take("many", 2, Files("m", 7)), 0);
  EXPECT_EQ(search.GetProgress().at("many").files, 5u);
  bool taken = true;
  asked.Take("many", 1, Files("n", 1), kNow, &taken);
  EXPECT_FALSE(taken);

  // The search stops taking files at its own cap.
  EXPECT_EQ(asked.Take("more", 2, Files("o", 3)), 0);
  EXPECT_EQ(search.Results(0, 100).total, 8u);
  EXPECT_EQ(search.UserCounts(), Counts(3, 3));

  // A friend asked again starts over, and its files no longer count.
  search.Ask("many", kNow);
  EXPECT_EQ(search.Results(0, 100).total, 3u);
}

TEST(FriendSearch, AnAnswerThatCannotBeReadEndsThatFriendOnly) {
  FriendSearch search;
  Asked asked(search);
  search.Ask("bob", kNow);
  search.Ask("carol", kNow);
  EXPECT_EQ(asked.Take("bob", 5, Files("a", 2)), 1);
  search.EndAnswer("bob", "piece 1 does not unpack");
  EXPECT_EQ(search.UserCounts(), Counts(2, 1));
  EXPECT_EQ(search.GetProgress().at("bob").files, 2u) << "what came before stays";
  EXPECT_EQ(search.Check(kNow), FriendSearch::Completion::kRunning) << "carol may still answer";
}

TEST(FriendSearch, ResultsComeFriendByFriendAPageAtATime) {
  FriendSearch search;
  Asked asked(search);
  for (const char* user : {"carol", "bob"}) {
    search.Ask(user, kNow);
    asked.Take(user, 1, Files(user, 3));
  }
  const auto page = search.Results(2, 3);
  EXPECT_EQ(page.total, 6u);
  ASSERT_EQ(page.results.size(), 3u);
  EXPECT_EQ(page.results[0].userId, "bob");
  EXPECT_EQ(page.results[0].file.filepath, "share\\bob2");
  EXPECT_EQ(page.results[1].userId, "carol");
  EXPECT_EQ(page.results[1].file.filepath, "share\\carol0");
  EXPECT_TRUE(search.Results(6, 3).results.empty());
}

// Pieces of several friends, and pages reading, at once.
TEST(FriendSearch, PiecesOfManyFriendsAreTakenAtOnce) {
  FriendSearch search;
  constexpr int kFriends = 8;
  constexpr int kPieces = 20;
  for (int f = 0; f < kFriends; ++f) search.Ask("f" + std::to_string(f), kNow);
  std::vector<std::thread> threads;
  for (int f = 0; f < kFriends; ++f) {
    threads.emplace_back([&search, f] {
      const std::string user = "f" + std::to_string(f);
      std::int32_t number = kPieces;
      for (int piece = 0; piece < kPieces; ++piece) {
        std::int32_t next = 0;
        search.TakePiece(user, number, Files(user + "-" + std::to_string(piece) + "-", 5), kNow,
                         [&](std::int32_t n) { next = n; });
        number = next;
        search.GetProgress();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(search.Check(kNow), FriendSearch::Completion::kDone);
  EXPECT_EQ(search.Results(0, 0).total, static_cast<std::size_t>(kFriends * kPieces * 5));
}

}  // namespace
