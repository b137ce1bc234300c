// Who may see which share or album, and what granting, revoking and
// removing tell the contact list.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "shares/SharesDb.h"
#include "tests/support/LogCapture.h"
#include "tests/support/UserDatabaseFixture.h"

namespace {

// Gives each test three contacts that differ in the two things visibility depends on, status and
// group. Bob is online and in Work, dave is offline and in Friends, and carol is in Work like bob
// but still waiting, which sets status apart from membership.
class SharesPermissionsTest : public SharesAndContactsFixture {
 protected:
  void SetUp() override {
    // Must come before Init(), which is what makes the default group folders.
    m_env.SetFolder(platform::Folder::Documents, "");  // no group folders: every share here is the test's own
    ASSERT_TRUE(Init());
    Contact("bob", "Bob", KyContactList::kOnline, {"Work"});
    Contact("dave", "Dave", KyContactList::kOffline, {"Friends"});
    Contact("carol", "Carol", KyContactList::kWaiting, {"Work"});
  }

  // A failed ASSERT leaves only this helper and not the test that called it, as in the other
  // helpers here.
  void Contact(const std::string& userid, const std::string& nick, int status, std::vector<std::string> groups) {
    ContactInfo info;
    info.userid = userid;
    info.nick = nick;
    info.status = status;
    info.uuid = "uuid-" + userid;  // a share notification is kept per installation
    info.groups = std::move(groups);
    ASSERT_TRUE(m_contacts->UpdateContact(info));
  }

  // A live share with one file row, granted as given.
  void Share(const std::string& path, std::vector<std::pair<std::string, int>> grants = {}) {
    ASSERT_TRUE(m_shares->AddShare(path, false)) << path;
    // The last folder of the path: "/s/Docs" gives "Docs", and the row's path becomes
    // "Docs\f.txt", the form in which a friend asks for the file. The name goes into the SQL text
    // as it is, so test paths must not contain a single quote.
    const std::string name = path.substr(path.rfind('/') + 1);
    ASSERT_EQ(Exec("INSERT INTO " + SharesDb::ShareTableName(path) + " (path, name, parent, type) VALUES ('" + name +
                   "\\f.txt', 'f.txt', 0, 0);"),
              SQLITE_OK);
    // Granted in the order given, which matters: a grant to all groups or the public placed last
    // would replace those before it.
    for (const auto& [principal, type] : grants) {
      ASSERT_TRUE(m_shares->EnableAccessToShare(path, principal, type, false));
    }
  }
  // Like Share, but without a file row. The final true is what makes each call treat the key as an
  // album's name rather than a path.
  void Album(const std::string& name, std::vector<std::pair<std::string, int>> grants = {}) {
    ASSERT_TRUE(m_shares->AddShare(name, true)) << name;
    for (const auto& [principal, type] : grants) {
      ASSERT_TRUE(m_shares->EnableAccessToShare(name, principal, type, true));
    }
  }

