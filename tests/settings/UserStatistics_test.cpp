/*
 * Runs UserStatistics over a temporary SQLite database with a clock moved by hand, and checks it
 * from two sides: Stored reads what has reached the database, ReportOf what the object holds in
 * memory. A gap between the two shows that a save is being held back. A restart of the client is
 * played by making another object over the same database. The second half builds statistics files
 * of the older binary format byte by byte, feeds them to the parser and to Init, and follows what
 * becomes of the file on disk. The last two tests use real threads to check locking.
 */
#include "settings/UserStatistics.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "settings/UserStatisticsLegacy.h"
#include "storage/SQLite3Access.h"
#include "storage/TransferHistoryTable.h"
#include "tests/support/LogCapture.h"
#include "tests/support/UserDatabaseFixture.h"

namespace {

constexpr std::int64_t kStart = 1'700'000'000;

// Supplies fixed upload counts so that the top entries of the report are known in advance.
// Creating and opening the table succeed without touching the database.
class FakeHistory : public TransferHistoryTable {
 public:
  const char* TableName() const override { return "TransferHistory"; }
  bool CreateTables(Database&) override { return true; }
  bool Open(const DatabaseOpenInfo&) override { return true; }
  std::vector<std::pair<std::int64_t, std::string>> GetTopUploads(int type, int limit) override {
    EXPECT_EQ(limit, 10);
    // Type 2 feeds the TopUpload entries. The second path contains "::A" on purpose: here it is
    // part of the file name and has to come through whole.
    if (type == 2) return {{9, "/home/u/song.mp3"}, {4, "/home/u/a::Ab.txt"}};
    // Type 1 feeds the TopPhoto entries, where "::A" and "::N" do separate parts: the report drops
    // "bob" and joins the rest as "Holiday 2009\beach.jpg". A name without the marks stays as it
    // is.
    if (type == 1) return {{3, "bob::AHoliday 2009::Nbeach.jpg"}, {2, "plain.jpg"}};
    return {};
  }
};

// A signed-in user's database in a temporary configuration folder, and a clock the test moves.
class StatsTest : public UserDatabaseFixture {
 protected:
  void SetUp() override {
    m_env.SetUnixTime(kStart);
    Install<FakeHistory>();
    // A fatal failure in SetUp keeps the test body from running on a half-built fixture.
    ASSERT_TRUE(Init());
  }

