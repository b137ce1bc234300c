// A friend's album contents as this client receives them: the pieces in
// order into a cache file that takes its name only when whole, a repeated
// request held back for 30 s, pieces out of order or for no request
// dropped, and a piece that would unpack past the cap or cannot be written
// ending the request with nothing kept.
#include "client/AlbumRequests.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/Compression.h"
#include "client/AlbumContents.h"
#include "tests/support/TempDir.h"

namespace {

using Kind = AlbumRequests::Taken::Kind;

class AlbumRequestsTest : public ::testing::Test {
 protected:
  const std::string m_key = AlbumRequests::Key("Bob", "trip");
  AlbumRequests::Taken Take(std::int32_t chunkNo, const std::string& text, std::int64_t now = 100) {
    return m_requests.TakePiece(m_key, chunkNo, CompressString(text), m_path, now);
  }
  bool Exists(const std::string& path) { return std::filesystem::exists(path); }
  bool NoPartialFile() {
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
      if (entry.path().string() != m_path) return false;
    }
    return true;
  }

  TempDir m_dir;
  const std::string m_path = m_dir.File("bob_trip_album.xml");
  AlbumRequests m_requests;
};

TEST_F(AlbumRequestsTest, ThreePiecesAreAskedForInOrderAndTheFileIsWholeAtTheEnd) {
  EXPECT_EQ(AlbumRequests::Key("Bob", "trip"), "bob_trip");
  ASSERT_TRUE(m_requests.Start(m_key, 100));
  ASSERT_TRUE(m_requests.Request(m_key));
  EXPECT_EQ(m_requests.Request(m_key)->receiving, 0u);

  auto taken = Take(3, "first ");
  EXPECT_EQ(taken.kind, Kind::kAskNext);
  EXPECT_EQ(taken.next, 1);
  EXPECT_EQ(m_requests.Request(m_key)->receiving, 1u);
  EXPECT_FALSE(Exists(m_path)) << "a page never sees part of an album";
  EXPECT_EQ(Take(2, "out of order").kind, Kind::kDropped);
  EXPECT_EQ(m_requests.TakePiece(m_key, 1, "", m_path, 101).kind, Kind::kDropped) << "empty data";
  taken = Take(1, "second ", 110);
  EXPECT_EQ(taken.kind, Kind::kAskNext);
  EXPECT_EQ(taken.next, 2);
  EXPECT_EQ(m_requests.Request(m_key)->time, 110);
  EXPECT_DOUBLE_EQ(m_requests.Progress(m_key), 0.5);
  taken = Take(2, "third");
  EXPECT_EQ(taken.kind, Kind::kComplete);
  EXPECT_EQ(ReadFileBytes(m_path), "first second third");
  // Whoever polls the request sees it under way until the thumbnails are queued.
  EXPECT_TRUE(m_requests.Request(m_key));
  EXPECT_FALSE(m_requests.Start(m_key, 101));
  m_requests.Finish(m_key, taken.serial);
  EXPECT_FALSE(m_requests.Request(m_key));
  EXPECT_EQ(Take(3, "again").kind, Kind::kDropped) << "no request any more";
  EXPECT_TRUE(NoPartialFile());
}

// The request made again 30 s after an answer's last sign is a request of
// its own: the older one's completion, whose thumbnails are queued with the
// lock let go, ends only the older one.
TEST_F(AlbumRequestsTest, AnOlderRequestsCompletionLeavesANewerOneAlone) {
  ASSERT_TRUE(m_requests.Start(m_key, 100));
  const AlbumRequests::Taken older = Take(1, "<old/>", 100);
  ASSERT_EQ(older.kind, Kind::kComplete);
  ASSERT_TRUE(m_requests.Start(m_key, 100 + AlbumRequests::kRetrySeconds + 1));
  m_requests.Finish(m_key, older.serial);
  ASSERT_TRUE(m_requests.Request(m_key)) << "the newer request is still under way";
  EXPECT_EQ(m_requests.Request(m_key)->receiving, 0u);
  EXPECT_EQ(m_requests.Request(m_key)->time, 100 + AlbumRequests::kRetrySeconds + 1);

  const AlbumRequests::Taken newer = Take(1, "<new/>", 140);
  ASSERT_EQ(newer.kind, Kind::kComplete);
  EXPECT_NE(newer.serial, older.serial);
  m_requests.Finish(m_key, newer.serial);
  EXPECT_FALSE(m_requests.Request(m_key));
  EXPECT_EQ(ReadFileBytes(m_path), "<new/>");
}

