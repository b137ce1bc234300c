// The browse listing a friend's client reads, over real folders: the whole
// document byte for byte, what an incremental one holds after changes, and
// the names it cannot carry.
#include <gtest/gtest.h>

#include "base/Checksum.h"
#include "base/Text.h"
#include "shares/BrowseXmlReader.h"
#include "shares/ChangeEvent.h"
#include "tests/shares/ScanFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// The tests run on a clock set by hand. Expected times are written as offsets from this second, so
// a listing can be compared to the byte.
constexpr std::int64_t kT0 = 1700000000;

// A test builds real folders, shares them, grants them to bob's group, asks for his listing and
// reads it back. Times come from two sources: SetTime gives a file its time on the disk, while the
// environment's clock stamps rows and answers. Tests of incremental listings move that clock
// between one scan and the next.
class SharesBrowseTest : public ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    m_env.SetUnixTime(kT0);
    StoreContact("bob", "Bob", 1, {"Friends"});
  }
  // Two folders named Music; the first holds names that need escaping.
  void MusicTrees() {
    SetTime(Write("a/Music/Rock & Roll/say \"hi\".txt", "hi"), 1600000001);
    SetTime(Write("a/Music/<b>\xC3\xA9.mp3", "bee"), 1600000002);
    SetTime(Write("a/Music/It's.txt", "its"), 1600000003);
    SetTime(Write("b/Music/song.mp3", "s"), 1600000004);
    // Writing a file changes the time of its folder, so the folder's time is set after its file is
    // in place. The full listing still shows the scan's time, not this one, as the folder's mTime.
    SetTime(Path("a/Music/Rock & Roll"), 1650000000);
    m_musicA = Share("a/Music");
    m_musicB = Share("b/Music");
    ASSERT_TRUE(m_shares->EnableAccessToShare(m_musicA, "Friends", 0, false));
    ASSERT_TRUE(m_shares->EnableAccessToShare(m_musicB, "Friends", 0, false));
    ASSERT_TRUE(m_shares->RescanAll(false));
  }
  // Bob asks with the browse time and the uuid he remembers from his last listing; -1 and "" stand
  // for a friend who has none. The lines are joined without a separator, since they carry their
  // own line breaks.
  std::string Answer(std::int64_t lastBrowse, const std::string& uuid) {
    std::vector<std::string> lines;
    EXPECT_TRUE(m_shares->GenerateBrowseAnswer("bob", lastBrowse, uuid, lines));
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
  }
  std::string Uuid() { return m_store->GetUuid(); }
  // Lets bob's listing at time t be answered incrementally.
  void AllowIncremental(std::int64_t since) {
    // Two limits count, the contact's own valid_browse and the store's. Both are set to the same
    // time, so that a later last browse can be answered incrementally.
    ASSERT_EQ(Exec("UPDATE Contacts SET valid_browse=" + std::to_string(since) + " WHERE userid='bob';"), SQLITE_OK);
    ASSERT_TRUE(m_store->SetValidBrowse(since));
  }

  std::string m_musicA, m_musicB;
};

TEST_F(SharesBrowseTest, AFullListingIsExactlyTheFormatFriendsRead) {
  MusicTrees();
  const std::string t = std::to_string(kT0);
  // The answer is dated one second before the clock. Counts reach down through all levels: Music
  // declares 3 files and 8 bytes, 2 of them from say "hi".txt inside Rock & Roll and 3 from each
  // of the two files beside that folder. The characters &, <, > and the double quote are escaped;
  // the apostrophe and the UTF-8 bytes of the accented letter go out as they are.
  const std::string expected =
      "<response browseTime=\"" + std::to_string(kT0 - 1) + "\" localUUID=\"" + Uuid() + "\" incremental=\"0\" >\n"
      "<file fid=\"Music\" name=\"Music\" folders=\"1\" files=\"3\" size=\"8\" aTime=\"" + t + "\">\n"
      "<file fid=\"Rock &amp; Roll\" name=\"Rock &amp; Roll\" mTime=\"" + t +
      "\" size=\"2\" folders=\"0\" files=\"1\" aTime=\"" + t + "\" deleted=\"0\" >\n"
      "<file name=\"say &quot;hi&quot;.txt\" size=\"2\" mTime=\"1600000001\" hash=\"" + Md5Hex("hi") +
      "\" aTime=\"" + t + "\" deleted=\"0\" />\n"
      "</file>\n"
      "<file name=\"&lt;b&gt;\xC3\xA9.mp3\" size=\"3\" mTime=\"1600000002\" hash=\"" + Md5Hex("bee") +
      "\" aTime=\"" + t + "\" deleted=\"0\" />\n"
      "<file name=\"It's.txt\" size=\"3\" mTime=\"1600000003\" hash=\"" + Md5Hex("its") +
      "\" aTime=\"" + t + "\" deleted=\"0\" />\n"
      "</file>\n"
      "<file fid=\"Music (2)\" name=\"Music (2)\" folders=\"0\" files=\"1\" size=\"1\" aTime=\"" + t + "\">\n"
      "<file name=\"song.mp3\" size=\"1\" mTime=\"1600000004\" hash=\"" + Md5Hex("s") +
      "\" aTime=\"" + t + "\" deleted=\"0\" />\n"
      "</file>\n"
      "</response>\n";
  EXPECT_EQ(Answer(-1, ""), expected);
  // The strict reader takes it back with the names as they are on the disk.
  const auto document = ReadBrowseXml(expected);
  ASSERT_TRUE(document);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < document->items.size(); ++i) paths.push_back(BrowseXmlItemPath(*document, i));
  EXPECT_EQ(paths, (std::vector<std::string>{"Music", "Music\\Rock & Roll", "Music\\Rock & Roll\\say \"hi\".txt",
                                             "Music\\<b>\xC3\xA9.mp3", "Music\\It's.txt", "Music (2)",
                                             "Music (2)\\song.mp3"}));
}

