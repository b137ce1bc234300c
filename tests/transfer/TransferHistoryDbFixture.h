#pragma once
// A user's database with the transfer history installed over a queue and a
// history in memory, as the client installs it; Restart() forgets the memory
// and opens the database again, as a new run of the client does.
#include <memory>
#include <string>

#include "tests/support/UserDatabaseFixture.h"
#include "transfer/TransferHistory.h"
#include "transfer/TransferHistoryDb.h"
#include "transfer/TransferQueue.h"
#include "transfer/TransferTypes.h"

class TransferHistoryDbFixture : public UserDatabaseFixture {
 protected:
  TransferHistoryDbFixture() {
    auto table = std::make_unique<TransferHistoryDb>(m_queue, m_history);
    m_table = table.get();
    EXPECT_TRUE(m_db.InstallTable(std::move(table)));
  }

  // The database writes the queue when it closes: before the queue goes.
  ~TransferHistoryDbFixture() override { m_db.Close(); }

  bool Restart() {
    m_db.Close();
    m_queue.Clear();
    m_history.Clear();
    return Init();
  }

  static TransferQueueKey Files(const std::string& user) { return TransferQueueKey{user, kTransferKindFile}; }
  static TransferQueueEntry Entry(const std::string& name, std::int64_t size, int priority = 0, int active = 1) {
    TransferQueueEntry entry(name, size, priority);
    entry.active = active;
    return entry;
  }

  // user/name:priority:position:active:received of every file entry, in queue order.
  std::string QueueShape() {
    std::string shape;
    for (const TransferQueueKey& key : m_queue.Keys()) {
      if (key.kind != kTransferKindFile) continue;
      for (const TransferQueueEntry& entry : m_queue.Entries(key)) {
        shape += key.user + "/" + entry.name + ":" + std::to_string(entry.priority) + ":" +
                 std::to_string(entry.position) + ":" + std::to_string(entry.active) + ":" +
                 std::to_string(entry.received) + " ";
      }
    }
    return shape;
  }
  int Status(int up, const std::string& name, const std::string& user) {
    TransferHistoryRow row;
    return m_history.Find(up, name, user, row) ? row.status : -1;
  }

  TransferHistory m_history;
  TransferQueue m_queue{m_history};
  TransferHistoryDb* m_table = nullptr;
};
