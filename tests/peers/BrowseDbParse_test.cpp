#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <future>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Thread.h"
#include "peers/BrowseController.h"
#include "peers/BrowseDb.h"
#include "peers/ContactInfo.h"
#include "shares/BrowseXml.h"
#include "shares/ListedNumbers.h"
#include "tests/peers/BrowseTreeFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "storage/DbReadLock.h"

namespace {

const std::string kA(32, 'a');
const std::string kB(32, 'b');
const std::string kC(32, 'c');
const std::string kD(32, 'd');

std::string Listing(const std::string& name) {
  return (std::filesystem::path(QUORVEL_PEERS_TESTS_DIR) / "listings" / name).string();
}

// Keeps what the browse database hands to the controller.
class RecordingController : public BrowseController {
 public:
  bool QueueToMeTask(std::shared_ptr<ChangeEvent> event, bool) override {
    events.push_back(event->path);
    return true;
  }
  bool QueueDownload(const std::string& userId, const TransferQueueEntry& entry, bool countAsPhotoView,
                     bool throttledSave) override {
    downloads.push_back(userId + ":" + entry.name + ":" + std::to_string(entry.size) + ":" +
                        std::to_string(entry.priority) + (countAsPhotoView ? ":photo" : "") +
                        (throttledSave ? ":throttled" : ""));
    return true;
  }
  std::vector<std::string> Downloads() {
    std::sort(downloads.begin(), downloads.end());
    return downloads;
  }
  std::vector<std::string> events;
  std::vector<std::string> downloads;
};

class BrowseParseTest : public BrowseTreeFixture {
 protected:
  void SetUp() override {
    BrowseTreeFixture::SetUp();
    StoreContact("u-bob", "bob", 2);
    m_browse->SetController(&m_controller);
  }
  void TearDown() override { m_browse->SetController(nullptr); }
  void Subscribe(const std::string& path) {
    ASSERT_TRUE(m_browse->RunStatements(
        {{"UPDATE BrowseData SET subscribeLevel=1 WHERE nick='bob' AND path=?1;", {path}}}));
  }
  void SetLastBrowse(std::int64_t time) {
    ContactInfo bob = Bob();
    bob.last_browse = time;
    ASSERT_TRUE(m_contacts->UpdateContact(bob));
  }

  RecordingController m_controller;

