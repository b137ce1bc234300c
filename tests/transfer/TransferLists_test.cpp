// The transfer lists of the pages: history rows in, the XML lines of the
// polled lists out; folders add up their files, the poll time picks the
// rows, the limit caps them, and every name reaches the page escaped.
#include "transfer/TransferLists.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/FakeEnv.h"
#include "transfer/TransferHistory.h"
#include "transfer/TransferTypes.h"

namespace {

using Lines = std::vector<std::string>;

TransferHistoryRow Row(const std::string& name, std::int64_t size, std::int64_t progress, int status,
                       std::int64_t changed, int deleted = 0, std::int64_t rate = 0, const std::string& user = "bob") {
  TransferHistoryRow row;
  row.name = name;
  row.user = user;
  row.size = size;
  row.progress = progress;
  row.status = status;
  row.changed_time = changed;
  row.deleted = deleted;
  row.rate = rate;
  row.type = name.starts_with("::A") ? kTransferKindAlbumItem : kTransferKindFile;
  return row;
}

// changed: the row's changed time, 5 in most cases below.
std::string File(const std::string& name, const std::string& rate, std::int64_t size, const std::string& progress,
                 int status, int deleted = 0, std::int64_t changed = 5) {
  return "<file name=\"" + name + "\" rate=\"" + rate + "\" size=\"" + std::to_string(size) + "\" progress=\"" +
         progress + "\" deleted=\"" + std::to_string(deleted) + "\" statusid=\"" + std::to_string(status) +
         "\" changed=\"" + std::to_string(changed) + "\" />";
}

// states: the statuses of the rows below, counted.
std::string Group(const std::string& name, const std::string& rate, std::int64_t size, const std::string& progress,
                  const std::string& states, int deleted = 0) {
  return "<file fid=\"" + name + "\" rate=\"" + rate + "\" size=\"" + std::to_string(size) + "\" progress=\"" +
         progress + "\" deleted=\"" + std::to_string(deleted) + "\" states=\"" + states + "\" >";
}

Lines Downloads(const Lines& inner) {
  Lines lines{"<file fid=\"Downloads\">"};
  lines.insert(lines.end(), inner.begin(), inner.end());
  lines.push_back("</file>");
  return lines;
}

TEST(TransferListsTest, DownloadsAndUploadsAreTreesOfFriendsAndFolders) {
  constexpr std::int64_t kPoll = 1000;
  struct Case {
    const char* name;
    std::vector<TransferHistoryRow> rows;
    std::int64_t since;
    std::size_t limit;
    int count;
    Lines lines;
  };
  const Case cases[] = {
      {"a folder of two files, one done and one moving, is one line with their sums",
       {Row("Trip\\a.jpg", 100, 100, kTransferCompleted, 5),
        Row("Trip\\b.jpg", 300, 200, kTransferTransferring, 5, 0, 40)},
       0, 0, 2,
       Downloads({Group("bob", "40", 400, "0.75", "1:1 2:1"), Group("Trip", "40", 400, "0.75", "1:1 2:1"),
                  File("a.jpg", "", 100, "1.00", 2),
                  File("b.jpg", "40", 300, "0.67", 1), "</file>", "</file>"})},
      {"folders of two files both waiting read as not moving",
       {Row("T\\a", 10, 0, kTransferQueued, 5), Row("T\\b", 10, 0, kTransferQueued, 5)}, 0, 0, 2,
       Downloads({Group("bob", "", 20, "0.00", "3:2"), Group("T", "", 20, "0.00", "3:2"), File("a", "", 10, "0.00", 3),
                  File("b", "", 10, "0.00", 3), "</file>", "</file>"})},
      {"a row deleted since the last poll shows deleted, empty and done",
       {Row("gone.txt", 50, 20, kTransferQueued, kPoll, 1)}, kPoll, 0, 1,
       Downloads({Group("bob", "", 0, "0.00", "", 1), File("gone.txt", "", 0, "0.00", 2, 1, kPoll), "</file>"})},
      {"a row unchanged since the last poll adds only to a folder a changed row made",
       {Row("T\\new", 10, 5, kTransferTransferring, kPoll, 0, 7), Row("T\\old", 30, 30, kTransferCompleted, kPoll - 2),
        Row("other\\old", 8, 8, kTransferCompleted, kPoll - 2)},
       kPoll, 0, 1,
       Downloads({Group("bob", "7", 48, "0.90", "1:1 2:2"), Group("T", "7", 40, "0.88", "1:1 2:1"),
                  File("new", "7", 10, "0.50", 1, 0, kPoll),
                  "</file>", "</file>"})},
      {"with limit 2 of five changed rows, all are counted and two are listed",
       {Row("1", 1, 0, 3, 5), Row("2", 1, 0, 3, 5), Row("3", 1, 0, 3, 5), Row("4", 1, 0, 3, 5),
        Row("5", 1, 0, 3, 5)},
       0, 2, 5,
       Downloads({Group("bob", "", 2, "0.00", "3:2"), File("1", "", 1, "0.00", 3), File("2", "", 1, "0.00", 3),
                  "</file>"})},
      {"folders and friends before files, each group without regard to case",
       {Row("b.txt", 1, 1, 2, 5), Row("A.txt", 1, 1, 2, 5), Row("z\\f", 1, 1, 2, 5), Row("C\\f", 1, 1, 2, 5),
        Row("x", 1, 1, 2, 5, 0, 0, "Ann")},
       0, 0, 5,
       Downloads({Group("Ann", "", 1, "1.00", "2:1"), File("x", "", 1, "1.00", 2), "</file>",
                  Group("bob", "", 4, "1.00", "2:4"), Group("C", "", 1, "1.00", "2:1"), File("f", "", 1, "1.00", 2),
                  "</file>", Group("z", "", 1, "1.00", "2:1"),
                  File("f", "", 1, "1.00", 2), "</file>", File("A.txt", "", 1, "1.00", 2),
                  File("b.txt", "", 1, "1.00", 2), "</file>"})},
      {"names and user ids are escaped", {Row("<b>\\\"q\" & 'a'", 0, 0, 3, 5, 0, 0, "x&y")}, 0, 0, 1,
       Downloads({Group("x&amp;y", "", 0, "0.00", "3:1"), Group("&lt;b&gt;", "", 0, "0.00", "3:1"),
                  File("&quot;q&quot; &amp; &#39;a&#39;", "", 0, "0.00", 3), "</file>", "</file>"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines lines;
    EXPECT_EQ(TransferLists::ListXml(TransferLists::kDownloads, c.rows, c.since, c.limit, lines), c.count);
    EXPECT_EQ(lines, c.lines);
  }
}

// The states="..." of the group line named name (a friend or a folder), or "none".
std::string StatesOf(const Lines& lines, const std::string& name) {
  for (const std::string& line : lines) {
    if (!line.starts_with("<file fid=\"" + name + "\"")) continue;
    const std::size_t at = line.find("states=\"");
    if (at == std::string::npos) return "none";
    const std::size_t from = at + 8;
    return line.substr(from, line.find('"', from) - from);
  }
  return "none";
}

// A folder and a friend say how many of their files are in each status, so
// that no one status stands for all of them: what moves, waits or is paused
// first, then what failed (to be tried again, waiting for the user, for
// good), then what is done.
TEST(TransferListsTest, FoldersAndFriendsCountWhatBefellTheirFiles) {
  // The statuses of a folder's files, and what the folder and its friend say of them.
  const std::vector<std::pair<std::vector<int>, std::string>> cases = {
      // A file the friend stopped sharing is counted as such, not as a lost connection.
      {{kTransferRefusedPermission}, "16:1"},
      {{kTransferCompleted, kTransferRefusedPermission}, "16:1 2:1"},
      // What is tried again comes before what failed for good.
      {{kTransferRefusedPermission, kTransferNetworkError}, "14:1 16:1"},
      // What moves, waits and is paused comes before any failure.
      {{kTransferCompleted, kTransferRefusedPermission, kTransferInactive, kTransferQueued, kTransferTransferring},
       "1:1 3:1 0:1 16:1 2:1"},
      // Failures waiting for the user come between those tried again and those for good.
      {{kTransferCannotRename, kTransferRefused, kTransferRefusedSizeMismatch, kTransferCannotOpen,
        kTransferNameTooLong, kTransferFileError, kTransferInternalError, kTransferNetworkError},
       "12:1 14:1 17:1 10:1 11:1 18:1 13:1 15:1"},
      {{kTransferCompleted, kTransferCompleted, kTransferCompleted}, "2:3"},
      // A status the client never writes counts as an internal error.
      {{7, 99, -1, kTransferInternalError}, "15:4"},
  };
  for (const auto& [statuses, states] : cases) {
    SCOPED_TRACE(states);
    std::vector<TransferHistoryRow> rows;
    for (const int status : statuses) rows.push_back(Row("F\\" + std::to_string(rows.size()), 10, 0, status, 5));
    Lines lines;
    TransferLists::ListXml(TransferLists::kDownloads, rows, 0, 0, lines);
    EXPECT_EQ(StatesOf(lines, "F"), states);
    EXPECT_EQ(StatesOf(lines, "bob"), states);
    // A file's line keeps its own status only.
    for (const std::string& line : lines) {
      if (line.starts_with("<file name=")) EXPECT_EQ(line.find("states="), std::string::npos) << line;
    }
  }

  // A friend and a folder count every file below them, however deep.
  Lines lines;
  TransferLists::ListXml(TransferLists::kDownloads,
                         {Row("F\\a", 1, 0, kTransferRefusedPermission, 5),
                          Row("F\\G\\b", 1, 1, kTransferCompleted, 5),
                          Row("F\\G\\c", 1, 0, kTransferRefusedPermission, 5),
                          Row("top", 1, 0, kTransferNetworkError, 5)},
                         0, 0, lines);
  EXPECT_EQ(StatesOf(lines, "G"), "16:1 2:1");
  EXPECT_EQ(StatesOf(lines, "F"), "16:2 2:1");
  EXPECT_EQ(StatesOf(lines, "bob"), "14:1 16:2 2:1");

  // A poll for changes counts the unchanged files of a folder a change passes through, and no removed one.
  constexpr std::int64_t kPoll = 1000;
  lines.clear();
  TransferLists::ListXml(TransferLists::kDownloads,
                         {Row("F\\a", 1, 0, kTransferRefusedPermission, kPoll),
                          Row("F\\b", 1, 1, kTransferCompleted, kPoll - 5),
                          Row("F\\c", 1, 0, kTransferNetworkError, kPoll, 1),
                          Row("F\\G\\d", 1, 0, kTransferQueued, kPoll - 5)},
                         kPoll, 0, lines);
  EXPECT_EQ(StatesOf(lines, "F"), "3:1 16:1 2:1");
  EXPECT_EQ(StatesOf(lines, "G"), "none") << "made by no change";
  EXPECT_EQ(StatesOf(lines, "bob"), "3:1 16:1 2:1");
}

TEST(TransferListsTest, PicturesAreAFlatListCappedAtTheLimit) {
  std::vector<TransferHistoryRow> rows;
  for (int i = 1; i <= 5; ++i) rows.push_back(Row("::ASea::N" + std::to_string(i) + ".jpg", 10, 5, 3, 100));
  rows.push_back(Row("::ASea::Nold.jpg", 10, 10, 2, 10));
  rows.push_back(Row("::A<x>::Nmoving.jpg", 10, 4, kTransferTransferring, 100, 0, 9, "b\"c"));
  const std::string first = "<file name=\"::ASea::N1.jpg\" type=\"album\" user=\"bob\" rate=\"\" size=\"10\" "
                            "statusid=\"3\" progress=\"0.50\" />";
  Lines lines;
  EXPECT_EQ(TransferLists::ListXml(TransferLists::kPictures, rows, 50, 2, lines), 7);
  ASSERT_EQ(lines.size(), 4u);  // the limit's two, never one more
  EXPECT_EQ(lines.front(), "<file fid=\"Photo\">");
  EXPECT_EQ(lines[1], first);
  EXPECT_EQ(lines.back(), "</file>");

  lines.clear();
  EXPECT_EQ(TransferLists::ListXml(TransferLists::kPictures, rows, 50, 0, lines), 7);
  ASSERT_EQ(lines.size(), 8u);  // all changed ones; the old one left out
  EXPECT_EQ(lines[6], "<file name=\"::A&lt;x&gt;::Nmoving.jpg\" type=\"album\" user=\"b&quot;c\" rate=\"9\" "
                      "size=\"10\" statusid=\"1\" progress=\"0.40\" />");
}

TEST(TransferListsTest, ProgressReadsAsAFractionWithTwoDecimals) {
  struct Case {
    std::int64_t progress;
    std::int64_t size;
    const char* text;
  };
  for (const Case& c : {Case{53, 100, "0.53"}, Case{1, 3, "0.33"}, Case{2, 3, "0.67"}, Case{100, 100, "1.00"},
                        Case{5, 0, "1.00"}, Case{0, 0, "0.00"}, Case{0, 7, "0.00"},
                        Case{std::int64_t{1} << 62, std::int64_t{1} << 62, "1.00"}}) {
    EXPECT_EQ(TransferLists::ProgressText(c.progress, c.size), c.text) << c.progress << "/" << c.size;
  }
}

// The text is the library's fixed notation of the quotient, ties and all:
// pages and stored lists compare it as it always was.
TEST(TransferListsTest, ProgressIsWrittenAsTheLibraryWritesTheQuotient) {
  const auto library = [](std::int64_t progress, std::int64_t size) {
    char text[400];
    const auto written = std::to_chars(text, text + sizeof text,
                                       static_cast<double>(progress) / static_cast<double>(size),
                                       std::chars_format::fixed, 2);
    return std::string(text, written.ptr);
  };
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs = {
      {1, 8},     {3, 8},  {5, 8},  {7, 8},  {1, 200}, {3, 200},     {1, 400},   {1, 256},  {1, 257},
      {999, 1000}, {995, 1000}, {-1, 3}, {1, -3}, {0, -5}, {7, 2},  {std::int64_t{1} << 62, 1},
      {INT64_MAX, 1}, {INT64_MIN, 1}, {INT64_MAX, INT64_MAX - 1}, {123456789012345, 100}};
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t size = (random() >> (2 + random() % 62)) + 1;  // 1 to 2^62
    const std::uint64_t progress = random() % (size + size / 4 + 1);   // up to a quarter past it
    pairs.emplace_back(static_cast<std::int64_t>(progress), static_cast<std::int64_t>(size));
    pairs.emplace_back(static_cast<std::int64_t>(i % 201), 200);  // every hundredth and every half of one
  }
  for (const auto& [progress, size] : pairs) {
    ASSERT_EQ(TransferLists::ProgressText(progress, size), library(progress, size)) << progress << "/" << size;
  }
}

TEST(TransferListsTest, ListsReadTheHistoryByCodeAndPollTime) {
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  env.SetUnixTime(1000);
  TransferHistory history;
  history.Set(0, "down.txt", "bob", 1, 2, kTransferQueued, 0, true);
  history.Set(0, "gone.txt", "bob", 1, 2, kTransferQueued, 0, true);
  history.Set(0, "carol.txt", "carol", 1, 2, kTransferQueued, 0, true);
  history.Set(0, "::ASea::Np.jpg", "bob", 1, 2, kTransferQueued, 0, true);
  history.Set(1, "up.txt", "bob", 2, 2, kTransferCompleted, 0, true);
  env.SetUnixTime(2000);
  ASSERT_TRUE(history.Remove(0, "bob", "gone.txt", false));

  struct Case {
    int code;
    const char* user;
    std::int64_t since;
    int count;
    std::size_t lineCount;
    const char* contains;
    const char* absent;
  };
  const Case cases[] = {
      {1, "", 0, 2, 8, "name=\"carol.txt\"", "gone.txt"},       // the first poll leaves deleted rows out
      {1, "bob", 0, 1, 5, "name=\"down.txt\"", "carol"},        // one friend's
      {1, "bob", 1999, 1, 5, "name=\"gone.txt\"", "down.txt"},  // later polls show what was deleted since
      {2, "", 0, 1, 5, "name=\"up.txt\"", "down.txt"},
      {3, "", 0, 1, 3, "name=\"::ASea::Np.jpg\"", "down.txt"},
      {0, "", 0, 0, 0, "", ""},
      {4, "", 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.user + " " + std::to_string(c.since));
    Lines lines;
    EXPECT_EQ(TransferLists::GetTransfersXml(history, c.code, c.user, c.since, 0, lines), c.count);
    ASSERT_EQ(lines.size(), c.lineCount);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    if (*c.contains) EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    if (*c.absent) EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
  }
}

// A poll for changes tells the page of a removal only while the history
// keeps the removed row; once it forgot one, or was filled anew from the
// table, a poll from before that must read the whole list.
TEST(TransferListsTest, PollsFromBeforeWhatTheHistoryForgotMustReadTheWholeList) {
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  env.SetUnixTime(1000);
  TransferHistory history;
  for (const auto& [up, name] : {std::pair{0, "kept.txt"}, std::pair{0, "gone.txt"}, std::pair{1, "up.txt"}}) {
    history.Set(up, name, "bob", 1, 2, kTransferQueued, 0, true);
  }
  env.SetUnixTime(2000);
  ASSERT_TRUE(history.Remove(0, "bob", "gone.txt", false));
  history.TakeUnsaved(0);

  struct Case {
    int code;
    std::int64_t since;
    bool known;
  };
  const auto check = [&history](std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      EXPECT_EQ(TransferLists::KnowsChangesSince(history, c.code, c.since), c.known) << c.code << " since " << c.since;
    }
  };
  Lines lines;
  TransferLists::GetTransfersXml(history, TransferLists::kDownloads, "", 2001, 0, lines);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[2].find("name=\"gone.txt\""), std::string::npos);
  EXPECT_NE(lines[2].find("deleted=\"1\""), std::string::npos);
  check({{1, 1000, true}, {1, 2001, true}, {2, 1000, true}, {3, 1000, true}});

  // The removed row is forgotten: the poll from 2001 no longer sees it go.
  history.DropExpired(0, 2000 + TransferHistory::kDeletedKeepSeconds + 1);
  lines.clear();
  TransferLists::GetTransfersXml(history, TransferLists::kDownloads, "", 2001, 0, lines);
  EXPECT_EQ(lines.size(), 2u) << "nothing changed that the history still knows";
  check({{1, 0, true}, {1, 1000, false}, {1, 2001, false}, {1, 2002, true}, {2, 2001, true}, {3, 1000, true},
         {0, 1000, true}});

  // Filled anew from the table: its rows carry no change time, in either direction.
  env.SetUnixTime(5000);
  history.Clear();
  TransferHistoryRow stored;
  stored.name = "kept.txt";
  stored.user = "bob";
  stored.type = kTransferKindFile;
  env.SetUnixTime(5003);
  history.SetStored({stored});
  check({{1, 5004, false}, {1, 5005, true}, {2, 5001, false}, {2, 5002, true}, {2, 0, true}});
}

TEST(TransferListsTest, AFriendsDeepPathIsCutOffNotFollowedWithoutBound) {
  std::string name;
  for (int i = 0; i < 100000; ++i) name += "d\\";
  name += "f";
  Lines lines;
  EXPECT_EQ(TransferLists::ListXml(TransferLists::kDownloads, {Row(name, 1, 0, 3, 5)}, 0, 0, lines), 1);
  std::size_t groups = 0;
  for (const std::string& line : lines) groups += line.starts_with("<file fid=") ? 1 : 0;
  // The list's opening, the friend and the folders; the rest of the path is the file's one name.
  EXPECT_EQ(groups, TransferLists::kMaxDepth);
  EXPECT_EQ(lines.size(), 2 * TransferLists::kMaxDepth + 1);
}

// Two friends' downloads and uploads, some changed before the poll at 2000 and some after, with
// names that need escaping, a removal, a file of size 0 and album pictures.
void FillRepresentativeHistory(FakeEnv& env, TransferHistory& history) {
  env.SetUnixTime(1000);
  history.Set(0, "Music\\Old Album\\01 intro.mp3", "ann", 4000, 4000, kTransferCompleted, 0, true);
  history.Set(0, "Music\\Live\\02 song.mp3", "ann", 100, 4000, kTransferInactive, 0, true);
  history.Set(0, "gone\\x.txt", "ann", 5, 10, kTransferQueued, 0, true);
  history.Set(1, "shared\\report.pdf", "carl", 700, 1000, kTransferCompleted, 0, true);
  env.SetUnixTime(2000);
  history.Set(0, "Music\\Live\\01 opening.mp3", "ann", 1234567, 7654321, kTransferTransferring, 98765, true);
  history.Set(0, "Music\\live\\03 encore.mp3", "ann", 0, 5000, kTransferQueued, 0, true);
  history.Set(0, "Photos\\B.jpg", "ann", 300, 300, kTransferCompleted, 0, true);
  history.Set(0, "Photos\\a.jpg", "ann", 1, 3, kTransferTransferring, 12, true);
  history.Set(0, "empty.txt", "ann", 0, 0, kTransferCompleted, 0, true);
  history.Set(0, "moved.bin", "ann", 9, 0, kTransferNetworkError, 0, true);
  history.Set(0, "<b>\\\"q\" & 'a' \xC3\xA9t\xC3\xA9.txt", "bob & co", 1, 8, kTransferQueued, 0, true);
  history.Set(0, "::AHoliday::Nsea.jpg", "ann", 50, 100, kTransferTransferring, 25, true);
  history.Set(0, "::A<Trip>::Nhill.jpg", "bob & co", 100, 100, kTransferCompleted, 0, true);
  history.Set(1, "shared\\notes.txt", "carl", 10, 40, kTransferTransferring, 7, true);
  history.Remove(0, "ann", "gone\\x.txt", false);
}


// The pages parse these lists as they are: the text of a representative set
// of rows stays byte for byte what it has been, through either way of
// writing it.
TEST(TransferListsTest, RepresentativeListsKeepTheirBytes) {
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  TransferHistory history;
  FillRepresentativeHistory(env, history);
  struct Case {
    int code;
    const char* user;
    std::int64_t since;
    std::size_t limit;
    int count;
    const char* text;
  };
  const Case cases[] = {
      {TransferLists::kDownloads, "", 0, 0, 9,
       R"(
<file fid="Downloads">
<file fid="ann" rate="98777" size="7667624" progress="0.16" deleted="0" states="1:2 3:1 0:1 14:1 2:3" >
<file fid="Music" rate="98765" size="7667321" progress="0.16" deleted="0" states="1:1 3:1 0:1 2:1" >
<file fid="Live" rate="98765" size="7658321" progress="0.16" deleted="0" states="1:1 0:1" >
<file name="01 opening.mp3" rate="98765" size="7654321" progress="0.16" deleted="0" statusid="1" changed="2000" />
<file name="02 song.mp3" rate="" size="4000" progress="0.03" deleted="0" statusid="0" changed="1000" />
</file>
<file fid="live" rate="" size="5000" progress="0.00" deleted="0" states="3:1" >
<file name="03 encore.mp3" rate="" size="5000" progress="0.00" deleted="0" statusid="3" changed="2000" />
</file>
<file fid="Old Album" rate="" size="4000" progress="1.00" deleted="0" states="2:1" >
<file name="01 intro.mp3" rate="" size="4000" progress="1.00" deleted="0" statusid="2" changed="1000" />
</file>
</file>
<file fid="Photos" rate="12" size="303" progress="0.99" deleted="0" states="1:1 2:1" >
<file name="a.jpg" rate="12" size="3" progress="0.33" deleted="0" statusid="1" changed="2000" />
<file name="B.jpg" rate="" size="300" progress="1.00" deleted="0" statusid="2" changed="2000" />
</file>
<file name="empty.txt" rate="" size="0" progress="0.00" deleted="0" statusid="2" changed="2000" />
<file name="moved.bin" rate="" size="0" progress="1.00" deleted="0" statusid="14" changed="2000" />
</file>
<file fid="bob &amp; co" rate="" size="8" progress="0.12" deleted="0" states="3:1" >
<file fid="&lt;b&gt;" rate="" size="8" progress="0.12" deleted="0" states="3:1" >
<file name="&quot;q&quot; &amp; &#39;a&#39; été.txt" rate="" size="8" progress="0.12" deleted="0" statusid="3" changed="2000" />
</file>
</file>
</file>)"},
      {TransferLists::kDownloads, "", 1999, 0, 8,
       R"(
<file fid="Downloads">
<file fid="ann" rate="98777" size="7667624" progress="0.16" deleted="0" states="1:2 3:1 0:1 14:1 2:3" >
<file fid="gone" rate="" size="0" progress="0.00" deleted="1" states="" >
<file name="x.txt" rate="" size="0" progress="0.00" deleted="1" statusid="2" changed="2000" />
</file>
<file fid="Music" rate="98765" size="7667321" progress="0.16" deleted="0" states="1:1 3:1 0:1 2:1" >
<file fid="Live" rate="98765" size="7658321" progress="0.16" deleted="0" states="1:1 0:1" >
<file name="01 opening.mp3" rate="98765" size="7654321" progress="0.16" deleted="0" statusid="1" changed="2000" />
</file>
<file fid="live" rate="" size="5000" progress="0.00" deleted="0" states="3:1" >
<file name="03 encore.mp3" rate="" size="5000" progress="0.00" deleted="0" statusid="3" changed="2000" />
</file>
</file>
<file fid="Photos" rate="12" size="303" progress="0.99" deleted="0" states="1:1 2:1" >
<file name="a.jpg" rate="12" size="3" progress="0.33" deleted="0" statusid="1" changed="2000" />
<file name="B.jpg" rate="" size="300" progress="1.00" deleted="0" statusid="2" changed="2000" />
</file>
<file name="empty.txt" rate="" size="0" progress="0.00" deleted="0" statusid="2" changed="2000" />
<file name="moved.bin" rate="" size="0" progress="1.00" deleted="0" statusid="14" changed="2000" />
</file>
<file fid="bob &amp; co" rate="" size="8" progress="0.12" deleted="0" states="3:1" >
<file fid="&lt;b&gt;" rate="" size="8" progress="0.12" deleted="0" states="3:1" >
<file name="&quot;q&quot; &amp; &#39;a&#39; été.txt" rate="" size="8" progress="0.12" deleted="0" statusid="3" changed="2000" />
</file>
</file>
</file>)"},
      {TransferLists::kDownloads, "ann", 1999, 3, 7,
       R"(
<file fid="Downloads">
<file fid="ann" rate="98765" size="7667621" progress="0.16" deleted="0" states="1:1 3:1 0:1 2:2" >
<file fid="Music" rate="98765" size="7667321" progress="0.16" deleted="0" states="1:1 3:1 0:1 2:1" >
<file fid="Live" rate="98765" size="7658321" progress="0.16" deleted="0" states="1:1 0:1" >
<file name="01 opening.mp3" rate="98765" size="7654321" progress="0.16" deleted="0" statusid="1" changed="2000" />
</file>
<file fid="live" rate="" size="5000" progress="0.00" deleted="0" states="3:1" >
<file name="03 encore.mp3" rate="" size="5000" progress="0.00" deleted="0" statusid="3" changed="2000" />
</file>
</file>
<file fid="Photos" rate="" size="300" progress="1.00" deleted="0" states="2:1" >
<file name="B.jpg" rate="" size="300" progress="1.00" deleted="0" statusid="2" changed="2000" />
</file>
</file>
</file>)"},
      {TransferLists::kUploads, "", 1999, 0, 1,
       R"(
<file fid="Uploads">
<file fid="carl" rate="7" size="1040" progress="0.68" deleted="0" states="1:1 2:1" >
<file fid="shared" rate="7" size="1040" progress="0.68" deleted="0" states="1:1 2:1" >
<file name="notes.txt" rate="7" size="40" progress="0.25" deleted="0" statusid="1" changed="2000" />
</file>
</file>
</file>)"},
      {TransferLists::kPictures, "", 0, 0, 2,
       R"(
<file fid="Photo">
<file name="::A&lt;Trip&gt;::Nhill.jpg" type="album" user="bob &amp; co" rate="" size="100" statusid="2" progress="1.00" />
<file name="::AHoliday::Nsea.jpg" type="album" user="ann" rate="25" size="100" statusid="1" progress="0.50" />
</file>)"},
      {TransferLists::kPictures, "", 1999, 1, 2,
       R"(
<file fid="Photo">
<file name="::A&lt;Trip&gt;::Nhill.jpg" type="album" user="bob &amp; co" rate="" size="100" statusid="2" progress="1.00" />
</file>)"},
      {4, "", 0, 0, 0, ""},  // no list: nothing appended
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.user + " " + std::to_string(c.since) + " " + std::to_string(c.limit));
    std::string text = "<response>";
    EXPECT_EQ(TransferLists::GetTransfersXml(history, c.code, c.user, c.since, c.limit, text), c.count);
    EXPECT_EQ(text, std::string("<response>") + c.text);  // appended after what the text held
    Lines lines;
    EXPECT_EQ(TransferLists::GetTransfersXml(history, c.code, c.user, c.since, c.limit, lines), c.count);
    std::string joined;
    for (const std::string& line : lines) joined.append(1, '\n').append(line);
    EXPECT_EQ(joined, c.text);
  }
}

