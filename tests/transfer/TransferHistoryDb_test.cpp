/*
 * Runs the transfer table against the database the fixture opens: Init opens it and imports old
 * files when the stored version is 0, Save writes what changed in the queue and the history, and
 * Restart closes and opens again so that both are filled from the table. A queued file's entry and
 * its history row share one table row, so checks look at the SQL rows as well as at the loaded
 * state. Old files must lie in the user directory before the open that is to import them, and a
 * LogCapture is made just before the step whose messages count.
 */
#include "transfer/TransferHistoryDb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "storage/DbWriteLock.h"
#include "storage/SQLite3Access.h"
#include "tests/support/LogCapture.h"
#include "tests/transfer/LegacyBytes.h"
#include "tests/transfer/TransferHistoryDbFixture.h"

namespace {

using TopList = std::vector<std::pair<std::int64_t, std::string>>;
using Table = std::vector<std::vector<std::string>>;

// Adds direct access to the table, past the queue and the history: a row written here is seen by
// queries at once, but by memory only after a load.
class TransferHistoryDbTest : public TransferHistoryDbFixture {
 protected:
  // The columns left out take the table's defaults: position -1, so the row counts as not queued,
  // and try_again and priority 0. A second call with the same name, user and direction replaces
  // the first row, because the table is UNIQUE over those three. A failed ASSERT leaves this
  // helper only; the calling test goes on.
  void AddRow(const std::string& name, const std::string& user, int up, int status, int type) {
    DbWriteLock lock(m_db);
    ASSERT_EQ(SQLite3ExecBound(lock.Connection(),
                               "INSERT INTO TransferHistory (name, user, up, status, type) VALUES (?1, ?2, ?3, ?4, ?5)",
                               {name, user, std::int64_t{up}, std::int64_t{status}, std::int64_t{type}}),
              SQLITE_OK);
  }
  // Downloads come before uploads, then names compare byte by byte, so "::" sorts before capitals
  // and capitals before small letters; expected tables must be written in that order. Values
  // arrive as text, numbers too. The columns are pasted into the SQL as they are, so pass
  // literals.
  Table TableRows(const std::string& columns = "name, user, up, status, position") {
    return Rows("SELECT " + columns + " FROM TransferHistory ORDER BY up, name, user;");
  }
};

TEST_F(TransferHistoryDbTest, OpeningCreatesTheTableAndRecordsItsVersion) {
  LogCapture log;
  ASSERT_TRUE(Init());
  EXPECT_EQ(m_store->GetTransferHistoryVersion(), 1);
  // A database without a version counts as version 0. That is logged as incorrect but not as
  // unknown, and it starts the import.
  EXPECT_EQ(log.Count("TRANSFERHISTORY: Incorrect TransfersHistory DB version detected: 0"), 1);
  EXPECT_EQ(log.Count("TRANSFERHISTORY: Unknown TransfersHistory DB version"), 0);
  // The import is announced although this test wrote no old files: the messages tell of the
  // attempt, not of anything found.
  EXPECT_EQ(log.Count("Importing download history."), 1);
  EXPECT_EQ(log.Count("Importing upload history."), 1);

  // The table as earlier releases made it, to the letter: other programs
  // and older clients read the same file.
  EXPECT_EQ(Query("SELECT sql FROM sqlite_master WHERE type='table' AND name='TransferHistory';"),
            "CREATE TABLE TransferHistory (   id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,   name TEXT,    "
            "user TEXT,    dest TEXT,    up INTEGER,    size INTEGER,    progress INTEGER,    status INTEGER,    "
            "try_again INTEGER DEFAULT 0,    priority INTEGER DEFAULT 0,    position INTEGER DEFAULT -1,   "
            "type INTEGER DEFAULT 2,   UNIQUE (name,user,up) ON CONFLICT REPLACE)");

  // The same capture runs on across the restart, so a count still at 1 means that the second open
  // added no message.
  ASSERT_TRUE(Restart());
  EXPECT_EQ(log.Count("TRANSFERHISTORY: Incorrect"), 1) << "a current version logs nothing";
  EXPECT_EQ(log.Count("Importing download history."), 1) << "and imports nothing";
}

// A version below 0 is not taken for a new database: it gets both messages, is set to 1, and
// starts no import.
TEST_F(TransferHistoryDbTest, ANegativeVersionIsLoggedTwiceAndReplaced) {
  ASSERT_TRUE(Init());
  m_store->SetInt64("transferhistory_v", -3);
  m_db.Close();
  // Made after the first Init, whose own import messages would otherwise spoil the count of 0
  // below.
  LogCapture log;
  ASSERT_TRUE(Init());
  EXPECT_EQ(log.Count("TRANSFERHISTORY: Incorrect TransfersHistory DB version detected: -3"), 1);
  EXPECT_EQ(log.Count("TRANSFERHISTORY: Unknown TransfersHistory DB version: -3"), 1);
  EXPECT_EQ(log.Count("Importing download history."), 0);
  EXPECT_EQ(m_store->GetTransferHistoryVersion(), 1);
}

TEST_F(TransferHistoryDbTest, TopUploadsCountCompletedUploadsOfOneType) {
  ASSERT_TRUE(Init());
  // Name, user and direction are unique together, so three completed uploads of one name need
  // three users; the count is in effect the number of friends who got the file.
  for (const char* user : {"u1", "u2", "u3"}) AddRow("song.mp3", user, 1, 2, 2);
  for (const char* user : {"u1", "u2"}) AddRow("beta.txt", user, 1, 2, 2);
  // Added after beta.txt with the same count of 2, yet expected before it: equal counts are
  // ordered by name, not by when the rows were written.
  for (const char* user : {"u1", "u2"}) AddRow("Alpha.txt", user, 1, 2, 2);
  AddRow("one.doc", "u1", 1, 2, 2);
  AddRow("song.mp3", "u4", 0, 2, 2);     // a download
  AddRow("song.mp3", "u5", 1, 1, 2);     // still running
  AddRow("beta.txt", "u6", 1, 2, 1);     // an album item
  AddRow("photo::A1", "u1", 1, 2, 1);
  AddRow("photo::A1", "u2", 1, 2, 1);

  EXPECT_EQ(m_table->GetTopUploads(2, 10),
            (TopList{{3, "song.mp3"}, {2, "Alpha.txt"}, {2, "beta.txt"}, {1, "one.doc"}}));
  // The limit cuts through the tie: Alpha.txt and beta.txt both have 2, and the name order decides
  // that Alpha.txt stays.
  EXPECT_EQ(m_table->GetTopUploads(2, 2), (TopList{{3, "song.mp3"}, {2, "Alpha.txt"}}));
  // Under type 1 beta.txt counts 1, from u6 alone; its two file uploads belong to type 2.
  EXPECT_EQ(m_table->GetTopUploads(1, 10), (TopList{{2, "photo::A1"}, {1, "beta.txt"}}));
  EXPECT_EQ(m_table->GetTopUploads(2, 0), TopList{});
  EXPECT_EQ(m_table->GetTopUploads(3, 10), TopList{});

  m_db.Close();
  // Without an open database the answer is an empty list, not an error. This has to come last, as
  // nothing opens the database again.
  EXPECT_EQ(m_table->GetTopUploads(2, 10), TopList{});
}

TEST_F(TransferHistoryDbTest, TheQueueAndTheHistoryComeBackWithTheNextRun) {
  ASSERT_TRUE(Init());
  m_queue.Add(Files("bob"), Entry("Music\\a.mp3", 300));
  m_queue.Add(Files("bob"), Entry("Music\\b.mp3", 200, 0, 0));
  m_queue.Add(Files("bob"), Entry("Music\\c.mp3", 100, 2));
  m_queue.Add(Files("bob"), Entry("music\\a.mp3", 50));  // another file: names differ in case
  m_queue.Add(Files("Bob"), Entry("Music\\a.mp3", 300));  // another friend
  m_queue.Add(TransferQueueKey{"bob", kTransferKindAlbumItem}, TransferQueueEntry("::Aal::Npic", 10, 0));
  ASSERT_TRUE(m_queue.UpdateEntry(Files("bob"), "Music\\a.mp3", 1, 1, 120));
  m_history.Set(0, "Music\\a.mp3", "bob", 120, 300, kTransferTransferring, 900, true);
  m_history.Set(1, "shared.txt", "carol", 10, 40, kTransferTransferring, 900, true);
  m_history.Set(1, "done.txt", "carol", 40, 40, kTransferCompleted, 0, true);
  ASSERT_TRUE(m_table->Save());

  // Every entry with its priority, position, state and progress; each
  // friend's entries come back highest priority first.
  ASSERT_TRUE(Restart());
  // Each entry reads priority, position, active, received. Positions count within one priority:
  // c.mp3 is 0 at priority 2, while a.mp3, b.mp3 and the small-letter a.mp3 are 0, 1 and 2 at
  // priority 0. So c.mp3 leads although it was added third. "Bob" sorts before "bob".
  EXPECT_EQ(QueueShape(),
            "Bob/Music\\a.mp3:0:0:1:0 bob/Music\\c.mp3:2:0:1:0 bob/Music\\a.mp3:0:0:1:120 "
            "bob/Music\\b.mp3:0:1:0:0 bob/music\\a.mp3:0:2:1:0 ");
  // Six entries were added; the five files have rows with a position, the album item has none.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM TransferHistory WHERE up=0 AND position>=0;"), "5");
  // Stored while transferring: 15 in the table, queued again (3) while wanted.
  EXPECT_EQ(Query("SELECT status FROM TransferHistory WHERE name='Music\\a.mp3' AND user='bob';"), "15");
  EXPECT_EQ(Status(0, "Music\\a.mp3", "bob"), kTransferQueued);
  // No history was ever set for b.mp3: its row was written from the queue entry alone, and an
  // entry with active 0 loads as inactive.
  EXPECT_EQ(Status(0, "Music\\b.mp3", "bob"), kTransferInactive);
  EXPECT_EQ(Status(1, "shared.txt", "carol"), kTransferInactive) << "an upload stored while running is not running";
  EXPECT_EQ(Status(1, "done.txt", "carol"), kTransferCompleted);
  EXPECT_EQ(m_queue.GetQueueLength(TransferQueueKey{"bob", kTransferKindAlbumItem}), -1)
      << "album items are not kept across runs";
  // The partial file's name is built at load from the file's name plus ".!qv".
  EXPECT_EQ(m_queue.FindEntry(Files("bob"), "Music\\c.mp3")->temp_name, "Music\\c.mp3.!qv");
}

// A new session opens the database again without a sign-out: what changed
// since the last save is written when the file closes.
TEST_F(TransferHistoryDbTest, ClosingTheDatabaseWritesWhatChanged) {
  ASSERT_TRUE(Init());
  m_queue.Add(Files("bob"), Entry("a.txt", 10));
  m_history.Set(1, "b.txt", "carol", 5, 5, kTransferCompleted, 0, true);
  // No Save comes before this, so only the close inside Restart can have written the two changes.
  ASSERT_TRUE(Restart());
  EXPECT_EQ(QueueShape(), "bob/a.txt:0:0:1:0 ");
  EXPECT_EQ(Status(1, "b.txt", "carol"), kTransferCompleted);
}

// A row keeps its id however often it is written: the queue entry and the
// history row of one file are one row, never replaced by a new one.
TEST_F(TransferHistoryDbTest, RowsKeepTheirIdsWhenWrittenAgain) {
  ASSERT_TRUE(Init());
  m_queue.Add(Files("bob"), Entry("a.txt", 10));
  ASSERT_TRUE(m_table->Save());
  const std::string id = Query("SELECT id FROM TransferHistory WHERE name='a.txt';");
  ASSERT_FALSE(id.empty());
  // The entry learns its row's id from the save itself, without a load.
  EXPECT_EQ(std::to_string(m_queue.FindEntry(Files("bob"), "a.txt")->row_id), id);

  // One change in the life of a single file. The steps build on each other: each starts from what
  // the one before left in memory and in the table, so they can't be reordered freely.
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // An ASSERT inside one of these lambdas ends the lambda only; the Save and the id check after it
  // still run.
  const Step steps[] = {
      {"a status", [&] { m_history.Set(0, "a.txt", "bob", 5, 10, kTransferTransferring, 1, true); }},
      {"progress and a pause",
       [&] {
         m_queue.UpdateEntry(Files("bob"), "a.txt", 0, 0, 7);
         m_history.Set(0, "a.txt", "bob", 7, 10, kTransferInactive, 0, true);
       }},
      {"the next run", [&] { ASSERT_TRUE(Restart()); }},
      {"a status after the next run", [&] { m_history.Set(0, "a.txt", "bob", 7, 10, kTransferQueued, 0, true); }},
      {"queued again", [&] { m_queue.Add(Files("bob"), Entry("a.txt", 10)); }},
      {"completed and out of the queue",
       [&] {
         m_history.Set(0, "a.txt", "bob", 10, 10, kTransferCompleted, 0, true);
         m_queue.RemoveEntry(Files("bob"), "a.txt");
       }},
      {"queued once more: a new entry over the row", [&] { m_queue.Add(Files("bob"), Entry("a.txt", 10)); }},
      {"the next run again", [&] { ASSERT_TRUE(Restart()); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    ASSERT_TRUE(m_table->Save());
    // A plain INSERT would pass the count below but fail here: ON CONFLICT REPLACE deletes the old
    // row, and the new one gets a fresh AUTOINCREMENT id. An existing row therefore has to be
    // updated in place.
    EXPECT_EQ(Query("SELECT id FROM TransferHistory WHERE name='a.txt';"), id);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM TransferHistory;"), "1");
  }
  // The new entry wins over the completed row: status 2 becomes 3 (queued), progress 10 goes back
  // to 0, and position -1 becomes 0. try_again holds the entry's active flag.
  EXPECT_EQ(TableRows("name, status, progress, try_again, position"), (Table{{"a.txt", "3", "0", "1", "0"}}));

  // A row deleted behind the client's back is written again, not lost.
  ASSERT_EQ(Exec("DELETE FROM TransferHistory;"), SQLITE_OK);
  // Memory still knows the id of a row that is gone, so updating by that id touches nothing, and
  // the save has to insert the row anew. Position 0 comes back with it because the entry is still
  // queued.
  m_history.Set(0, "a.txt", "bob", 0, 10, kTransferRefused, 0, true);
  ASSERT_TRUE(m_table->Save());
  EXPECT_EQ(TableRows("name, status, progress, position"), (Table{{"a.txt", "10", "0", "0"}}));
}

TEST_F(TransferHistoryDbTest, WhatLeavesTheQueueLeavesItsRowsInTheTable) {
  ASSERT_TRUE(Init());
  for (const char* name : {"done.txt", "dropped.txt", "kept.txt"}) m_queue.Add(Files("bob"), Entry(name, 10));
  ASSERT_TRUE(m_table->Save());

  // Completed: the row stays as history. Removed with its history: no row.
  m_history.Set(0, "done.txt", "bob", 10, 10, kTransferCompleted, 0, true);
  // Leaving the queue doesn't delete the table row; it sets the position to -1.
  m_queue.RemoveEntry(Files("bob"), "done.txt");
  m_queue.RemoveEntry(Files("bob"), "dropped.txt");
  // Remove takes the user before the name, the reverse of Set. The last argument asks for a prefix
  // match; false means this exact name.
  m_history.Remove(0, "bob", "dropped.txt", false);
  ASSERT_TRUE(m_table->Save());
  // kept.txt was added third and keeps position 2 in the table although the two before it are
  // gone; the load further down numbers it 0 again.
  EXPECT_EQ(TableRows(), (Table{{"done.txt", "bob", "0", "2", "-1"}, {"kept.txt", "bob", "0", "3", "2"}}));

  // A removed row leaves memory only once its removal is written and old.
  m_env.Advance(std::chrono::seconds(TransferHistory::kDeletedKeepSeconds + 1));
  // The save also forgets old removed rows. The one above wrote the removal, and the clock is now
  // one second past the keeping time, so this one may drop the row. Asking with deleted rows
  // included shows that it is really gone, not just hidden.
  ASSERT_TRUE(m_table->Save());
  EXPECT_EQ(m_history.GetEntries(0, 0, "", true).size(), 2u);

  ASSERT_TRUE(Restart());
  EXPECT_EQ(QueueShape(), "bob/kept.txt:0:0:1:0 ");
}

TEST_F(TransferHistoryDbTest, AlbumItemsReachTheTableOnlyCompletedAndThumbnailsNever) {
  ASSERT_TRUE(Init());
  // Set is given no type: the leading "::A" form of the name makes the row an album item, stored
  // as type 1, and the "::TH" ending makes it a thumbnail.
  m_history.Set(0, "::Aal::Nrunning.jpg", "bob", 1, 9, kTransferTransferring, 0, true);
  m_history.Set(0, "::Aal::Ndone.jpg", "bob", 9, 9, kTransferCompleted, 0, true);
  m_history.Set(0, "::Aal::Ndone.jpg::TH", "bob", 9, 9, kTransferCompleted, 0, true);
  ASSERT_TRUE(m_table->Save());
  EXPECT_EQ(TableRows("name, type, status"), (Table{{"::Aal::Ndone.jpg", "1", "2"}}));
}

// A save that cannot be written leaves the table as the last save left it,
// and the next save writes everything it had.
TEST_F(TransferHistoryDbTest, AFailedSaveIsWrittenWholeByTheNext) {
  ASSERT_TRUE(Init());
  m_queue.Add(Files("bob"), Entry("a.txt", 10));
  ASSERT_TRUE(m_table->Save());
  // The trigger refuses a single row, so the save fails partway with other writes around it. Those
  // must be undone as well, or the table would hold half a save.
  ASSERT_EQ(Exec("CREATE TRIGGER refuse BEFORE INSERT ON TransferHistory WHEN NEW.name='boom' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
            SQLITE_OK);
  // A removal, two new entries and a history row go into one save, so the retry has to bring back
  // each of these kinds of change.
  m_queue.RemoveEntry(Files("bob"), "a.txt");
  m_queue.Add(Files("bob"), Entry("b.txt", 10));
  m_queue.Add(Files("bob"), Entry("boom", 10));
  m_history.Set(1, "up.txt", "carol", 1, 2, kTransferCompleted, 0, true);
  LogCapture log;
  EXPECT_FALSE(m_table->Save());
  EXPECT_EQ(log.Count("TRANSFERHISTORY: The transfers could not be saved"), 1);
  // a.txt still has position 0: even its removal from the queue was undone.
  EXPECT_EQ(TableRows(), (Table{{"a.txt", "bob", "0", "3", "0"}}));

  ASSERT_EQ(Exec("DROP TRIGGER refuse;"), SQLITE_OK);
  ASSERT_TRUE(m_table->Save());
  // Nothing changed in memory since the failure, so these rows can come only from changes the
  // failed save gave back. b.txt gets position 0 and boom 1, as a.txt had left the queue before
  // they were added.
  EXPECT_EQ(TableRows(), (Table{{"a.txt", "bob", "0", "3", "-1"},
                               {"b.txt", "bob", "0", "3", "0"},
                               {"boom", "bob", "0", "3", "1"},
                               {"up.txt", "carol", "1", "2", "-1"}}));
}

// Puts files of the old formats into the user directory. The import happens inside the open, so
// they must be written before the Init or Restart that is to read them.
class TransferHistoryDbLegacyTest : public TransferHistoryDbTest {
 protected:
  // The directory may not exist before the first Init; creating one that is already there does
  // nothing.
  void WriteLegacy(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(UserDir());
    ASSERT_TRUE(WriteFileBytes(UserDir() + "/" + name, bytes));
  }
  bool Exists(const std::string& name) { return std::filesystem::exists(UserDir() + "/" + name); }
};

TEST_F(TransferHistoryDbLegacyTest, TheFilesOfEarlierReleasesAreImportedOnce) {
  // The third number is the count of records. After its first text a record has name, user,
  // direction, size, progress and status. Of these five, the one with an empty first text and the
  // thumbnail are skipped, which leaves three rows.
  WriteLegacy("downloadhistory.dat", LegacyBytes()
                                         .I32(0)
                                         .I32(0)
                                         .I32(5)
                                         .HistoryRecord("x", "Music\\a.mp3", "bob", 0, 300, 300, 2)
                                         .HistoryRecord("", "skipped.txt", "bob", 0, 1, 1, 2)
                                         .HistoryRecord("x", "::Aal::Npic.jpg", "bob", 0, 9, 9, 2)
                                         .HistoryRecord("x", "::Aal::Npic.jpg::TH", "bob", 0, 9, 9, 2)
                                         .HistoryRecord("x", "Music\\q.mp3", "bob", 0, 50, 10, 14)
                                         .Bytes());
  WriteLegacy("uploadhistory.dat",
              LegacyBytes().I32(0).I32(0).I32(1).HistoryRecord("x", "mine.txt", "carol", 1, 5, 5, 2).Bytes());
  LegacyBytes queue;
  // One friend with two entries. An entry is name, partial file name, size, received, active and
  // priority.
  queue.I32(0).I32(4).I32(1).Text("bob").I32(0).I32(2);
  queue.Text("Music\\q.mp3").Text("Music\\q.mp3.!qv").I64(50).I64(10).I32(1).I32(0);
  // The stored partial name points out of the folder. It is not taken over: the entry gets its own
  // name plus ".!qv", as checked below.
  queue.Text("Music\\r.mp3").Text("..\\..\\other").I64(60).I64(0).I32(0).I32(3);
  WriteLegacy("transfers.dat", queue.Bytes());

  ASSERT_TRUE(Init());
  // q.mp3 is in both the history and the queue file and becomes one row, with status 14 from the
  // history and position 0 from the queue. r.mp3 is in the queue file alone and, being paused,
  // gets status 15. Both have position 0 because their priorities differ.
  EXPECT_EQ(TableRows("name, user, up, size, progress, status, type, position"),
            (Table{{"::Aal::Npic.jpg", "bob", "0", "9", "9", "2", "1", "-1"},
                  {"Music\\a.mp3", "bob", "0", "300", "300", "2", "2", "-1"},
                  {"Music\\q.mp3", "bob", "0", "50", "10", "14", "2", "0"},
                  {"Music\\r.mp3", "bob", "0", "60", "0", "15", "2", "0"},
                  {"mine.txt", "carol", "1", "5", "5", "2", "2", "-1"}}));
  EXPECT_EQ(QueueShape(), "bob/Music\\r.mp3:3:0:0:0 bob/Music\\q.mp3:0:0:1:10 ");
  EXPECT_EQ(m_queue.FindEntry(Files("bob"), "Music\\r.mp3")->temp_name, "Music\\r.mp3.!qv");
  EXPECT_EQ(Status(0, "Music\\a.mp3", "bob"), kTransferCompleted);
  EXPECT_FALSE(Exists("downloadhistory.dat"));
  EXPECT_TRUE(Exists("downloadhistory.dat.bak"));
  EXPECT_TRUE(Exists("uploadhistory.dat.bak"));
  EXPECT_TRUE(Exists("transfers.dat")) << "the queue file stays; the version keeps it from being read again";

  // The next open reads nothing again, even from files put back.
  ASSERT_EQ(Exec("DELETE FROM TransferHistory;"), SQLITE_OK);
  // Emptied along with the table, so the save on closing has no queue entry to put back.
  m_queue.Clear();
  std::filesystem::rename(UserDir() + "/uploadhistory.dat.bak", UserDir() + "/uploadhistory.dat");
  ASSERT_TRUE(Restart());
  EXPECT_EQ(Query("SELECT COUNT(*) FROM TransferHistory;"), "0");
}

// An import that fails leaves the version where it was, so the next open
// tries again; this session still gets the queue the table holds.
TEST_F(TransferHistoryDbLegacyTest, AFailedImportStillLoadsWhatTheTableHoldsAndIsTriedAgain) {
  ASSERT_TRUE(Init());
  m_queue.Add(Files("bob"), Entry("kept.txt", 10));
  ASSERT_TRUE(m_table->Save());
  // Makes the next open import again, as if this database had never done so.
  m_store->SetInt64("transferhistory_v", 0);
  WriteLegacy("downloadhistory.dat",
              LegacyBytes().I32(0).I32(0).I32(1).HistoryRecord("x", "boom", "bob", 0, 3, 3, 2).Bytes());
  // Part of the database's schema, so it survives the restart and stops the import's insert of
  // boom.
  ASSERT_EQ(Exec("CREATE TRIGGER refuse BEFORE INSERT ON TransferHistory WHEN NEW.name='boom' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
            SQLITE_OK);
  LogCapture log;
  ASSERT_TRUE(Restart());
  EXPECT_EQ(log.Count("TRANSFERHISTORY: The import of the earlier releases' files failed"), 1);
  EXPECT_EQ(QueueShape(), "bob/kept.txt:0:0:1:0 ");
  EXPECT_EQ(m_store->GetTransferHistoryVersion(), 0);
  // A history file is renamed to .bak only when its import succeeds; the unchanged name lets the
  // next open find it.
  EXPECT_TRUE(Exists("downloadhistory.dat")) << "read again next time";

  ASSERT_EQ(Exec("DROP TRIGGER refuse;"), SQLITE_OK);
  ASSERT_TRUE(Restart());
  EXPECT_EQ(QueueShape(), "bob/kept.txt:0:0:1:0 ");
  EXPECT_EQ(Status(0, "boom", "bob"), kTransferCompleted);
  EXPECT_EQ(m_store->GetTransferHistoryVersion(), 1);
}

TEST_F(TransferHistoryDbLegacyTest, DamagedFilesImportWhatCameBeforeTheDamage) {
  LegacyBytes history;
  history.I32(0).I32(0).I32(3).HistoryRecord("x", "first.txt", "bob", 0, 1, 1, 2);
  // Three records are promised, but after the first comes a number of 1073741824 with just five
  // bytes behind it. Reading has to stop there without trying to take that much.
  WriteLegacy("downloadhistory.dat", history.Bytes() + LegacyBytes().I32(1 << 30).Bytes() + "short");
  // Negative counts, here and for the friend's entries in the next file, yield no rows.
  WriteLegacy("uploadhistory.dat", LegacyBytes().I32(0).I32(0).I32(-7).Bytes());
  WriteLegacy("transfers.dat", LegacyBytes().I32(0).I32(4).I32(2).Text("bob").I32(0).I32(-1).Bytes());
  LogCapture log;
  ASSERT_TRUE(Init());
  EXPECT_EQ(TableRows("name"), (Table{{"first.txt"}}));
  EXPECT_EQ(log.Count("downloadhistory.dat ends early or is damaged; the 1 records before that are imported"), 1);
  EXPECT_EQ(log.Count("transfers.dat ends early or is damaged"), 1);
  // Damage is not a failed import: reading again would find no more, so the version moves on and
  // the file is renamed.
  EXPECT_EQ(m_store->GetTransferHistoryVersion(), 1);
  EXPECT_TRUE(Exists("downloadhistory.dat.bak"));
}

}  // namespace
