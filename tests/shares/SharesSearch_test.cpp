// Search over the files a friend may see: what matches, what never does,
// the cap, bad queries, searches at once, and the user's file left alone.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/Checksum.h"
#include "base/Thread.h"
#include "tests/shares/ScanFixture.h"

namespace {

// Bob belongs to Friends, which is granted two shares whose folders are both called Music;
// c/Private is granted to no one, so its file must never turn up. After SetUp bob has exactly two
// findable files, song one.mp3 and song two.mp3, and the counts in the tests rest on that.
class SharesSearchTest : public ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    StoreContact("bob", "Bob", 1, {"Friends"});
    Write("a/Music/rock/song one.mp3", "1");
    Write("a/Music/rock/gone song.mp3", "2");
    Write("b/Music/song two.mp3", "22");
    Write("c/Private/song secret.mp3", "3");
    m_a = Share("a/Music");
    m_b = Share("b/Music");
    Share("c/Private");
    for (const std::string& share : {m_a, m_b}) ASSERT_TRUE(m_shares->EnableAccessToShare(share, "Friends", 0, false));
    ASSERT_TRUE(m_shares->RescanAll(false));
    std::filesystem::remove(Path("a/Music/rock/gone song.mp3"));
    // The first scan gives gone song.mp3 a live row and this one marks it deleted. With a single
    // scan after the removal there would be no row for the search to leave out.
    ASSERT_TRUE(m_shares->RescanAll(false));
  }
  // Sorts by path so that callers can compare whole lists whatever order the search returns; ok is
  // the return value the search is expected to give.
  std::vector<SearchResultRow> Search(const std::string& user, const std::string& query, bool ok = true) {
    std::vector<SearchResultRow> rows;
    EXPECT_EQ(m_shares->GenerateSearchXML(user, query, rows), ok) << query;
    std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.filepath < y.filepath; });
    return rows;
  }
  std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::string m_a, m_b;
};

TEST_F(SharesSearchTest, MatchesLiveFilesOfVisibleSharesUnderTheNamesFriendsSee) {
  // The second Music share is told apart by a suffix. Its row comes first because a space sorts
  // before a backslash.
  EXPECT_EQ(Search("bob", "song"), (std::vector<SearchResultRow>{{"Music (2)\\song two.mp3", 2, Md5Hex("22")},
                                                                 {"Music\\rock\\song one.mp3", 1, Md5Hex("1")}}))
      << "no deleted file, no hidden share";
  // Enhanced query syntax: operators and parentheses.
  EXPECT_EQ(Search("bob", "song NOT two").size(), 1u);
  EXPECT_EQ(Search("bob", "(one OR two) AND song").size(), 2u);
  EXPECT_TRUE(Search("bob", "rock").size() == 1u) << "a folder's name matches the files below it only";
  EXPECT_TRUE(Search("bob", "secret").empty());
  StoreContact("carol", "Carol", 1);
  EXPECT_TRUE(Search("carol", "song").empty()) << "a friend who may see nothing";
}

TEST_F(SharesSearchTest, AnInvalidQueryFindsNothingAndLeavesNothingBehind) {
  for (const char* query : {"\"unterminated", "song AND", "(song", "NEAR/x"}) {
    std::vector<SearchResultRow> rows;
    // The return value is left unchecked here: only the absence of rows is required.
    m_shares->GenerateSearchXML("bob", query, rows);
    EXPECT_TRUE(rows.empty()) << query;
  }
  EXPECT_EQ(Search("bob", "song").size(), 2u) << "the next search works";
  EXPECT_EQ(Query("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'searchTable%';"), "0");
}

TEST_F(SharesSearchTest, ResultsAreCappedBySetting) {
  for (int i = 0; i < 5; ++i) Write("a/Music/many " + std::to_string(i) + ".mp3", std::to_string(i));
  ASSERT_TRUE(m_shares->RescanAll(false));
  EXPECT_EQ(Search("bob", "many").size(), 5u);
  ASSERT_TRUE(m_store->SetInt64("search_result_limit", 3));
  EXPECT_EQ(Search("bob", "many").size(), 3u);
}

TEST_F(SharesSearchTest, ASearchNeverChangesTheUsersFile) {
  // Moves the log's content into the main file and cuts the log to zero bytes, so a later write
  // would show in one of the two files compared below.
  ASSERT_EQ(Exec("PRAGMA wal_checkpoint(TRUNCATE);"), SQLITE_OK);
  const std::string version = Query("PRAGMA schema_version;");
  const std::string bytes = FileBytes(DbPath());
  const std::string wal = FileBytes(DbPath() + "-wal");
  EXPECT_EQ(Search("bob", "song").size(), 2u);
  EXPECT_EQ(Query("PRAGMA schema_version;"), version);
  EXPECT_EQ(FileBytes(DbPath()), bytes);
  EXPECT_EQ(FileBytes(DbPath() + "-wal"), wal);
}

TEST_F(SharesSearchTest, SearchesAtOnceEachFindTheirOwnRows) {
  std::atomic<int> wrong{0};
  std::vector<std::shared_ptr<Halcor::Thread>> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(StartThread("db-search-" + std::to_string(t), [&, t] {
      for (int i = 0; i < 10; ++i) {
        std::vector<SearchResultRow> rows;
        const bool ok = m_shares->GenerateSearchXML("bob", t % 2 ? "two" : "song", rows);
        // Odd threads expect one row and even ones two, so a search that picked up another's rows
        // would give the wrong count.
        if (!ok || rows.size() != (t % 2 ? 1u : 2u)) ++wrong;
      }
    }));
    ASSERT_TRUE(threads.back());
  }
  // The threads use wrong and the fixture by reference, so they must end before the count is read
  // and the test returns.
  for (auto& thread : threads) thread->Wait();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
