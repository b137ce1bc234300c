/*
 * Builds history and queue files in memory, value by value, and checks what the two legacy parsers
 * make of them. LegacyBytes chains the integers and texts in file order, so the order of its calls
 * is the layout under test. Well-formed input must come back with `complete` set, while damaged
 * input must clear it and still hand over the records read before the damage. Queue results are
 * mostly compared through one flat string, which checks every entry field and the order of users
 * and entries together.
 */
#include "transfer/TransferLegacyFiles.h"

#include <gtest/gtest.h>

#include "tests/transfer/LegacyBytes.h"

namespace {

// Flattens a list so that one string comparison covers it: each user gives its id and a colon,
// then per entry a space and name/temp_name/size/received/active/priority/position, then a
// semicolon. For example, "bob: a/a.!qv/10/4/1/0/0;" is one active entry of 10 bytes with 4
// received, priority 0, position 0.
std::string Shape(const LegacyTransferList& list) {
  std::string shape;
  for (const LegacyTransferUser& user : list.users) {
    shape += user.user + ":";
    for (const TransferQueueEntry& entry : user.entries) {
      shape += " " + entry.name + "/" + entry.temp_name + "/" + std::to_string(entry.size) + "/" +
               std::to_string(entry.received) + "/" + std::to_string(entry.active) + "/" +
               std::to_string(entry.priority) + "/" + std::to_string(entry.position);
    }
    shape += ";";
  }
  return shape;
}

TEST(TransferLegacyFiles, HistoryRecordsAreReadWithTheirTextsInUtf8) {
  // The third number of the header is the record count, so it must match the two records that
  // follow for the file to read as complete.
  const std::string bytes = LegacyBytes()
                                .I32(1)
                                .I32(2)
                                .I32(2)
                                .HistoryRecord("x", "M\xfcsik\\a.mp3", "bob", 0, 300, 200, 2)
                                .HistoryRecord("", "b.txt", "carol", 1, 5, 5, 2)
                                .Bytes();
  const LegacyHistoryFile file = ParseLegacyHistoryFile(bytes);
  EXPECT_TRUE(file.complete);
  ASSERT_EQ(file.records.size(), 2u);
  // The single byte FC in the file comes back as the two UTF-8 bytes C3 BC.
  EXPECT_EQ(file.records[0].name, "M\xc3\xbcsik\\a.mp3");
  EXPECT_EQ(file.records[0].user, "bob");
  EXPECT_EQ(file.records[0].size, 300);
  EXPECT_EQ(file.records[0].progress, 200);
  EXPECT_EQ(file.records[0].status, 2);
  EXPECT_EQ(file.records[1].first, "");
  EXPECT_EQ(file.records[1].up, 1);
}

TEST(TransferLegacyFiles, TheQueueIsReadByItsVersion) {
  struct Case {
    int version;
    std::string shape;
  };
  // Versions 1 and 2 store no active flag, so "a" reads as active although the loop below gives it
  // 0; from version 3 that 0 shows. Priority counts from version 4: "a" moves to priority 5, which
  // leaves "b" first at priority 0, so its position drops from 1 to 0. Version 7 reads like 4.
  const Case cases[] = {
      {1, "bob: a/a.!qv/10/4/1/0/0 b/b.!qv/20/0/1/0/1;"},
      {2, "bob: a/a.!qv/10/4/1/0/0 b/b.!qv/20/0/1/0/1;"},
      {3, "bob: a/a.!qv/10/4/0/0/0 b/b.!qv/20/0/1/0/1;"},
      {4, "bob: a/a.!qv/10/4/0/5/0 b/b.!qv/20/0/1/0/0;"},
      {7, "bob: a/a.!qv/10/4/0/5/0 b/b.!qv/20/0/1/0/0;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    LegacyBytes bytes;
    // After the leading 0 come the version and the user count, then for the one user its id, a
    // number and the entry count.
    bytes.I32(0).I32(c.version).I32(1).Text("bob").I32(0).I32(2);
    // The temporary name in the file is never used: it is always the name's own.
    for (const auto& [name, size, received, active, priority] :
         {std::tuple{"a", 10, 4, 0, 5}, std::tuple{"b", 20, 0, 1, 0}}) {
      bytes.Text(name);
      // A version 1 entry has no such text; writing it there would shift every field after it.
      if (c.version >= 2) bytes.Text("..\\..\\elsewhere");
      bytes.I64(size).I64(received);
      if (c.version >= 3) bytes.I32(active);
      if (c.version >= 4) bytes.I32(priority);
    }
    const LegacyTransferList list = ParseLegacyTransferList(bytes.Bytes());
    EXPECT_TRUE(list.complete);
    EXPECT_EQ(Shape(list), c.shape);
  }
}

TEST(TransferLegacyFiles, PositionsCountPerPriorityWithinEachUser) {
  LegacyBytes bytes;
  bytes.I32(0).I32(4).I32(2);
  bytes.Text("bob").I32(0).I32(3);
  for (const auto& [name, priority] : {std::pair{"p", 0}, std::pair{"q", 5}, std::pair{"r", 0}}) {
    // "p" and "r" share priority 0 and get positions 0 and 1, while "q" is the first at priority 5
    // and gets 0.
    bytes.Text(name).Text("").I64(1).I64(0).I32(1).I32(priority);
  }
  // Carol's count starts again at 0. Her entry's empty name is kept, and its temporary name is
  // just the suffix.
  bytes.Text("carol").I32(0).I32(1).Text("").Text("").I64(1).I64(0).I32(1).I32(0);
  EXPECT_EQ(Shape(ParseLegacyTransferList(bytes.Bytes())),
            "bob: p/p.!qv/1/0/1/0/0 q/q.!qv/1/0/1/5/0 r/r.!qv/1/0/1/0/1;carol: /.!qv/1/0/1/0/0;");
}

// Lengths and counts are checked against what the file holds: whatever a
// damaged or forged file says, what came before the damage is kept and
// nothing is read past the end.
TEST(TransferLegacyFiles, DamagedFilesKeepWhatCameBeforeTheDamage) {
  // One whole record without a header, so that each case can put its own count in front and its
  // own damage behind.
  const std::string good = LegacyBytes().HistoryRecord("x", "a", "bob", 0, 1, 1, 2).Bytes();
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t records;
  };
  // `records` is how many whole records must survive. A record that breaks off partway is not
  // among them: the last case loses just three bytes of its second record and still yields 1. An
  // empty file also counts as incomplete.
  const Case history[] = {
      {"empty", "", 0},
      {"a header cut short", LegacyBytes().I32(1).I32(2).Bytes(), 0},
      {"a negative count", LegacyBytes().I32(1).I32(2).I32(-5).Bytes() + good, 0},
      {"a count past the records", LegacyBytes().I32(1).I32(2).I32(2147483647).Bytes() + good, 1},
      {"a text length past the end", LegacyBytes().I32(1).I32(2).I32(2).Bytes() + good + LegacyBytes().I32(600).Bytes(),
       1},
      {"a negative text length", LegacyBytes().I32(1).I32(2).I32(2).Bytes() + good + LegacyBytes().I32(-1).Bytes(), 1},
      {"a length of 2^31-1", LegacyBytes().I32(1).I32(2).I32(1).I32(2147483647).Bytes() + "abc", 0},
      {"a record cut in its numbers",
       LegacyBytes().I32(1).I32(2).I32(2).Bytes() + good + good.substr(0, good.size() - 3), 1},
  };
  for (const Case& c : history) {
    SCOPED_TRACE(c.what);
    const LegacyHistoryFile file = ParseLegacyHistoryFile(c.bytes);
    EXPECT_FALSE(file.complete);
    EXPECT_EQ(file.records.size(), c.records);
  }

  // Laid out as version 4 has it, with both the active flag and the priority, because every queue
  // case below declares that version.
  const std::string entry = LegacyBytes().Text("a").Text("a.!qv").I64(5).I64(1).I32(1).I32(0).Bytes();
  const Case queue[] = {
      {"a negative user count", LegacyBytes().I32(0).I32(4).I32(-1).Bytes(), 0},
      {"a negative entry count", LegacyBytes().I32(0).I32(4).I32(1).Text("bob").I32(0).I32(-3).Bytes() + entry, 0},
      {"an entry count past the entries",
       LegacyBytes().I32(0).I32(4).I32(1).Text("bob").I32(0).I32(1000000).Bytes() + entry, 1},
      {"a user id longer than the file", LegacyBytes().I32(0).I32(4).I32(1).I32(1 << 30).Bytes(), 0},
      {"an entry cut short", LegacyBytes().I32(0).I32(4).I32(1).Text("bob").I32(0).I32(2).Bytes() + entry +
                                 entry.substr(0, entry.size() - 1),
       1},
  };
  for (const Case& c : queue) {
    SCOPED_TRACE(c.what);
    const LegacyTransferList list = ParseLegacyTransferList(c.bytes);
    EXPECT_FALSE(list.complete);
    // Summed over all users, so the expected number holds whether or not a user without entries
    // stays in the list.
    std::size_t entries = 0;
    for (const LegacyTransferUser& user : list.users) entries += user.entries.size();
    EXPECT_EQ(entries, c.records);
  }
}

TEST(TransferLegacyFiles, EntriesNoFileCouldHaveAreLeftOut) {
  LegacyBytes bytes;
  bytes.I32(0).I32(4).I32(1).Text("bob").I32(0).I32(3);
  // A negative size drops the entry, and it takes up no position: the next one still gets 0.
  bytes.Text("negative").Text("").I64(-1).I64(0).I32(1).I32(0);
  // More received than the size, 50 of 10, does not drop the entry; it is kept with received set
  // back to 0.
  bytes.Text("ahead").Text("").I64(10).I64(50).I32(1).I32(0);
  bytes.Text("fine").Text("").I64(10).I64(5).I32(1).I32(0);
  EXPECT_EQ(Shape(ParseLegacyTransferList(bytes.Bytes())),
            "bob: ahead/ahead.!qv/10/0/1/0/0 fine/fine.!qv/10/5/1/0/1;");
}

}  // namespace
