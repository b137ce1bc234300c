/*
 * Runs the share database against a real SQLite file and a temporary directory, then judges it by
 * what it leaves behind: rows, tables, files on disk and log lines. Each test calls Init() before
 * it uses m_shares, and whatever must shape the new database, such as the Documents folder or the
 * controller, is set before that call. Group folders go through CreateGroupShareFolder, which
 * yields a folder, a share row and a grant together, so those tests check the disk and the access
 * list side by side. The later tests work on plain shares and albums, the batch of pending
 * statements, closing, and who may see what.
 */
#include "shares/SharesDb.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/shares/FakeSharesController.h"
#include "tests/support/LogCapture.h"
#include "tests/support/UserDatabaseFixture.h"

namespace {

using SharesDbTest = SharesAndContactsFixture;

TEST_F(SharesDbTest, AFreshDatabaseSharesOneFolderPerDefaultGroup) {
  ASSERT_TRUE(Init());
  const std::string fromMe = m_dir.path() + "/docs/Quorvel Files/alice/FromMe";
  EXPECT_EQ(Query("SELECT int_value FROM UserSettings WHERE key='shares_v';"), "9");
  // A permission does not point at the share itself. Its fromMe is the id of a FromMes row, and
  // that row's ext_id holds the share's id, with type 0 for the folder shares joined here.
  EXPECT_EQ(
      Rows("SELECT s.path, p.groupPermission, p.permissionType FROM FromMeShares s JOIN FromMes f ON f.ext_id=s.id "
           "AND f.type=0 JOIN FromMePermissions p ON p.fromMe=f.id ORDER BY s.id;"),
      (std::vector<std::vector<std::string>>{{fromMe + "/Contacts", "Contacts", "0"},
                                             {fromMe + "/Friends", "Friends", "0"},
                                             {fromMe + "/Work", "Work", "0"}}));
  EXPECT_EQ(ReadFileBytes(fromMe + "/Friends/readme.txt"), "Place files here to share with the Friends group.");
  // Each share has its own table, named by the full path of the folder, so the path serves as the
  // table name here.
  EXPECT_EQ(ColumnNames(fromMe + "/Work").size(), 13u);
  EXPECT_EQ(Query("PRAGMA integrity_check;"), "ok");
}

// Failing to make the group folders must not fail Init(): the database opens with no shares and
// still records its version.
TEST_F(SharesDbTest, AFreshDatabaseWithoutAFromMeFolderStillStoresTheVersion) {
  // Documents is a file: no FromMe folder can be made below it.
  ASSERT_TRUE(WriteFileBytes(m_dir.path() + "/docs", "not a folder"));
  ASSERT_TRUE(Init());
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FromMeShares;"), "0");
  EXPECT_EQ(Query("SELECT int_value FROM UserSettings WHERE key='shares_v';"), "9");
}

// Group names come from the service: one that is not a plain folder name makes no folder.
TEST_F(SharesDbTest, AGroupFolderIsMadeOnlyForANameThatStaysBelowTheRoot) {
  ASSERT_TRUE(Init());
  const std::string root = m_dir.path() + "/groups";
  std::filesystem::create_directories(root);
  // "Escape" is a plain name, so its spelling gives no reason to refuse it. It is refused for
  // where it leads: the link points at the parent of root.
  std::filesystem::create_directory_symlink(m_dir.path(), root + "/Escape");
  LogCapture log;
  for (const std::string& group : {std::string(".."), std::string("../../evil"), std::string("a/b"),
                                   std::string("a\\b"), std::string("."), std::string("Escape")}) {
    EXPECT_FALSE(m_shares->CreateGroupShareFolder(root, group)) << group;
  }
  // Six names were tried and each must log the refusal once.
  EXPECT_EQ(log.Count("SHARES:: The group name cannot name a folder below " + root), 6);
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/evil"));
  // Both ".." and "Escape" lead from root to m_dir, so this is where their readme would have
  // landed.
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/readme.txt"));
  // A refused name must leave no share row either, not just no folder.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FromMeShares WHERE path LIKE '" + root + "%';"), "0");

  // The group needs a row first, because a grant to an unknown group is refused. The two escaped
  // bytes are an accented letter in UTF-8: letters beyond ASCII, spaces and an ampersand are all
  // fine in a folder name.
  ASSERT_TRUE(Exec("INSERT INTO Groups (groupid, userid) VALUES ('Caf\xC3\xA9 & co', '');") == SQLITE_OK);
  EXPECT_TRUE(m_shares->CreateGroupShareFolder(root, "Caf\xC3\xA9 & co"));
  EXPECT_TRUE(std::filesystem::exists(root + "/Caf\xC3\xA9 & co/readme.txt"));
}

// The readme is the user's file once it exists: whatever it holds (or is) stays.
TEST_F(SharesDbTest, AGroupFolderIsWatchedScannedAndKeepsAnExistingReadme) {
  FakeSharesController controller;
  m_shares->SetController(&controller);
  // With no Documents folder Init() makes no group folders, so the watches, tasks and shares
  // counted below come from this test's own calls.
  m_env.SetFolder(platform::Folder::Documents, "");
  ASSERT_TRUE(Init());
  const std::string root = m_dir.path() + "/groups";
  std::filesystem::create_directories(root + "/Work");
  std::filesystem::create_directories(root + "/Friends");
  std::filesystem::create_directories(root + "/elsewhere");
  ASSERT_TRUE(WriteFileBytes(root + "/Work/readme.txt", "my own notes"));
  ASSERT_TRUE(WriteFileBytes(root + "/elsewhere/target", "not to be touched"));
  // The readme is a link to a file elsewhere. Writing the default text through it would overwrite
  // the target, so an existing link has to count as an existing readme.
  std::filesystem::create_symlink(root + "/elsewhere/target", root + "/Friends/readme.txt");

  // Work and Friends already exist and hold something, while Contacts is made from nothing. All
  // three calls must succeed.
  for (const char* group : {"Work", "Friends", "Contacts"}) EXPECT_TRUE(m_shares->CreateGroupShareFolder(root, group));
  EXPECT_EQ(ReadFileBytes(root + "/Work/readme.txt"), "my own notes");
  EXPECT_EQ(ReadFileBytes(root + "/elsewhere/target"), "not to be touched");
  EXPECT_EQ(ReadFileBytes(root + "/Contacts/readme.txt"), "Place files here to share with the Contacts group.");

  using Watch = FakeSharesController::Watch;
  using Task = FakeSharesController::Task;
  // One watch and one task per folder, in the order of the calls, whether the folder was there
  // before or not.
  EXPECT_EQ(controller.Watches(),
            (std::vector<Watch>{{root + "/Work", 0}, {root + "/Friends", 0}, {root + "/Contacts", 0}}));
  EXPECT_EQ(controller.Tasks(), (std::vector<Task>{{root + "/Work", 4, false}, {root + "/Friends", 4, false},
                                                   {root + "/Contacts", 4, false}}));

  // Made again (the group was created anew): no second share, grant or scan.
  LogCapture log;
  EXPECT_TRUE(m_shares->CreateGroupShareFolder(root, "Work"));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FromMeShares;"), "3");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FromMePermissions;"), "3");
  EXPECT_EQ(controller.Tasks().size(), 3u);
  // EnableAccessToShare logs this line when asked for a grant that exists. A count of zero shows
  // that the repeated call did not try to grant again, rather than trying and ignoring the
  // refusal.
  EXPECT_EQ(log.Count("Invalid parameters in EnableAccessToShare"), 0);
  // The controller is a local of this test while m_shares belongs to the fixture, so the pointer
  // is taken back before the controller is destroyed.
  m_shares->SetController(nullptr);
}

