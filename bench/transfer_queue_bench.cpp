// The download queue's save and load, 10,000 entries over 50 friends, each
// beside a baseline on the same rows of the same database file:
//   save: TransferHistoryDb::Save after every entry's progress and history
//         row changed, beside one transaction of prepared UPDATEs by id
//         writing the same columns of the same rows;
//   load: TransferHistoryDb::Load into an empty queue and history, beside
//         one prepared SELECT of the same columns in the same order, each
//         row copied out (goal: at most 1.5x). Each is timed three ways:
//         with the connections' page caches as the saves left them (the
//         baseline's own save keeps its pages, ours loses them to the
//         baseline's); with both caches warm, each connection having read
//         the rows just before; and with both caches emptied first, as at
//         sign-in, when the load runs on a connection just opened.
// Rounds alternate ours and the baseline; the figures are medians. Then,
// while saves run, four page threads read the queue (its length and one
// friend's entries): the longest read that began during a save is reported
// beside the longest time a save held the queue's mutex (its snapshot).
//
//   transfer_queue_bench [entries] [friends] [rounds]   defaults: 10000, 50, 9
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/MachineLine.h"
#include "bench/Timing.h"
#include "bench/TransferBenchDatabase.h"
#include "settings/SettingsStore.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/TempDir.h"
#include "transfer/TransferHistory.h"
#include "transfer/TransferHistoryDb.h"
#include "transfer/TransferQueue.h"
#include "transfer/TransferTypes.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::MillisecondsSince;

// The load at most this many times the prepared read of the same rows.
constexpr double kLoadGoal = 1.5;

bool Check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "transfer_queue_bench: %s\n", what);
  return ok;
}

using bench::TransferBenchDatabase;
std::string Friend(int i) { return TransferBenchDatabase::Friend(i); }
std::string FileName(int i) { return TransferBenchDatabase::FileName(i); }

// Every entry a little further; its history row says so.
void Progress(TransferQueue& queue, TransferHistory& history, int entries, int friends, int round) {
  for (int i = 0; i < entries; ++i) {
    const TransferQueueKey key{Friend(i % friends), kTransferKindFile};
    const std::int64_t received = 1000 + round;
    queue.UpdateEntry(key, FileName(i), 1, 0, received);
    history.Set(0, FileName(i), key.user, received, 5000000, kTransferQueued, 0, true);
  }
}

// The baseline save: the same columns of the same rows, by id, one transaction.
double BaselineSave(sqlite3* db, const std::vector<std::int64_t>& ids, int round) {
  const auto start = Clock::now();
  sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db,
                     "UPDATE TransferHistory SET dest=?2, size=?3, progress=?4, try_again=?5, priority=?6, "
                     "position=?7, type=?8, status=?9 WHERE id=?1;",
                     -1, &update, nullptr);
  int n = 0;
  for (std::int64_t id : ids) {
    const std::string dest = FileName(n) + ".!qv";
    sqlite3_bind_int64(update, 1, id);
    sqlite3_bind_text(update, 2, dest.c_str(), static_cast<int>(dest.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(update, 3, 5000000);
    sqlite3_bind_int64(update, 4, 2000 + round);
    sqlite3_bind_int64(update, 5, 1);
    sqlite3_bind_int64(update, 6, 0);
    sqlite3_bind_int64(update, 7, n / 50);
    sqlite3_bind_int64(update, 8, kTransferKindFile);
    sqlite3_bind_int64(update, 9, kTransferQueued);
    sqlite3_step(update);
    sqlite3_reset(update);
    ++n;
  }
  sqlite3_finalize(update);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  return MillisecondsSince(start);
}

struct Row {
  std::int64_t id, up, size, progress, status, type, position, active, priority;
  std::string name, user;
};

// The baseline load: the same columns in the same order, each row copied out.
double BaselineLoad(sqlite3* db, std::size_t& rows) {
  const auto start = Clock::now();
  std::vector<Row> out;
  sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT id, name, user, up, size, progress, status, type, position, try_again, priority "
                     "FROM TransferHistory ORDER BY up ASC, priority DESC, position ASC;",
                     -1, &select, nullptr);
  while (sqlite3_step(select) == SQLITE_ROW) {
    Row row;
    row.id = sqlite3_column_int64(select, 0);
    row.name = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
    row.user = reinterpret_cast<const char*>(sqlite3_column_text(select, 2));
    row.up = sqlite3_column_int64(select, 3);
    row.size = sqlite3_column_int64(select, 4);
    row.progress = sqlite3_column_int64(select, 5);
    row.status = sqlite3_column_int64(select, 6);
    row.type = sqlite3_column_int64(select, 7);
    row.position = sqlite3_column_int64(select, 8);
    row.active = sqlite3_column_int64(select, 9);
    row.priority = sqlite3_column_int64(select, 10);
    out.push_back(std::move(row));
  }
  sqlite3_finalize(select);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  rows = out.size();
  return MillisecondsSince(start);
}

// Drops the connection's cached pages: its next read takes them from the files.
void EmptyPageCache(sqlite3* db) { sqlite3_db_release_memory(db); }