TEST_F(SharesBrowseTest, SharesComeInNaturalOrderOfTheirNamesAndAFriendWhoMaySeeNothingGetsAnEmptyBody) {
  // Sorted as bytes, "Photos 10" would come before "photos 2". The order expected below compares
  // the numbers by value and ignores letter case.
  for (const char* name : {"Photos 10", "photos 2", "Photos 1"}) {
    ASSERT_TRUE(m_shares->EnableAccessToShare(Share(name), "Friends", 0, false));
  }
  StoreContact("carol", "Carol", 1);
  std::vector<std::string> lines;
  // Set to true beforehand, so the check below shows that the call itself writes the flag.
  bool incremental = true;
  ASSERT_TRUE(m_shares->GenerateBrowseXML("carol", lines, -1, "", incremental));
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(incremental);

  ASSERT_TRUE(m_shares->GenerateBrowseXML("bob", lines, -1, "", incremental));
  std::vector<std::string> shares;
  for (const std::string& line : lines) {
    if (line.find("folders=") != std::string::npos) shares.push_back(line.substr(0, line.find(" name=")));
  }
  EXPECT_EQ(shares,
            (std::vector<std::string>{"<file fid=\"Photos 1\"", "<file fid=\"photos 2\"", "<file fid=\"Photos 10\""}));
}

TEST_F(SharesBrowseTest, AnIncrementalListingHoldsWhatChangedIncludingContentUnderAnOlderTime) {
  SetTime(Write("a/Music/keep/old.txt", "old"), 1600000000);
  SetTime(Write("a/Music/restored/changed.txt", "before"), 1600000010);
  SetTime(Write("a/Music/gone.txt", "gone"), 1600000000);
  SetTime(Write("a/Music/other/untouched.txt", "u"), 1600000000);
  for (const char* folder : {"a/Music/keep", "a/Music/other", "a/Music/restored"}) SetTime(Path(folder), 1500000000);
  m_musicA = Share("a/Music");
  ASSERT_TRUE(m_shares->EnableAccessToShare(m_musicA, "Friends", 0, false));
  ASSERT_TRUE(m_shares->RescanAll(false));
  AllowIncremental(kT0);
  const std::int64_t last = kT0 + 9;  // the friend's browseTime of an earlier answer

  // The clock moves past the friend's last browse time, so what the second scan records is dated
  // after it.
  m_env.SetUnixTime(kT0 + 100);
  Write("a/Music/keep/new.txt", "new");
  // Restored from a backup: new content, an older time than before.
  SetTime(Write("a/Music/restored/changed.txt", "after!"), 1500000000);
  std::filesystem::remove(Path("a/Music/gone.txt"));
  ASSERT_TRUE(m_shares->RescanAll(false));

  const std::string text = Answer(last, Uuid());
  const auto document = ReadBrowseXml(text);
  ASSERT_TRUE(document) << text;
  EXPECT_TRUE(document->incremental);
  std::map<std::string, bool> listed;  // path -> deleted
  for (std::size_t i = 0; i < document->items.size(); ++i) {
    listed[BrowseXmlItemPath(*document, i)] = document->items[i].deleted;
  }
  EXPECT_EQ(listed.count("Music\\keep\\new.txt"), 1u);
  // "before" and "after!" are both 6 bytes, and the new time is older than the old one. The scan
  // must therefore notice a time that differs rather than a later one, and the listing cannot
  // select by the file's own time: 1500000000 lies far before the friend's last browse.
  EXPECT_EQ(listed.count("Music\\restored\\changed.txt"), 1u) << "new content under an older time";
  // operator[] creates an entry holding false for an unlisted path, so this fails both when the
  // deletion is left out and when the file is listed as live.
  EXPECT_EQ(listed["Music\\gone.txt"], true);
  EXPECT_EQ(listed.count("Music\\other\\untouched.txt"), 0u) << "unchanged folders are not opened";

  // The same listing to another installation, or after a purge moved
  // valid_browse past it, is whole.
  EXPECT_FALSE(ReadBrowseXml(Answer(last, "another-uuid"))->incremental);
  // One second past the friend's last browse is enough: deletions before valid_browse may already
  // be purged, and an incremental listing could then fail to mention them.
  ASSERT_TRUE(m_store->SetValidBrowse(last + 1));
  EXPECT_FALSE(ReadBrowseXml(Answer(last, Uuid()))->incremental);
}

