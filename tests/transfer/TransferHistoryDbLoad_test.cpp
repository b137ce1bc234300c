// What a load makes of the table: every field of the queue's entries and of
// the history's rows as the save left them, in queue order, however many
// entries and friends; and rows that no save of ours writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "storage/DbWriteLock.h"
#include "storage/SQLite3Access.h"
#include "tests/support/LogCapture.h"
#include "tests/transfer/TransferHistoryDbFixture.h"

namespace {

class TransferHistoryDbLoadTest : public TransferHistoryDbFixture {
 protected:
  // Every stored field of every file and album entry, queue by queue in queue order.
  std::vector<std::string> QueueFields() {
    std::vector<std::string> fields;
    for (const TransferQueueKey& key : m_queue.Keys()) {
      for (const TransferQueueEntry& e : m_queue.Entries(key)) {
        fields.push_back(key.user + "|" + std::to_string(key.kind) + "|" + e.name + "|" + e.temp_name + "|" +
                         std::to_string(e.size) + "|" + std::to_string(e.received) + "|" + std::to_string(e.row_id) +
                         "|" + std::to_string(e.active) + "|" + std::to_string(e.priority) + "|" +
                         std::to_string(e.position) + "|" + std::to_string(e.in_progress));
      }
    }
    return fields;
  }
  // Every stored field of every history row, both directions, in key order;
  // with ids, the table's id (a row saved with its queue entry learns it
  // only from the next load).
  std::vector<std::string> HistoryFields(bool ids) {
    std::vector<std::string> fields;
    for (int up : {0, 1}) {
      for (const TransferHistoryRow& r : m_history.GetEntries(up, 0, "", true)) {
        fields.push_back(r.name + "|" + r.user + "|" + std::to_string(r.up) + "|" + std::to_string(r.size) + "|" +
                         std::to_string(r.progress) + "|" + std::to_string(r.status) + "|" +
                         std::to_string(r.type) + "|" + std::to_string(r.saved) + "|" + std::to_string(r.deleted) +
                         (ids ? "|" + std::to_string(r.row_id) : ""));
      }
    }
    return fields;
  }
  void AddRow(const std::string& name, const std::string& user, int up, int status, int type, int position,
              int active) {
    DbWriteLock lock(m_db);
    ASSERT_EQ(SQLite3ExecBound(lock.Connection(),
                               "INSERT INTO TransferHistory (name, user, up, dest, size, progress, status, type, "
                               "position, try_again, priority) VALUES (?1, ?2, ?3, '..\\x', 90, 40, ?4, ?5, ?6, ?7, 1)",
                               {name, user, std::int64_t{up}, std::int64_t{status}, std::int64_t{type},
                                std::int64_t{position}, std::int64_t{active}}),
              SQLITE_OK);
  }
};

// Many friends' entries, read in turns that mix the friends, more than one
// batch of them; a friend whose id is too long to be kept inline.
TEST_F(TransferHistoryDbLoadTest, EveryFieldComesBackAsSavedInQueueOrder) {
  ASSERT_TRUE(Init());
  const std::vector<std::string> friends = {"bob", "carol", "a.friend.with.a.rather.long.id@example.org"};
  const int perFriend = 300;
  // Each friend's entries highest priority first: the order a load gives them.
  for (int priority : {2, 0, -1}) {
    for (int i = 0; i < perFriend; ++i) {
      if ((i % 3 == 0 ? 2 : i % 3 == 1 ? 0 : -1) != priority) continue;
      for (const std::string& user : friends) {
        const std::string name = "Music\\" + user + "\\track " + std::to_string(i) + ".mp3";
        const int active = i % 5 == 0 ? 0 : 1;
        m_queue.Add(Files(user), Entry(name, 1000 + i, priority, active));
        const std::int64_t received = i % 4 == 0 ? 0 : 7 * i;
        m_queue.UpdateEntry(Files(user), name, active, 0, received);
        m_history.Set(0, name, user, received, 1000 + i, active ? kTransferQueued : kTransferInactive, 0, true);
      }
    }
  }
  m_history.Set(0, "done.txt", "bob", 5, 5, kTransferCompleted, 0, true);
  m_history.Set(0, "refused.iso", "carol", 0, 1 << 30, kTransferRefused, 0, true);
  m_history.Set(0, "::Aal::Npic.jpg", "bob", 9, 9, kTransferCompleted, 0, true);
  m_history.Set(1, "mine.txt", "carol", 3, 8, kTransferInactive, 0, true);
  m_history.Set(1, "shared.txt", "bob", 8, 8, kTransferCompleted, 0, true);
  ASSERT_TRUE(m_table->Save());
  const std::vector<std::string> queue = QueueFields();
  const std::vector<std::string> history = HistoryFields(false);
  ASSERT_EQ(queue.size(), friends.size() * perFriend);
  ASSERT_EQ(history.size(), friends.size() * perFriend + 5);

  LogCapture log;
  ASSERT_TRUE(Restart());
  EXPECT_EQ(QueueFields(), queue);
  EXPECT_EQ(HistoryFields(false), history);
  // Each row with the table's id; a queued file's row and entry share it.
  std::vector<std::string> ids;
  for (const auto& row : Rows("SELECT name, user, up, id FROM TransferHistory ORDER BY up, name, user;")) {
    ids.push_back(row[0] + "|" + row[1] + "|" + row[2] + "|" + row[3]);
  }
  std::vector<std::string> loadedIds;
  for (const std::string& fields : HistoryFields(true)) {
    const std::size_t id = fields.rfind('|');
    const std::size_t cut = fields.find('|', fields.find('|', fields.find('|') + 1) + 1);
    loadedIds.push_back(fields.substr(0, cut) + fields.substr(id));
  }
  std::sort(ids.begin(), ids.end());
  std::sort(loadedIds.begin(), loadedIds.end());
  EXPECT_EQ(loadedIds, ids);
  const TransferQueueEntry entry = *m_queue.FindEntry(Files("carol"), "Music\\carol\\track 7.mp3");
  TransferHistoryRow row;
  ASSERT_TRUE(m_history.Find(0, entry.name, "carol", row));
  EXPECT_EQ(row.row_id, entry.row_id);
  EXPECT_EQ(log.Count("TRANSFERHISTORY: Loaded " + std::to_string(history.size()) + " rows, " +
                      std::to_string(queue.size()) + " of them queued"),
            1);
}

// Rows another client or an earlier release may have left: only files and
// album items of a friend, downloads, in the queue; every row in the history.
TEST_F(TransferHistoryDbLoadTest, OnlyWantedRowsOfAFriendsFilesAndAlbumItemsAreQueued) {
  ASSERT_TRUE(Init());
  AddRow("wanted.txt", "bob", 0, kTransferInternalError, kTransferKindFile, 4, 1);
  AddRow("paused.txt", "bob", 0, kTransferInternalError, kTransferKindFile, 2, 0);
  AddRow("::Aal::Npic.jpg", "bob", 0, kTransferQueued, kTransferKindAlbumItem, 0, 1);
  AddRow("nobody.txt", "", 0, kTransferQueued, kTransferKindFile, 0, 1);
  AddRow("odd.kind", "bob", 0, kTransferQueued, 7, 0, 1);
  AddRow("upload.txt", "bob", 1, kTransferQueued, kTransferKindFile, 0, 1);
  AddRow("history.txt", "bob", 0, kTransferCompleted, kTransferKindFile, -1, 1);
  LogCapture log;
  ASSERT_TRUE(Restart());
  EXPECT_EQ(log.Count("TRANSFERHISTORY: Loaded 7 rows, 3 of them queued"), 1);
  EXPECT_EQ(QueueShape(), "bob/paused.txt:1:0:0:40 bob/wanted.txt:1:1:1:40 ");
  const std::optional<TransferQueueEntry> item =
      m_queue.FindEntry(TransferQueueKey{"bob", kTransferKindAlbumItem}, "::Aal::Npic.jpg");
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->temp_name, "") << "an album item has no partial file";
  EXPECT_EQ(m_queue.FindEntry(Files("bob"), "wanted.txt")->temp_name, "wanted.txt.!qv");
  EXPECT_EQ(m_queue.GetQueueLength(Files("")), -1);

  const struct {
    int up;
    const char* name;
    const char* user;
    int status;
  } rows[] = {
      {0, "wanted.txt", "bob", kTransferQueued},  // stored while running, wanted: queued again
      {0, "paused.txt", "bob", kTransferInternalError},
      {0, "::Aal::Npic.jpg", "bob", kTransferQueued},
      {0, "nobody.txt", "", kTransferQueued},
      {0, "odd.kind", "bob", kTransferQueued},
      {1, "upload.txt", "bob", kTransferQueued},
      {0, "history.txt", "bob", kTransferCompleted},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Status(row.up, row.name, row.user), row.status);
  }
}

}  // namespace
