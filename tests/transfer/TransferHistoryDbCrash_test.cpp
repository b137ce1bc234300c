// A client killed while it saves its transfers: a child process makes the
// save and dies (_exit) at the start of its k-th statement, for every k up
// to the save's end; the next run must find the last save's queue whole, or
// the new one whole, never a mix and never rows that left the queue without
// their queue row. Every database connection of the parent runs on a thread
// of its own that has ended before the fork, so the child inherits none.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "storage/DbWriteLock.h"
#include "tests/transfer/TransferHistoryDbFixture.h"

namespace {

class TransferHistoryDbCrashTest : public TransferHistoryDbFixture {
 protected:
  // On a thread of its own: its connection closes when the thread ends.
  void OnOwnThread(const std::function<void()>& work) { std::thread(work).join(); }

  // What the next run finds: the queue and the status of every file.
  std::string NextRun() {
    std::string found;
    OnOwnThread([&] {
      ASSERT_TRUE(Restart());
      found = QueueShape() + "|";
      for (const TransferHistoryRow& row : m_history.GetEntries(0, 0, "", false)) {
        found += row.name + "=" + std::to_string(row.status) + " ";
      }
      m_db.Close();
    });
    return found;
  }

  // The change the killed save writes.
  void Change() {
    m_queue.RemoveEntry(Files("bob"), "b.txt");          // completed: its row stays as history
    m_history.Set(0, "b.txt", "bob", 20, 20, kTransferCompleted, 0, true);
    m_queue.RemoveEntry(Files("bob"), "c.txt");          // removed with its history
    m_history.Remove(0, "bob", "c.txt", false);
    m_queue.UpdateEntry(Files("bob"), "a.txt", 0, 0, 5);  // paused
    m_history.Set(0, "a.txt", "bob", 5, 10, kTransferInactive, 0, true);
    for (const char* name : {"d.txt", "e.txt"}) m_queue.Add(Files("carol"), Entry(name, 30, 1));
  }

  void SaveBackup(bool restore) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::string file = DbPath() + suffix;
      const std::string backup = m_dir.path() + "/backup" + suffix;
      const std::string& from = restore ? backup : file;
      const std::string& to = restore ? file : backup;
      std::filesystem::remove(to);
      if (std::filesystem::exists(from)) std::filesystem::copy_file(from, to);
    }
  }
};

int g_statementsLeft = 0;

int DieAtStatement(unsigned, void*, void*, void*) {
  if (--g_statementsLeft == 0) _exit(0);
  return 0;
}

TEST_F(TransferHistoryDbCrashTest, ASaveKilledAnywhereLeavesOneWholeQueue) {
  OnOwnThread([&] {
    ASSERT_TRUE(Init());
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) m_queue.Add(Files("bob"), Entry(name, 10 + name[0] - 'a'));
    ASSERT_TRUE(m_table->Save());
    m_db.Close();
  });
  SaveBackup(false);
  const std::string before = NextRun();
  ASSERT_EQ(before, "bob/a.txt:0:0:1:0 bob/b.txt:0:1:1:0 bob/c.txt:0:2:1:0 |a.txt=3 b.txt=3 c.txt=3 ");
  const std::string after =
      "bob/a.txt:0:0:0:5 carol/d.txt:1:0:1:0 carol/e.txt:1:1:1:0 |a.txt=0 b.txt=2 d.txt=3 e.txt=3 ";

  bool completed = false;
  int killed = 0;
  for (int kill = 1; kill < 200 && !completed; ++kill) {
    SCOPED_TRACE("killed at statement " + std::to_string(kill));
    SaveBackup(true);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // The child: the state the parent saved, changed, and a save that dies.
      if (!Restart()) _exit(2);
      Change();
      {
        DbWriteLock lock(m_db);
        g_statementsLeft = kill;
        sqlite3_trace_v2(lock.Connection(), SQLITE_TRACE_STMT, DieAtStatement, nullptr);
      }
      _exit(m_table->Save() ? 3 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == 0 || code == 3) << "child ended with " << code;
    completed = code == 3;
    if (!completed) ++killed;
    const std::string found = NextRun();
    if (completed) {
      EXPECT_EQ(found, after);
    } else {
      EXPECT_EQ(found, before);
    }
  }
  EXPECT_TRUE(completed) << "the save never ran to its end";
  EXPECT_GT(killed, 5) << "the save was killed before its first writes only";
}

}  // namespace
