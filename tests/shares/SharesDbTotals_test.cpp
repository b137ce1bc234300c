// The share picker's answers and the totals for the statistics.
#include <gtest/gtest.h>

#include <tuple>

#include "settings/UserSettingsKeys.h"
#include "shares/SharesDb.h"
#include "tests/support/UserDatabaseFixture.h"

namespace {

class SharesTotalsTest : public SharesAndContactsFixture {
 protected:
  void SetUp() override {
    m_env.SetFolder(platform::Folder::Documents, "");
    ASSERT_TRUE(Init());
  }
  void Share(const std::string& path, int folders, int files, std::int64_t size) {
    ASSERT_TRUE(m_shares->AddShare(path, false)) << path;
    // Sets the totals directly in the row, so the listed paths need not exist on disk. The path is
    // pasted into the SQL and must not contain an apostrophe.
    ASSERT_EQ(Exec("UPDATE FromMeShares SET folders=" + std::to_string(folders) + ", files=" + std::to_string(files) +
                   ", size=" + std::to_string(size) + " WHERE path='" + path + "';"),
              SQLITE_OK);
  }
};

// Only a share inside another one is left out: a longer sibling name, "_"
// and "%" in names, or a removed outer share do not make a share nested.
TEST_F(SharesTotalsTest, TotalsCountEachFileOnce) {
  Share("/data/A", 2, 10, 1000);
  Share("/data/A/sub", 1, 5, 500);      // inside /data/A
  Share("/data/A/sub/x", 0, 1, 50);     // inside both
  Share("/data/AB", 0, 3, 300);
  Share("/data/A_", 0, 7, 700);
  Share("/data/A%", 0, 11, 1100);
  Share("/old", 4, 40, 4000);
  Share("/old/inner", 0, 2, 20);
  // With the outer share gone, /old/inner is no longer nested and counts for itself.
  ASSERT_TRUE(m_shares->RemoveShare("/old", false));
  std::int32_t folders = -1, files = -1;
  std::int64_t bytes = -1;
  ASSERT_TRUE(m_shares->GetTotals(folders, files, bytes));
  // Each counted share adds itself to its folders: /data/A gives 2 + 1, and AB, A_, A% and
  // /old/inner give 1 each, 7 in all.
  EXPECT_EQ(folders, (2 + 1) + 1 + 1 + 1 + 1);
  EXPECT_EQ(files, 10 + 3 + 7 + 11 + 2);
  EXPECT_EQ(bytes, 1000 + 300 + 700 + 1100 + 20);

  // In a LIKE pattern "_" matches any one character, so /data/A_ would also match /data/AB; the 7
  // files show that only the exact path was used.
  ASSERT_TRUE(m_shares->GetShareTotals("/data/A_", folders, files, bytes));
  EXPECT_EQ(std::make_tuple(folders, files, bytes), std::make_tuple(0, 7, std::int64_t{700}));
  EXPECT_FALSE(m_shares->GetShareTotals("/old", folders, files, bytes)) << "removed";
  // The outputs still held 0, 7 and 700 from the call before, so a failed lookup has to clear
  // them.
  EXPECT_EQ(std::make_tuple(folders, files, bytes), std::make_tuple(0, 0, std::int64_t{0}));
}

TEST_F(SharesTotalsTest, ThePickerTellsSharesAndTheDownloadFolderApart) {
  const std::string toMe = m_dir.path() + "/ToMe";
  ASSERT_TRUE(m_store->SetString(UserSettingsKeys::kToMe, toMe));
  Share("/data/Granted", 0, 0, 0);
  Share("/data/Plain", 0, 0, 0);
  Share(toMe, 0, 0, 0);
  Share("/data/AB", 0, 0, 0);
  // The group gets its row before the grant names it.
  ASSERT_EQ(Exec("INSERT INTO Groups (groupid, userid) VALUES ('Work', 'bob');"), SQLITE_OK);
  ASSERT_TRUE(m_shares->EnableAccessToShare("/data/Granted", "Work", 0, false));

  const std::pair<std::string, std::string> cases[] = {
      {"/data/Granted", " unshared=\"0\" type=\"shared\" "},
      {"/data/Plain", " unshared=\"1\" type=\"shared\" "},
      {toMe, " unshared=\"1\" type=\"both\" "},
      {"/data/A", ""},            // only a longer sibling is shared
      {"/data/plain", ""},        // local paths keep their letter case
      {toMe + "/sub", ""},
  };
  // The answer is a fragment of attributes compared exactly, including its leading and trailing
  // spaces; a folder that is neither shared nor the destination gives an empty string.
  for (const auto& [folder, text] : cases) EXPECT_EQ(m_shares->IsFolderSharedOrDestination(folder), text) << folder;
  // Removing the share leaves the kToMe setting alone, so the folder stays a destination and the
  // unshared attribute disappears.
  ASSERT_TRUE(m_shares->RemoveShare(toMe, false));
  EXPECT_EQ(m_shares->IsFolderSharedOrDestination(toMe), " type=\"destination\" ");
}

}  // namespace
