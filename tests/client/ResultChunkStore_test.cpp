// The pieces of answers to friends: cut between lines, sent by the number
// asked for (again when asked again, within each friend's budget), dropped
// when nobody asked in time.
#include "client/ResultChunkStore.h"

#include <gtest/gtest.h>

#include <numeric>

#include "tests/support/LogCapture.h"

namespace {

struct Sent {
  std::vector<std::string> pieces;
  std::string owner;
};

class ResultChunkStoreTest : public ::testing::Test {
 protected:
  ResultChunkStore::Outcome Ask(std::int32_t number, std::int64_t now = 0) {
    return m_store.SendPiece("bob", "browse", number, now, [&](const std::string& piece, const std::string& owner) {
      m_sent.pieces.push_back(piece);
      m_sent.owner = owner;
    });
  }

  ResultChunkStore m_store;
  Sent m_sent;
};

using Outcome = ResultChunkStore::Outcome;

TEST(ResultChunkStoreCut, CutsOnlyBetweenLinesOncePastTheLimit) {
  // 70 lines of 1,000 bytes: pieces close after the line that takes them past 32,255 bytes.
  const std::vector<std::string> lines(70, std::string(999, 'x') + "\n");
  const auto pieces = ResultChunkStore::CutIntoPieces(lines);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), 33000u);
  EXPECT_EQ(pieces[1].size(), 33000u);
  EXPECT_EQ(pieces[2].size(), 4000u);
  EXPECT_EQ(std::accumulate(pieces.begin(), pieces.end(), std::string()),
            std::accumulate(lines.begin(), lines.end(), std::string()));

  EXPECT_TRUE(ResultChunkStore::CutIntoPieces({}).empty());
  EXPECT_EQ(ResultChunkStore::CutIntoPieces({std::string(40000, 'y')}).size(), 1u);
}

TEST_F(ResultChunkStoreTest, APieceAskedForAgainIsThatSamePiece) {
  ASSERT_EQ(m_store.Make("bob", "browse", "bob-id", {"first", "second", "third"}, 0), 3);
  EXPECT_EQ(Ask(3), Outcome::kSent);
  EXPECT_EQ(Ask(1), Outcome::kSent);
  EXPECT_EQ(Ask(1), Outcome::kSent) << "the friend lost piece 1 and asks again";
  EXPECT_EQ(Ask(2), Outcome::kLastSent);
  // Every piece went out; the friend lost the last one all the same.
  EXPECT_TRUE(m_store.Has("bob", "browse"));
  EXPECT_EQ(Ask(2), Outcome::kSent) << "said done once only";
  EXPECT_EQ(Ask(3), Outcome::kSent);
  EXPECT_EQ(m_sent.pieces, (std::vector<std::string>{"first", "second", "second", "third", "third", "first"}));
  EXPECT_EQ(m_sent.owner, "bob-id");
}

TEST_F(ResultChunkStoreTest, NumbersThatNameNoPieceSendNothing) {
  m_store.Make("bob", "browse", "bob", {"first", "second", "third"}, 0);
  for (std::int32_t number : {0, -1, 4, 7}) {
    EXPECT_EQ(Ask(number), Outcome::kNoSuchPiece) << number;
  }
  EXPECT_TRUE(m_sent.pieces.empty());
  EXPECT_EQ(m_store.SendPiece("carol", "browse", 1, 0, [](auto&, auto&) { FAIL(); }), Outcome::kMissing);
  EXPECT_EQ(m_store.SendPiece("bob", "search", 1, 0, [](auto&, auto&) { FAIL(); }), Outcome::kMissing);
}

TEST_F(ResultChunkStoreTest, AnAnswerOfOnePieceIsDoneWithTheFirst) {
  m_store.Make("bob", "browse", "bob", {"all"}, 0);
  EXPECT_EQ(Ask(1), Outcome::kLastSent);
  EXPECT_EQ(Ask(1), Outcome::kSent);
}

TEST_F(ResultChunkStoreTest, ANewRequestReplacesTheOldAnswer) {
  m_store.Make("bob", "browse", "bob", {"old1", "old2"}, 0);
  EXPECT_EQ(Ask(2), Outcome::kSent);
  m_store.Make("bob", "browse", "bob", {"new1", "new2", "new3"}, 0);
  EXPECT_EQ(Ask(1), Outcome::kSent);
  EXPECT_EQ(m_sent.pieces.back(), "new2");
}

