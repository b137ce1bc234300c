/*
 * Checks which new files, folders, albums and invitations the feed reports for given periods of
 * time. The fixture fills one database with a dated tree per nick, albums per user id and
 * invitation states stamped by a settable clock. The tests hand empty buckets, or a single member
 * or album list, to the feed queries and look at what comes back, largely as text made by the
 * Describe overloads. Contacts must be stored too, since they join a nick's tree to a user id's
 * albums in one bucket.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "base/Thread.h"
#include "peers/BrowseDb.h"
#include "peers/FeedBucket.h"
#include "settings/UserSettingsKeys.h"
#include "tests/peers/BrowseTreeFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using boost::posix_time::from_time_t;

// Seconds first to last, both included.
FeedPeriod Period(std::time_t first, std::time_t last) {
  // The period's end is the first second outside it, hence the + 1: Period(1000, 1999) ends at
  // 2000, so an entry dated 2000 falls only into the bucket that begins there.
  return FeedPeriod(from_time_t(first), from_time_t(last + 1));
}

// "path files/folders/size status" for a folder, "path" for a file.
std::vector<std::string> Describe(const std::vector<BrowseEntry>& entries) {
  std::vector<std::string> out;
  for (const BrowseEntry& entry : entries) {
    out.push_back(entry.IsFolder() ? entry.path + " " + std::to_string(entry.files) + "/" +
                                         std::to_string(entry.folders) + "/" + std::to_string(entry.size) + " " +
                                         std::to_string(entry.status)
                                   : entry.path);
  }
  return out;
}

// "files/folders/size: entries..."
std::string Describe(const FeedMember& member) {
  std::string out = std::to_string(member.files) + "/" + std::to_string(member.folders) + "/" +
                    std::to_string(member.size) + ":";
  for (const std::string& entry : Describe(member.entries)) out += " [" + entry + "]";
  return out;
}

std::map<std::string, std::string> Describe(const std::map<std::string, FeedMember>& members) {
  std::map<std::string, std::string> out;
  for (const auto& [userId, member] : members) out[userId] = Describe(member);
  return out;
}

// "count: names..."
std::map<std::string, std::string> Describe(const std::map<std::string, FeedAlbums>& albums) {
  std::map<std::string, std::string> out;
  for (const auto& [userId, list] : albums) {
    // The stored count is printed instead of the length of the list, as a limit shortens only the
    // list: three albums under a limit of 2 read "3: Beach Ant".
    std::string text = std::to_string(list.count) + ":";
    for (const AlbumInfo& album : list.albums) text += " " + album.name;
    out[userId] = text;
  }
  return out;
}

// Larger than 2147483647, the last second a signed 32-bit time can hold, so a time narrowed
// anywhere between the database and the bucket would not come back equal.
constexpr std::time_t kAfter2038 = 4102444800;  // 2100-01-01

// The nick links a contact to a tree and the user id links it to albums: bob has both, carl gets
// albums only, and the nick ghost has a tree but no contact.
class BrowseFeedTest : public BrowseTreeFixture {
 protected:
  void SetUp() override {
    BrowseTreeFixture::SetUp();
    StoreContact("u-bob", "bob", KyContactList::kOnline);
    StoreContact("u-carl", "carl", KyContactList::kOnline);
    // Dates decide the bucket. Music itself dates from 500, before the first period, so only what
    // was added inside it counts as new. In the third period a_b and axb differ in one character
    // that the SQL wildcard _ would match; counted by such a pattern, a_b would show 3 files
    // instead of its 1.
    AddTree("bob", {Folder("", 0),
                    Folder("Music", 500),
                    File("Music\\old.mp3", 1, 1, 500),
                    // First period: a new folder with three files.
                    Folder("Music\\Live", 1500),
                    File("Music\\Live\\1.mp3", 3, 10, 1500),
                    File("Music\\Live\\2.mp3", 1, 20, 1510),
                    File("Music\\Live\\3.mp3", 4, 30, 1520),
                    // Second: five new entries at the top of what is new.
                    Folder("Docs", 2050),
                    File("Docs\\x.txt", 0, 5, 2050),
                    File("Music\\a.mp3", 0, 100, 2100),
                    File("Music\\b.mp3", 0, 200, 2200),
                    File("Music\\c.mp3", 0, 300, 2300),
                    Folder("Music\\Rock", 2400),
                    // Third: folders whose names a pattern would confuse.
                    Folder("a_b", 3100),
                    File("a_b\\1.txt", 1, 1, 3100),
                    Folder("axb", 3100),
                    File("axb\\1.txt", 0, 1, 3100),
                    File("axb\\2.txt", 0, 1, 3100)});
    // Nobody in the contact list has this nick.
    AddTree("ghost", {Folder("", 0), Folder("Share", 1500), File("Share\\g.txt", 0, 7, 1500)});

    // Zoo comes before Ant in the input with the same time 2100, so the expected order Beach, Ant,
    // Zoo needs the name as second sort key; the order of arrival would put Zoo first.
    ASSERT_TRUE(m_browse->ReplaceAlbumsOfUser(
        "<file fid=\"Cat\" added=\"1200\"/><file fid=\"Zoo\" added=\"2100\"/><file fid=\"Ant\" added=\"2100\"/>"
        "<file fid=\"Beach\" added=\"2500\"/>",
        "u-carl"));
    ASSERT_TRUE(m_browse->ReplaceAlbumsOfUser(
        "<file fid=\"Future\" added=\"" + std::to_string(kAfter2038) + "\"/>", "u-bob"));

    // An invitation takes its time from the clock, so the clock is set before each change of
    // state: 1300 falls into the first period, 2600 into the second and kAfter2038 + 100 into the
    // fourth.
    m_env.SetUnixTime(1300);
    ASSERT_TRUE(m_contacts->SetInvitationState(2, "u-carl"));
    m_env.SetUnixTime(2600);
    ASSERT_TRUE(m_contacts->SetInvitationState(0, "u-dan"));
    m_env.SetUnixTime(kAfter2038 + 100);
    ASSERT_TRUE(m_contacts->SetInvitationState(2, "u-eve"));
  }

  static Row Folder(const std::string& path, std::int64_t dateAdd) {
    Row row;
    row.path = path;
    row.type = 1;
    row.dateAdd = dateAdd;
    return row;
  }
  static Row File(const std::string& path, int status, std::int64_t size, std::int64_t dateAdd) {
    Row row = Folder(path, dateAdd);
    row.type = 0;
    row.status = status;
    row.size = size;
    return row;
  }

  std::vector<FeedBucket> Buckets() {
    return {FeedBucket(Period(1000, 1999)), FeedBucket(Period(2000, 2999)), FeedBucket(Period(3000, 3999)),
            FeedBucket(Period(kAfter2038, kAfter2038 + 999))};
  }
};

TEST_F(BrowseFeedTest, TheFeedOfAllFriendsPeriodByPeriod) {
  std::vector<FeedBucket> buckets = Buckets();
  // The limit of 2 applies to entries and albums alike, and the empty user id asks for all
  // contacts. The invitations come from a second call that fills other fields of the same buckets.
  ASSERT_TRUE(m_browse->GetFeedEntries(2, "", buckets));
  ASSERT_TRUE(m_contacts->FillInvitationCounts(2, buckets));

  // The new folder stands for its three files and carries their lowest
  // status; ghost's entries have no contact to be listed under.
  EXPECT_EQ(Describe(buckets[0].members),
            (std::map<std::string, std::string>{{"u-bob", "3/1/60: [Music\\Live 3/0/60 1]"}}));
  EXPECT_EQ(Describe(buckets[0].albums), (std::map<std::string, std::string>{{"u-carl", "1: Cat"}}));
  EXPECT_EQ(buckets[0].eventTimes[FeedBucket::kInvited], (std::map<std::string, std::int64_t>{{"u-carl", 1300}}));
  EXPECT_EQ(buckets[0].eventCounts, (std::array<int, 4>{0, 0, 1, 0}));

  // Two of five entries (folders first, newest first); the counts cover all.
  EXPECT_EQ(Describe(buckets[1].members),
            (std::map<std::string, std::string>{{"u-bob", "4/2/605: [Music\\Rock 0/0/0 0] [Docs 1/0/5 0]"}}));
  EXPECT_EQ(Describe(buckets[1].albums), (std::map<std::string, std::string>{{"u-carl", "3: Beach Ant"}}));
  EXPECT_EQ(buckets[1].eventTimes[FeedBucket::kAwaiting], (std::map<std::string, std::int64_t>{{"u-dan", 2600}}));
  EXPECT_EQ(buckets[1].eventCounts, (std::array<int, 4>{1, 0, 0, 0}));

  // Each folder counts exactly what lies below it.
  EXPECT_EQ(Describe(buckets[2].members),
            (std::map<std::string, std::string>{{"u-bob", "3/2/3: [a_b 1/0/1 1] [axb 2/0/2 0]"}}));
  EXPECT_TRUE(buckets[2].albums.empty());

  // Times past 2038 stay whole.
  EXPECT_TRUE(buckets[3].members.empty());
  // Must stop the test when the entry is absent: operator[] below would insert an empty list and
  // at(0) would then throw.
  ASSERT_EQ(buckets[3].albums.count("u-bob"), 1u);
  EXPECT_EQ(buckets[3].albums["u-bob"].albums.at(0).added, kAfter2038);
  EXPECT_EQ(buckets[3].eventTimes[FeedBucket::kInvited],
            (std::map<std::string, std::int64_t>{{"u-eve", kAfter2038 + 100}}));
}

TEST_F(BrowseFeedTest, TheFeedOfOneFriend) {
  std::vector<FeedBucket> buckets = Buckets();
  // With a limit of 1 the second bucket lists Music\Rock alone but still counts 4 files, 2 folders
  // and 605 bytes.
  ASSERT_TRUE(m_browse->GetFeedEntries(1, "u-bob", buckets));
  EXPECT_EQ(Describe(buckets[0].members),
            (std::map<std::string, std::string>{{"u-bob", "3/1/60: [Music\\Live 3/0/60 1]"}}));
  EXPECT_TRUE(buckets[0].albums.empty());
  EXPECT_EQ(Describe(buckets[1].members),
            (std::map<std::string, std::string>{{"u-bob", "4/2/605: [Music\\Rock 0/0/0 0]"}}));
  EXPECT_EQ(Describe(buckets[3].albums), (std::map<std::string, std::string>{{"u-bob", "1: Future"}}));

  buckets = Buckets();
  ASSERT_TRUE(m_browse->GetFeedEntries(-1, "u-carl", buckets));
  EXPECT_TRUE(buckets[0].members.empty());
  EXPECT_EQ(Describe(buckets[1].albums), (std::map<std::string, std::string>{{"u-carl", "3: Beach Ant Zoo"}}));
}

TEST_F(BrowseFeedTest, AFriendWithoutANickHasNoFeed) {
  // Albums are kept by user id: only the missing nick keeps them out.
  ASSERT_TRUE(m_browse->ReplaceAlbumsOfUser("<file fid=\"Lost\" added=\"1500\"/>", "u-nobody"));
  LogCapture log;
  std::vector<FeedBucket> buckets = Buckets();
  // The missing nick counts as an empty feed and not as a failure: the call returns true and logs
  // nothing.
  EXPECT_TRUE(m_browse->GetFeedEntries(2, "u-nobody", buckets));
  for (const FeedBucket& bucket : buckets) {
    EXPECT_TRUE(bucket.members.empty());
    EXPECT_TRUE(bucket.albums.empty());
  }
  EXPECT_EQ(log.Count("GetFeedEntries:"), 0);
}

TEST_F(BrowseFeedTest, EntriesInsideAFolderAndAlbumsWithoutALimit) {
  FeedMember member;
  // Entries are asked for by nick, not by user id. Inside Music the folder Rock comes first, then
  // the files by falling date 2300, 2200, 2100; Docs with its 5 bytes drops out, which leaves 600
  // of the 605.
  ASSERT_TRUE(m_browse->GetNewEntries(Period(2000, 2999), "bob", "Music", -1, member));
  EXPECT_EQ(Describe(member), "3/1/600: [Music\\Rock 0/0/0 0] [Music\\c.mp3] [Music\\b.mp3] [Music\\a.mp3]");
  ASSERT_TRUE(m_browse->GetNewEntries(Period(3000, 3999), "bob", "a_b", -1, member));
  EXPECT_EQ(Describe(member), "1/0/1: [a_b\\1.txt]");
  // A folder that does not exist succeeds with nothing, and the entries of the call before are
  // gone from the reused member.
  ASSERT_TRUE(m_browse->GetNewEntries(Period(2000, 2999), "bob", "Missing", -1, member));
  EXPECT_TRUE(member.entries.empty());

  FeedAlbums albums;
  ASSERT_TRUE(m_browse->GetNewAlbums(Period(1000, 2999), "u-carl", -1, albums));
  EXPECT_EQ(Describe(std::map<std::string, FeedAlbums>{{"u-carl", albums}}),
            (std::map<std::string, std::string>{{"u-carl", "4: Beach Ant Zoo Cat"}}));
  // 0 is a real limit, unlike -1: no album is listed while all 4 are counted.
  ASSERT_TRUE(m_browse->GetNewAlbums(Period(1000, 2999), "u-carl", 0, albums));
  EXPECT_EQ(albums.count, 4);
  EXPECT_TRUE(albums.albums.empty());

  // A period that ends before it begins holds nothing.
  const FeedPeriod backwards(from_time_t(2999), from_time_t(2000));
  ASSERT_TRUE(m_browse->GetNewAlbums(backwards, "u-carl", -1, albums));
  EXPECT_EQ(albums.count, 0);
  ASSERT_TRUE(m_browse->GetNewEntries(backwards, "bob", "", -1, member));
  EXPECT_EQ(Describe(member), "0/0/0:");
}

TEST_F(BrowseFeedTest, EveryFeedQueryStopsAtTheRowLimitSetting) {
  // The setting also binds calls made with -1, the value that otherwise means no limit.
  ASSERT_TRUE(m_store->SetInt64(UserSettingsKeys::kFeedRowLimit, 1));
  LogCapture log;
  std::vector<FeedBucket> buckets = Buckets();
  ASSERT_TRUE(m_browse->GetFeedEntries(-1, "", buckets));
  EXPECT_EQ(buckets[1].members.at("u-bob").entries.size(), 1u);
  EXPECT_EQ(buckets[1].albums.at("u-carl").albums.size(), 1u);
  EXPECT_EQ(buckets[1].albums.at("u-carl").count, 3);  // the count is not cut
  EXPECT_GE(log.Count("stopped at the row limit of 1"), 1);

  FeedMember member;
  ASSERT_TRUE(m_browse->GetNewEntries(Period(2000, 2999), "bob", "", -1, member));
  EXPECT_EQ(member.entries.size(), 1u);
  ASSERT_TRUE(m_browse->GetNewEntries(Period(2000, 2999), "bob", "Music", -1, member));
  EXPECT_EQ(member.entries.size(), 1u);
  FeedAlbums albums;
  ASSERT_TRUE(m_browse->GetNewAlbums(Period(1000, 2999), "u-carl", -1, albums));
  EXPECT_EQ(albums.albums.size(), 1u);
}

TEST_F(BrowseFeedTest, AStopRequestEndsTheFeedWithWhatItHas) {
  std::promise<bool> result;
  std::vector<FeedBucket> buckets = Buckets();
  auto thread = StartThread("db-feed", [&] {
    // The stop request is made on the feed's own thread before the query begins, so the outcome
    // does not depend on timing.
    Halcor::GetCurrentThread()->Stop();
    result.set_value(m_browse->GetFeedEntries(2, "", buckets));
  });
  ASSERT_TRUE(thread);
  // The buckets belong to this function and are handed to the thread by reference, so they may be
  // read only after it has ended.
  thread->Wait();
  EXPECT_FALSE(result.get_future().get());
  for (const FeedBucket& bucket : buckets) EXPECT_TRUE(bucket.members.empty());
}

}  // namespace