// A renamed group's folder keeps its name and its grant follows the group:
// a new group of the old name must not be let into it.
TEST_F(SharesDbTest, ANewGroupNeverGetsAFolderSharedWithOthers) {
  ASSERT_TRUE(Init());
  const std::string root = m_dir.path() + "/groups";
  std::filesystem::create_directories(root);
  for (const char* group : {"Relatives", "Family"}) {
    // Both names must be known groups, or the grants below would be refused.
    ASSERT_EQ(Exec(std::string("INSERT INTO Groups (groupid, userid) VALUES ('") + group + "', '');"), SQLITE_OK);
  }
  ASSERT_TRUE(m_shares->CreateGroupShareFolder(root, "Family"));
  ASSERT_TRUE(WriteFileBytes(root + "/Family/letters.txt", "for the family"));
  // The group is renamed: its grant goes with it, the folder stays.
  ASSERT_TRUE(m_shares->EnableAccessToShare(root + "/Family", "Relatives", 0, false));
  // Revoked only after Relatives has its grant, so the folder is never without one. From here on
  // Relatives is the only group that may see it.
  ASSERT_TRUE(m_shares->DisableAccessToShare(root + "/Family", "Family", 0, false));

  // The name "Family" is taken by a folder granted to another group, so the call succeeds with a
  // numbered folder instead of adding a grant to the old one.
  ASSERT_TRUE(m_shares->CreateGroupShareFolder(root, "Family"));
  // Lists the groups granted on a folder. The check inside makes a folder that is not a share fail
  // the test, rather than look like one without grants.
  const auto grants = [&](const std::string& folder) {
    std::vector<std::string> groups;
    EXPECT_TRUE(m_shares->GetAccessInfoForFolder(folder, 0, false, &groups)) << folder;
    return groups;
  };
  EXPECT_EQ(grants(root + "/Family"), std::vector<std::string>{"Relatives"});
  EXPECT_EQ(grants(root + "/Family (2)"), std::vector<std::string>{"Family"});
  EXPECT_TRUE(std::filesystem::exists(root + "/Family (2)/readme.txt"));
  EXPECT_EQ(ReadFileBytes(root + "/Family/letters.txt"), "for the family");

  // Its own folder, made again, is simply its own.
  ASSERT_TRUE(m_shares->CreateGroupShareFolder(root, "Relatives"));
  // Relatives now has two folders, the old "Family" and this one. Holding a grant elsewhere does
  // not stop a group from getting the folder of its own name.
  EXPECT_EQ(grants(root + "/Relatives"), std::vector<std::string>{"Relatives"});
}