TEST_F(ResultChunkStoreTest, AnswersIdleForMoreThan120SecondsExpire) {
  m_store.Make("bob", "browse", "bob", {"a", "b", "c"}, 1000);
  m_store.Make("bob", "search", "bob", {"s1", "s2"}, 1000);
  EXPECT_EQ(Ask(3, 1100), Outcome::kSent);  // the browse answer was used at 1100
  EXPECT_EQ(m_store.Expire(1120), 0);
  EXPECT_EQ(m_store.Expire(1121), 1);
  EXPECT_FALSE(m_store.Has("bob", "search"));
  EXPECT_TRUE(m_store.Has("bob", "browse"));
  EXPECT_EQ(m_store.Expire(1221), 1);
  EXPECT_EQ(Ask(1, 1221), Outcome::kMissing);

  // An answer whose every piece went out is kept as long all the same.
  m_store.Make("bob", "browse", "bob", {"a", "b"}, 2000);
  EXPECT_EQ(Ask(2, 2000), Outcome::kSent);
  EXPECT_EQ(Ask(1, 2010), Outcome::kLastSent);
  EXPECT_EQ(m_store.Expire(2130), 0);
  EXPECT_EQ(Ask(1, 2130), Outcome::kSent);
  EXPECT_EQ(m_store.Expire(2251), 1);
}

// A friend asking for the same pieces again and again has them sent again
// only so often, whatever answer it asks of; the rest is refused and only
// counted in the log.
TEST_F(ResultChunkStoreTest, PiecesAreSentAgainOnlyWithinTheFriendsBudget) {
  constexpr int kRepeats = ResultChunkStore::kRepeatsPerWindow;
  LogCapture log;
  m_store.Make("bob", "browse", "bob", {"first", "second", "third"}, 1000);
  EXPECT_EQ(Ask(3, 1000), Outcome::kSent);
  EXPECT_EQ(Ask(1, 1000), Outcome::kSent);
  EXPECT_EQ(Ask(2, 1000), Outcome::kLastSent);
  int sent = 0;
  int refused = 0;
  for (int i = 0; i < 50000; ++i) {
    const Outcome outcome = Ask(1 + i % 3, 1010);
    sent += outcome == Outcome::kSent ? 1 : 0;
    refused += outcome == Outcome::kRefused ? 1 : 0;
  }
  EXPECT_EQ(sent, kRepeats);
  EXPECT_EQ(refused, 50000 - kRepeats);
  EXPECT_EQ(m_sent.pieces.size(), 3u + kRepeats);

  // A new answer's pieces are owed once each; it brings no new repeats.
  m_store.Make("bob", "browse", "bob", {"new1", "new2"}, 1020);
  EXPECT_EQ(Ask(2, 1020), Outcome::kSent);
  EXPECT_EQ(Ask(1, 1020), Outcome::kLastSent);
  EXPECT_EQ(Ask(1, 1020), Outcome::kRefused);
  // Nor do requests for what is not there cost anything but a count.
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(m_store.SendPiece("bob", "search", 1, 1030, [](auto&, auto&) { FAIL(); }), Outcome::kMissing);
    EXPECT_EQ(Ask(9, 1030), Outcome::kNoSuchPiece);
  }
  EXPECT_EQ(log.Count("more refused requests from bob are only counted"), 1);
  EXPECT_EQ(log.Count("Sending browse results chunk number"), 3 + 2 * kRepeats + 2);

  // The next window has its budget again, and the one before is summed up.
  EXPECT_EQ(Ask(1, 1060), Outcome::kSent);
  EXPECT_EQ(log.Count(std::to_string(50000 - kRepeats + 1 + 2000) +
                      " requests for pieces of answers from bob were refused in 60 s"),
            1);
}

TEST_F(ResultChunkStoreTest, AnEndedWindowIsSummedUpByTheTimerToo) {
  LogCapture log;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Ask(1, 1000), Outcome::kMissing);
  m_store.Expire(1059);
  EXPECT_EQ(log.Count("requests for pieces of answers from bob were refused"), 0);
  m_store.Expire(1060);
  EXPECT_EQ(log.Count("10 requests for pieces of answers from bob were refused in 60 s"), 1);
  m_store.Expire(1200);
  EXPECT_EQ(log.Count("requests for pieces of answers from bob were refused"), 1) << "once";
}

}  // namespace
