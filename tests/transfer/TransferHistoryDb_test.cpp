#include "transfer/TransferHistoryDb.h"

#include <gtest/gtest.h>

#include "platform/AesDataProtection.h"
#include "platform/Folders.h"
#include "settings/AppSettings.h"
#include "settings/SettingsStore.h"
#include "storage/Database.h"
#include "storage/SQLite3Access.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using TopList = std::vector<std::pair<std::int64_t, std::string>>;

class TransferHistoryDbTest : public ::testing::Test {
 protected:
  TransferHistoryDbTest() {
    m_env.SetFolder(platform::Folder::Config, m_dir.path() + "/config");
    m_env.SetFolder(platform::Folder::Documents, m_dir.path() + "/docs");
    m_settings.SetUserId("alice");
    m_settings.SetDatabase(&m_db);
    m_db.InstallTable(std::make_unique<TransferHistoryDb>());
  }
  ~TransferHistoryDbTest() override {
    m_settings.SetDatabase(nullptr);
  }

  void AddRow(const std::string& name, const std::string& user, int up, int status, int type) {
    sqlite3* db = m_db.Lock(false);
    ASSERT_EQ(SQLite3ExecBound(db, "INSERT INTO TransferHistory (name, user, up, status, type) VALUES (?1, ?2, ?3, ?4, ?5)",
                               {name, user, std::int64_t{up}, std::int64_t{status}, std::int64_t{type}}),
              SQLITE_OK);
    m_db.Unlock(false);
  }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_dir;
  AppSettings m_settings{AppSettings::Services{std::make_shared<platform::AesDataProtection>(m_dir.path() + "/key"),
                                               nullptr}};
  Database m_db{m_settings};
};

TEST_F(TransferHistoryDbTest, OpeningCreatesTheTableAndRecordsItsVersion) {
  LogCapture log;
  ASSERT_TRUE(m_db.Init());
  EXPECT_EQ(m_db.GetSettings().GetTransferHistoryVersion(), 1);
  EXPECT_EQ(log.Count("TRANSFERHISTORY: Incorrect TransfersHistory DB version detected: 0"), 1);
  EXPECT_EQ(log.Count("TRANSFERHISTORY: Unknown TransfersHistory DB version"), 0);

  // The same name, user and direction is one row; names differing in case are two.
  AddRow("a.mp3", "bob", 1, 2, 2);
  AddRow("a.mp3", "bob", 1, 2, 2);
  AddRow("A.mp3", "bob", 1, 2, 2);
  EXPECT_EQ(m_settings.GetTopUploads(2, 10), (TopList{{1, "A.mp3"}, {1, "a.mp3"}}));

  m_db.Close();
  ASSERT_TRUE(m_db.Init());
  EXPECT_EQ(log.Count("TRANSFERHISTORY: Incorrect"), 1) << "a current version logs nothing";
}

TEST_F(TransferHistoryDbTest, ANegativeVersionIsLoggedTwiceAndReplaced) {
  ASSERT_TRUE(m_db.Init());
  m_db.GetSettings().SetInt64("transferhistory_v", -3);
  m_db.Close();
  LogCapture log;
  ASSERT_TRUE(m_db.Init());
  EXPECT_EQ(log.Count("TRANSFERHISTORY: Incorrect TransfersHistory DB version detected: -3"), 1);
  EXPECT_EQ(log.Count("TRANSFERHISTORY: Unknown TransfersHistory DB version: -3"), 1);
  EXPECT_EQ(m_db.GetSettings().GetTransferHistoryVersion(), 1);
}

TEST_F(TransferHistoryDbTest, TopUploadsCountCompletedUploadsOfOneType) {
  ASSERT_TRUE(m_db.Init());
  for (const char* user : {"u1", "u2", "u3"}) AddRow("song.mp3", user, 1, 2, 2);
  for (const char* user : {"u1", "u2"}) AddRow("beta.txt", user, 1, 2, 2);
  for (const char* user : {"u1", "u2"}) AddRow("Alpha.txt", user, 1, 2, 2);
  AddRow("one.doc", "u1", 1, 2, 2);
  AddRow("song.mp3", "u4", 0, 2, 2);     // a download
  AddRow("song.mp3", "u5", 1, 1, 2);     // still running
  AddRow("beta.txt", "u6", 1, 2, 1);     // an album item
  AddRow("photo::A1", "u1", 1, 2, 1);
  AddRow("photo::A1", "u2", 1, 2, 1);

  EXPECT_EQ(m_settings.GetTopUploads(2, 10),
            (TopList{{3, "song.mp3"}, {2, "Alpha.txt"}, {2, "beta.txt"}, {1, "one.doc"}}));
  EXPECT_EQ(m_settings.GetTopUploads(2, 2), (TopList{{3, "song.mp3"}, {2, "Alpha.txt"}}));
  EXPECT_EQ(m_settings.GetTopUploads(1, 10), (TopList{{2, "photo::A1"}, {1, "beta.txt"}}));
  EXPECT_EQ(m_settings.GetTopUploads(2, 0), TopList{});
  EXPECT_EQ(m_settings.GetTopUploads(3, 10), TopList{});

  m_db.Close();
  EXPECT_EQ(m_settings.GetTopUploads(2, 10), TopList{});
}

}  // namespace
