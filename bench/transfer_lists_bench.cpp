// The transfers page's poll "/902?dir=down" over 10,000 downloads from 50
// friends (queued, with their history rows), answered by the real web
// server and WebUI over one kept-alive loopback connection, beside the
// list alone (no HTTP) and the baseline: the same rows read from the
// TransferHistory table, as the save wrote them, by one prepared SELECT of
// the columns the list shows, each row copied out. The whole list sends
// the kept text of friends whose rows did not change since the last whole
// list as it is: it is timed unchanged, after one friend's row changed, and with
// nothing kept (every friend built, as at the first read). Then the page's later
// poll of the unchanged list ("since" the previous answer's "last"), its
// time and its bytes on the wire, beside the same list alone and an answer
// without a list (the round trip, which a busy machine's wake-ups set),
// polled one after another as the page does. Last, the list with nothing
// kept without HTTP, to tell the building from the answer. Rounds alternate the figures
// side by side; they are medians, the ratios ours over the baseline's. Goals: the whole poll
// at most 2x the baseline; the unchanged poll at most 1 ms and 1 KB.
//
//   transfer_lists_bench [entries] [friends] [rounds]   defaults: 10000, 50, 15
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/MachineLine.h"
#include "bench/Timing.h"
#include "bench/TransferBenchDatabase.h"
#include "settings/SettingsStore.h"
#include "storage/Database.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/TempDir.h"
#include "tests/webui/FakeWebController.h"
#include "tests/webui/TestServer.h"
#include "transfer/TransferHistory.h"
#include "transfer/TransferHistoryDb.h"
#include "transfer/TransferLists.h"
#include "transfer/TransferQueue.h"
#include "transfer/TransferTypes.h"
#include "webui/TransfersView.h"
#include "webui/WebUI.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::MillisecondsSince;

constexpr const char* kSession = "B3NCH";

bool Check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "transfer_lists_bench: %s\n", what);
  return ok;
}

using bench::TransferBenchDatabase;
std::string Friend(int i) { return TransferBenchDatabase::Friend(i); }
std::string FileName(int i) { return TransferBenchDatabase::FileName(i); }

// The lists straight from the history, as the client's view reads them.
class HistoryTransfersView : public TransfersView {
 public:
  explicit HistoryTransfersView(const TransferHistory& history) : m_history(history) {}
  int GetTransfersXml(int list, const std::string& userId, std::int64_t since, std::size_t limit,
                      std::string& xml) override {
    return TransferLists::GetTransfersXml(m_history, list, userId, since, limit, xml);
  }
  int GetTransfersXml(int list, const std::string& userId, std::int64_t since, std::size_t limit,
                      Pieces& pieces) override {
    return TransferLists::GetTransfersXml(m_history, list, userId, since, limit, pieces);
  }
  std::optional<Item> FindTransfer(int, const std::string&, const std::string&) override { return std::nullopt; }
  bool HasAlbumPicture(const std::string&, const std::string&, const std::string&, bool) override { return false; }
  void ControlTransfer(const std::string&, const std::string&, bool, int, bool) override {}
  void RemoveTransfersByCategory(int, int) override {}
  Queued QueueAlbumItem(const std::string&, const std::string&, const std::string&, const std::string&, std::int64_t,
                        int, bool) override {
    return Queued::kUnavailable;
  }
  Queued QueueNewFiles(std::int64_t, std::int64_t, const std::string&, const std::string&, int&, int&) override {
    return Queued::kUnavailable;
  }

 private:
  const TransferHistory& m_history;
};

class BenchController : public FakeWebController {
 public:
  BenchController(std::string programDir, const TransferHistory& history)
      : FakeWebController(std::move(programDir)), m_view(history) {}
  TransfersView* Transfers() override { return &m_view; }

 private:
  HistoryTransfersView m_view;
};

struct Row {
  std::string name, user;
  std::int64_t size, progress, status, type;
};

// The baseline: the list's columns of every download row, each copied out.
double BaselineRead(sqlite3* db, std::size_t& rows) {
  const auto start = Clock::now();
  std::vector<Row> out;
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, user, size, progress, status, type FROM TransferHistory WHERE up=0;", -1,
                     &select, nullptr);
  while (sqlite3_step(select) == SQLITE_ROW) {
    Row row;
    row.name = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
    row.user = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
    row.size = sqlite3_column_int64(select, 2);
    row.progress = sqlite3_column_int64(select, 3);
    row.status = sqlite3_column_int64(select, 4);
    row.type = sqlite3_column_int64(select, 5);
    out.push_back(std::move(row));
  }
  sqlite3_finalize(select);
  rows = out.size();
  return MillisecondsSince(start);
}

