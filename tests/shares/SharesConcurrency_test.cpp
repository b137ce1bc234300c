// Friends' questions are answered on many threads while the user changes
// shares and grants on another: every answer is one of the states the
// changes pass through, and every change goes through.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "shares/SharesDb.h"
#include "tests/support/UserDatabaseFixture.h"

namespace {

using SharesConcurrencyTest = SharesAndContactsFixture;

// Three readers query in a loop while the test's own thread changes shares and grants for 40
// rounds. Readers only count answers that no state allows, and the counts are checked after every
// thread is joined.
TEST_F(SharesConcurrencyTest, RequestsWhileGrantsAndSharesChange) {
  m_env.SetFolder(platform::Folder::Documents, "");
  ASSERT_TRUE(Init());
  StoreContact("bob", "Bob", KyContactList::kOnline, {"Work"});
  const std::string docs = m_dir.path() + "/Docs";
  const std::string other = m_dir.path() + "/Other";
  for (const std::string& share : {docs, other}) {
    ASSERT_TRUE(m_shares->AddShare(share, false));
    ASSERT_TRUE(m_shares->EnableAccessToShare(share, "Work", 0, false));
  }
  // The row goes straight into the share's table, so no scan of a real folder is needed to find
  // the file.
  ASSERT_EQ(Exec("INSERT INTO " + SharesDb::ShareTableName(docs) + " (path, name, parent, type) VALUES ('Docs\\f.txt', "
                 "'f.txt', 0, 0);"),
            SQLITE_OK);

  constexpr int kRounds = 40;
  std::atomic<bool> done{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::string path = m_shares->GetSharedFilePathFromFilename("Docs\\f.txt", "bob");
        // Empty is a valid answer, because docs has no grant between the disable and the enable.
        if (!path.empty() && path != docs + "/f.txt") ++unexpected;
        std::vector<std::string> folders;
        if (!m_shares->GetSharedFoldersForUser(&folders, "bob", true) || folders.size() > 2) ++unexpected;
        std::set<std::string> users;
        if (!m_shares->CollectUsersWithAccess(docs, users, false)) ++unexpected;
      }
    });
  }
  // Failures are counted, not asserted: an ASSERT returning here would destroy joinable threads
  // and terminate the process.
  int failedChanges = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Each round ends with docs granted again, which the last lookup relies on.
    failedChanges += !m_shares->DisableAccessToShare(docs, "Work", 0, false);
    failedChanges += !m_shares->EnableAccessToShare(docs, "Work", 0, false);
    failedChanges += !m_shares->RemoveShare(other, false);
    failedChanges += !m_shares->AddShare(other, false);
  }
  done = true;
  // The readers hold references to this function's locals, so they must end first.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(failedChanges, 0);
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(m_shares->GetSharedFilePathFromFilename("Docs\\f.txt", "bob"), docs + "/f.txt");
}

}  // namespace