// A group the user makes never inherits files: a folder left behind by a
// removed group of that name (or put there by the user) is passed over, a
// folder holding only its readme is taken as it is.
TEST_F(SharesDbTest, ANewGroupNeverGetsAFolderThatHoldsFiles) {
  ASSERT_TRUE(Init());
  const std::string root = m_dir.path() + "/groups";
  // Three states are prepared: Walkers holds a file and a subfolder, Cooks only a readme, and
  // Readers is blocked twice, by a hidden file in the plain folder and by a subfolder in the
  // numbered one.
  std::filesystem::create_directories(root + "/Walkers/maps");
  std::filesystem::create_directories(root + "/Cooks");
  ASSERT_TRUE(WriteFileBytes(root + "/Walkers/route.gpx", "the old group's file"));
  ASSERT_TRUE(WriteFileBytes(root + "/Cooks/readme.txt", "Place files here"));
  std::filesystem::create_directories(root + "/Readers (2)/old");
  std::filesystem::create_directories(root + "/Readers");
  ASSERT_TRUE(WriteFileBytes(root + "/Readers/.hidden", "hidden is still there"));
  for (const char* group : {"Walkers", "Cooks", "Readers"}) {
    ASSERT_EQ(Exec(std::string("INSERT INTO Groups (groupid, userid) VALUES ('") + group + "', '');"), SQLITE_OK);
    // kNewGroup is what turns on the check for files. Without it an existing folder is taken with
    // its contents, as the end of this test shows.
    ASSERT_TRUE(m_shares->CreateGroupShareFolder(root, group, SharesDb::GroupFolderUse::kNewGroup)) << group;
  }
  // The result is not checked here, because some of the folders asked about were passed over and
  // are not shares. The list then stays empty.
  const auto grants = [&](const std::string& folder) {
    std::vector<std::string> groups;
    m_shares->GetAccessInfoForFolder(folder, 0, false, &groups);
    return groups;
  };
  EXPECT_TRUE(grants(root + "/Walkers").empty());
  EXPECT_EQ(grants(root + "/Walkers (2)"), std::vector<std::string>{"Walkers"});
  EXPECT_EQ(grants(root + "/Cooks"), std::vector<std::string>{"Cooks"});
  EXPECT_TRUE(grants(root + "/Readers").empty());
  EXPECT_TRUE(grants(root + "/Readers (2)").empty());
  // "Readers" holds .hidden and "Readers (2)" holds old, so the search goes on to the first number
  // that is free, 3.
  EXPECT_EQ(grants(root + "/Readers (3)"), std::vector<std::string>{"Readers"});
  EXPECT_EQ(ReadFileBytes(root + "/Walkers/route.gpx"), "the old group's file");
  // A folder that was passed over gets no share row at all, which is stronger than having no
  // grants.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FromMeShares WHERE path='" + root + "/Walkers';"), "0");

  // The built-in groups of a new database take their folders as they find them.
  std::filesystem::create_directories(root + "/Work");
  ASSERT_TRUE(WriteFileBytes(root + "/Work/notes.txt", "the user's"));
  // The same kind of folder that Walkers was denied is accepted here, since the call does not pass
  // kNewGroup.
  ASSERT_TRUE(m_shares->CreateGroupShareFolder(root, "Work"));
  EXPECT_EQ(grants(root + "/Work"), std::vector<std::string>{"Work"});
}