// The bytes of a reply as the server wrote them: status line, header lines, empty line, body.
std::size_t WireBytes(const HttpReply& reply) {
  std::size_t bytes = std::string("HTTP/1.1 200 OK\r\n\r\n").size() + reply.body.size();
  for (const auto& [name, value] : reply.headers) bytes += name.size() + 2 + value.size() + 2;
  for (const std::string& cookie : reply.cookies) bytes += std::string("Set-Cookie: \r\n").size() + cookie.size();
  return bytes;
}

// The "last" attribute of a list's answer: the time its next poll asks from.
std::string LastOf(const std::string& body) {
  const std::size_t start = body.find("last=\"");
  if (start == std::string::npos) return "";
  const std::size_t from = start + 6;
  return body.substr(from, body.find('"', from) - from);
}

const char* Met(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  const int friends = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 15;

  FakeEnv env;
  ScopedEnvInstaller installed(env);
  env.SetUnixTime(1700000000);
  TransferBenchDatabase store;
  if (!Check(store.Open(), "the database does not open")) return 1;
  TransferHistory& history = store.history;
  TransferQueue& queue = store.queue;
  Database& database = store.database;
  TransferHistoryDb& table = *store.table;

  // Queued files, a third of them under way, a third done.
  for (int i = 0; i < entries; ++i) {
    const TransferQueueKey key{Friend(i % friends), kTransferKindFile};
    queue.Add(key, TransferQueueEntry(FileName(i), 5000000, 0));
    const int status = i % 3 == 0 ? kTransferQueued : i % 3 == 1 ? kTransferTransferring : kTransferCompleted;
    history.Set(0, FileName(i), key.user, status == kTransferCompleted ? 5000000 : 1000 * i, 5000000, status,
                status == kTransferTransferring ? 20000 : 0, true);
  }
  if (!Check(table.Save(), "the save failed")) return 1;
  // The page polls later than the rows last changed, so that its next poll finds nothing new.
  env.SetUnixTime(1700000010);

  sqlite3* db = nullptr;
  if (!Check(sqlite3_open(database.GetPath().c_str(), &db) == SQLITE_OK, "the baseline connection")) return 1;
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);

  auto core = std::make_shared<BenchController>(store.dir.path(), history);
  core->SetSessionId(kSession);
  TestServer server(std::make_shared<WebUI>(core, TemplateHost{}), core);
  HttpTestClient client(server.Port());
  const auto ask = [&](const std::string& target) {
    return client.Send(GetRequest(server.Port(), target, {core->SessionCookie()}))
               ? client.ReadReply(std::chrono::seconds(60))
               : std::nullopt;
  };
  const std::string before = bench::MachineLine();

  std::vector<double> ours, oneChanged, nothingKept, nothingKeptLists, lists, baseline, unchanged, unchangedLists,
      empty;
  std::size_t read = 0;
  std::size_t wholeBytes = 0;
  std::size_t unchangedBytes = 0;
  std::string last;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    const auto whole = ask("/902?dir=down");
    if (!Check(whole && whole->status == 200, "no answer to /902")) return 1;
    ours.push_back(MillisecondsSince(start));
    wholeBytes = WireBytes(*whole);
    last = LastOf(whole->body);

    baseline.push_back(BaselineRead(db, read));
    start = Clock::now();
    TransferLists::Pieces pieces;
    TransferLists::GetTransfersXml(history, TransferLists::kDownloads, "", 0, 0, pieces);
    lists.push_back(MillisecondsSince(start));

    // One of a friend's files moves on: only that friend's part is built again.
    history.Set(0, FileName(round), Friend(round % friends), 1000 * round + 1, 5000000, kTransferTransferring, 20000,
                true);
    start = Clock::now();
    const auto changed = ask("/902?dir=down");
    if (!Check(changed && changed->status == 200, "no answer to /902 after a change")) return 1;
    oneChanged.push_back(MillisecondsSince(start));

    history.ListCache().Keep(0, {});
    start = Clock::now();
    const auto built = ask("/902?dir=down");
    if (!Check(built && built->status == 200 && built->body == changed->body, "the list built anew differs")) return 1;
    nothingKept.push_back(MillisecondsSince(start));
  }
  // A second on, the page's poll finds the changes above behind it.
  env.SetUnixTime(1700000020);
  const auto latest = ask("/902?dir=down");
  if (!Check(latest && latest->status == 200, "no answer to /902")) return 1;
  last = LastOf(latest->body);
  // The page's later polls, one after another as it makes them, beside the
  // same list alone and an answer without a list (the round trip).
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    const auto changes = ask("/902?dir=down&since=" + last);
    if (!Check(changes && changes->status == 200, "no answer to /902 with since")) return 1;
    unchanged.push_back(MillisecondsSince(start));
    unchangedBytes = WireBytes(*changes);
    if (!Check(changes->body.find("<file name=") == std::string::npos, "the unchanged poll listed rows")) return 1;

    start = Clock::now();
    std::string nothing;
    TransferLists::GetTransfersXml(history, TransferLists::kDownloads, "", std::stoll(last), 0, nothing);
    unchangedLists.push_back(MillisecondsSince(start));

    start = Clock::now();
    const auto none = ask("/902?dir=none");
    if (!Check(none && none->status == 200, "no answer to /902 without a list")) return 1;
    empty.push_back(MillisecondsSince(start));
  }
  // The list with nothing kept, without HTTP, after all the rounds above:
  // built on this thread, it would leave this thread's heap warm for the
  // baseline and change what the rounds measure.
  for (int round = 0; round < rounds; ++round) {
    history.ListCache().Keep(0, {});
    const auto start = Clock::now();
    TransferLists::Pieces rebuilt;
    TransferLists::GetTransfersXml(history, TransferLists::kDownloads, "", 0, 0, rebuilt);
    nothingKeptLists.push_back(MillisecondsSince(start));
  }
  sqlite3_close(db);
  if (!Check(static_cast<int>(read) == entries, "the baseline did not read every row")) return 1;

  const double ourMedian = Median(ours);
  const double changedMedian = Median(oneChanged);
  const double builtMedian = Median(nothingKept);
  const double listMedian = Median(lists);
  const double baseMedian = Median(baseline);
  const double unchangedMedian = Median(unchanged);
  std::printf("transfer lists: %d downloads from %d friends, %d rounds\n", entries, friends, rounds);
  std::printf("  machine before: %s\n  machine after:  %s\n", before.c_str(), bench::MachineLine().c_str());
  std::printf("  /902?dir=down over HTTP        median %8.2f ms  %8.2fx SELECT  (%zu bytes)\n", ourMedian,
              ourMedian / baseMedian, wholeBytes);
  std::printf("  /902, one friend's row changed  median %8.2f ms  %8.2fx SELECT\n", changedMedian,
              changedMedian / baseMedian);
  std::printf("  /902, nothing kept (all built)  median %8.2f ms  %8.2fx SELECT\n", builtMedian,
              builtMedian / baseMedian);
  std::printf("  the list alone, no HTTP        median %8.2f ms  %8.2fx SELECT\n", listMedian, listMedian / baseMedian);
  std::printf("  the list alone, nothing kept   median %8.2f ms  %8.2fx SELECT\n", Median(nothingKeptLists),
              Median(nothingKeptLists) / baseMedian);
  std::printf("  sqlite SELECT, rows out        median %8.2f ms\n", baseMedian);
  std::printf("  unchanged poll with since      median %8.3f ms  (%zu bytes)\n", unchangedMedian, unchangedBytes);
  std::printf("  the unchanged list alone       median %8.3f ms\n", Median(unchangedLists));
  std::printf("  no list over HTTP (round trip) median %8.3f ms\n", Median(empty));
  std::printf("  goal: whole poll at most 2x SELECT: %.2fx, %s; one friend changed %.2fx, %s; nothing kept %.2fx, %s\n",
              ourMedian / baseMedian, Met(ourMedian <= 2 * baseMedian), changedMedian / baseMedian,
              Met(changedMedian <= 2 * baseMedian), builtMedian / baseMedian, Met(builtMedian <= 2 * baseMedian));
  std::printf("  goal: unchanged poll at most 1 ms and 1 KB: %.3f ms, %zu bytes, %s\n", unchangedMedian,
              unchangedBytes, Met(unchangedMedian <= 1.0 && unchangedBytes <= 1024));
  return 0;
}