TEST_F(AlbumRequestsTest, OnePieceFinishesAtOnce) {
  ASSERT_TRUE(m_requests.Start(m_key, 100));
  EXPECT_EQ(Take(1, "<stub></stub>").kind, Kind::kComplete);
  EXPECT_EQ(ReadFileBytes(m_path), "<stub></stub>");
}

TEST_F(AlbumRequestsTest, ARequestIsMadeAgainOnlyThirtySecondsAfterTheLastSignOfItsAnswer) {
  EXPECT_TRUE(m_requests.Start(m_key, 100));
  EXPECT_FALSE(m_requests.Start(m_key, 130));
  EXPECT_EQ(Take(2, "a", 125).kind, Kind::kAskNext);
  EXPECT_FALSE(m_requests.Start(m_key, 155)) << "30 s after the latest piece, not after the request";
  EXPECT_TRUE(m_requests.Start(m_key, 156));
  EXPECT_EQ(m_requests.Progress(m_key), 0.0);
  // The new request starts its file anew.
  EXPECT_EQ(Take(2, "b").kind, Kind::kAskNext);
  EXPECT_EQ(Take(1, "c").kind, Kind::kComplete);
  EXPECT_EQ(ReadFileBytes(m_path), "bc");
}

TEST_F(AlbumRequestsTest, APieceAfterThePageGaveUpIsWrittenButAsksForNothing) {
  ASSERT_TRUE(m_requests.Start(m_key, 100));
  EXPECT_EQ(Take(3, "a").kind, Kind::kAskNext);
  m_requests.Clear(m_key);
  EXPECT_FALSE(m_requests.Request(m_key));
  EXPECT_EQ(Take(1, "b").kind, Kind::kWritten);
  EXPECT_EQ(Take(2, "c").kind, Kind::kComplete);
  EXPECT_EQ(ReadFileBytes(m_path), "abc");
}

TEST_F(AlbumRequestsTest, APieceThatUnpacksPastTheCapOrCannotBeWrittenEndsTheRequestWithNothingKept) {
  ASSERT_TRUE(m_requests.Start(m_key, 100));
  EXPECT_EQ(Take(2, "a").kind, Kind::kAskNext);
  // A few kilobytes packed that unpack past the cap.
  const std::string bomb(album_contents::kMaxBytes, '\0');
  EXPECT_EQ(Take(1, bomb).kind, Kind::kDropped);
  EXPECT_FALSE(m_requests.Request(m_key));
  EXPECT_FALSE(Exists(m_path));
  EXPECT_TRUE(NoPartialFile());

  // A cache file that cannot be made does not count as received.
  ASSERT_TRUE(m_requests.Start(m_key, 200));
  EXPECT_EQ(m_requests.TakePiece(m_key, 1, CompressString("x"), m_dir.File("missing/folder.xml"), 200).kind,
            Kind::kDropped);
  EXPECT_FALSE(m_requests.Request(m_key));
  EXPECT_TRUE(m_requests.Start(m_key, 201)) << "the page may ask again at once";
}

TEST_F(AlbumRequestsTest, APieceThatIsNoZlibStreamEndsTheRequest) {
  ASSERT_TRUE(m_requests.Start(m_key, 100));
  EXPECT_EQ(m_requests.TakePiece(m_key, 1, "not packed at all", m_path, 100).kind, Kind::kDropped);
  EXPECT_FALSE(m_requests.Request(m_key));
  EXPECT_FALSE(Exists(m_path));
}

}  // namespace