// The pages read the lists while the transfer threads report their status.
TEST(TransferListsTest, ListsAreReadWhileTransfersReport) {
  TransferHistory history;
  std::atomic<bool> stop{false};
  std::thread reporter([&] {
    for (int i = 0; !stop.load(); ++i) {
      history.Set(0, "T\\f" + std::to_string(i % 50), "bob", i, 100, kTransferTransferring, i, true);
      if (i % 7 == 0) history.Remove(0, "bob", "T\\f" + std::to_string(i % 50), false);
    }
  });
  for (int i = 0; i < 200; ++i) {
    Lines lines;
    TransferLists::GetTransfersXml(history, TransferLists::kDownloads, "", i % 2, 0, lines);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "</file>");
  }
  stop = true;
  reporter.join();
}

// A whole downloads or uploads list reads the history's kept parts of the
// friends whose rows did not change since the last whole list: after every
// kind of change, its text and count are those of the tree of every row.
TEST(TransferListsTest, AWholeListIsTheTreeOfEveryRowAfterEachChange) {
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  env.SetUnixTime(1000);
  TransferHistory history;
  // Friends whose names differ only in case keep the order of their first rows.
  const std::vector<std::string> users = {"ann", "Bob", "bob", "carol", "d<&>"};
  const std::vector<std::string> names = {"a.txt", "Music\\x.mp3", "Music\\y.mp3", "Music\\Live\\z.mp3", "b&c.txt",
                                          "::ASea::Np.jpg"};
  std::mt19937 random(7);
  const auto pick = [&random](std::size_t count) { return static_cast<std::size_t>(random() % count); };
  const auto check = [&history](int step) {
    for (const int code : {TransferLists::kDownloads, TransferLists::kUploads}) {
      const int up = code == TransferLists::kUploads ? 1 : 0;
      std::string whole;
      const int count = TransferLists::GetTransfersXml(history, code, "", 0, 0, whole);
      std::string built;
      const int builtCount =
          TransferLists::ListXml(code, history.GetEntries(up, kTransferKindFile, "", false), 0, 0, built);
      ASSERT_EQ(whole, built) << "step " << step << ", list " << code;
      ASSERT_EQ(count, builtCount) << "step " << step << ", list " << code;
    }
  };
  check(-1);
  for (int step = 0; step < 600; ++step) {
    const int up = static_cast<int>(pick(2));
    const std::string& user = users[pick(users.size())];
    const std::string& name = names[pick(names.size())];
    switch (pick(12)) {
      case 0:
        history.Remove(up, user, name, false);
        break;
      case 1:
        history.Remove(up, user, pick(2) ? "Music\\" : "", true);
        break;
      case 2:
        history.DropExpired(up, env.UnixTime() + TransferHistory::kDeletedKeepSeconds + 1);
        break;
      case 3:
        history.TakeUnsaved(up);
        break;
      case 4:
        env.SetUnixTime(env.UnixTime() + 1);
        break;
      case 5:
        if (pick(8) == 0) history.Clear();
        break;
      case 6:
        if (pick(4) == 0) history.SetStored({Row(name, 9, 3, kTransferQueued, 0, 0, 0, user)});
        break;
      default:
        history.Set(up, name, user, static_cast<std::int64_t>(pick(100)), 100,
                    pick(2) ? kTransferTransferring : kTransferCompleted, static_cast<std::int64_t>(pick(50)),
                    pick(4) != 0);
        break;
    }
    // Often read twice in a row: the second read copies every part it kept.
    check(step);
    if (pick(3) == 0) check(step);
  }
}