// Share tables carry the path as their name, so a path with quotes must neither break the SQL nor
// change which table is meant.
TEST_F(SharesDbTest, ShareTablesAreNamedByTheExactPathWhateverItHolds) {
  ASSERT_TRUE(Init());
  for (const std::string path : {"/home/al'ice/it's", "/home/a\"b\"/c", "/x/\"; DROP TABLE FromMeShares; --"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(m_shares->AddShare(path, false));
    std::string quoted = "\"";
    // Inside a quoted SQL identifier a double quote is written twice: /home/a"b"/c becomes
    // "/home/a""b""/c". Single quotes need no change there.
    for (char c : path) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    // The insert can only succeed if AddShare made a table of exactly this name.
    EXPECT_EQ(Exec("INSERT INTO " + quoted + " (path, name, parent, type) VALUES ('p', 'n', 0, 0);"), 0);
    EXPECT_EQ(Query("SELECT name FROM " + quoted + ";"), "n");
    EXPECT_FALSE(m_shares->AddShare(path, false)) << "a live share is not added twice";
  }
  // Three default group folders plus the three added here. That the table can still be counted
  // also shows that the DROP in the last path was taken as part of a name.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FromMeShares;"), "6");
}

// SQLite ignores ASCII letter case in table names, so /media/Photos and /media/photos would claim
// the same table. The second is therefore refused, and albums follow the same rule.
TEST_F(SharesDbTest, NamesThatDifferOnlyInLetterCaseAreRefused) {
  ASSERT_TRUE(Init());
  ASSERT_TRUE(m_shares->AddShare("/media/Photos", false));
  EXPECT_FALSE(m_shares->AddShare("/media/photos", false));
  ASSERT_TRUE(m_shares->AddShare("Trip", true));
  EXPECT_FALSE(m_shares->AddShare("TRIP", true));
  EXPECT_TRUE(m_shares->AddShare("Trip 2", true));
  EXPECT_EQ(Column("SELECT path FROM FromMeShares WHERE path LIKE '/media/%';"),
            std::vector<std::string>{"/media/Photos"});
  EXPECT_EQ(Column("SELECT name FROM FromMeAlbums ORDER BY id;"), (std::vector<std::string>{"Trip", "Trip 2"}));
}

TEST_F(SharesDbTest, ThePendingBatchRunsWholeOrNotAtAll) {
  ASSERT_TRUE(Init());
  const std::string insert = "INSERT INTO FileHashes (path, checksum, modifiedTime, size) VALUES (?1, ?2, ?3, ?4);";
  // The values are bound to the placeholders and not pasted into the text, so a path with both
  // kinds of quotes comes back unchanged.
  m_shares->AppendPendingStatement(
      {insert, {std::string("/a/it's \"x\""), std::string("c1"), std::int64_t{1}, std::int64_t{2}}});
  ASSERT_TRUE(m_shares->FlushPendingSql());
  EXPECT_EQ(Query("SELECT path FROM FileHashes;"), "/a/it's \"x\"");

  m_shares->AppendPendingStatement({insert, {std::string("/b"), std::string("c2"), std::int64_t{1}, std::int64_t{2}}});
  // The statement before this one is valid by itself. Failing here, after it, shows whether the
  // whole batch is undone.
  m_shares->AppendPendingStatement({"INSERT INTO NoSuchTable VALUES (?1);", {std::int64_t{1}}});
  LogCapture log;
  EXPECT_FALSE(m_shares->FlushPendingSql());
  // Only the row of the first flush is left: "/b" was rolled back with the statement that failed.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FileHashes;"), "1");
  EXPECT_EQ(log.Count("SHARES:: Pending file-hash statements failed and were rolled back"), 1);
  // A failed batch is dropped from the queue, so this flush has nothing to run and succeeds.
  // Keeping it would make every later flush fail on the same statement.
  EXPECT_TRUE(m_shares->FlushPendingSql()) << "the failed batch is not retried forever";
}

TEST_F(SharesDbTest, ClosingDropsTheTablesOfRemovedSharesButKeepsTheirRows) {
  ASSERT_TRUE(Init());
  ASSERT_TRUE(m_shares->AddShare("/gone", false));
  ASSERT_TRUE(m_shares->AddShare("/kept", false));
  // Removed now: its row is younger than any purge would take.
  ASSERT_TRUE(m_shares->RemoveShare("/gone", false));
  m_shares->AppendPendingStatement({"INSERT INTO FileHashes (path) VALUES (?1);", {std::string("/kept/f")}});
  // Closing does the work tested here: it runs the pending batch and drops the tables of removed
  // shares. Query() still answers afterwards.
  m_db.Close();
  EXPECT_EQ(Query("SELECT COUNT(*) FROM sqlite_master WHERE name='/gone';"), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM sqlite_master WHERE name='/kept';"), "1");
  // The row stays, marked as deleted, so a share that returns can take it up again.
  EXPECT_EQ(Query("SELECT deleted FROM FromMeShares WHERE path='/gone';"), "1");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FileHashes WHERE path='/kept/f';"), "1") << "the batch is flushed first";

  // A removed share that comes back gets its table again at the next open.
  ASSERT_TRUE(Init());
  ASSERT_TRUE(m_shares->AddShare("/gone", false));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM sqlite_master WHERE name='/gone';"), "1");
}

TEST_F(SharesDbTest, WhichSharesAUserOrGroupMaySee) {
  ASSERT_TRUE(Init());
  // The default group folders stay as shares but lose their grants. Otherwise they would turn up
  // in the lists expected for Work and for bob.
  ASSERT_EQ(Exec("DELETE FROM FromMePermissions;"), 0);
  for (const char* path : {"/public", "/all", "/work", "/bob"}) ASSERT_TRUE(m_shares->AddShare(path, false));
  ContactInfo bob;
  bob.userid = "bob";
  bob.nick = "Bob";
  bob.status = KyContactList::kOnline;
  bob.groups = {"Work"};
  m_contacts->UpdateContact(bob);
  ContactInfo carol;
  carol.userid = "carol";
  carol.nick = "Carol";
  carol.status = KyContactList::kWaiting;
  carol.groups = {"Work"};
  m_contacts->UpdateContact(carol);
  ASSERT_TRUE(m_shares->EnableAccessToShare("/public", SharesDb::kPublicShare, 0, false));
  ASSERT_TRUE(m_shares->EnableAccessToShare("/all", SharesDb::kAllGroups, 0, false));
  ASSERT_TRUE(m_shares->EnableAccessToShare("/work", "Work", 0, false));
  // The third argument is the kind of grant: 1 names a user, 0 a group, including the special
  // names for all groups and the public.
  ASSERT_TRUE(m_shares->EnableAccessToShare("/bob", "bob", 1, false));
  EXPECT_FALSE(m_shares->EnableAccessToShare("/work", "Work", 0, false)) << "the same grant twice";
  EXPECT_FALSE(m_shares->EnableAccessToShare("/work", "NoSuchGroup", 0, false));

  struct Case {
    std::string principal;
    bool isUser;
    std::vector<std::string> expected;
  };
  // Expected lists follow the order in which the shares were added. Bob gets all four: one public,
  // one for all groups, one through Work and one of his own. Work as a group does not get /bob,
  // because a grant to a member is not a grant to the group.
  const Case cases[] = {
      {"bob", true, {"/public", "/all", "/work", "/bob"}},
      {"carol", true, {"/public"}},     // waiting: only what is public
      {"stranger", true, {"/public"}},  // not a contact at all
      {"Work", false, {"/public", "/all", "/work"}},
      {"Friends", false, {"/public", "/all"}},
      {SharesDb::kPublicShare, false, {"/public"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.principal);
    std::vector<std::string> folders;
    ASSERT_TRUE(m_shares->GetSharedFoldersForUser(&folders, c.principal, c.isUser));
    EXPECT_EQ(folders, c.expected);
  }
  // Set directly in the table, so the public grant stays in place and only the deleted mark can
  // hide the share. It was the only one carol could see.
  ASSERT_EQ(Exec("UPDATE FromMeShares SET deleted=1 WHERE path='/public';"), 0);
  std::vector<std::string> folders;
  ASSERT_TRUE(m_shares->GetSharedFoldersForUser(&folders, "carol", true));
  EXPECT_TRUE(folders.empty()) << "removed shares are seen by nobody";
}

}  // namespace
