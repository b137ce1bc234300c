#include "transfer/TransferHistoryDb.h"

#include <gtest/gtest.h>

#include "storage/SQLite3Access.h"
#include "storage/DbWriteLock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/UserDatabaseFixture.h"

namespace {

using TopList = std::vector<std::pair<std::int64_t, std::string>>;

class TransferHistoryDbTest : public UserDatabaseFixture {
 protected:
  TransferHistoryDbTest() { m_history = Install<TransferHistoryDb>(); }

  void AddRow(const std::string& name, const std::string& user, int up, int status, int type) {
    DbWriteLock lock(m_db);
    ASSERT_EQ(SQLite3ExecBound(lock.Connection(),
                               "INSERT INTO TransferHistory (name, user, up, status, type) VALUES (?1, ?2, ?3, ?4, ?5)",
                               {name, user, std::int64_t{up}, std::int64_t{status}, std::int64_t{type}}),
              SQLITE_OK);
  }

  TransferHistoryDb* m_history = nullptr;
};

TEST_F(TransferHistoryDbTest, OpeningCreatesTheTableAndRecordsItsVersion) {
  LogCapture log;
  ASSERT_TRUE(Init());
  EXPECT_EQ(m_store->GetTransferHistoryVersion(), 1);
  EXPECT_EQ(log.Count("TRANSFERHISTORY: Incorrect TransfersHistory DB version detected: 0"), 1);
  EXPECT_EQ(log.Count("TRANSFERHISTORY: Unknown TransfersHistory DB version"), 0);

  // The same name, user and direction is one row; names differing in case are two.
  AddRow("a.mp3", "bob", 1, 2, 2);
  AddRow("a.mp3", "bob", 1, 2, 2);
  AddRow("A.mp3", "bob", 1, 2, 2);
  EXPECT_EQ(m_history->GetTopUploads(2, 10), (TopList{{1, "A.mp3"}, {1, "a.mp3"}}));

  m_db.Close();
  ASSERT_TRUE(Init());
  EXPECT_EQ(log.Count("TRANSFERHISTORY: Incorrect"), 1) << "a current version logs nothing";
}

TEST_F(TransferHistoryDbTest, ANegativeVersionIsLoggedTwiceAndReplaced) {
  ASSERT_TRUE(Init());
  m_store->SetInt64("transferhistory_v", -3);
  m_db.Close();
  LogCapture log;
  ASSERT_TRUE(Init());
  EXPECT_EQ(log.Count("TRANSFERHISTORY: Incorrect TransfersHistory DB version detected: -3"), 1);
  EXPECT_EQ(log.Count("TRANSFERHISTORY: Unknown TransfersHistory DB version: -3"), 1);
  EXPECT_EQ(m_store->GetTransferHistoryVersion(), 1);
}

TEST_F(TransferHistoryDbTest, TopUploadsCountCompletedUploadsOfOneType) {
  ASSERT_TRUE(Init());
  for (const char* user : {"u1", "u2", "u3"}) AddRow("song.mp3", user, 1, 2, 2);
  for (const char* user : {"u1", "u2"}) AddRow("beta.txt", user, 1, 2, 2);
  for (const char* user : {"u1", "u2"}) AddRow("Alpha.txt", user, 1, 2, 2);
  AddRow("one.doc", "u1", 1, 2, 2);
  AddRow("song.mp3", "u4", 0, 2, 2);     // a download
  AddRow("song.mp3", "u5", 1, 1, 2);     // still running
  AddRow("beta.txt", "u6", 1, 2, 1);     // an album item
  AddRow("photo::A1", "u1", 1, 2, 1);
  AddRow("photo::A1", "u2", 1, 2, 1);

  EXPECT_EQ(m_history->GetTopUploads(2, 10),
            (TopList{{3, "song.mp3"}, {2, "Alpha.txt"}, {2, "beta.txt"}, {1, "one.doc"}}));
  EXPECT_EQ(m_history->GetTopUploads(2, 2), (TopList{{3, "song.mp3"}, {2, "Alpha.txt"}}));
  EXPECT_EQ(m_history->GetTopUploads(1, 10), (TopList{{2, "photo::A1"}, {1, "beta.txt"}}));
  EXPECT_EQ(m_history->GetTopUploads(2, 0), TopList{});
  EXPECT_EQ(m_history->GetTopUploads(3, 10), TopList{});

  m_db.Close();
  EXPECT_EQ(m_history->GetTopUploads(2, 10), TopList{});
}

TEST_F(TransferHistoryDbTest, EntriesAreOneDirectionsRowsFilteredByUserAndType) {
  ASSERT_TRUE(Init());
  AddRow("b.txt", "bob", 0, 17, 2);
  AddRow("a.txt", "bob", 0, 2, 2);
  AddRow("a.txt", "Bob", 0, 17, 2);      // another user: ids compare exactly here
  AddRow("a.txt", "bob", 1, 2, 2);       // an upload
  AddRow("p::A1::Nx", "bob", 0, 2, 1);   // an album item
  auto names = [](const std::vector<TransferHistoryRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.name + "/" + row.user + "/" + std::to_string(row.status));
    return out;
  };
  using Names = std::vector<std::string>;
  struct Case {
    bool upload;
    int type;
    const char* user;
    Names expected;
  };
  for (const Case& c : {Case{false, 0, "bob", {"a.txt/bob/2", "b.txt/bob/17", "p::A1::Nx/bob/2"}},
                        Case{false, 2, "bob", {"a.txt/bob/2", "b.txt/bob/17"}},
                        Case{false, 1, "", {"p::A1::Nx/bob/2"}},
                        Case{false, 2, "", {"a.txt/Bob/17", "a.txt/bob/2", "b.txt/bob/17"}},
                        Case{true, 0, "bob", {"a.txt/bob/2"}},
                        Case{false, 0, "carol", {}}}) {
    EXPECT_EQ(names(m_history->GetEntries(c.upload, c.type, c.user)), c.expected)
        << c.upload << " " << c.type << " " << c.user;
  }
  const auto rows = m_history->GetEntries(false, 2, "bob");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_GT(rows[0].row_id, 0);
  EXPECT_EQ(rows[0].type, 2);
  EXPECT_EQ(rows[0].up, 0);

  m_db.Close();
  EXPECT_TRUE(m_history->GetEntries(false, 0, "").empty());
}

}  // namespace
