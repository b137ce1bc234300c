/*
 * Checks the history in memory, without a database. Rows enter through Set, or through SetStored
 * as a load would hand them over, and are read back with GetEntries and Find. Remove only marks
 * them, since a later save must still write the removal. The tests play the save themselves:
 * TakeUnsaved hands out the changed rows, ReturnUnsaved gives them back after a failure, and
 * DropExpired forgets removed rows once they are written and old enough.
 */
#include "transfer/TransferHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/FakeEnv.h"
#include "transfer/TransferTypes.h"

namespace {

// The order of the members matters: the fake clock is installed before the history is built and
// outlives it.
class TransferHistoryTest : public ::testing::Test {
 protected:
  // Progress and size are fixed at 1 of 2, because these tests tell rows apart by name, user,
  // direction and status.
  void Add(const std::string& name, const std::string& user, int up, int status) {
    m_history.Set(up, name, user, 1, 2, status, 0, true);
  }
  // Keeps the order of the rows, so comparing the result checks the sorting as well as the
  // content.
  static std::vector<std::string> Names(const std::vector<TransferHistoryRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.name + "/" + row.user + "/" + std::to_string(row.status));
    return out;
  }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TransferHistory m_history;
};

TEST_F(TransferHistoryTest, KeysAreTheNameTheDirectionAndTheUserExactly) {
  // The direction is told by the word between name and user, so a download and an upload of one
  // file with one friend never share a key.
  EXPECT_EQ(TransferHistory::Key(0, "a.txt", "bob"), "a.txt fr_om bob");
  EXPECT_EQ(TransferHistory::Key(1, "a.txt", "bob"), "a.txt tto bob");
}

TEST_F(TransferHistoryTest, EntriesAreOneDirectionsRowsFilteredByUserAndType) {
  Add("b.txt", "bob", 0, 17);
  Add("a.txt", "bob", 0, 2);
  Add("a.txt", "Bob", 0, 17);     // another user: ids compare exactly
  Add("A.txt", "bob", 0, 3);      // another file: names compare exactly
  Add("a.txt", "bob", 1, 2);      // an upload
  Add("::A1::Nx", "bob", 0, 2);   // an album item
  Add("gone.txt", "bob", 0, 2);
  ASSERT_TRUE(m_history.Remove(0, "bob", "gone.txt", false));
  using Names_ = std::vector<std::string>;
  // Type 0 and an empty user mean no filter. Type 1 is album items and type 2 files, told apart by
  // the name, as Add passes no type.
  struct Case {
    int up;
    int type;
    const char* user;
    bool includeDeleted;
    Names_ expected;
  };
  // The expected order is by bytes: ":" before "A" before "a", and for one name "Bob" before
  // "bob". gone.txt shows up only where deleted rows are asked for.
  for (const Case& c :
       {Case{0, 0, "bob", false, {"::A1::Nx/bob/2", "A.txt/bob/3", "a.txt/bob/2", "b.txt/bob/17"}},
        Case{0, 2, "bob", false, {"A.txt/bob/3", "a.txt/bob/2", "b.txt/bob/17"}},
        Case{0, 2, "bob", true, {"A.txt/bob/3", "a.txt/bob/2", "b.txt/bob/17", "gone.txt/bob/2"}},
        Case{0, 1, "", false, {"::A1::Nx/bob/2"}},
        Case{0, 2, "", false, {"A.txt/bob/3", "a.txt/Bob/17", "a.txt/bob/2", "b.txt/bob/17"}},
        Case{1, 0, "bob", false, {"a.txt/bob/2"}},
        Case{0, 0, "carol", false, {}}}) {
    EXPECT_EQ(Names(m_history.GetEntries(c.up, c.type, c.user, c.includeDeleted)), c.expected)
        << c.up << " " << c.type << " " << c.user << " " << c.includeDeleted;
  }
}

// A load hands over rows in the table's order, not the history's: each
// replaces the live row of its key, a name stored twice keeps its later row,
// and each direction takes only its own rows.
TEST_F(TransferHistoryTest, StoredRowsInAnyOrderReplaceLiveOnesAndALaterRowOfANameWins) {
  Add("m.txt", "bob", 0, 17);
  Add("z.txt", "bob", 0, 17);
  const auto stored = [](const char* name, const char* user, int up, int status) {
    TransferHistoryRow row;
    row.name = name;
    row.user = user;
    row.up = up;
    row.status = status;
    return row;
  };
  // z.txt goes from 17 to 3, a.txt is given twice and ends at 5, and bob's live m.txt, which is
  // not among the stored rows, stays at 17 next to carol's.
  m_history.SetStored({stored("z.txt", "bob", 0, 3), stored("c.txt", "bob", 1, 2), stored("a.txt", "bob", 0, 2),
                       stored("a.txt", "bob", 0, 5), stored("m.txt", "carol", 0, 4)});
  using Names_ = std::vector<std::string>;
  EXPECT_EQ(Names(m_history.GetEntries(0, 0, "", false)),
            (Names_{"a.txt/bob/5", "m.txt/bob/17", "m.txt/carol/4", "z.txt/bob/3"}));
  EXPECT_EQ(Names(m_history.GetEntries(1, 0, "", false)), (Names_{"c.txt/bob/2"}));

  // Enough rows that a sort would move equal keys unless it kept their order.
  std::vector<TransferHistoryRow> twice;
  for (int status : {1, 2}) {
    for (int i = 0; i < 100; ++i) {
      // 37 and 53 share no factor with 100, so each pass visits every number from 0 to 99 once, in
      // its own order: i = 1 gives 37, then 53. Each name thus occurs twice, far apart, with
      // status 2 always the later.
      const int scattered = i * (status == 1 ? 37 : 53) % 100;
      twice.push_back(stored(("n" + std::to_string(scattered)).c_str(), "dan", 0, status));
    }
  }
  m_history.SetStored(std::move(twice));
  const std::vector<TransferHistoryRow> dans = m_history.GetEntries(0, 0, "dan", false);
  EXPECT_EQ(dans.size(), 100u);
  for (const TransferHistoryRow& row : dans) EXPECT_EQ(row.status, 2) << row.name << " lost its later row";
}