  // bob's rows in path order: "path=status" for files, "path/" for folders.
  std::vector<std::string> Tree() {
    std::vector<std::string> tree;
    for (const auto& row : Rows("SELECT path, type, status FROM BrowseData WHERE nick='bob' ORDER BY path;")) {
      tree.push_back(row[1] == "1" ? row[0] + "/" : row[0] + "=" + row[2]);
    }
    return tree;
  }
  ContactInfo Bob() {
    ContactInfo info;
    info.userid = "u-bob";
    EXPECT_TRUE(m_contacts->GetUserInfo(info));
    return info;
  }
  // Rows written on this thread's connection, where the parse writes.
  int TotalChanges() {
    DbReadLock lock(m_db);
    return sqlite3_total_changes(lock.Connection());
  }
  // A share holding a.mp3 and a chain of folders "d" nested depth deep.
  static void WriteDeepListing(const std::string& path, int depth) {
    std::ofstream out(path, std::ios::binary);
    out << "<response browseTime=\"1700000000\" localUUID=\"uuid-1\" incremental=\"0\" >\n"
        << "<file fid=\"Music\" name=\"Music\" folders=\"0\" files=\"1\" size=\"100\" aTime=\"0\">\n"
        << "<file name=\"a.mp3\" size=\"100\" mTime=\"10\" hash=\"" << kA << "\" aTime=\"0\" deleted=\"0\" />\n";
    for (int i = 0; i < depth; ++i) {
      out << "<file fid=\"d\" name=\"d\" size=\"\" folders=\"\" files=\"\" aTime=\"0\" deleted=\"0\" >\n";
    }
    out << "<file name=\"b.mp3\" size=\"1\" mTime=\"10\" hash=\"" << kB << "\" aTime=\"0\" deleted=\"0\" />\n";
    for (int i = 0; i < depth; ++i) out << "</file>\n";
    out << "</file>\n</response>\n";
  }
  static Row Folder(const std::string& path) {
    Row row;
    row.path = path;
    row.type = 1;
    return row;
  }
  std::vector<Row> ParsedFull() {
    return {Folder(""),
            Folder("Music"),
            {"Music\\a.mp3", 0, 0, 100, 10, 1, 0, kA},
            Folder("Music\\Rock"),
            {"Music\\Rock\\b.mp3", 0, 0, 200, 20, 1600000000, 0, kB},
            {"Music\\Rock\\c.mp3", 0, 0, 300, 30, 1, 0, kC}};
  }
};

TEST_F(BrowseParseTest, MergesListingsIntoTheStoredTree) {
  const std::vector<std::string> full = {"/",           "Music/", "Music\\Rock/", "Music\\Rock\\b.mp3=0",
                                         "Music\\Rock\\c.mp3=0", "Music\\a.mp3=0"};
  struct Case {
    const char* name;
    std::vector<Row> stored;
    const char* listing;
    std::vector<std::string> tree;
    int result;
    std::int64_t lastBrowse;
    int indexing;
  };
  const std::vector<Row> downloaded = {Folder(""),
                                       Folder("Music"),
                                       {"Music\\a.mp3", 0, 4, 100, 10, 5, 0, kA},
                                       {"Music\\gone.mp3", 0, 4, 50, 10, 5, 0, kD},
                                       {"Music\\x.mp3", 0, 0, 50, 10, 5, 0, kD},
                                       Folder("Music\\Rock"),
                                       {"Music\\Rock\\b.mp3", 0, 1, 200, 20, 5, 1, kB},
                                       {"Music\\Rock\\c.mp3", 0, 1, 999, 30, 5, 1, kC}};
  const std::vector<Case> cases = {
      {"full listing into an empty tree", {}, "full.xml", full, 1, 1700000000, 0},
      {"same listing again", ParsedFull(), "full.xml", full, 1, 1700000000, 0},
      {"full listing over seen and downloaded files",
       downloaded,
       "full.xml",
       {"/", "Music/", "Music\\Rock/", "Music\\Rock\\b.mp3=1", "Music\\Rock\\c.mp3=0", "Music\\a.mp3=4",
        "Music\\gone.mp3=5"},
       1,
       1700000000,
       0},
      {"incremental listing changes one file",
       ParsedFull(),
       "incremental-change.xml",
       full,
       1,
       1700000100,
       0},
      {"incremental listing removes and adds",
       ParsedFull(),
       "incremental-remove.xml",
       {"/", "Music/", "Music\\Rock/", "Music\\Rock\\b.mp3=0", "Music\\Rock\\d.mp3=0", "Music\\a.mp3=0"},
       1,
       1700000200,
       0},
      {"incremental listing short of its declared files", ParsedFull(), "incremental-short.xml", full, 0, -1, 2},
      {"full listing short of its declared files", ParsedFull(), "full-short.xml", {"/", "Music/", "Music\\a.mp3=0"},
       0, -1, 0},
      {"deleted folder", downloaded, "deleted-folder.xml",
       {"/", "Music/", "Music\\a.mp3=4", "Music\\gone.mp3=4", "Music\\x.mp3=0"}, 1, 1700000500, 0},
      {"friend indexing", ParsedFull(), "indexing.xml", full, 0, 0, 1},
      // A listing that says nothing takes nothing away.
      {"empty file", downloaded, "empty.xml",
       {"/", "Music/", "Music\\Rock/", "Music\\Rock\\b.mp3=1", "Music\\Rock\\c.mp3=1", "Music\\a.mp3=4",
        "Music\\gone.mp3=4", "Music\\x.mp3=0"},
       0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(m_browse->DeleteEntry("bob", ""));
    ContactInfo reset = Bob();
    reset.last_browse = 0;
    reset.indexing = 0;
    ASSERT_TRUE(m_contacts->UpdateContact(reset));
    m_ids.clear();
    AddTree("bob", c.stored);
    EXPECT_EQ(m_browse->ParseBrowseXML(Listing(c.listing), "u-bob"), c.result);
    EXPECT_EQ(Tree(), c.tree);
    const ContactInfo bob = Bob();
    EXPECT_EQ(bob.last_browse, c.lastBrowse);
    EXPECT_EQ(bob.indexing, c.indexing);
    if (c.lastBrowse > 0) {
      EXPECT_EQ(bob.uuid, "uuid-1");
    }
  }
}

TEST_F(BrowseParseTest, ReparseKeepsRowsAndWhatTheUserDid) {
  ASSERT_EQ(m_browse->ParseBrowseXML(Listing("full.xml"), "u-bob"), 1);
  const std::string query =
      "SELECT id, path, CASE type WHEN 0 THEN status END, viewed, dateAdd FROM BrowseData WHERE nick='bob' "
      "ORDER BY path;";
  ASSERT_TRUE(m_browse->RunStatements({{"UPDATE BrowseData SET viewed=1 WHERE path='Music\\a.mp3';", {}}}));
  const auto before = Rows(query);
  EXPECT_EQ(before[5][2], "1");  // viewing made it seen
  EXPECT_EQ(before[3][4], "1600000000");  // the friend's add time
  EXPECT_EQ(m_browse->ParseBrowseXML(Listing("full.xml"), "u-bob"), 1);
  EXPECT_EQ(Rows(query), before);
}

TEST_F(BrowseParseTest, RefusesWhatItCannotTrust) {
  struct Case {
    const char* name;
    std::string path;
    std::string userId;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"no such file", Listing("missing.xml"), "u-bob", "BROWSE: Couldn't open browse xml file: "},
      {"no contact row", Listing("full.xml"), "u-nobody", "BROWSE: Refusing a listing from u-nobody"},
      {"no user id", Listing("full.xml"), "", "BROWSE: Refusing a listing from "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(m_browse->ParseBrowseXML(c.path, c.userId), 0);
    EXPECT_EQ(log.Count(c.logged), 1);
    EXPECT_TRUE(Rows("SELECT id FROM BrowseData;").empty());
  }
}

TEST_F(BrowseParseTest, SkipsHostileLinesAndRecordsNoBrowseUnlessOnlyNamesWereSkipped) {
  const std::vector<std::string> good = {"/", "Music/", "Music\\a.mp3=0"};
  // "Music" and 2,045 levels of "\d" make the longest tree path that is kept.
  const std::string deep = m_dir.File("deep.xml");
  WriteDeepListing(deep, 10000);
  struct Case {
    std::string listing;
    std::vector<std::string> tree;  // empty: only the number of rows is compared
    std::size_t rows;
    int skipped;
    bool recorded = false;  // only a name was skipped: the browse completes
  };
  const std::vector<Case> cases = {
      // Every refused line there is well formed with a name no path may hold.
      {Listing("traversal.xml"), good, 3, 8, true},
      {Listing("attribute-in-name.xml"), good, 3, 3},
      // A folder refused by its name takes its lines and its end line with it.
      {Listing("refused-folder.xml"), good, 3, 1, true},
      // So does a folder line it cannot read, and the listing is not complete.
      {Listing("malformed-folder.xml"), good, 3, 1},
      {Listing("unclosed.xml"), {"/", "Music/", "Music\\Deep/", "Music\\Deep\\d.mp3=0", "Music\\a.mp3=0"}, 5, 0},
      {Listing("cut-off.xml"), good, 3, 1},
      {Listing("stray-end.xml"), good, 3, 2},
      {Listing("before-header.xml"), good, 3, 0},  // counted in one line of its own
      // The folder past the longest path is skipped with its file, which counts as seen.
      {deep, {}, 3 + 2045, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    ASSERT_TRUE(m_browse->DeleteEntry("bob", ""));
    LogCapture log;
    EXPECT_EQ(m_browse->ParseBrowseXML(c.listing, "u-bob"), c.recorded ? 1 : 0);
    const std::vector<std::string> tree = Tree();
    if (!c.tree.empty()) {
      EXPECT_EQ(tree, c.tree);
    }
    EXPECT_EQ(tree.size(), c.rows);
    EXPECT_EQ(log.Count("BROWSE: Skipping a line of bob's listing"), c.skipped);
    EXPECT_EQ(Bob().last_browse, c.recorded ? 1700000000 : -1);
  }
}

// An entry whose name the reader refuses is skipped and counts as seen: the
// listing still completes, so what the friend deleted goes.
TEST_F(BrowseParseTest, AnEntryWithARefusedNameCostsOnlyThatEntry) {
  const std::string fileLine =
      "<file name=\"%s\" size=\"1\" mTime=\"10\" hash=\"" + kC + "\" aTime=\"0\" deleted=\"0\" />\n";
  auto file = [&](const std::string& name) {
    std::string line = fileLine;
    return line.replace(line.find("%s"), 2, name);
  };
  auto folder = [](const std::string& name, const std::string& body) {
    return "<file fid=\"" + name + "\" name=\"" + name +
           "\" size=\"\" folders=\"\" files=\"\" aTime=\"0\" deleted=\"0\" >\n" + body + "</file>\n";
  };
  const std::string longFolder(4000, 'f');
  const struct {
    const char* what;
    std::string entries;  // beside a.mp3 and b.mp3
    int files;            // the files they hold, as the friend declares them
    std::vector<std::string> kept;
  } cases[] = {
      {"a file named like a drive", file("C:evil.txt"), 1, {}},
      {"a file whose path is over 4,096 bytes", file(std::string(4100, 'x')), 1, {}},
      {"a folder named like a drive, with two files", folder("D:stuff", file("1.txt") + file("2.txt")), 2, {}},
      {"a file whose path passes 4,096 bytes in a folder that is kept",
       folder(longFolder, file(std::string(100, 'x'))), 1, {"Music\\" + longFolder + "/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(m_browse->DeleteEntry("bob", ""));
    AddTree("bob", {Folder(""), Folder("Music"), {"Music\\gone.mp3", 0, 0, 5, 10, 1, 0, kD}});
    const std::string path = m_dir.File("refused.xml");
    {
      std::ofstream out(path, std::ios::binary);
      out << "<response browseTime=\"1700000000\" localUUID=\"uuid-1\" incremental=\"0\" >\n"
          << "<file fid=\"Music\" name=\"Music\" folders=\"0\" files=\"" << 2 + c.files
          << "\" size=\"3\" aTime=\"0\">\n"
          << "<file name=\"a.mp3\" size=\"1\" mTime=\"10\" hash=\"" << kA << "\" aTime=\"0\" deleted=\"0\" />\n"
          << c.entries
          << "<file name=\"b.mp3\" size=\"1\" mTime=\"10\" hash=\"" << kB << "\" aTime=\"0\" deleted=\"0\" />\n"
          << "</file>\n</response>\n";
    }
    LogCapture log;
    EXPECT_EQ(m_browse->ParseBrowseXML(path, "u-bob"), 1);
    std::vector<std::string> tree = {"/", "Music/", "Music\\a.mp3=0", "Music\\b.mp3=0"};
    tree.insert(tree.end(), c.kept.begin(), c.kept.end());
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(Tree(), tree) << "gone.mp3 is gone";
    EXPECT_EQ(log.Count("BROWSE: Error in browse"), 0);
    EXPECT_EQ(log.Count("BROWSE: Skipping a line of bob's listing"), 1);
    EXPECT_EQ(Bob().last_browse, 1700000000);
  }
}

// A listing as friends' clients write it, with names that look like markup
// among names a reader must refuse: it is read whole, the names are stored as
// the text they are, and each refused entry (with what lies inside it) is
// missing alone, with a line in the log.
TEST_F(BrowseParseTest, AListingWithNamesThatLookLikeMarkupIsReadWholeAndOnlyRefusedNamesAreMissing) {
  const std::vector<std::string> shown = {"<img src=x onerror=alert(1)>.txt", "\"><svg onload=alert(2)>.txt",
                                          "\xE2\x80\xAEtxt.exe"};
  const std::string folder = "<b onmouseover=alert(4)>dir";
  // Written as a client that does not check its names would write them.
  const std::vector<std::string> refusedFiles = {"a/b.txt", "a\\b.txt", ".", "..", "tab\there", "C:drive.txt", ""};
  std::string listing = browse_xml::ResponseStartLine(1700000000, "uuid-1", false);
  const int files = static_cast<int>(shown.size() + 1 + refusedFiles.size() + 1);
  listing += browse_xml::ShareStartLine("Music", "2", std::to_string(files), "", 0);
  for (const std::string& name : shown) listing += browse_xml::FileLine(name, "1", "10", kA, 0, false);
  listing += browse_xml::FolderStartLine(folder, "10", "1", "0", "1", 0, false);
  listing += browse_xml::FileLine("in.txt", "1", "10", kB, 0, false) + browse_xml::kElementEnd;
  for (const std::string& name : refusedFiles) listing += browse_xml::FileLine(name, "1", "10", kC, 0, false);
  listing += browse_xml::FolderStartLine("bell\x07", "10", "1", "0", "1", 0, false);
  listing += browse_xml::FileLine("inside.txt", "1", "10", kD, 0, false) + browse_xml::kElementEnd;
  listing += browse_xml::kElementEnd;
  listing += browse_xml::ShareStartLine("..", "0", "1", "1", 0);
  listing += browse_xml::FileLine("out.txt", "1", "10", kD, 0, false) + browse_xml::kElementEnd;
  listing += browse_xml::kResponseEnd;
  const std::string path = m_dir.File("markup.xml");
  ASSERT_TRUE(WriteFileBytes(path, listing));

  LogCapture log;
  EXPECT_EQ(m_browse->ParseBrowseXML(path, "u-bob"), 1);
  std::vector<std::string> tree = {"/", "Music/", "Music\\" + folder + "/", "Music\\" + folder + "\\in.txt=0"};
  for (const std::string& name : shown) tree.push_back("Music\\" + name + "=0");
  std::sort(tree.begin(), tree.end());
  EXPECT_EQ(Tree(), tree);
  EXPECT_EQ(Bob().last_browse, 1700000000) << "the listing is read whole";
  EXPECT_EQ(log.Count("BROWSE: Skipping a line of bob's listing"), static_cast<int>(refusedFiles.size() + 2))
      << "each refused file, the refused folder and the refused share";
  EXPECT_EQ(log.Count("BROWSE: Error in browse"), 0);
}

// Numbers past what a file system holds are held at the reader's bounds, so
// the totals above them add up and the listing completes.
TEST_F(BrowseParseTest, NumbersPastTheirBoundsAreHeldAtThemAndTheListingCompletes) {
  const std::string path = m_dir.File("huge.xml");
  const std::string most = "9223372036854775807";
  {
    std::ofstream out(path, std::ios::binary);
    out << "<response browseTime=\"" << most << "\" localUUID=\"uuid-1\" incremental=\"0\" >\n"
        << "<file fid=\"Music\" name=\"Music\" folders=\"0\" files=\"3\" size=\"" << most << "\" aTime=\"0\">\n";
    for (const char* name : {"a.mp3", "b.mp3"}) {
      out << "<file name=\"" << name << "\" size=\"" << most << "\" mTime=\"" << most << "\" hash=\"" << kA
          << "\" aTime=\"" << most << "\" deleted=\"0\" />\n";
    }
    // Past 64 bits, and before 1970.
    out << "<file name=\"c.mp3\" size=\"9999999999999999999\" mTime=\"-9223372036854775808\" hash=\"" << kB
        << "\" aTime=\"-9223372036854775808\" deleted=\"0\" />\n"
        << "</file>\n</response>\n";
  }
  EXPECT_EQ(m_browse->ParseBrowseXML(path, "u-bob"), 1);
  const std::string size = std::to_string(listed::kMaxSize);
  const std::string time = std::to_string(listed::kMaxTime);
  EXPECT_EQ(Rows("SELECT name, size, dateMod, dateAdd FROM BrowseData WHERE type=0 ORDER BY name;"),
            (std::vector<std::vector<std::string>>{
                {"a.mp3", size, time, time}, {"b.mp3", size, time, time}, {"c.mp3", size, "0", "1"}}));
  EXPECT_EQ(Rows("SELECT status, files, folders, size, dateMod FROM BrowseData WHERE path='Music';"),
            (std::vector<std::vector<std::string>>{{"1", "3", "0", std::to_string(3 * listed::kMaxSize), time}}));
  EXPECT_EQ(Bob().last_browse, listed::kMaxTime);
}

TEST_F(BrowseParseTest, UnchangedListingWritesNothing) {
  // An empty folder the friend lists stays, with its subscription.
  for (const char* listing : {"full.xml", "empty-folder.xml", "incremental-change.xml", "incremental-remove.xml"}) {
    SCOPED_TRACE(listing);
    ASSERT_TRUE(m_browse->DeleteEntry("bob", ""));
    ASSERT_EQ(m_browse->ParseBrowseXML(Listing("full.xml"), "u-bob"), 1);
    ASSERT_TRUE(m_browse->RunStatements({{"UPDATE BrowseData SET subscribeLevel=1 WHERE type=1;", {}}}));
    ASSERT_EQ(m_browse->ParseBrowseXML(Listing(listing), "u-bob"), 1);
    const auto before = Rows("SELECT * FROM BrowseData WHERE nick='bob' ORDER BY id;");
    const auto contact = Rows("SELECT * FROM Contacts WHERE userid='u-bob';");
    const int changes = TotalChanges();
    EXPECT_EQ(m_browse->ParseBrowseXML(Listing(listing), "u-bob"), 1);
    EXPECT_EQ(TotalChanges() - changes, 0);
    EXPECT_EQ(Rows("SELECT * FROM BrowseData WHERE nick='bob' ORDER BY id;"), before);
    EXPECT_EQ(Rows("SELECT * FROM Contacts WHERE userid='u-bob';"), contact);
  }
}

TEST_F(BrowseParseTest, ListingThatDoesNotCompleteKeepsSubscriptions) {
  AddTree("bob", ParsedFull());
  ASSERT_TRUE(m_browse->RunStatements({{"UPDATE BrowseData SET subscribeLevel=1 WHERE path='Music\\Rock';", {}}}));
  // Cut off before Rock: its files are not confirmed, nor are they gone.
  EXPECT_EQ(m_browse->ParseBrowseXML(Listing("cut-off.xml"), "u-bob"), 0);
  EXPECT_EQ(Bob().last_browse, -1);
  // An incremental listing cannot confirm them either: the next browse must ask for a full one.
  EXPECT_EQ(m_browse->ParseBrowseXML(Listing("incremental-change.xml"), "u-bob"), 0);
  EXPECT_EQ(Bob().last_browse, -1);
  EXPECT_EQ(Bob().indexing, 2);
  EXPECT_EQ(Rows("SELECT subscribeLevel FROM BrowseData WHERE nick='bob' AND path='Music\\Rock';"),
            (std::vector<std::vector<std::string>>{{"1"}}));
  // A complete full listing settles what was left open.
  EXPECT_EQ(m_browse->ParseBrowseXML(Listing("full.xml"), "u-bob"), 1);
  EXPECT_EQ(Tree(), (std::vector<std::string>{"/", "Music/", "Music\\Rock/", "Music\\Rock\\b.mp3=0",
                                               "Music\\Rock\\c.mp3=0", "Music\\a.mp3=0"}));
  EXPECT_EQ(Rows("SELECT subscribeLevel FROM BrowseData WHERE nick='bob' AND path='Music\\Rock';"),
            (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST_F(BrowseParseTest, ReadsAnOverlongLineInPiecesAndSkipsThem) {
  const std::string path = m_dir.File("long.xml");
  {
    std::ofstream out(path, std::ios::binary);
    out << "<response browseTime=\"1700000000\" localUUID=\"uuid-1\" incremental=\"0\" >\n"
        << "<file fid=\"Music\" name=\"Music\" folders=\"0\" files=\"1\" size=\"100\" aTime=\"0\">\n"
        // A name as long as two buffers whose tail would read as a line of its own.
        << "<file name=\"" << std::string(40000, 'x') << "</file>\n"
        << "<file name=\"a.mp3\" size=\"100\" mTime=\"10\" hash=\"" << kA << "\" aTime=\"0\" deleted=\"0\" />\n"
        << "</file>\n</response>\n";
  }
  LogCapture log;
  EXPECT_EQ(m_browse->ParseBrowseXML(path, "u-bob"), 0);
  EXPECT_EQ(log.Count("BROWSE: Skipping a line of bob's listing (cut off or too long)"), 2);
  EXPECT_EQ(Tree(), (std::vector<std::string>{"/", "Music/", "Music\\a.mp3=0"}));
}

TEST_F(BrowseParseTest, QueuesNewFilesOfSubscribedFolders) {
  AddTree("bob", {Folder(""),
                  Folder("Music"),
                  {"Music\\loose.mp3", 0, 0, 1, 10, 200, 0, kA},
                  Folder("Music\\Rock"),
                  {"Music\\Rock\\new.mp3", 0, 0, 2, 10, 200, 0, kA},
                  {"Music\\Rock\\old.mp3", 0, 0, 3, 50, 50, 0, kA},
                  {"Music\\Rock\\changed.mp3", 0, 2, 4, 150, 50, 0, kA},
                  {"Music\\Rock\\elsewhere.mp3", 0, 3, 5, 10, 200, 0, kA},
                  {"Music\\Rock\\have.mp3", 0, 4, 6, 10, 200, 0, kA},
                  {"Music\\Rock\\seen.mp3", 0, 1, 7, 10, 200, 1, kA}});
  Subscribe("Music\\Rock");
  EXPECT_TRUE(m_browse->QueueAllSubscribedFolders("bob", 100));
  EXPECT_EQ(m_controller.Downloads(),
            (std::vector<std::string>{"u-bob:Music\\Rock\\changed.mp3:4:0:throttled",
                                      "u-bob:Music\\Rock\\elsewhere.mp3:5:0:throttled",
                                      "u-bob:Music\\Rock\\new.mp3:2:0:throttled"}));

  // Without a controller nothing is queued, and the caller is told.
  m_browse->SetController(nullptr);
  LogCapture log;
  EXPECT_FALSE(m_browse->QueueAllSubscribedFolders("bob", 100));
  EXPECT_EQ(log.Count("was not queued for download"), 3);
}

TEST_F(BrowseParseTest, ParseQueuesWhatTheListingAddedToSubscribedFolders) {
  AddTree("bob", ParsedFull());
  Subscribe("Music\\Rock");
  SetLastBrowse(0);
  // Adds d.mp3 to Rock and takes c.mp3 away; a.mp3 lies outside Rock.
  EXPECT_EQ(m_browse->ParseBrowseXML(Listing("incremental-remove.xml"), "u-bob"), 1);
  EXPECT_EQ(m_controller.Downloads(), (std::vector<std::string>{"u-bob:Music\\Rock\\b.mp3:200:0:throttled",
                                                                "u-bob:Music\\Rock\\d.mp3:100:0:throttled"}));
}

// A search result is shown (so marked viewed) before any listing names the
// file; the listing that then names it still brings it to the subscription.
// A file a listing had named before stays seen.
TEST_F(BrowseParseTest, AFileASearchFoundFirstIsNewToTheSubscriptionUntilAListingNamesIt) {
  AddTree("bob", ParsedFull());
  Subscribe("Music\\Rock");
  SetLastBrowse(1600000000);
  EXPECT_EQ(m_browse->AddRemoteFileEntry("bob", "Music\\Rock\\d.mp3", kD, 100), BrowseDb::kStatusNew);
  EXPECT_EQ(m_browse->AddRemoteFileEntry("bob", "Music\\Rock\\b.mp3", kB, 200), BrowseDb::kStatusNew);
  EXPECT_EQ(Query("SELECT status FROM BrowseData WHERE path='Music\\Rock\\d.mp3';"), "1");

  const std::string path = m_dir.File("added.xml");
  std::ofstream(path, std::ios::binary)
      << "<response browseTime=\"1700000200\" localUUID=\"uuid-1\" incremental=\"1\" >\n"
         "<file fid=\"Music\" name=\"Music\" folders=\"1\" files=\"2\" size=\"\" aTime=\"0\">\n"
         "<file fid=\"Rock\" name=\"Rock\" size=\"\" folders=\"0\" files=\"4\" aTime=\"0\" deleted=\"0\" >\n"
         "<file name=\"b.mp3\" size=\"200\" mTime=\"20\" hash=\"" + kB + "\" aTime=\"1600000000\" deleted=\"0\" />\n"
         "<file name=\"d.mp3\" size=\"100\" mTime=\"40\" hash=\"" + kD + "\" aTime=\"1700000100\" deleted=\"0\" />\n"
         "<file name=\"e.mp3\" size=\"50\" mTime=\"40\" hash=\"" + std::string(32, 'e') +
         "\" aTime=\"1700000100\" deleted=\"0\" />\n"
         "</file>\n</file>\n</response>\n";
  EXPECT_EQ(m_browse->ParseBrowseXML(path, "u-bob"), 1);
  EXPECT_EQ(m_controller.Downloads(), (std::vector<std::string>{"u-bob:Music\\Rock\\d.mp3:100:0:throttled",
                                                                "u-bob:Music\\Rock\\e.mp3:50:0:throttled"}));
  EXPECT_EQ(Tree(), (std::vector<std::string>{"/", "Music/", "Music\\Rock/", "Music\\Rock\\b.mp3=1",
                                              "Music\\Rock\\c.mp3=0", "Music\\Rock\\d.mp3=0",
                                              "Music\\Rock\\e.mp3=0", "Music\\a.mp3=0"}));
}

// What a listing changes is written batch by batch as the merge goes, not
// collected whole: with the listing's end still to come through a pipe,
// the rows changed before it are in the tree already.
TEST_F(BrowseParseTest, ChangedRowsAreWrittenInBatchesWhileTheListingIsRead) {
  constexpr int kFiles = 5000;  // more than two batches
  auto lines = [&](int size) {
    std::string text = "<response browseTime=\"1700000000\" localUUID=\"uuid-1\" incremental=\"0\" >\n"
                       "<file fid=\"Music\" name=\"Music\" folders=\"0\" files=\"" + std::to_string(kFiles) +
                       "\" size=\"\" aTime=\"0\">\n";
    for (int i = 0; i < kFiles; ++i) {
      text += "<file name=\"" + std::to_string(i) + ".mp3\" size=\"" + std::to_string(size) +
              "\" mTime=\"10\" hash=\"" + kA + "\" aTime=\"0\" deleted=\"0\" />\n";
    }
    return text;
  };
  const std::string end = "</file>\n</response>\n";
  const std::string first = m_dir.File("first.xml");
  std::ofstream(first, std::ios::binary) << lines(1) << end;
  ASSERT_EQ(m_browse->ParseBrowseXML(first, "u-bob"), 1);

  const std::string pipe = m_dir.File("listing.pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::promise<int> result;
  std::future<int> done = result.get_future();
  auto worker = StartThread("db-parse-u-bob", [&] { result.set_value(m_browse->ParseBrowseXML(pipe, "u-bob")); });
  ASSERT_TRUE(worker);
  auto changed = [&] { return std::stoi(Query("SELECT COUNT(*) FROM BrowseData WHERE type=0 AND size=2;")); };
  {
    std::ofstream out(pipe, std::ios::binary);
    out << lines(2) << std::flush;
    // The reader waits for the end now.
    for (int i = 0; i < 3000 && changed() < 2048; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(changed(), 2048) << "a whole batch of changes is written before the listing ends";
    EXPECT_LT(changed(), kFiles);
    out << end;
  }
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  worker->Wait();
  EXPECT_EQ(done.get(), 1);
  EXPECT_EQ(changed(), kFiles);
  EXPECT_EQ(Bob().last_browse, 1700000000);
}

// The parse reads its listing from a pipe, so the test decides when the
// reader has seen every line and stops the worker right then.
TEST_F(BrowseParseTest, StopAfterTheMergeLosesNoSubscriptionAndAsksForAFullListing) {
  AddTree("bob", ParsedFull());
  Subscribe("Music\\Rock");
  SetLastBrowse(1600000000);
  const std::string pipe = m_dir.File("listing.pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Rock is missing from this listing: a parse that went on would take it
  // away. new.mp3, the last entry, shows when the reader has come that far.
  const std::string entries =
      "<response browseTime=\"1700000000\" localUUID=\"uuid-1\" incremental=\"0\" >\n"
      "<file fid=\"Music\" name=\"Music\" folders=\"0\" files=\"2\" size=\"100\" aTime=\"0\">\n"
      "<file name=\"a.mp3\" size=\"100\" mTime=\"10\" hash=\"" + kA + "\" aTime=\"0\" deleted=\"0\" />\n"
      "<file name=\"new.mp3\" size=\"1\" mTime=\"10\" hash=\"" + kD + "\" aTime=\"0\" deleted=\"0\" />\n"
      "</file>\n";

  std::promise<int> result;
  std::future<int> done = result.get_future();
  auto worker = StartThread("db-parse-u-bob", [&] { result.set_value(m_browse->ParseBrowseXML(pipe, "u-bob")); });
  ASSERT_TRUE(worker);
  {
    std::ofstream out(pipe, std::ios::binary);
    out << entries << std::flush;
    // The reader waits for the last line now; every other line is merged.
    for (int i = 0; i < 1000 && Rows("SELECT 1 FROM BrowseData WHERE path='Music\\new.mp3';").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker->Stop();
    out << "</response>\n";
  }
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  worker->Wait();
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(Bob().last_browse, -1);

  // The friend answers the next request incrementally all the same.
  EXPECT_EQ(m_browse->ParseBrowseXML(Listing("incremental-change.xml"), "u-bob"), 0);
  EXPECT_EQ(Tree(), (std::vector<std::string>{"/", "Music/", "Music\\Rock/", "Music\\Rock\\b.mp3=0",
                                               "Music\\Rock\\c.mp3=0", "Music\\a.mp3=0", "Music\\new.mp3=0"}));
  EXPECT_EQ(Rows("SELECT subscribeLevel FROM BrowseData WHERE nick='bob' AND path='Music\\Rock';"),
            (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(Bob().last_browse, -1);
  EXPECT_EQ(Bob().indexing, 2);
}

}  // namespace

// The merge counts the folders it reads as their end lines pass and leaves
// the rest to the rows; either way every folder must hold what a walk over
// the whole stored tree finds, so that walk afterwards writes nothing.
TEST_F(BrowseParseTest, FolderMasksAndTotalsAfterAParseAreThoseOfTheWholeTree) {
  const std::vector<Row> downloaded = {Folder(""),
                                       Folder("Music"),
                                       {"Music\\a.mp3", 0, 4, 100, 10, 5, 0, kA},
                                       {"Music\\gone.mp3", 0, 4, 50, 10, 5, 0, kD},
                                       {"Music\\old.mp3", 0, 2, 70, 12, 5, 0, kD},
                                       Folder("Music\\Empty"),
                                       Folder("Music\\Rock"),
                                       {"Music\\Rock\\b.mp3", 0, 1, 200, 20, 5, 1, kB},
                                       {"Music\\Rock\\c.mp3", 0, 1, 999, 30, 5, 1, kC},
                                       Folder("Music\\Rock\\Deep"),
                                       {"Music\\Rock\\Deep\\e.mp3", 0, 5, 40, 50, 5, 0, kD},
                                       Folder("Old"),
                                       {"Old\\x.mp3", 0, 0, 10, 60, 5, 0, kD}};
  struct Case {
    const char* name;
    std::vector<Row> stored;
    std::vector<const char*> listings;  // parsed one after the other
  };
  const std::vector<Case> cases = {
      {"from an empty tree",
       {},
       {"full.xml", "full.xml", "incremental-change.xml", "incremental-remove.xml", "deleted-folder.xml",
        "empty-folder.xml", "full.xml"}},
      {"over downloaded and outdated copies",
       downloaded,
       {"full.xml", "incremental-remove.xml", "full-short.xml", "full.xml"}},
      {"incremental over a tree never counted", downloaded, {"incremental-change.xml", "full.xml"}},
      {"deleted folder over downloaded copies", downloaded, {"deleted-folder.xml", "cut-off.xml", "full.xml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(m_browse->DeleteEntry("bob", ""));
    ContactInfo reset = Bob();
    reset.last_browse = 1600000000;
    reset.indexing = 0;
    ASSERT_TRUE(m_contacts->UpdateContact(reset));
    m_ids.clear();
    AddTree("bob", c.stored);
    for (const char* listing : c.listings) {
      SCOPED_TRACE(listing);
      m_browse->ParseBrowseXML(Listing(listing), "u-bob");
      const auto parsed = FolderRows("bob");
      const int written = TotalChanges();
      const std::int64_t root = std::stoll(Query("SELECT id FROM BrowseData WHERE nick='bob' AND path='';"));
      ASSERT_EQ(m_browse->GenerateFileStatusesInFolder(root, false, true, -1), BrowseDb::kWalkDone);
      ASSERT_EQ(m_browse->GenerateFoldersInfo(root, 0), BrowseDb::kWalkDone);
      EXPECT_EQ(FolderRows("bob"), parsed);
      // The root's mask is written again whatever it holds (previous mask -1); nothing else is.
      EXPECT_EQ(TotalChanges(), written + 1);
    }
  }
}

// Whether a listed file's content is already here is looked up for many
// files at once: the stored ones as their folder is entered, the new ones a
// few dozen at a time. Each file must still end with the status that a look
// of its own gives: 3 where its content is in the download folder, else 0.
TEST_F(BrowseParseTest, FilesWhoseContentIsHereAreAvailableHoweverManyAreLookedUpAtOnce) {
  constexpr int kFiles = 150;  // more than two look-ups' worth in one folder
  auto listing = [&](const std::string& name, const std::string& duplicate) {
    const std::string path = m_dir.File(name);
    std::ofstream out(path, std::ios::binary);
    out << "<response browseTime=\"1700000000\" localUUID=\"uuid-1\" incremental=\"0\" >\n"
        << "<file fid=\"Music\" name=\"Music\" folders=\"0\" files=\"" << kFiles + 1 << "\" size=\"\" aTime=\"0\">\n";
    for (int i = 0; i < kFiles; ++i) {
      out << "<file name=\"" << i << ".mp3\" size=\"" << 100 + i << "\" mTime=\"10\" hash=\"" << (i % 2 ? kA : kB)
          << "\" aTime=\"0\" deleted=\"0\" />\n";
    }
    // Listed twice: the second line's content is the one kept.
    out << "<file name=\"twice.mp3\" size=\"164\" mTime=\"10\" hash=\"" << kB << "\" aTime=\"0\" deleted=\"0\" />\n"
        << duplicate << "</file>\n</response>\n";
    return path;
  };
  auto here = [&](const std::string& hash, int size) {
    ASSERT_EQ(Exec("INSERT INTO ToMeFileHashes (path, checksum, size, deleted) VALUES ('/tome/" + hash + "-" +
                   std::to_string(size) + "', '" + hash + "', " + std::to_string(size) + ", 0);"),
              0);
  };
  auto statuses = [&] {
    std::map<std::string, std::string> byName;
    for (const auto& row : Rows("SELECT name, status FROM BrowseData WHERE nick='bob' AND type=0;")) {
      byName[row[0]] = row[1];
    }
    return byName;
  };
  // Here: 0.mp3, 63.mp3 (the last of the first look-up), 64.mp3 (the first
  // of the second) and 149.mp3 (the last new file).
  for (const auto& [hash, size] :
       std::vector<std::pair<std::string, int>>{{kB, 100}, {kA, 163}, {kB, 164}, {kA, 249}}) {
    here(hash, size);
  }
  const std::string changed =
      "<file name=\"twice.mp3\" size=\"1\" mTime=\"10\" hash=\"" + kC + "\" aTime=\"0\" deleted=\"0\" />\n";
  ASSERT_EQ(m_browse->ParseBrowseXML(listing("first.xml", changed), "u-bob"), 1);
  std::map<std::string, std::string> expected;
  for (int i = 0; i < kFiles; ++i) expected[std::to_string(i) + ".mp3"] = "0";
  for (const char* name : {"0.mp3", "63.mp3", "64.mp3", "149.mp3"}) expected[name] = "3";
  expected["twice.mp3"] = "0";
  EXPECT_EQ(statuses(), expected);
  EXPECT_EQ(Query("SELECT hash || ' ' || size FROM BrowseData WHERE nick='bob' AND name='twice.mp3';"), kC + " 1");

  // Content that turned up since: the stored files that hold it become available.
  here(kA, 101);
  ASSERT_EQ(m_browse->ParseBrowseXML(listing("again.xml", changed), "u-bob"), 1);
  expected["1.mp3"] = "3";
  EXPECT_EQ(statuses(), expected);
}

// The merge lets the log grow between checkpoints on its own connection;
// whatever way the parse ends, the connection checkpoints as before.
TEST_F(BrowseParseTest, TheParseLeavesItsConnectionCheckpointingAsBefore) {
  auto pagesBetweenCheckpoints = [&] {
    DbReadLock lock(m_db);
    SqlStatement pragma(lock.Connection(), "PRAGMA wal_autocheckpoint;");
    return pragma.Step() == SQLITE_ROW ? pragma.Int(0) : -1;
  };
  ASSERT_EQ(pagesBetweenCheckpoints(), 1000);
  for (const char* listing : {"full.xml", "cut-off.xml", "full.xml", "incremental-change.xml"}) {
    SCOPED_TRACE(listing);
    m_browse->ParseBrowseXML(Listing(listing), "u-bob");
    EXPECT_EQ(pagesBetweenCheckpoints(), 1000);
  }
}