// Only the parts of friends whose rows changed are built again, and the
// list as pieces hands out the kept parts themselves, in the list's order.
TEST(TransferListsTest, AWholeListKeepsThePartsOfFriendsThatDidNotChange) {
  TransferHistory history;
  for (const char* user : {"bob", "ann"}) history.Set(0, "a.txt", user, 1, 2, kTransferQueued, 0, true);
  std::string xml;
  TransferLists::GetTransfersXml(history, TransferLists::kDownloads, "", 0, 0, xml);
  const TransferListCache::Parts before = history.ListCache().Take(0);
  ASSERT_EQ(before.size(), 2u);
  history.Set(0, "a.txt", "bob", 2, 2, kTransferCompleted, 0, true);
  TransferLists::Pieces pieces;
  TransferLists::GetTransfersXml(history, TransferLists::kDownloads, "", 0, 0, pieces);
  const TransferListCache::Parts after = history.ListCache().Take(0);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after.at("ann").text, before.at("ann").text);
  EXPECT_NE(after.at("bob").text, before.at("bob").text);
  EXPECT_NE(after.at("bob").text->find("statusid=\"2\""), std::string::npos) << *after.at("bob").text;
  ASSERT_EQ(pieces.size(), 4u) << "the opening, ann, bob, the closing";
  EXPECT_EQ(pieces[1], after.at("ann").text);
  EXPECT_EQ(pieces[2], after.at("bob").text);
  std::string joined;
  for (const auto& piece : pieces) joined += *piece;
  std::string built;
  TransferLists::ListXml(TransferLists::kDownloads, history.GetEntries(0, kTransferKindFile, "", false), 0, 0, built);
  EXPECT_EQ(joined, built);
}