  // Contacts marked for a full listing at their next browse, after clearing the marks.
  void ClearMarks() {
    // 100 merely stands for "not marked"; only -1 is looked for below. Call this after the setup
    // of a test, since granting in the setup notifies contacts too.
    ASSERT_EQ(Exec("UPDATE Contacts SET valid_browse=100; UPDATE Notifications SET notify_share=0;"), SQLITE_OK);
  }
  // Returned as a set, so tests compare who is marked and not the order of the rows.
  std::set<std::string> MarkedForFullBrowse() {
    auto users = Column("SELECT userid FROM Contacts WHERE valid_browse=-1 AND userid!='';");
    return {users.begin(), users.end()};
  }
  std::set<std::string> Notified() {
    auto users = Column("SELECT userid FROM Notifications WHERE notify_share=1;");
    return {users.begin(), users.end()};
  }
};

// grant kind x principal x live/removed item -> visible or not, asked every
// way the rest of the client asks: the list of a principal's shares, the
// question for one share (by the name friends know it by) or one album, and
// a friend's file request.
TEST_F(SharesPermissionsTest, TheVisibilityRule) {
  struct Principal {
    std::string name;
    bool isUser;
  };
  // The order is part of the test data: the position of a principal here picks its digit in
  // seenBy, so a new one must be added at the end or every string below changes.
  const Principal principals[] = {{"bob", true},      // online, in Work
                                  {"dave", true},     // offline, in Friends only
                                  {"carol", true},    // waiting (status 0), in Work
                                  {"stranger", true}, // not a contact
                                  {"", true},         // names nobody
                                  {"Work", false},
                                  {SharesDb::kAllGroups, false},
                                  {SharesDb::kPublicShare, false}};
  struct Grant {
    std::string item;
    std::string principal;
    int type;
    std::string seenBy;  // one digit per principal above
  };
  // Read "10000100" as positions 0 and 5, bob and the group Work. Carol is in Work too but has 0,
  // because she is still waiting, while dave being offline costs him nothing in the "all" row. The
  // public row has 1 everywhere except position 4, the empty user name, which must see nothing at
  // all.
  const Grant grants[] = {
      {"group", "Work", 0, "10000100"},
      {"user", "bob", 1, "10000000"},
      {"all", SharesDb::kAllGroups, 0, "11000110"},
      {"public", SharesDb::kPublicShare, 0, "11110111"},
  };
  for (const Grant& g : grants) {
    // Each grant is tried on four items. For "group" these are the folders /s/group and
    // /s/group-gone and the albums group and group-gone. Sharing one name between folder and album
    // lets the loop below ask about both with the same key.
    for (const std::string suffix : {"", "-gone"}) {
      Share("/s/" + g.item + suffix, {{g.principal, g.type}});
      Album(g.item + suffix, {{g.principal, g.type}});
    }
  }
  // Removed, with their grants still in place: only liveness hides them.
  ASSERT_EQ(Exec("UPDATE FromMeShares SET deleted=1 WHERE path LIKE '%-gone'; "
                 "UPDATE FromMeAlbums SET deleted=1 WHERE name LIKE '%-gone';"),
            SQLITE_OK);

  for (std::size_t p = 0; p < std::size(principals); ++p) {
    const Principal& who = principals[p];
    std::vector<std::string> expected;
    std::vector<std::string> expectedAlbums;
    for (const Grant& g : grants) {
      // Filled in the order the items were created, and the comparison below is by order, so the
      // lists must come back that way too. Removed items are never expected.
      if (g.seenBy[p] == '1') expected.push_back("/s/" + g.item);
      if (g.seenBy[p] == '1') expectedAlbums.push_back(g.item);
    }
    std::vector<std::string> folders;
    ASSERT_TRUE(m_shares->GetSharedFoldersForUser(&folders, who.name, who.isUser));
    EXPECT_EQ(folders, expected) << who.name;
    std::vector<std::string> albums;
    // This call takes the kind of principal as a number, 1 for a user and 0 for a group, where the
    // folder list takes a bool.
    for (const AlbumInfo& album : m_shares->GetAlbumNames(who.name, who.isUser ? 1 : 0)) albums.push_back(album.name);
    EXPECT_EQ(albums, expectedAlbums) << who.name;

    for (const Grant& g : grants) {
      for (const std::string suffix : {"", "-gone"}) {
        const std::string item = g.item + suffix;
        // Both must hold: the item is live, and the digit for this principal is 1.
        const bool visible = suffix.empty() && g.seenBy[p] == '1';
        SCOPED_TRACE(who.name + " / " + item);
        // Asked by the name friends know, "group", and not by the path /s/group. The last argument
        // then switches the same name to the album.
        EXPECT_EQ(m_shares->IsSharedWithUser(item, who.name, who.isUser, false), visible);
        EXPECT_EQ(m_shares->IsSharedWithUser(item, who.name, who.isUser, true), visible);
        if (who.isUser) {
          // An empty path is how a file request is refused. Only users request files, so groups
          // are skipped. The name matches the row that Share stored, such as "group\f.txt".
          EXPECT_EQ(m_shares->GetSharedFilePathFromFilename(item + "\\f.txt", who.name).empty(), !visible);
        }
      }
    }
  }
}

TEST_F(SharesPermissionsTest, AllGroupsOrPublicReplaceTheOtherGrantsAndTellOnlyWhoGains) {
  // Bob is covered twice, by his group and by his own grant, so both kinds have to disappear when
  // the wider grant replaces them.
  Share("/s/Docs", {{"Work", 0}, {"bob", 1}});
  Album("Trip", {{"Work", 0}});
  const auto grantsOf = [&](const std::string& key, bool album, int type) {
    std::vector<std::string> principals;
    EXPECT_TRUE(m_shares->GetAccessInfoForFolder(key, type, album, &principals));
    return principals;
  };

  ClearMarks();
  ASSERT_TRUE(m_shares->EnableAccessToShare("/s/Docs", SharesDb::kAllGroups, 0, false));
  EXPECT_EQ(grantsOf("/s/Docs", false, 0), std::vector<std::string>{SharesDb::kAllGroups});
  // The user grant goes as well, although the new grant is of the group kind.
  EXPECT_TRUE(grantsOf("/s/Docs", false, 1).empty());
  EXPECT_EQ(Notified(), std::set<std::string>{"dave"}) << "bob could see it already; carol is still waiting";
  EXPECT_TRUE(MarkedForFullBrowse().empty()) << "nobody loses by a wider grant";

  ClearMarks();
  ASSERT_TRUE(m_shares->EnableAccessToShare("/s/Docs", SharesDb::kPublicShare, 0, false));
  EXPECT_EQ(grantsOf("/s/Docs", false, 0), std::vector<std::string>{SharesDb::kPublicShare});
  // Bob and dave could see the folder through all groups already. Only carol gains, since a public
  // share is open to waiting contacts too.
  EXPECT_EQ(Notified(), std::set<std::string>{"carol"});

  ClearMarks();
  ASSERT_TRUE(m_shares->EnableAccessToShare("Trip", SharesDb::kPublicShare, 0, true));
  EXPECT_EQ(grantsOf("Trip", true, 0), std::vector<std::string>{SharesDb::kPublicShare});
  // The album goes straight from Work to public, so dave gains along with carol; bob had it
  // through Work.
  EXPECT_EQ(Notified(), (std::set<std::string>{"carol", "dave"}));

  ClearMarks();
  // Replacing works in one direction only: a narrower grant can be added next to the public one.
  // Dave gains nothing by it and is not notified.
  ASSERT_TRUE(m_shares->EnableAccessToShare("/s/Docs", "dave", 1, false)) << "a user grant beside the public one";
  EXPECT_TRUE(Notified().empty());
}

TEST_F(SharesPermissionsTest, ARefusedGrantChangesNothing) {
  Share("/s/Docs", {{"Work", 0}});
  // Leaves a share that is known but removed, for the case below. Its grant is removed with it,
  // which the count at the end relies on.
  ASSERT_TRUE(m_shares->RemoveShare("/s/Docs", false));
  Share("/s/Live", {{"Work", 0}});
  struct Refusal {
    const char* what;
    std::string key;
    std::string principal;
    int type;
    std::string line;
  };
  const std::string invalid = "SHARES:: Invalid parameters in EnableAccessToShare: ";
  // The logged line lists key, principal, kind and album flag, so "/s/Live, bob, 2, 0!" is an
  // unknown kind for bob on a folder. A removed share and an empty principal are reported by lines
  // of their own.
  const Refusal refusals[] = {
      {"the same grant twice", "/s/Live", "Work", 0, invalid + "/s/Live, Work, 0, 0!"},
      {"a group that does not exist", "/s/Live", "Nobody", 0, invalid + "/s/Live, Nobody, 0, 0!"},
      {"a user in no group", "/s/Live", "stranger", 1, invalid + "/s/Live, stranger, 1, 0!"},
      {"an unknown kind of grant", "/s/Live", "bob", 2, invalid + "/s/Live, bob, 2, 0!"},
      {"a removed share", "/s/Docs", "Work", 0, "SHARES:: EnableAccessToShare: No such share: /s/Docs"},
      {"no principal", "/s/Live", "", 0, "SHARES:: Invalid parameters in EnableAccessToShare!"},
  };
  // Granting Work on /s/Live in the setup notified bob. Without clearing that, the last check
  // could not tell a refused grant from an accepted one.
  ClearMarks();
  for (const Refusal& r : refusals) {
    LogCapture log;
    EXPECT_FALSE(m_shares->EnableAccessToShare(r.key, r.principal, r.type, false)) << r.what;
    EXPECT_EQ(log.Count(r.line), 1) << r.what;
  }
  // Just the grant of Work on /s/Live is left: no refusal added a row, not even the repeated
  // grant.
  EXPECT_EQ(Rows("SELECT fromMe, groupPermission, permissionType FROM FromMePermissions;").size(), 1u);
  EXPECT_TRUE(Notified().empty());
}

// valid_browse = -1 makes the friend's next browse a full listing; it is
// needed exactly when something the friend saw is gone or renamed.
TEST_F(SharesPermissionsTest, OnlyFriendsWhoseViewShrankGetAFullListing) {
  using Action = std::function<bool(SharesDb&)>;
  // setUp builds the state, action is the single change under test, and marked names the contacts
  // who must get a full listing because of it.
  struct Case {
    const char* what;
    std::function<void()> setUp;
    Action action;
    std::set<std::string> marked;
  };
  // The cases share one database, so each uses its own paths, except the last, which needs the
  // state left by the one before it. Carol is marked only where the public grant goes, since she
  // never saw anything else. Changes to albums mark nobody.
  const Case cases[] = {
      {"revoking a group that bob still sees by a user grant",
       [&] { Share("/c1/A", {{"Work", 0}, {"bob", 1}}); },
       [](SharesDb& s) { return s.DisableAccessToShare("/c1/A", "Work", 0, false); }, {}},
      {"revoking a user grant", [&] { Share("/c2/B", {{"bob", 1}}); },
       [](SharesDb& s) { return s.DisableAccessToShare("/c2/B", "bob", 1, false); }, {"bob"}},
      {"revoking a group grant", [&] { Share("/c3/C", {{"Work", 0}}); },
       [](SharesDb& s) { return s.DisableAccessToShare("/c3/C", "Work", 0, false); }, {"bob"}},
      {"revoking all groups", [&] { Share("/c4/D", {{SharesDb::kAllGroups, 0}}); },
       [](SharesDb& s) { return s.DisableAccessToShare("/c4/D", SharesDb::kAllGroups, 0, false); }, {"bob", "dave"}},
      {"revoking the public grant", [&] { Share("/c5/E", {{SharesDb::kPublicShare, 0}}); },
       [](SharesDb& s) { return s.DisableAccessToShare("/c5/E", SharesDb::kPublicShare, 0, false); },
       {"bob", "carol", "dave"}},
      {"removing a share", [&] { Share("/c6/F", {{"Friends", 0}}); },
       [](SharesDb& s) { return s.RemoveShare("/c6/F", false); }, {"dave"}},
      {"removing a public share", [&] { Share("/c7/G", {{SharesDb::kPublicShare, 0}}); },
       [](SharesDb& s) { return s.RemoveShare("/c7/G", false); }, {"bob", "carol", "dave"}},
      {"revoking on an album", [&] { Album("H", {{"Work", 0}}); },
       [](SharesDb& s) { return s.DisableAccessToShare("H", "Work", 0, true); }, {}},
      {"removing an album", [&] { Album("I", {{SharesDb::kPublicShare, 0}}); },
       [](SharesDb& s) { return s.RemoveShare("I", true); }, {}},
      {"widening a grant", [&] { Share("/c10/J", {{"Work", 0}}); },
       [](SharesDb& s) { return s.EnableAccessToShare("/c10/J", SharesDb::kAllGroups, 0, false); }, {}},
      // dave's "Music (2)" becomes "Music" when the first Music goes.
      {"removing a share renames another", [&] {
         // Both folders are called Music. The one added first has the lower id and keeps the plain
         // name, the other is shown as "Music (2)". Removing the first takes a share from bob and
         // renames the one dave sees, so both are marked.
         Share("/c11/Music", {{"Work", 0}});
         Share("/c12/Music", {{"Friends", 0}});
       },
       [](SharesDb& s) { return s.RemoveShare("/c11/Music", false); }, {"bob", "dave"}},
      // ...and back when it returns with its lower id.
      {"a share coming back renames another", [] {},
       [](SharesDb& s) { return s.AddShare("/c11/Music", false); }, {"dave"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp();
    // Done between setup and action, so that only what the action itself marks is compared.
    ClearMarks();
    EXPECT_TRUE(c.action(*m_shares));
    EXPECT_EQ(MarkedForFullBrowse(), c.marked);
  }
  // The returning share took back its old, lower id and with it the plain name. Its grant to Work
  // did not return, which is why the last case marks only dave.
  EXPECT_EQ(m_shares->GetFriendShareName("/c11/Music"), "Music");
  EXPECT_EQ(m_shares->GetFriendShareName("/c12/Music"), "Music (2)");
}

TEST_F(SharesPermissionsTest, RemovalsSayWhenNothingWasRemoved) {
  // One grant on the folder and one on the album: the two rows that must survive all the refused
  // calls below.
  Share("/s/Docs", {{"Work", 0}});
  Album("Trip", {{"Work", 0}});
  struct Case {
    const char* what;
    std::function<bool()> call;
    std::string line;
  };
  // A grant is identified by name and kind together, so revoking "Work" as a user finds nothing
  // even though the group of that name has a grant.
  const Case cases[] = {
      {"a grant the share does not have",
       [&] { return m_shares->DisableAccessToShare("/s/Docs", "Friends", 0, false); },
       "SHARES:: DisableAccessToShare: no such grant: /s/Docs, Friends, 0, 0"},
      {"the right name with the wrong kind",
       [&] { return m_shares->DisableAccessToShare("/s/Docs", "Work", 1, false); },
       "SHARES:: DisableAccessToShare: no such grant: /s/Docs, Work, 1, 0"},
      {"a share that does not exist", [&] { return m_shares->DisableAccessToShare("/s/None", "Work", 0, false); },
       "SHARES:: DisableAccessToShare: No such share: /s/None"},
      {"removing an unknown share", [&] { return m_shares->RemoveShare("/s/None", false); },
       "SHARES:: RemoveShare: No such share: /s/None"},
      {"removing an unknown album", [&] { return m_shares->RemoveShare("None", true); },
       "SHARES:: RemoveShare: No such album: None"},
      {"removing with no key", [&] { return m_shares->RemoveShare("", false); },
       "SHARES:: Invalid parameters in RemoveShare!"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(log.Count(c.line), 1) << c.what;
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FromMePermissions;"), "2");

  // An album is removed whole although no album is held in memory: its
  // grants, its table and its live row go; adding it again revives the row.
  const std::string albumId = Query("SELECT id FROM FromMeAlbums WHERE name='Trip';");
  ASSERT_TRUE(m_shares->RemoveShare("Trip", true));
  // Joins both columns into one string to compare at once. The time can be matched exactly because
  // it comes from the test's own clock.
  EXPECT_EQ(Query("SELECT deleted || ',' || modifiedTime FROM FromMeAlbums WHERE name='Trip';"),
            "1," + std::to_string(m_env.UnixTime()));
  // An album's table has the prefix "album_" and is dropped at once, unlike a folder's table,
  // which is checked further down.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM sqlite_master WHERE name='album_Trip';"), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FromMePermissions;"), "1");
  EXPECT_FALSE(m_shares->RemoveShare("Trip", true)) << "removed already";
  ASSERT_TRUE(m_shares->AddShare("Trip", true));
  EXPECT_EQ(Query("SELECT id FROM FromMeAlbums WHERE name='Trip' AND deleted=0;"), albumId);
  // Only the row and its id come back. The old grants stay gone, so a returning album is visible
  // to nobody until it is granted again.
  EXPECT_FALSE(m_shares->HasAnyPermission("Trip", true));

  // A share keeps its table until the database closes, and its id when it returns.
  const std::string shareId = Query("SELECT id FROM FromMeShares WHERE path='/s/Docs';");
  ASSERT_TRUE(m_shares->RemoveShare("/s/Docs", false));
  // Dropping the table is left to the closing of the database, but the grants go immediately, so
  // nobody can see the share in the meantime.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM sqlite_master WHERE name='/s/Docs';"), "1");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FromMePermissions;"), "0");
  ASSERT_TRUE(m_shares->AddShare("/s/Docs", false));
  EXPECT_EQ(Query("SELECT id FROM FromMeShares WHERE path='/s/Docs' AND deleted=0;"), shareId);
}

TEST_F(SharesPermissionsTest, AShareKeyIsAnAbsolutePathOfNamedFolders) {
  // One key for each rule: no leading slash, a parent step, a "." step, an empty name, a trailing
  // slash, and a zero byte. The last is built with its length of 4, since without it the string
  // would end after "/a".
  const std::vector<std::string> keys = {"relative/Music", "/a/../b", "/a/./b",
                                         "/a//b",          "/a/b/",   std::string("/a\0b", 4)};
  for (const std::string& key : keys) {
    LogCapture log;
    EXPECT_FALSE(m_shares->AddShare(key, false)) << key;
    EXPECT_EQ(log.Count("SHARES:: AddShare refused "), 1) << key;
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FromMeShares;"), "0");
  // Names that merely begin with dots are ordinary names: ".hidden" and "..b" are accepted, only
  // "." and ".." as whole names are not.
  EXPECT_TRUE(m_shares->AddShare("/a/.hidden/..b", false));
  EXPECT_TRUE(m_shares->AddShare("a/b", true)) << "an album's name is not a path";
}

TEST_F(SharesPermissionsTest, SharedSinceIsTheFirstGrantThatNamesTheUser) {
  Share("/s/Docs");
  // The test clock moves only by Advance, so the three grants fall at exactly start, start + 100
  // and start + 200.
  const std::int64_t start = m_env.UnixTime();
  ASSERT_TRUE(m_shares->EnableAccessToShare("/s/Docs", "Friends", 0, false));
  m_env.Advance(std::chrono::seconds(100));
  ASSERT_TRUE(m_shares->EnableAccessToShare("/s/Docs", "bob", 1, false));
  m_env.Advance(std::chrono::seconds(100));
  ASSERT_TRUE(m_shares->EnableAccessToShare("/s/Docs", "Work", 0, false));

  // Two grants cover bob, his own at start + 100 and that of Work at start + 200, and the earlier
  // one counts. The grant to Friends at start is older but does not include him.
  EXPECT_EQ(m_shares->GetSharedSince("bob", "/s/Docs", false), start + 100);
  EXPECT_EQ(m_shares->GetSharedSince("dave", "/s/Docs", false), start);
  EXPECT_EQ(m_shares->GetSharedSince("carol", "/s/Docs", false), start + 200) << "the status is not asked";
  // 0 means there is no such time, either because no grant covers the user or because there is no
  // such share.
  EXPECT_EQ(m_shares->GetSharedSince("stranger", "/s/Docs", false), 0);
  EXPECT_EQ(m_shares->GetSharedSince("bob", "/s/None", false), 0);

  m_env.Advance(std::chrono::seconds(100));
  ASSERT_TRUE(m_shares->EnableAccessToShare("/s/Docs", SharesDb::kAllGroups, 0, false));
  EXPECT_EQ(m_shares->GetSharedSince("bob", "/s/Docs", false), start + 300) << "the earlier grants are gone";
  // A grant to all groups counts for a name that is not even a contact. This call only tells the
  // time of a grant; it does not decide whether the user may see the folder.
  EXPECT_EQ(m_shares->GetSharedSince("stranger", "/s/Docs", false), start + 300);
}

TEST_F(SharesPermissionsTest, TheContactsWhoMaySeeAnItem) {
  Share("/s/Docs", {{"Work", 0}, {"dave", 1}});
  Album("Trip", {{SharesDb::kPublicShare, 0}});
  std::set<std::string> users;
  ASSERT_TRUE(m_shares->CollectUsersWithAccess("/s/Docs", users, false));
  // Bob comes in through Work and dave by his own grant. Carol is in Work as well, but a waiting
  // contact is left out.
  EXPECT_EQ(users, (std::set<std::string>{"bob", "dave"}));
  users = {"earlier"};
  ASSERT_TRUE(m_shares->CollectUsersWithAccess("Trip", users, true));
  // The call adds to the set it is given and does not empty it, so "earlier" is still there. The
  // public grant brings in carol despite her status.
  EXPECT_EQ(users, (std::set<std::string>{"bob", "carol", "dave", "earlier"}));
}

}  // namespace