TEST_F(SharesBrowseTest, RevokingAGrantOrANeverBrowsedFriendGivesAWholeListing) {
  MusicTrees();
  AllowIncremental(kT0);
  EXPECT_TRUE(m_shares->IsIncrementalBrowseAllowed(kT0 + 5, "bob"));
  EXPECT_FALSE(m_shares->IsIncrementalBrowseAllowed(-1, "bob"));
  EXPECT_FALSE(m_shares->IsIncrementalBrowseAllowed(kT0 - 1, "bob")) << "before the contact's valid_browse";
  EXPECT_FALSE(m_shares->IsIncrementalBrowseAllowed(kT0 + 5, "nobody"));
  // The same browse time was accepted above. Taking a grant back has to end that, and the whole
  // listing that follows replaces what bob knew of the share.
  ASSERT_TRUE(m_shares->DisableAccessToShare(m_musicB, "Friends", 0, false));
  const auto document = ReadBrowseXml(Answer(kT0 + 5, Uuid()));
  ASSERT_TRUE(document);
  EXPECT_FALSE(document->incremental);
  EXPECT_EQ(document->items.front().name, "Music");
  // Had b/Music still been listed, its song.mp3 would be the last item.
  EXPECT_EQ(document->items.back().name, "It's.txt") << "no trace of the revoked share";
}

TEST_F(SharesBrowseTest, AShareGrantedSinceTheLastListingIsSentWholeInAnIncrementalOne) {
  MusicTrees();
  AllowIncremental(kT0);
  m_env.SetUnixTime(kT0 + 50);
  const std::string photos = Share("Photos");
  Write("Photos/p.jpg", "p");
  ASSERT_TRUE(m_shares->RescanAll(false));
  // Bob's last browse, kT0 + 55, falls between the scan at 50 and the grant at 60. So the time of
  // the grant, not that of the files, must decide.
  m_env.SetUnixTime(kT0 + 60);
  ASSERT_TRUE(m_shares->EnableAccessToShare(photos, "Friends", 0, false));
  // An old file of the new share is listed although nothing changed in it since.
  ASSERT_EQ(Exec("UPDATE " + SharesDb::ShareTableName(photos) + " SET modifiedTime=1, dateAdded=1;"), SQLITE_OK);
  ASSERT_EQ(Exec("UPDATE FromMeShares SET modifiedTime=1 WHERE path='" + photos + "';"), SQLITE_OK);
  const auto document = ReadBrowseXml(Answer(kT0 + 55, Uuid()));
  ASSERT_TRUE(document);
  EXPECT_TRUE(document->incremental);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < document->items.size(); ++i) paths.push_back(BrowseXmlItemPath(*document, i));
  // The two unchanged shares still appear as bare entries without their contents; the new one
  // brings its file.
  EXPECT_EQ(paths, (std::vector<std::string>{"Music", "Music (2)", "Photos", "Photos\\p.jpg"}));
}