// Pages read whole lists on several threads while the transfer threads report.
TEST(TransferListsTest, WholeListsAreReadWhileTransfersReport) {
  TransferHistory history;
  std::atomic<bool> stop{false};
  std::thread reporter([&] {
    for (int i = 0; !stop.load(); ++i) {
      history.Set(0, "T\\f" + std::to_string(i % 50), "u" + std::to_string(i % 5), i, 100, kTransferTransferring,
                  i, true);
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < 100; ++i) {
      std::string xml;
      TransferLists::GetTransfersXml(history, TransferLists::kDownloads, "", 0, 0, xml);
    }
  });
  for (int i = 0; i < 100; ++i) {
    std::string xml;
    TransferLists::GetTransfersXml(history, TransferLists::kDownloads, "", 0, 0, xml);
    EXPECT_TRUE(xml.ends_with("\n</file>")) << xml;
  }
  reader.join();
  stop = true;
  reporter.join();
  std::string whole;
  TransferLists::GetTransfersXml(history, TransferLists::kDownloads, "", 0, 0, whole);
  std::string built;
  TransferLists::ListXml(TransferLists::kDownloads, history.GetEntries(0, kTransferKindFile, "", false), 0, 0, built);
  EXPECT_EQ(whole, built);
}

}  // namespace