TEST_F(TransferHistoryTest, RemovingMarksExactRowsOrEveryNameWithAPrefix) {
  for (const char* name : {"Music\\a.mp3", "Music\\b.mp3", "MusicBox.txt", "music\\c.mp3", "Other\\d"}) {
    Add(name, "bob", 0, 3);
  }
  Add("Music\\e.mp3", "carol", 0, 3);
  // The prefix is compared as plain text, not as a folder, so MusicBox.txt goes too. Case counts,
  // so "music\c.mp3" stays, and carol's row is not touched.
  EXPECT_TRUE(m_history.Remove(0, "bob", "Music", true));
  EXPECT_EQ(Names(m_history.GetEntries(0, 0, "", false)), (std::vector<std::string>{
                                                              "Music\\e.mp3/carol/3", "Other\\d/bob/3",
                                                              "music\\c.mp3/bob/3"}));
  EXPECT_FALSE(m_history.Remove(0, "bob", "Music", true)) << "nothing left to mark";
  EXPECT_FALSE(m_history.Remove(0, "bob", "other\\d", false));
  // An empty prefix fits all names, so bob's two remaining downloads are marked.
  EXPECT_TRUE(m_history.Remove(0, "bob", "", true));
  EXPECT_EQ(Names(m_history.GetEntries(0, 0, "", false)), std::vector<std::string>{"Music\\e.mp3/carol/3"});

  // Recording a removed row again brings it back.
  Add("Other\\d", "bob", 0, 1);
  TransferHistoryRow row;
  EXPECT_TRUE(m_history.Find(0, "Other\\d", "bob", row));
}

TEST_F(TransferHistoryTest, TheSaveTakesChangedFilesCompletedAlbumItemsAndNeverThumbnails) {
  // What a save should write for one row, next to its live status.
  struct Case {
    const char* name;
    int up;
    int status;
    int stored;  // the status written, -1 when not written
  };
  // running.txt is there in both directions because a running transfer is stored differently: as
  // an internal error for a download, as inactive for an upload.
  const Case cases[] = {
      {"file.txt", 0, kTransferQueued, kTransferQueued},
      {"running.txt", 0, kTransferTransferring, kTransferInternalError},
      {"running.txt", 1, kTransferTransferring, kTransferInactive},
      {"::Aalbum::Npic.jpg", 0, kTransferTransferring, -1},
      {"::Aalbum::Ndone.jpg", 0, kTransferCompleted, kTransferCompleted},
      {"::Aalbum::Npic.jpg::TH", 0, kTransferCompleted, -1},
  };
  for (const Case& c : cases) m_history.Set(c.up, c.name, "bob", 0, 9, c.status, 5, true);
  for (int up : {0, 1}) {
    std::vector<TransferHistoryRow> taken = m_history.TakeUnsaved(up);
    for (const Case& c : cases) {
      if (c.up != up) continue;
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(up));
      // The name alone is enough to find a row, since no name occurs twice within one direction.
      const auto found = std::find_if(taken.begin(), taken.end(), [&](const auto& row) { return row.name == c.name; });
      ASSERT_EQ(found != taken.end(), c.stored >= 0);
      if (c.stored < 0) continue;
      EXPECT_EQ(found->status, c.stored);
      TransferHistoryRow held;
      ASSERT_TRUE(m_history.Find(up, c.name, "bob", held));
      EXPECT_EQ(held.status, c.status) << "the pages keep seeing the live row's real status";
    }
    EXPECT_TRUE(m_history.TakeUnsaved(up).empty()) << "taken once";
    m_history.ReturnUnsaved(up, taken);
    EXPECT_EQ(m_history.TakeUnsaved(up).size(), taken.size()) << "a failed save gives them back";
  }
}

TEST_F(TransferHistoryTest, RemovedRowsAreForgottenOnlyWrittenAndOld) {
  Add("a", "bob", 0, 2);
  Add("b", "bob", 0, 2);
  m_history.Remove(0, "bob", "", true);
  // The fake clock isn't moved here; time passes only through the value given to DropExpired.
  const std::int64_t removed = m_env.UnixTime();
  m_history.DropExpired(0, removed + TransferHistory::kDeletedKeepSeconds + 1);
  EXPECT_EQ(m_history.GetEntries(0, 0, "", true).size(), 2u) << "their removal is not written yet";
  // Removed rows are handed out too, and taking them counts as written, which opens the way for
  // dropping them.
  std::vector<TransferHistoryRow> taken = m_history.TakeUnsaved(0);
  ASSERT_EQ(taken.size(), 2u);
  // Exactly the keeping time is still too recent; a row goes only when more than that has passed.
  m_history.DropExpired(0, removed + TransferHistory::kDeletedKeepSeconds);
  EXPECT_EQ(m_history.GetEntries(0, 0, "", true).size(), 2u) << "too recent";
  m_history.DropExpired(0, removed + TransferHistory::kDeletedKeepSeconds + 1);
  EXPECT_TRUE(m_history.GetEntries(0, 0, "", true).empty());
}

}  // namespace