TEST_F(SharesBrowseTest, RowsTheFormatCannotCarryAreLeftOutWithOneLogLineEach) {
  MusicTrees();
  const std::string table = SharesDb::ShareTableName(m_musicA);
  // Names the folder lister never stores, as an older release may have.
  const std::string values = "0, 0, 1, 1, '" + Md5Hex("x") + "', '', 0, 1";
  // char(10) and char(13) put a real line feed and a real carriage return into the names. The
  // third name holds " fid=", text that also occurs as an attribute of the format.
  ASSERT_EQ(Exec("INSERT INTO " + table +
                 " (path, name, parent, type, size, modifiedTime, checksum, tag, deleted, dateAdded) VALUES "
                 "('Music\\line' || char(10) || 'feed.mp3', 'line' || char(10) || 'feed.mp3', " + values + "),"
                 "('Music\\cr' || char(13) || '.mp3', 'cr' || char(13) || '.mp3', " + values + "),"
                 "('Music\\x fid=y.mp3', 'x fid=y.mp3', " + values + ");"),
            SQLITE_OK);

  LogCapture log;
  const std::string text = Answer(-1, "");
  const auto document = ReadBrowseXml(text);
  ASSERT_TRUE(document) << text;
  for (const BrowseXmlItem& item : document->items) {
    EXPECT_TRUE(item.name.find_first_of("\r\n=") == std::string::npos) << item.name;
  }
  EXPECT_EQ(document->items.size(), 7u) << "everything else is still there";
  EXPECT_EQ(log.Count("Left out of the browse listing"), 3) << "line feed, carriage return, fid=";
}

TEST_F(SharesBrowseTest, AListingAnsweredDuringAScanPassLeavesThatPassToTheNextOne) {
  MusicTrees();
  AllowIncremental(kT0);
  const std::int64_t passStart = kT0 + 100;
  m_env.SetUnixTime(passStart);
  // An old file: only its dateAdded, the pass's start, tells friends it is new.
  const std::string added = Write("a/Music/late.mp3", "late");
  SetTime(added, 1600000000);
  std::string during;
  // The fixture calls the hook in the middle of the pass and outside its own lock, so the hook can
  // ask for a listing as a friend might at that moment.
  SetHashHook([&](const std::string& path) {
    if (path != added) return;
    m_env.Advance(std::chrono::seconds(10));  // the pass takes its time; its rows are not committed yet
    during = Answer(-1, "");
  });
  ASSERT_TRUE(m_shares->RescanAll(false));
  const auto first = ReadBrowseXml(during);
  ASSERT_TRUE(first) << during;
  // The clock says passStart + 10 by now, but the answer is dated before the pass. late.mp3 will
  // be stored with dateAdded passStart; had the answer carried passStart + 9, the next incremental
  // listing would compare against that later time and leave the file out.
  EXPECT_EQ(first->browseTime, passStart - 1);
  EXPECT_EQ(during.find("late.mp3"), std::string::npos);

  // Without the pass running the answer's own time counts again.
  EXPECT_EQ(ReadBrowseXml(Answer(-1, ""))->browseTime, passStart + 10 - 1);
  const auto next = ReadBrowseXml(Answer(first->browseTime, Uuid()));
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->incremental);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < next->items.size(); ++i) paths.push_back(BrowseXmlItemPath(*next, i));
  EXPECT_NE(std::find(paths.begin(), paths.end(), "Music\\late.mp3"), paths.end()) << "the next listing brings it";
}

// Every share and folder of a whole listing declares the files and folders
// below it that a reader of the listing finds.
void ExpectDeclaredCountsAsRead(const BrowseXmlDocument& document) {
  for (std::size_t i = 0; i < document.items.size(); ++i) {
    const BrowseXmlItem& item = document.items[i];
    if (item.kind == BrowseXmlItem::Kind::kFile) continue;
    int folders = 0, files = 0;
    for (std::size_t j = i + 1; j < document.items.size(); ++j) {
      // Climbs the parents until the index is no longer above i: ending on i means the item lies
      // below it, ending lower means it lies elsewhere. In the MusicTrees listing say "hi".txt is
      // item 2 and its parent is item 1, whose parent is 0, so the file counts for Music as well
      // as for Rock & Roll.
      int above = document.items[j].parent;
      while (above > static_cast<int>(i)) above = document.items[above].parent;
      if (above != static_cast<int>(i) || document.items[j].deleted) continue;
      ++(document.items[j].kind == BrowseXmlItem::Kind::kFile ? files : folders);
    }
    // The counts are optional in the reader's item, so a listing that leaves one out fails here
    // too.
    EXPECT_EQ(item.folders, std::optional<std::int64_t>(folders)) << BrowseXmlItemPath(document, i);
    EXPECT_EQ(item.files, std::optional<std::int64_t>(files)) << BrowseXmlItemPath(document, i);
  }
}