// This thread's connection to the database, as our load uses it.
void EmptyOurPageCache(Database& database) {
  DbReadLock lock(database);
  if (lock.Connection()) EmptyPageCache(lock.Connection());
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  const int friends = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;

  FakeEnv env;
  ScopedEnvInstaller installed(env);
  TransferBenchDatabase store;
  if (!Check(store.Open(), "the database does not open")) return 1;
  TransferHistory& history = store.history;
  TransferQueue& queue = store.queue;
  Database& database = store.database;
  TransferHistoryDb& table = *store.table;

  for (int i = 0; i < entries; ++i) {
    queue.Add(TransferQueueKey{Friend(i % friends), kTransferKindFile}, TransferQueueEntry(FileName(i), 5000000, 0));
  }
  const auto firstStart = Clock::now();
  if (!Check(table.Save(), "the first save failed")) return 1;
  const double firstSave = MillisecondsSince(firstStart);

  sqlite3* db = nullptr;
  if (!Check(sqlite3_open(database.GetPath().c_str(), &db) == SQLITE_OK, "the baseline connection")) return 1;
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  std::vector<std::int64_t> ids;
  {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM TransferHistory ORDER BY id;", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(select, 0));
    sqlite3_finalize(select);
  }
  if (!Check(static_cast<int>(ids.size()) == entries, "the first save did not write every entry")) return 1;

  // How the connections' page caches are when a load starts.
  enum class Cache { kAsSaved, kWarm, kCold };
  std::vector<double> ourSaves, baseSaves;
  std::map<Cache, std::vector<double>> ourLoads, baseLoads;
  std::size_t loaded = 0;
  for (int round = 0; round < rounds; ++round) {
    Progress(queue, history, entries, friends, round);
    const auto start = Clock::now();
    if (!Check(table.Save(), "a save failed")) return 1;
    ourSaves.push_back(MillisecondsSince(start));
    baseSaves.push_back(BaselineSave(db, ids, round));

    for (Cache cache : {Cache::kAsSaved, Cache::kWarm, Cache::kCold}) {
      if (cache == Cache::kWarm) {
        queue.Clear();
        history.Clear();
        if (!Check(table.Load(), "a load failed")) return 1;
        BaselineLoad(db, loaded);
      }
      queue.Clear();
      history.Clear();
      if (cache == Cache::kCold) {
        EmptyOurPageCache(database);
        EmptyPageCache(db);
      }
      const auto loadStart = Clock::now();
      if (!Check(table.Load(), "a load failed")) return 1;
      ourLoads[cache].push_back(MillisecondsSince(loadStart));
      baseLoads[cache].push_back(BaselineLoad(db, loaded));
    }
  }
  if (!Check(static_cast<int>(loaded) == entries, "the baseline did not read every row")) return 1;
  if (!Check(queue.GetQueueLength(TransferQueueKey{Friend(0), kTransferKindFile}) == (entries + friends - 1) / friends,
             "the load did not fill the queue"))
    return 1;

  // Pages reading the queue while saves run; a read counts when it began
  // during a save (not while the entries are being changed between saves).
  std::atomic<bool> stop{false};
  std::atomic<bool> saving{false};
  std::atomic<double> longestWait{0};
  std::atomic<long> readsDuringSaves{0};
  std::vector<std::thread> pages;
  for (int p = 0; p < 4; ++p) {
    pages.emplace_back([&, p] {
      double longest = 0;
      long counted = 0;
      for (int n = 0; !stop.load(); ++n) {
        const bool during = saving.load();
        const auto start = Clock::now();
        queue.GetQueueLength(TransferQueueKey{Friend((n + p) % friends), kTransferKindFile});
        queue.Entries(TransferQueueKey{Friend((n * 7 + p) % friends), kTransferKindFile});
        if (during) {
          longest = std::max(longest, MillisecondsSince(start));
          ++counted;
        }
        // Pages poll; they do not spin.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      readsDuringSaves += counted;
      double seen = longestWait.load();
      while (longest > seen && !longestWait.compare_exchange_weak(seen, longest)) {
      }
    });
  }
  double longestSnapshot = 0;
  for (int round = 0; round < rounds; ++round) {
    Progress(queue, history, entries, friends, rounds + round);
    // The part of a save that holds the queue's mutex, alone.
    const auto start = Clock::now();
    TransferQueue::SaveSnapshot snapshot = queue.TakeSaveSnapshot();
    longestSnapshot = std::max(longestSnapshot, MillisecondsSince(start));
    queue.SaveFailed(snapshot);
    saving = true;
    const bool saved = table.Save();
    saving = false;
    if (!Check(saved, "a save failed")) return 1;
  }
  stop = true;
  for (std::thread& page : pages) page.join();
  sqlite3_close(db);
  database.Close();

  const double save = Median(ourSaves), baseSave = Median(baseSaves);
  std::printf("%s\n", bench::MachineLine().c_str());
  std::printf("%d entries over %d friends, %d rounds; first save (inserts) %.1f ms\n", entries, friends, rounds,
              firstSave);
  std::printf("%-52s %10s %10s %8s %8s\n", "", "ours ms", "base ms", "ratio", "goal");
  std::printf("%-52s %10.1f %10.1f %7.2fx\n", "save (every entry and its row changed)", save, baseSave,
              save / baseSave);
  const std::pair<Cache, const char*> loadLines[] = {
      {Cache::kAsSaved, "load (into an empty queue and history)"},
      {Cache::kWarm, "load, both connections' pages warm (each read first)"},
      {Cache::kCold, "load, both page caches emptied first (as at sign-in)"}};
  for (const auto& [cache, what] : loadLines) {
    const double load = Median(ourLoads[cache]), baseLoad = Median(baseLoads[cache]);
    std::printf("%-52s %10.1f %10.1f %7.2fx %7.2fx\n", what, load, baseLoad, load / baseLoad, kLoadGoal);
  }
  std::printf("longest time a save holds the queue's mutex: %.2f ms; longest read of a page during a save: "
              "%.2f ms over %ld reads (goal: under 50 ms)\n",
              longestSnapshot, longestWait.load(), readsDuringSaves.load());
  return 0;
}
