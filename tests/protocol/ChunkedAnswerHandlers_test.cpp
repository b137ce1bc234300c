// Chunked answers ("browse_result", "search_result", "albums_contents") are
// taken only when this client asked for them, in the order it asked, and
// not after the request expired. The requests go out through the builders,
// the chunks come in through the handlers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/ChunkedRequestTracker.h"
#include "protocol/ClientMessages.h"
#include "tests/protocol/HandlerTestUtil.h"
#include "tests/protocol/MockClientController.h"
#include "tests/support/FakeEnv.h"

namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;

// The tracker is a process-wide singleton that knows its clients by address. TearDown therefore
// forgets this mock, so that requests left open by one test cannot be matched by a later mock
// placed at the same address.
class ChunkedAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    ChunkedRequestTracker::Instance().SetTimeout(std::chrono::seconds(120));
    // gmock answers false for a bool method without an action. Returning true here keeps a listing
    // that was taken apart from one that was refused.
    ON_CALL(mock, ProcessBrowseResult(_, _, _)).WillByDefault(Return(true));
  }
  void TearDown() override {
    ChunkedRequestTracker::Instance().ForgetOwner(&mock);
  }

  void Advance(std::chrono::seconds by) { m_env.Advance(by); }
  bool Browse(const std::string& from, std::int32_t chunk) {
    return HandleWith(mock, Msg("browse_result").S("from", from).N("chunk_no", chunk).Z("data", "<x/>"));
  }
  bool Search(const std::string& from, std::int32_t chunk) {
    return HandleWith(mock, Msg("search_result").S("from", from).N("chunk_no", chunk).Z("results", "r"));
  }
  bool Album(const std::string& from, const std::string& album, std::int32_t chunk) {
    return HandleWith(mock,
                      Msg("albums_contents").S("from", from).N("chunk_no", chunk).Z("data", "a").S("album", album));
  }

  NiceMock<MockClientController> mock;

 private:
  FakeEnv m_env;
  // Declared after m_env, so the fake environment exists before it is installed and outlives the
  // installer on destruction.
  ScopedEnvInstaller m_installed{m_env};
};

TEST_F(ChunkedAnswers, ABrowseListingIsTakenChunkByChunkAsAsked) {
  EXPECT_CALL(mock, ProcessBrowseResult(_, _, _)).Times(0);
  EXPECT_FALSE(Browse("bob", 3)) << "never asked for";

  SendBrowseRequest(&mock, "bob", -1, "");
  ::testing::Mock::VerifyAndClearExpectations(&mock);
  // Each chunk may reach the controller once: a second delivery of the same number would fail as
  // an extra call, even if the handler returned false for it.
  EXPECT_CALL(mock, ProcessBrowseResult("bob", _, 3)).WillOnce(Return(true));
  EXPECT_CALL(mock, ProcessBrowseResult("bob", _, 1)).WillOnce(Return(true));
  EXPECT_CALL(mock, ProcessBrowseResult("bob", _, 2)).WillOnce(Return(true));

  // The listing has three chunks. The first answer carries number 3, the count, and the two
  // remaining ones are then asked for as 1 and 2.
  EXPECT_TRUE(Browse("bob", 3));  // the first chunk names the count
  EXPECT_FALSE(Browse("bob", 1)) << "not asked for yet";
  EXPECT_FALSE(Browse("carol", 1)) << "another friend";
  SendBrowseNextRequest(&mock, "bob", 1);
  // Refusing a wrong number does not cancel the request: chunk 1 is still due and is taken on the
  // next line.
  EXPECT_FALSE(Browse("bob", 2)) << "not the chunk asked for";
  EXPECT_TRUE(Browse("bob", 1));
  EXPECT_FALSE(Browse("bob", 1)) << "a repeated chunk";
  SendBrowseNextRequest(&mock, "bob", 2);
  EXPECT_TRUE(Browse("bob", 2));
  // The answer is complete: nothing more is taken.
  SendBrowseNextRequest(&mock, "bob", 3);
  EXPECT_FALSE(Browse("bob", 3));
  EXPECT_FALSE(Browse("bob", 1));
}

// Refused counts (0 and -4) leave the request open, so the chunk numbered 1 is still taken. As a
// count of 1 it is also the last, and its repeat is refused.
TEST_F(ChunkedAnswers, AOneChunkAnswerEndsAtOnceAndACountBelowOneIsRefused) {
  SendSearchRequest(&mock, "bob", "cat");
  EXPECT_FALSE(Search("bob", 0));
  EXPECT_FALSE(Search("bob", -4));
  EXPECT_TRUE(Search("bob", 1));
  EXPECT_FALSE(Search("bob", 1));
}

TEST_F(ChunkedAnswers, ExpiredRequestsAreRefused) {
  SendBrowseRequest(&mock, "bob", -1, "");
  // One second more than the 120 set in SetUp.
  Advance(std::chrono::seconds(121));
  EXPECT_FALSE(Browse("bob", 2));

  // Every step counts as activity: a slow but steady answer is not cut off.
  SendBrowseRequest(&mock, "bob", -1, "");
  // The steady answer lasts 300 seconds in all, but no pause exceeds 100, so it stays within the
  // limit. The last pause of 121 seconds ends it, and a next request does not revive it.
  Advance(std::chrono::seconds(100));
  EXPECT_TRUE(Browse("bob", 3));
  Advance(std::chrono::seconds(100));
  SendBrowseNextRequest(&mock, "bob", 1);
  Advance(std::chrono::seconds(100));
  EXPECT_TRUE(Browse("bob", 1));
  Advance(std::chrono::seconds(121));
  SendBrowseNextRequest(&mock, "bob", 2);  // too late: the answer has expired
  EXPECT_FALSE(Browse("bob", 2));
}

TEST_F(ChunkedAnswers, AlbumsAreKeptApartAndSearchesToManyAcceptEachFriend) {
  SendAlbumsContentsRequest(&mock, "bob", "Summer");
  EXPECT_FALSE(Album("bob", "Winter", 1));
  EXPECT_TRUE(Album("bob", "Summer", 2));
  // A next request only continues an answer that has begun. Winter was never requested, so this
  // opens nothing.
  SendAlbumsContentsNextRequest(&mock, "bob", "Winter", 1);
  EXPECT_FALSE(Album("bob", "Winter", 1));
  SendAlbumsContentsNextRequest(&mock, "bob", "Summer", 1);
  EXPECT_TRUE(Album("bob", "Summer", 1));

  // Each friend in the list gets a request of its own: carol's one-chunk answer does not use up
  // bob's.
  SendSearchRequestToMany(&mock, {"bob", "Carol"}, "cat");
  EXPECT_TRUE(Search("carol", 1)) << "the server may spell the id in another case";
  EXPECT_TRUE(Search("bob", 1));
  EXPECT_FALSE(Search("dave", 1));
}

TEST_F(ChunkedAnswers, RequestsOfAnotherClientDoNotCount) {
  NiceMock<MockClientController> other;
  SendBrowseRequest(&other, "bob", -1, "");
  EXPECT_FALSE(Browse("bob", 1));
  // TearDown forgets only the fixture's mock, so this one must be dropped before it goes out of
  // scope.
  ChunkedRequestTracker::Instance().ForgetOwner(&other);
}

}  // namespace