// Whatever friends' readers refuse is left out, and the share declares only
// what it lists, so a reader that checks its count completes the listing.
TEST_F(SharesBrowseTest, EntriesFriendsReadersRefuseAreLeftOutAndNotDeclared) {
  Write("a/Music/ok.mp3", "o");
  Write("a/Music/C:evil.txt", "e");
  Write("a/Music/D:stuff/in.mp3", "i");
  Write("a/Music/D:stuff/deeper/in2.mp3", "j");
  m_musicA = Share("a/Music");
  ASSERT_TRUE(m_shares->EnableAccessToShare(m_musicA, "Friends", 0, false));
  ASSERT_TRUE(m_shares->RescanAll(false));
  // A row whose path in friends' trees ("Music\\" and the name) passes 4,096 bytes.
  const std::string table = SharesDb::ShareTableName(m_musicA);
  // Linux file systems do not take a name this long, so the row is inserted by hand instead of
  // being scanned.
  const std::string longName(4100, 'x');
  ASSERT_EQ(Exec("INSERT INTO " + table + " (path, name, parent, type, size, modifiedTime, checksum, tag, deleted, "
                 "dateAdded) VALUES ('" + Path("a/Music") + "/" + longName + "', '" + longName + "', 0, 0, 1, 1, '" +
                 Md5Hex("x") + "', '', 0, 1);"),
            SQLITE_OK);
  // Raises the share's stored count for the inserted row, so the answer has to bring the stored
  // number down to what it really lists.
  ASSERT_EQ(Exec("UPDATE FromMeShares SET files=files+1 WHERE deleted=0;"), SQLITE_OK);

  LogCapture log;
  const auto document = ReadBrowseXml(Answer(-1, ""));
  ASSERT_TRUE(document);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < document->items.size(); ++i) paths.push_back(BrowseXmlItemPath(*document, i));
  EXPECT_EQ(paths, (std::vector<std::string>{"Music", "Music\\ok.mp3"}));
  ExpectDeclaredCountsAsRead(*document);
  EXPECT_EQ(log.Count("Left out of the browse listing"), 3) << "C:evil.txt, D:stuff, the long name";
}

TEST_F(SharesBrowseTest, NamesTheListingCannotCarryAreNeitherStoredNorCounted) {
  Write("a/Music/ok.mp3", "o");
  Write("a/Music/x fid=y.mp3", "f");
  Write("a/Music/size=3/in.mp3", "g");
  m_musicA = Share("a/Music");
  ASSERT_TRUE(m_shares->EnableAccessToShare(m_musicA, "Friends", 0, false));
  LogCapture log;
  ASSERT_TRUE(m_shares->RescanAll(false));
  EXPECT_EQ(Table(m_musicA, "name"), (std::vector<std::vector<std::string>>{{"ok.mp3"}}));
  auto document = ReadBrowseXml(Answer(-1, ""));
  ASSERT_TRUE(document);
  ExpectDeclaredCountsAsRead(*document);

  // The same names met by change events.
  AllowIncremental(kT0);
  m_env.SetUnixTime(kT0 + 100);
  Write("a/Music/new name=1.mp3", "n");
  Write("a/Music/sub/<response.txt", "r");
  Write("a/Music/sub/fine.txt", "q");
  // One unfit name arrives by its own event, the other through its folder's, so both ways into the
  // tables are covered.
  for (const char* added : {"a/Music/new name=1.mp3", "a/Music/sub"}) {
    ASSERT_TRUE(m_shares->QueueChangeEvent(
        std::make_shared<ChangeEvent>(ChangeEvent{Path(added), ChangeEvent::kFileAdded, 0})));
  }
  ASSERT_TRUE(m_shares->ProcessQueuedChanges(false));
  EXPECT_EQ(Table(m_musicA, "name"), (std::vector<std::vector<std::string>>{{"ok.mp3"}, {"sub"}, {"fine.txt"}}));
  document = ReadBrowseXml(Answer(-1, ""));
  ASSERT_TRUE(document);
  ExpectDeclaredCountsAsRead(*document);
  document = ReadBrowseXml(Answer(kT0 + 50, Uuid()));
  ASSERT_TRUE(document);
  EXPECT_TRUE(document->incremental);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < document->items.size(); ++i) paths.push_back(BrowseXmlItemPath(*document, i));
  EXPECT_EQ(paths, (std::vector<std::string>{"Music", "Music\\sub", "Music\\sub\\fine.txt", "Music\\ok.mp3"}));
  EXPECT_EQ(document->items[0].files, std::optional<std::int64_t>(2));

  // The four are x fid=y.mp3, the folder size=3, new name=1.mp3 and <response.txt.
  EXPECT_EQ(log.Count("listings cannot carry"), 4)
      << "one line for each name, none for what lies below a skipped folder";
  // The names did not reach the tables, so the listings had nothing to leave out.
  EXPECT_EQ(log.Count("Left out of the browse listing"), 0);
}

}  // namespace
