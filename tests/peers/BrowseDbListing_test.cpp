/*
 * Exercises the XML listing that BrowseDb makes of a friend's folder: its form, escaping,
 * filtering, order and side effects. Each listing test adds a tree for the nick bob and then calls
 * Settle, which computes the status masks and folder totals the listing reads. List returns the
 * XML and Values picks attributes out of it. A folder's status is a mask with bit n set for files
 * of status n below it, and a filter is a mask of the statuses to hide.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "peers/BrowseDb.h"
#include "storage/DbReadLock.h"
#include "tests/peers/BrowseTreeFixture.h"
#include "tests/peers/FailingRead.h"

namespace {

using Table = std::vector<std::vector<std::string>>;

class BrowseListingTest : public BrowseTreeFixture {
 protected:
  void SetUp() override {
    BrowseTreeFixture::SetUp();
    StoreContact("bob-id", "bob", 2);
    SetContact(0, 1234);
  }
  void SetContact(int indexing, std::int64_t lastBrowse) {
    ASSERT_EQ(Exec("UPDATE Contacts SET indexing=" + std::to_string(indexing) +
                   ", last_browse=" + std::to_string(lastBrowse) + " WHERE userid='bob-id';"),
              0);
  }
  // Masks and totals as a parse of bob's listing leaves them.
  void Settle() {
    // File statuses go up into the folder masks first, then the totals are counted. Storing 0 as
    // bob's last mask says that these totals hold for filter 0, so a first top-level listing with
    // another filter counts again.
    ASSERT_EQ(m_browse->GenerateFileStatusesInFolder(Id("bob", ""), false, true, -1), BrowseDb::kWalkDone);
    ASSERT_EQ(m_browse->GenerateFoldersInfo(Id("bob", ""), 0), BrowseDb::kWalkDone);
    m_browse->SetLastMask("bob", 0);
  }
  std::string List(const std::string& path, int filter, bool recursive = false) {
    std::string out;
    m_browse->GenerateBrowseXMLForFolder("bob-id", path, &out, recursive, filter);
    return out;
  }
  // The value of attr in each element of the answer, in order.
  static std::vector<std::string> Values(const std::string& xml, const std::string& attr) {
    std::vector<std::string> values;
    // The leading space keeps the key from matching the tail of a longer attribute name. Elements
    // without the attribute add nothing to the result.
    const std::string key = " " + attr + "=\"";
    for (std::size_t at = xml.find(key); at != std::string::npos; at = xml.find(key, at + 1)) {
      const std::size_t start = at + key.size();
      values.push_back(xml.substr(start, xml.find('"', start) - start));
    }
    return values;
  }
};

TEST_F(BrowseListingTest, ResponseFormFollowsTheFriendsIndexingState) {
  AddTree("bob", {{"", 1}, {"Music", 1}, {"Music\\a.mp3", 0, 1, 7, 3, 0, 1, "abc"}});
  Settle();
  const std::string rows =
      "<file fid=\"Music\" name=\"Music\" mTime=\"3\" size=\"7\" folders=\"0\" files=\"1\" status=\"1\" "
      "subscribe=\"0\" >\n</file>\n";
  struct Case {
    int indexing;
    std::string path;
    std::string expected;
  };
  // State 1 still lists but adds the indexing attribute; 2 and 7 answer notavailable without any
  // entry. An unknown folder and the path of a file both give an empty list and not an error.
  const std::vector<Case> cases = {
      {0, "", "<response last_browse=\"1234\">" + rows + "</response>"},
      {1, "", "<response last_browse=\"1234\" indexing=\"1\">" + rows + "</response>"},
      {2, "", "<response last_browse=\"1234\" notavailable=\"1\" />"},
      {7, "Music", "<response last_browse=\"1234\" notavailable=\"1\" />"},
      {0, "Music",
       "<response last_browse=\"1234\"><file name=\"a.mp3\" size=\"7\" mTime=\"3\" hash=\"abc\" status=\"1\" />\n"
       "</response>"},
      {0, "Nowhere", "<response last_browse=\"1234\"></response>"},
      {0, "Music\\a.mp3", "<response last_browse=\"1234\"></response>"},
  };
  for (const Case& c : cases) {
    SetContact(c.indexing, 1234);
    EXPECT_EQ(List(c.path, 0), c.expected) << c.indexing << " " << c.path;
  }
  std::string out = "kept";
  // An unknown user, an empty user id and a null target are refused with false, and the caller's
  // string stays untouched.
  EXPECT_FALSE(m_browse->GenerateBrowseXMLForFolder("nobody", "", &out, false, 0));
  EXPECT_FALSE(m_browse->GenerateBrowseXMLForFolder("", "", &out, false, 0));
  EXPECT_FALSE(m_browse->GenerateBrowseXMLForFolder("bob-id", "", nullptr, false, 0));
  EXPECT_EQ(out, "kept");
}

TEST_F(BrowseListingTest, EveryTextFromTheFriendIsEscaped) {
  // A name that already looks escaped must be escaped again, or a reader of the XML would get back
  // a name that differs from the friend's.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"a<b>c", "a&lt;b&gt;c"},
      {"x&amp;y", "x&amp;amp;y"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"end]]>", "end]]&gt;"},
      {"it's", "it&#39;s"},
  };
  AddTree("bob", {{"", 1}, {"<script>&\"", 1}});
  for (const auto& [name, escaped] : names) Add("bob", {"<script>&\"\\" + name, 0, 0, 1, 1, 0, 0, "\"/><x y=\""});
  Settle();
  for (bool recursive : {false, true}) {
    const std::string xml = recursive ? List("", 0, true) : List("<script>&\"", 0);
    SCOPED_TRACE(xml);
    // Markup only where the listing itself put it, and every quote closes an attribute it opened.
    for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
      // Ten characters are just enough to hold the longest openings compared below, the response
      // tag with its slash or its space.
      const std::string tag = xml.substr(at, 10);
      EXPECT_TRUE(tag.rfind("<file ", 0) == 0 || tag.rfind("</file>", 0) == 0 || tag.rfind("<response ", 0) == 0 ||
                  tag.rfind("</response", 0) == 0)
          << tag;
    }
    for (const std::string& hash : Values(xml, "hash")) EXPECT_EQ(hash, "&quot;/&gt;&lt;x y=&quot;");
    std::vector<std::string> expected;
    for (const auto& pair : names) expected.push_back(pair.second);
    std::vector<std::string> listed = Values(xml, "name");
    // A recursive listing also names the folder itself, ahead of its files, so that entry is
    // checked and removed before the file names are compared.
    if (recursive) {
      ASSERT_FALSE(listed.empty());
      EXPECT_EQ(listed.front(), "&lt;script&gt;&amp;&quot;");
      EXPECT_EQ(Values(xml, "fid"), (std::vector<std::string>{"&lt;script&gt;&amp;&quot;"}));
      listed.erase(listed.begin());
    }
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
  }
}

TEST_F(BrowseListingTest, FilterHidesStatusesAndFoldersWithNothingElse) {
  // Mixed holds statuses 1 and 5, so its mask is 2 + 32 = 34; the mask of Seen is 2. Filter 2
  // leaves 32 of Mixed, shown as status 5 with 1 file, and nothing of Seen. Going has only status
  // 6, which is not listed even with filter 0.
  AddTree("bob", {{"", 1},
                  {"Mixed", 1},
                  {"Mixed\\seen.mp3", 0, 1, 10, 1, 0, 1},
                  {"Mixed\\mine.mp3", 0, 5, 20, 2},
                  {"Seen", 1},
                  {"Seen\\old.mp3", 0, 1, 40, 3, 0, 1},
                  {"Going", 1},
                  {"Going\\x.mp3", 0, 6, 80, 4}});
  Settle();
  struct Case {
    std::string path;
    int filter;
    std::vector<std::string> names, statuses, files;
  };
  const std::vector<Case> cases = {
      {"", 0, {"Mixed", "Seen"}, {"1", "1"}, {"2", "1"}},
      // Mask 34 under filter 2 shows as its local file, counted alone.
      {"", 2, {"Mixed"}, {"5"}, {"1"}},
      {"", 32, {"Mixed", "Seen"}, {"1", "1"}, {"1", "1"}},
      {"", 2 | 32, {}, {}, {}},
      {"Mixed", 0, {"mine.mp3", "seen.mp3"}, {"5", "1"}, {}},
      {"Mixed", 2, {"mine.mp3"}, {"5"}, {}},
      {"Going", 0, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " filter " + std::to_string(c.filter));
    const std::string xml = List(c.path, c.filter);
    EXPECT_EQ(Values(xml, "name"), c.names) << xml;
    EXPECT_EQ(Values(xml, "status"), c.statuses);
    EXPECT_EQ(Values(xml, "files"), c.files);
  }
}

TEST_F(BrowseListingTest, SubfoldersFirstThenNamesIgnoringCase) {
  // Both subfolders hold a file, since a folder with mask 0 has no status to show. Plain byte
  // order would put C.txt before a.txt.
  AddTree("bob", {{"", 1}, {"Top", 1}, {"Top\\C.txt", 0, 1}, {"Top\\b.txt", 0, 1}, {"Top\\zeta", 1},
                  {"Top\\zeta\\f", 0, 1}, {"Top\\Alpha", 1}, {"Top\\Alpha\\f", 0, 1}, {"Top\\a.txt", 0, 1}});
  Settle();
  EXPECT_EQ(Values(List("Top", 0), "name"), (std::vector<std::string>{"Alpha", "zeta", "a.txt", "b.txt", "C.txt"}));
}

TEST_F(BrowseListingTest, ShowingFilesMarksThemViewedAndUpdatesTheFoldersAbove) {
  // Statuses 0, 0 and 3 make the mask 1 + 8 = 9. Once the files are shown the two zeros become 1
  // while c.mp3 keeps its 3, which gives 2 + 8 = 10 in Rock and in both folders above it.
  AddTree("bob", {{"", 1}, {"Music", 1}, {"Music\\Rock", 1}, {"Music\\Rock\\a.mp3", 0, 0, 10, 1},
                  {"Music\\Rock\\b.mp3", 0, 0, 20, 1}, {"Music\\Rock\\c.mp3", 0, 3, 40, 1}});
  Settle();
  ASSERT_EQ(Query("SELECT status FROM BrowseData WHERE path='Music';"), "9");

  // A recursive listing (a folder download) nests and marks nothing.
  const std::string nested = List("", 0, true);
  EXPECT_NE(nested.find("<file fid=\"Music\""), std::string::npos);
  EXPECT_LT(nested.find("fid=\"Rock\""), nested.find("name=\"a.mp3\""));
  EXPECT_LT(nested.find("name=\"c.mp3\""), nested.find("</file>\n</file>\n</response>"));
  EXPECT_EQ(Query("SELECT SUM(viewed) FROM BrowseData WHERE type=0;"), "0");

  List("Music\\Rock", 0);
  EXPECT_EQ(Rows("SELECT name, viewed, status FROM BrowseData WHERE type=0 ORDER BY name;"),
            (Table{{"a.mp3", "1", "1"}, {"b.mp3", "1", "1"}, {"c.mp3", "1", "3"}}));
  EXPECT_EQ(Column("SELECT status FROM BrowseData WHERE type=1 ORDER BY path;"),
            (std::vector<std::string>{"10", "10", "10"}));
}

TEST_F(BrowseListingTest, NewTopLevelFilterRecountsTheFriendsTotalsOnce) {
  AddTree("bob", {{"", 1}, {"Music", 1}, {"Music\\a.mp3", 0, 1, 10, 1, 0, 1}, {"Music\\b.mp3", 0, 0, 20, 1, 0, 1}});
  Settle();
  EXPECT_EQ(Values(List("", 2), "files"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(m_browse->GetLastMask("bob"), 2);
  // The same filter again trusts the stored totals.
  Exec("UPDATE BrowseData SET files=99 WHERE path='Music';");
  // The 99 was planted in the table, so getting it back shows that no recount took place. Filter 0
  // then differs from the stored 2, and a recount brings back the true 2.
  EXPECT_EQ(Values(List("", 2), "files"), (std::vector<std::string>{"99"}));
  EXPECT_EQ(Values(List("", 0), "files"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(m_browse->GetLastMask("bob"), 0);
}

// A recount under a new filter that could not read a folder is done again
// at the next listing, though the filter is the same.
TEST_F(BrowseListingTest, ARecountLeftUnfinishedIsDoneAtTheNextListing) {
  AddTree("bob", {{"", 1},
                  {"Music", 1},
                  {"Music\\Rock", 1},
                  {"Music\\Rock\\a.mp3", 0, 1, 10, 1, 0, 1},
                  {"Music\\Rock\\b.mp3", 0, 0, 20, 1, 0, 1}});
  Settle();
  {
    // The failure is aimed by its text at the query that reads Music's subfolders, so the two must
    // change together. Failed() below confirms that the query was really met.
    FailingRead failing(m_db, "SELECT * FROM BrowseData WHERE parent=" + std::to_string(Id("bob", "Music")) +
                                  " AND type=1 ");
    // Music keeps the totals it had.
    EXPECT_EQ(Values(List("", 2), "files"), (std::vector<std::string>{"2"}));
    EXPECT_TRUE(failing.Failed());
  }
  // Reads work again here. The count drops from 2 to 1 because a.mp3 is hidden, which would not
  // happen if the unfinished recount had been noted as done for filter 2.
  EXPECT_EQ(Values(List("", 2), "files"), (std::vector<std::string>{"1"}));
}

TEST(BrowseLastMask, StoresOnlyChanges) {
  BrowseDb browse;
  // A nick without an entry reads as 0, so storing 0 first changes nothing and returns false.
  EXPECT_FALSE(browse.SetLastMask("bob", 0));
  EXPECT_EQ(browse.GetLastMask("bob"), 0);
  EXPECT_TRUE(browse.SetLastMask("bob", 6));
  EXPECT_FALSE(browse.SetLastMask("bob", 6));
  EXPECT_TRUE(browse.SetLastMask("bob", 0));
  EXPECT_EQ(browse.GetLastMask("bob"), 0);
  EXPECT_EQ(browse.GetLastMask("carol"), 0);
}

TEST(BrowseStatusMask, SqlPiecesAndShownStatus) {
  std::string excluded, terms;
  // 1 | 4 | 32 has bits 0, 2 and 5. The first piece lists them as status numbers, the second
  // clears the same bits from a mask.
  BrowseDb::BuildStatusMaskSql(1 | 4 | 32, excluded, terms);
  EXPECT_EQ(excluded, " 0, 2, 5");
  EXPECT_EQ(terms, " & ~(1<<0) & ~(1<<2) & ~(1<<5)");
  struct Case {
    int mask, filter, shown;
  };
  // 34 with 2 hidden leaves 32, which is status 5; with 34 hidden nothing is left and the answer
  // is -1. 8 has only bit 3, which filter 7 does not reach.
  for (const Case& c : std::vector<Case>{{34, 0, 1}, {34, 2, 5}, {34, 34, -1}, {0, 0, -1}, {8, 7, 3}}) {
    EXPECT_EQ(BrowseDb::LowestShownStatus(c.mask, c.filter), c.shown) << c.mask << " " << c.filter;
  }
}

// Pages list under the shared side of the database lock: a listing goes
// through while another reader holds it.
TEST_F(BrowseListingTest, ListingSharesTheDatabaseWithOtherReaders) {
  AddTree("bob", {{"", 1}, {"Music", 1}, {"Music\\a.mp3", 0, 1, 10, 1, 0, 1}});
  Settle();
  // The first promise reports that the reader has the lock, so the listing starts while it is
  // held; the second lets the reader go.
  std::promise<void> holding;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread reader([&] {
    DbReadLock lock(m_db);
    holding.set_value();
    released.wait_for(std::chrono::seconds(10));
  });
  holding.get_future().wait();
  auto listing = std::async(std::launch::async, [this] { return List("Music", 0); });
  // The listing gets 5 seconds and the reader holds on for up to 10, so a listing that needed the
  // lock for itself would time out here while it is still held. The answer is kept and checked
  // after release and join.
  const bool done = listing.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  release.set_value();
  reader.join();
  EXPECT_TRUE(done) << "the listing waited for a reader";
  EXPECT_EQ(Values(listing.get(), "name"), (std::vector<std::string>{"a.mp3"}));
}

}  // namespace