  // Each call gives a fresh object over the same m_db, so counters from an earlier object can
  // reach it only through what was stored.
  std::unique_ptr<UserStatistics> Make() {
    return std::make_unique<UserStatistics>(m_db);
  }
  // As the statistics read it: a missing key is 0.
  std::int64_t Stored(const std::string& key) { return std::max<std::int64_t>(m_store->GetInt64(key), 0); }
  std::string LegacyPath() { return UserDir() + "/statistics.dat"; }
  // The map gives access by name but loses the order of the report. Looking up a missing name
  // yields an empty string, which fails against an expected number instead of passing as 0.
  static std::map<std::string, std::string> ReportOf(UserStatistics& stats, bool withTops = false) {
    std::vector<std::pair<std::string, std::string>> pairs;
    stats.Report(pairs, withTops);
    return {pairs.begin(), pairs.end()};
  }
};

TEST_F(StatsTest, SavesAtMostEveryFiveMinutesUnlessForced) {
  auto stats = Make();
  stats->Init();  // a new user: version stored, cleared counters written
  EXPECT_EQ(Stored("stats_v"), 1);
  EXPECT_EQ(Stored("s_timesclientstarted"), 1);

  // Init has just saved at kStart, so the interval runs to kStart + 300. Counts at +10 and +299
  // stay in memory.
  m_env.SetUnixTime(kStart + 10);
  stats->AddImSent();
  stats->AddFileDownloaded(1);
  m_env.SetUnixTime(kStart + 299);
  stats->AddBytesDownloaded(5'000'000'000);  // above 32 bits
  EXPECT_EQ(Stored("s_imsent"), 0);
  EXPECT_EQ(Stored("s_filesdownloaded"), 0);

  // Exactly 300 seconds is enough. The save set off by this one search also writes the counters
  // that were waiting, not just its own.
  m_env.SetUnixTime(kStart + 300);
  stats->AddSearch();
  EXPECT_EQ(Stored("s_imsent"), 1);
  EXPECT_EQ(Stored("s_downloadmethodcount_1"), 1);
  EXPECT_EQ(Stored("s_totalbytesdownloaded"), 5'000'000'000);
  EXPECT_EQ(Stored("s_searchcount"), 1);

  m_env.SetUnixTime(kStart + 301);
  stats->AddImReceived();
  EXPECT_EQ(Stored("s_imreceived"), 0);
  EXPECT_TRUE(stats->SaveNow());
  EXPECT_EQ(Stored("s_imreceived"), 1);
  // A forced save restarts the interval.
  m_env.SetUnixTime(kStart + 600);
  // The forced save was at +301, so at +600 only 299 seconds have passed and this count waits. At
  // +601 the 300 are full, and the stored value jumps from 1 to 3.
  stats->AddImReceived();
  EXPECT_EQ(Stored("s_imreceived"), 1);
  m_env.SetUnixTime(kStart + 601);
  stats->AddImReceived();
  EXPECT_EQ(Stored("s_imreceived"), 3);

  // Without an open database nothing is written, not even when forced.
  m_db.Close();
  EXPECT_FALSE(stats->SaveNow());
}

TEST_F(StatsTest, StoredCountersComeBackOnTheNextSignIn) {
  // The clock stands still for the whole first run, so what the second object finds was stored
  // without the five-minute interval running out.
  auto first = Make();
  first->Init();
  first->OnLogin();
  first->AddFileUploaded(3);
  first->AddFileUploaded(7);  // no such way: the file counts, no way does
  first->AddBytesUploaded(42);
  first->AddTimesBrowsed();
  first->AddPhotoVideoViewed();
  first->SetRecursiveSharedFolders(4);
  first->SetSharedFiles(12);
  // A second sign-in in the same run reloads without counting this start again.
  first->OnLogout();
  first->Init();
  EXPECT_EQ(ReportOf(*first)["NumTimesClientStarted"], "1");
  first->OnLogout();

  m_env.SetUnixTime(kStart + 1000);
  // The start is counted once per object, on its first Init: the repeated Init above left 1, and
  // this one makes it 2.
  auto second = Make();  // the next run of the client
  second->Init();
  auto report = ReportOf(*second);
  EXPECT_EQ(report["NumTimesClientStarted"], "2");
  EXPECT_EQ(report["NumFilesUploaded"], "2");
  EXPECT_EQ(report["TotalBytesUploaded"], "42");
  EXPECT_EQ(report["NumTimesBrowsed"], "1");
  EXPECT_EQ(report["LoginCount"], "1");
  EXPECT_EQ(report["LoginTime"], std::to_string(kStart));
  EXPECT_EQ(report["LastLogoutTime"], std::to_string(kStart));
  EXPECT_EQ(report["ClientStartTime"], std::to_string(kStart + 1000));
  EXPECT_EQ(second->GetSharedFolders(), 4u);
  EXPECT_EQ(second->GetSharedFiles(), 12u);
  // Two uploads were counted, by way 3 and by way 7. The total is 2, yet just way 3 has a counter
  // to raise.
  EXPECT_EQ(Stored("s_uploadmethodcount_3"), 1);

  // Time on line is stored in milliseconds and loads as whole seconds.
  ASSERT_TRUE(m_store->SetInt64Batch({{"s_totaltimeonline", 1'500'999}}));
  // 1,500,999 ms loads as 1500 s. The remaining 999 ms are dropped, not rounded up, and the report
  // then prints two decimals.
  second->Load();
  EXPECT_EQ(ReportOf(*second)["TotalTimeOnline"], "1500.00");
}

TEST_F(StatsTest, SessionsAddUpTheTimeOnLine) {
  auto stats = Make();
  stats->Init();
  stats->OnSessionEnd();  // no open session: nothing changes
  EXPECT_EQ(ReportOf(*stats)["LastSessionEndTime"], "0");

  m_env.SetUnixTime(kStart + 100);
  stats->OnSessionStart();
  m_env.SetUnixTime(kStart + 130);
  // The total is the finished sessions plus the open one up to now: 130 - 100 = 30. Once the
  // session ends at +190 it is fixed at 90, however far the clock moves on.
  EXPECT_EQ(ReportOf(*stats)["TotalTimeOnline"], "30.00");  // grows while the session is open
  m_env.SetUnixTime(kStart + 190);
  stats->OnSessionEnd();
  m_env.SetUnixTime(kStart + 5000);
  auto report = ReportOf(*stats);
  EXPECT_EQ(report["TotalTimeOnline"], "90.00");
  EXPECT_EQ(report["LastSessionEndTime"], std::to_string(kStart + 190));
  // -1 means that no session is open, which is why the second OnSessionEnd below adds nothing.
  EXPECT_EQ(report["SessionStartTime"], "-1");
  stats->OnSessionEnd();
  EXPECT_EQ(ReportOf(*stats)["TotalTimeOnline"], "90.00");
  // Counted from the start of the client at kStart, not from a session, so the 90 seconds on line
  // play no part.
  EXPECT_EQ(stats->SecondsSinceStart(), 5000.0);
}

TEST_F(StatsTest, ResetKeepsOnlyTheCurrentStart) {
  const std::pair<std::int64_t, const char*> cases[] = {{0, "1"}, {6, "0"}};  // stored before this start
  for (const auto& [stored, afterReset] : cases) {
    // Storing stats_v as 1 makes Init load these counters. With another version it would take the
    // upgrade path.
    ASSERT_TRUE(m_store->SetInt64Batch({{"stats_v", 1}, {"s_timesclientstarted", stored}, {"s_imsent", 5}}));
    auto stats = Make();
    stats->Init();
    stats->SetSharedFiles(3);
    m_env.SetUnixTime(kStart + 50);
    stats->Reset();
    auto report = ReportOf(*stats);
    EXPECT_EQ(report["NumTimesClientStarted"], afterReset) << stored;
    EXPECT_EQ(report["NumIMSent"], "0");
    EXPECT_EQ(report["LastResetTime"], std::to_string(kStart + 50));
    EXPECT_EQ(stats->GetSharedFiles(), 3u);  // share figures stay
    // The second case expects its reset at kStart + 50 too, so the clock goes back before the next
    // object is made.
    m_env.SetUnixTime(kStart);
  }
}

// A reset asked for while signed in counts that sign-in; one while signed out counts none.
TEST_F(StatsTest, AResetWhileSignedInCountsThatSignIn) {
  auto stats = Make();
  stats->Init();
  stats->OnLogin();
  // Two sign-in calls precede the reset, and the count after it is still 1.
  stats->OnLogin();
  m_env.SetUnixTime(kStart + 50);
  stats->Reset();
  EXPECT_EQ(ReportOf(*stats)["LoginCount"], "1");
  m_env.SetUnixTime(kStart + 60);
  stats->OnLogout();
  stats->Reset();
  EXPECT_EQ(ReportOf(*stats)["LoginCount"], "0");
}

TEST_F(StatsTest, ChangesForTheStatsMessage) {
  auto stats = Make();
  stats->Init();
  stats->SetSharedFiles(5);
  stats->SetNumPhotosAndVideos(2);
  stats->SetBytesShared(6'000'000'000);
  std::vector<std::string> items;
  // Zero figures are sent as well, and the tags come in a fixed order, not in the order of the
  // setter calls.
  stats->CollectChanges(items);  // everything is new after a load or clear
  EXPECT_EQ(items, (std::vector<std::string>{
                       "<NumSharedFiles>5</NumSharedFiles>", "<NumSharedFolders>0</NumSharedFolders>",
                       "<NumFilesDownloaded>0</NumFilesDownloaded>", "<NumFilesUploaded>0</NumFilesUploaded>",
                       "<NumPhotosAndVideos>2</NumPhotosAndVideos>", "<NumPhotosVideosViewed>0</NumPhotosVideosViewed>",
                       "<TotalBytesDownloaded>0</TotalBytesDownloaded>", "<TotalBytesUploaded>0</TotalBytesUploaded>",
                       "<NumBytesShared>6000000000</NumBytesShared>"}));
  // Collecting clears the change flags, so the next message carries only what changed since this
  // one.
  EXPECT_FALSE(stats->AnyChanged());

  items.clear();
  stats->SetSharedFiles(5);  // unchanged: no flag
  stats->SetBytesShared(6'000'000'000);
  stats->AddImSent();        // not a tag
  stats->CollectChanges(items);
  EXPECT_TRUE(items.empty());

  // Two figures changed, so two tags come out. The per-way counter raised by the same call has no
  // tag of its own.
  stats->AddFileDownloaded(0);
  stats->AddBytesUploaded(7);
  EXPECT_TRUE(stats->AnyChanged());
  stats->CollectChanges(items);
  EXPECT_EQ(items, (std::vector<std::string>{"<NumFilesDownloaded>1</NumFilesDownloaded>",
                                             "<TotalBytesUploaded>7</TotalBytesUploaded>"}));

  // While the user keeps the figures private nothing is collected.
  ASSERT_TRUE(m_store->SetInt64Batch({{"s_sharestatswithpublic", 0}}));
  // Load marks the figures as changed even though they are private. Collecting then adds nothing
  // but still clears the flags.
  stats->Load();
  EXPECT_TRUE(stats->AnyChanged());
  items.clear();
  stats->CollectChanges(items);
  EXPECT_TRUE(items.empty());
  EXPECT_FALSE(stats->AnyChanged());
}

TEST_F(StatsTest, ReportWithTheMostUploaded) {
  auto stats = Make();
  stats->Init();
  auto report = ReportOf(*stats, true);
  // An entry is the name followed by "::UC" and the count.
  EXPECT_EQ(report["TopUpload1"], "/home/u/song.mp3::UC9");
  EXPECT_EQ(report["TopUpload2"], "/home/u/a::Ab.txt::UC4");
  EXPECT_EQ(report["TopPhoto1"], "Holiday 2009\\beach.jpg::UC3");
  EXPECT_EQ(report["TopPhoto2"], "plain.jpg::UC2");
  EXPECT_EQ(ReportOf(*stats, false).count("TopUpload1"), 0u);
}

// --- The statistics file of earlier releases ---

class LegacyWriter {
 public:
  LegacyWriter& U32(std::uint32_t v) { return Raw(&v, 4); }
  LegacyWriter& U64(std::uint64_t v) { return Raw(&v, 8); }
  LegacyWriter& F64(double v) { return Raw(&v, 8); }
  // A 32-bit length and then the bytes, with no terminator: "top.mp3" becomes the number 7 and
  // seven bytes.
  LegacyWriter& Text(const std::string& s) { return U32(static_cast<std::uint32_t>(s.size())).Raw(s.data(), s.size()); }
  std::string bytes;

 private:
  LegacyWriter& Raw(const void* p, std::size_t n) {  // the test hosts are little-endian, as the file is
    bytes.append(static_cast<const char*>(p), n);
    return *this;
  }
};

// Offsets of the lengths and counts, for the lying-length fixtures.
struct LegacyLayout {
  std::size_t firstListCount = 0;
  std::size_t firstEntryLength = 0;
};

// Builds a whole file of the given version. A header passed in replaces just the header text,
// while the body still follows the version argument, so a wrong header can sit on a sound body.
// The layout is filled in when asked for.
std::string LegacyFile(int version, LegacyLayout* layout = nullptr, const std::string& header = "") {
  LegacyWriter w;
  w.Text(header.empty() ? "65244_" + std::to_string(version) : header);
  // The fields have no names or tags in the file, so their order and widths are the format. Mostly
  // distinct values make a field read from the wrong place show up in the report.
  w.U32(1111).U64(5'000'000'000).U64(22).U32(3).U32(4).U32(5).U32(6).U32(7).U32(1234);
  // 0xFFFFFFFF is -1 in 32 bits, the mark for no open session. It must be widened as a signed
  // number, or the report would show 4294967295.
  w.U32(1300).F64(3600.5).U32(0xFFFFFFFF).U32(1400).U32(8).U32(9).U32(10);
  if (layout) layout->firstListCount = w.bytes.size();
  // The first list has two entries, each a name and a count; the second list below is empty and
  // consists of its count alone.
  w.U32(2);
  if (layout) layout->firstEntryLength = w.bytes.size();
  w.Text("top.mp3").U32(4).Text("b.jpg").U32(1);
  w.U32(0);
  if (version == 2) {
    // Version 2 adds these fields at the end. 12 becomes the shared files, 13 the searches, and
    // the last way count, 34, becomes s_uploadmethodcount_3.
    w.U32(11).U32(12).U32(1).U32(13);
    for (std::uint32_t way : {21, 22, 23, 31, 32, 33, 34}) w.U32(way);
  }
  return w.bytes;
}

// Works on its own copy, so the good file can be patched again. The offset must leave four bytes
// inside the string, as nothing here checks it.
std::string Patched(std::string bytes, std::size_t offset, std::uint32_t value) {
  std::memcpy(&bytes[offset], &value, 4);
  return bytes;
}

TEST(UserStatisticsLegacy, EveryCutOrLyingLengthIsRefused) {
  UserStatisticsLegacy out;
  std::string problem;
  const std::string good = LegacyFile(2);
  // The whole file must parse first, otherwise the refusals below would prove nothing about the
  // cuts.
  ASSERT_EQ(UserStatisticsLegacy::Parse(good, out, problem), UserStatisticsLegacy::ParseResult::kOk);
  // Covers each shorter prefix, from the empty file to one byte missing. This includes a version 2
  // file cut where a version 1 file would end: its header promises more, so it is damaged.
  for (std::size_t length = 0; length < good.size(); ++length) {
    EXPECT_EQ(UserStatisticsLegacy::Parse(std::string_view(good).substr(0, length), out, problem),
              UserStatisticsLegacy::ParseResult::kDamaged)
        << length;
  }
  LegacyLayout layout;
  const std::string v1 = LegacyFile(1, &layout);
  // The huge values would overrun the buffer or wrap 32-bit arithmetic. A length of 8 for the
  // 7-byte "top.mp3" is subtler: it swallows the first byte of the count, every later field shifts
  // by one, and the next name length reads as 0x62000000, far past the end.
  const std::pair<const char*, std::string> lies[] = {
      {"header length", Patched(v1, 0, 0xFFFFFFFF)},
      {"list count", Patched(v1, layout.firstListCount, 0x7FFFFFFF)},
      {"entry length", Patched(v1, layout.firstEntryLength, 0xFFFFFFF0)},
      {"entry length one past", Patched(v1, layout.firstEntryLength, 8)},
  };
  for (const auto& [what, bytes] : lies) {
    EXPECT_EQ(UserStatisticsLegacy::Parse(bytes, out, problem), UserStatisticsLegacy::ParseResult::kDamaged) << what;
  }
  // These bodies are intact and only the header is foreign, so the answer is kWrongFormat, not
  // kDamaged. The import depends on the difference: it deletes a foreign file but keeps a damaged
  // one. 99999999999 does not fit in 32 bits.
  const std::pair<const char*, std::string> foreign[] = {
      {"magic", LegacyFile(2, nullptr, "65245_2")},
      {"version", LegacyFile(2, nullptr, "65244_3")},
      {"not numbers", LegacyFile(2, nullptr, "stats")},
      {"number overflow", LegacyFile(2, nullptr, "99999999999_2")},
  };
  for (const auto& [what, bytes] : foreign) {
    EXPECT_EQ(UserStatisticsLegacy::Parse(bytes, out, problem), UserStatisticsLegacy::ParseResult::kWrongFormat)
        << what;
  }
}

// One older file and what the first sign-in should make of it.
struct ImportCase {
  const char* what;
  std::string bytes;
  bool imported;
  const char* fileAfter;  // "bak", "kept" or "deleted"
};

TEST_F(StatsTest, ImportOfTheOlderFileOnFirstSignIn) {
  LegacyLayout layout;
  const std::string v1 = LegacyFile(1, &layout);
  // A version 1 file ends with the four-byte count of its empty second list, so cutting three
  // bytes leaves one byte of that count.
  const ImportCase cases[] = {
      {"version 2", LegacyFile(2), true, "bak"},
      {"version 1", v1, true, "bak"},
      {"cut short", v1.substr(0, v1.size() - 3), false, "kept"},
      {"lying list count", Patched(v1, layout.firstListCount, 0x7FFFFFFF), false, "kept"},
      {"wrong magic", LegacyFile(2, nullptr, "1_2"), false, "deleted"},
  };
  for (const ImportCase& c : cases) {
    LogCapture log;
    // Puts the database back to the state before an upgrade, so that each round counts as a first
    // sign-in.
    ASSERT_TRUE(m_store->SetInt64Batch({{"stats_v", 0}}));
    // A backup left by the previous round would otherwise pass for one made in this round.
    std::filesystem::remove(LegacyPath() + ".bak");
    ASSERT_TRUE(WriteFileBytes(LegacyPath(), c.bytes));
    auto stats = Make();
    stats->SetSharedFiles(77);  // a version-1 file leaves the share figures alone
    stats->Init();
    // The version moves to 1 even when the file is refused; a bad file does not hold up the
    // upgrade.
    EXPECT_EQ(Stored("stats_v"), 1) << c.what;
    EXPECT_EQ(log.Count("STATS: Incorrect Stats version detected: 0"), 1) << c.what;
    EXPECT_EQ(log.Count("STATS: Finished upgrading to version 1"), 1) << c.what;

    auto report = ReportOf(*stats);
    if (c.imported) {
      EXPECT_EQ(report["TotalBytesDownloaded"], "5000000000") << c.what;
      EXPECT_EQ(report["NumTimesClientStarted"], "6") << c.what;
      EXPECT_EQ(report["LoginTime"], "1234") << c.what;
      EXPECT_EQ(report["TotalTimeOnline"], "3600.50") << c.what;
      EXPECT_EQ(report["SessionStartTime"], "-1") << c.what;  // a stored "no session" stays negative
      EXPECT_EQ(report["NumPhotosVideosViewed"], "10") << c.what;
      EXPECT_EQ(Stored("s_totalbytesdownloaded"), 5'000'000'000) << c.what;  // saved at once
    } else {
      EXPECT_EQ(report["TotalBytesDownloaded"], "0") << c.what;
      EXPECT_EQ(report["NumTimesClientStarted"], "1") << c.what;
    }
    // Both versions import, but the share figures, searches and way counters are found in version
    // 2 alone, so those checks need to tell the two apart.
    const bool v2 = c.imported && c.bytes == LegacyFile(2);
    EXPECT_EQ(stats->GetSharedFiles(), v2 ? 12u : 77u) << c.what;
    // The version 2 round leaves 13 in the store and the version 1 round after it expects 0, so
    // the import must also write the counters its file lacks.
    EXPECT_EQ(Stored("s_searchcount"), v2 ? 13 : 0) << c.what;
    EXPECT_EQ(Stored("s_uploadmethodcount_3"), v2 ? 34 : 0) << c.what;

    const bool there = std::filesystem::exists(LegacyPath());
    const bool bak = std::filesystem::exists(LegacyPath() + ".bak");
    EXPECT_EQ(there, std::string(c.fileAfter) == "kept") << c.what;
    EXPECT_EQ(bak, std::string(c.fileAfter) == "bak") << c.what;
    if (!c.imported) {
      EXPECT_EQ(log.Count("STATS: "), 3) << c.what;  // plus one naming the bad file
    }
    std::filesystem::remove(LegacyPath());
  }
}

// The imported counters and the new version are one write; the file is moved
// aside only after it. When the write fails, nothing is lost: the next sign-in
// imports the same file again.
TEST_F(StatsTest, AnImportWhoseCountersCannotBeStoredRunsAgainNextTime) {
  ASSERT_TRUE(WriteFileBytes(LegacyPath(), LegacyFile(2)));
  // The trigger refuses the row that holds the version. RAISE(ABORT) makes the insert fail with an
  // error, as a failing disk would from the caller's side.
  ASSERT_EQ(Exec("CREATE TRIGGER refuse BEFORE INSERT ON UserSettings WHEN NEW.key='stats_v' "
                 "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"),
            SQLITE_OK);
  {
    LogCapture log;
    // The object is gone at the end of this statement, so the second attempt below has nothing to
    // go on but the database and the file.
    Make()->Init();
    EXPECT_EQ(log.Count("STATS: The statistics and their version could not be stored"), 1);
  }
  EXPECT_EQ(Stored("stats_v"), 0);
  EXPECT_TRUE(std::filesystem::exists(LegacyPath())) << "kept for the next import";

  ASSERT_EQ(Exec("DROP TRIGGER refuse;"), SQLITE_OK);
  auto stats = Make();
  stats->Init();
  EXPECT_EQ(Stored("stats_v"), 1);
  EXPECT_EQ(Stored("s_totalbytesdownloaded"), 5'000'000'000);
  EXPECT_EQ(ReportOf(*stats)["TotalBytesDownloaded"], "5000000000");
  EXPECT_TRUE(std::filesystem::exists(LegacyPath() + ".bak"));
  EXPECT_FALSE(std::filesystem::exists(LegacyPath()));
}

// A save takes its snapshot under the counter locks and writes it after
// releasing them: while the write waits for the database, counting goes on.
TEST_F(StatsTest, ASaveWaitingForTheDatabaseHoldsUpNoCounter) {
  auto stats = Make();
  stats->Init();
  // Another process holds the file's write lock, so the save's write waits in the busy handler.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write. SQLite locks
  // between connections, so a second one in this process blocks the save just as another process
  // would.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
  std::promise<void> writerWaits;
  // The busy handler may sleep more than once, and a promise that is set twice throws; the
  // exchange lets only the first sleep report.
  std::atomic<bool> told{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  // The busy handler's waits come to the hook, which holds the first one.
  m_env.PassShortSleepsInRealTimeOnly(FakeEnv::Milliseconds(-1));
  m_env.SetSleepHook([&](int, FakeEnv::Milliseconds) {
    if (!told.exchange(true)) writerWaits.set_value();
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return release; });
  });

  m_env.SetUnixTime(kStart + 1000);
  std::thread saver([&] { stats->SaveNow(); });
  // From here the saver is known to be stuck in its write, so the count below really does meet a
  // save in progress.
  writerWaits.get_future().wait();
  // The counter's own save is throttled (the forced one has just stamped the time).
  auto counted = std::async(std::launch::async, [&] { stats->AddImSent(); });
  // If the save kept the counter locks during its write, AddImSent would block and this wait would
  // time out. The result is stored and checked at the end, because the threads must be let go and
  // joined first.
  const bool countedWhileWriting = counted.wait_for(std::chrono::seconds(5)) == std::future_status::ready;

  // The lock is given up before the hook is released, so that the saver's next try finds the
  // database free.
  sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  saver.join();
  counted.wait();
  // The hook refers to local variables, so it is removed only after both threads have finished
  // with it.
  m_env.SetSleepHook(nullptr);
  EXPECT_TRUE(countedWhileWriting);
  // The count made during the write survives: finishing the save does not put the older snapshot
  // back over the live counters.
  EXPECT_EQ(ReportOf(*stats)["NumIMSent"], "1");
}

// Counting from many threads while the timer collects and the page reports:
// nothing is lost, and (under ThreadSanitizer) nothing races.
TEST_F(StatsTest, CountsFromManyThreads) {
  auto stats = Make();
  stats->Init();
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<std::string> items;
    while (!done) {
      stats->CollectChanges(items);
      ReportOf(*stats);
      stats->GetSharedFiles();
      // Only this thread moves the clock, so reading and then setting it loses no step. At 7
      // seconds a round, the save interval is passed about every 43 rounds.
      m_env.SetUnixTime(m_env.UnixTime() + 7);  // saves happen now and then
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        stats->AddFileDownloaded(i % 3);
        stats->AddBytesDownloaded(2);
        // Each thread uses its own number as the way, so each upload way ends at 300, while the
        // file total is contended by all four threads.
        stats->AddFileUploaded(t);
        stats->AddImSent();
        stats->SetNumPhotosAndVideos(static_cast<std::uint32_t>(i));
        // Starts and ends from different threads interleave freely, so no total time is checked;
        // the calls are here to exercise the locking.
        stats->OnSessionStart();
        stats->OnSessionEnd();
      }
    });
  }
  for (auto& w : workers) w.join();
  // Set after the workers are joined, so collecting and reporting overlap with the counting until
  // its end.
  done = true;
  reader.join();
  // The last counts may still lie within the save interval, so a forced save is needed before
  // reading the store.
  ASSERT_TRUE(stats->SaveNow());
  EXPECT_EQ(Stored("s_filesdownloaded"), kThreads * kRounds);
  EXPECT_EQ(Stored("s_totalbytesdownloaded"), 2 * kThreads * kRounds);
  // Each thread goes through the three ways evenly, 100 times each in 300 rounds, which makes 400
  // for way 0.
  EXPECT_EQ(Stored("s_downloadmethodcount_0"), kThreads * kRounds / 3);
  EXPECT_EQ(Stored("s_uploadmethodcount_2"), kRounds);
  EXPECT_EQ(Stored("s_imsent"), kThreads * kRounds);
}

}  // namespace
