/*
 * Runs the contact list against a real user database and checks each result twice where it can:
 * through the list's own calls and through plain SQL. Most tests store contacts with StoreContact
 * or UpdateContact, change something, and then read back rows, the XML or the log. Several first
 * put a column on a value that the code under test must change, so that a default cannot pass for
 * a result. The last fixture hands the list a shared ContactAddresses and checks that this
 * in-memory view keeps step with the stored rows until the database closes.
 */
#include "peers/KyContactList.h"

#include <gtest/gtest.h>

#include <functional>

#include "peers/ContactAddresses.h"
#include "shares/SharesDb.h"
#include "storage/ScopedTransaction.h"
#include "tests/support/LogCapture.h"
#include "tests/support/UserDatabaseFixture.h"

namespace {

// Opens a new database for each test, so no test sees another's contacts. The tests of closing and
// of detached lists start from here too.
class ContactListTest : public SharesAndContactsFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(Init()); }
};

// Groups without members are still listed, in alphabetical order.
TEST_F(ContactListTest, AFreshDatabaseIsAtVersionEightWithTheDefaultGroups) {
  EXPECT_EQ(Query("SELECT int_value FROM UserSettings WHERE key='contactlist_v';"), "8");
  EXPECT_EQ(m_contacts->GenerateContactListXML(),
            "<response>\n<group name=\"Contacts\">\n</group>\n<group name=\"Friends\">\n</group>\n"
            "<group name=\"Work\">\n</group>\n</response>\n");
}

TEST_F(ContactListTest, UpdateContactLeavesFieldsThatAreNotGiven) {
  ContactInfo bob;
  bob.userid = "bob";
  bob.nick = "Bob";
  bob.status = KyContactList::kOnline;
  bob.version = "1.2";
  bob.data_port = 4000;
  // Larger than 32 bits can hold, so it comes back unchanged only if it stays a 64-bit value all
  // the way.
  bob.last_browse = 1'700'000'000'123LL;
  bob.groups = {"Work"};
  m_contacts->UpdateContact(bob);

  ContactInfo update;
  // Reset sets the user id and marks the other fields as not given. Only ip is then filled in, so
  // only ip may change; the empty group list leaves the membership in Work alone.
  update.Reset("bob");
  update.ip = "10.0.0.2";
  m_contacts->UpdateContact(update);

  ContactInfo read;
  read.Reset("bob");
  ASSERT_TRUE(m_contacts->GetUserInfo(read));
  EXPECT_EQ(read.nick, "Bob");
  EXPECT_EQ(read.status, KyContactList::kOnline);
  EXPECT_EQ(read.version, "1.2");
  EXPECT_EQ(read.data_port, 4000);
  // Given by neither update, so it reads as the default -1.
  EXPECT_EQ(read.http_port, -1);
  EXPECT_EQ(read.ip, "10.0.0.2");
  EXPECT_EQ(read.last_browse, 1'700'000'000'123LL);
  EXPECT_EQ(read.groups, std::vector<std::string>{"Work"});
  EXPECT_TRUE(m_contacts->IsInContactList("bob"));
  EXPECT_EQ(m_contacts->GetUserIdByNick("Bob"), "bob");

  ContactInfo missing;
  missing.Reset("nobody");
  // A failed look-up must not touch the caller's struct, and this value would show it.
  missing.nick = "kept";
  EXPECT_FALSE(m_contacts->GetUserInfo(missing));
  EXPECT_EQ(missing.nick, "kept");
  LogCapture log;
  // Without a user id there is nothing to look up: the call is refused and logged, unlike the
  // plain miss above.
  ContactInfo empty;
  EXPECT_FALSE(m_contacts->GetUserInfo(empty));
  EXPECT_EQ(log.Count("CL:Invalid parameters in GetUserInfo"), 1);
}

// A nick is first reduced to what a folder name can hold, falls back to the user id if nothing
// usable is left, and then gets underscores until no other contact has it.
TEST_F(ContactListTest, StoredNicksCanNameAFolderAndAreUnique) {
  struct Case {
    std::string userid;
    std::string nick;
    std::string stored;
  };
  // The order of the rows matters, as each is stored on top of the earlier ones. For u14, BOB,
  // BOB_ and BOB__ clash with the nicks of u1, u2 and u3 when case is ignored, so a third
  // underscore is needed. The limit of 64 is in bytes: 63 letters and a two-byte character make
  // 65, and the whole character is dropped.
  const Case cases[] = {
      {"u1", "Bob", "Bob"},
      {"u2", "B/o\\b", "Bob_"},        // reduces to a nick that is taken
      {"u3", "Bob", "Bob__"},
      {"u4", "a:b*c?d\"e<f>g|h", "abcdefgh"},
      {"u5", "\\/:*?\"<>|", "u5"},     // nothing left: the user id
      {"u6", ".", "u6"},               // names the mirror itself: the user id
      {"u7", "..", "u7"},              // names the mirror's parent
      {"u7a", "con.", "con"},          // trailing dots and blanks go
      {"u7b", "  ", "u7b"},
      {"u7c", "a. . ", "a"},
      {"u7d", "a/b", "ab"},
      {"u7e", std::string(300, 'x'), std::string(64, 'x')},
      {"u7f", std::string(63, 'y') + ".z", std::string(63, 'y')},  // cut, then the dot goes
      {"u8", "it's; DROP TABLE Contacts; --", "it's; DROP TABLE Contacts; --"},
      {"u9", "Line\nBreak\tTab\x7F", "LineBreakTab"},                    // control characters go
      {"u10", "caf\xE9 \xC0\xAF\xED\xA0\x80\xC2\x85ok", "caf ok"},        // invalid UTF-8 and C1 controls go
      {"u11", std::string(100, 'n'), std::string(64, 'n')},             // bounded
      {"u12", std::string(63, 'e') + "\xC3\xA9", std::string(63, 'e')},  // never half a character
      {"u13", "Ren\xC3\xA9" "e \xF0\x9F\x98\x80", "Ren\xC3\xA9" "e \xF0\x9F\x98\x80"},  // real characters stay
      {"u14", "BOB", "BOB___"},        // taken whatever its letter case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userid);
    ContactInfo info = StoreContact(c.userid, c.nick, KyContactList::kOffline);
    EXPECT_EQ(info.nick, c.stored);
    // The look-up goes by the stored nick, so each one must lead back to exactly one contact.
    EXPECT_EQ(m_contacts->GetUserIdByNick(c.stored), c.userid);
  }
  // A contact keeps its own nick when it is sent again.
  EXPECT_EQ(StoreContact("u1", "Bob", KyContactList::kOnline).nick, "Bob");
  // An empty nick leaves the stored one.
  ContactInfo again;
  // For a contact that already exists an empty nick means not given; only a new contact falls back
  // to its user id.
  again.Reset("u2");
  m_contacts->UpdateContact(again);
  EXPECT_EQ(Query("SELECT nick FROM Contacts WHERE userid='u2';"), "Bob_");
  // Twenty contacts from the table above and the placeholder row with the empty user id. Sending
  // u1 and u2 again added none.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM Contacts;"), "21");
  // Its own nick in other letter case is still its own.
  EXPECT_EQ(StoreContact("u1", "bob", KyContactList::kOnline).nick, "bob");
}

// A name the user gives is checked by the rule the store keeps, and refused
// rather than changed: another contact's name in any letter case is taken,
// a former friend's too, whose row keeps it.
TEST_F(ContactListTest, ANameTheUserGivesIsCheckedAgainstTheRuleAndTheOtherContacts) {
  using P = platform::FriendNameProblem;
  StoreContact("fred", "Fred Harbour", KyContactList::kOnline);
  StoreContact("bob", "Bob", KyContactList::kOnline);
  StoreContact("gone", "Gone", KyContactList::kOffline);
  // Removing a contact keeps its row and so its nick, which is why "gone" is still taken below.
  ASSERT_TRUE(m_contacts->RemoveContact("gone"));
  // Nothing is stored between the cases, so their order does not matter. "Car/ol." breaks two
  // rules and reports the forbidden character, and 65 letters are one more than the limit.
  const struct {
    const char* userid;
    std::string nick;
    P problem;
  } cases[] = {
      {"bob", "Bobby", P::kNone},
      {"bob", "BOB", P::kNone},
      {"fred", "fred harbour", P::kNone},
      {"bob", "fred harbour", P::kTaken},
      {"newcomer", "FRED HARBOUR", P::kTaken},
      {"newcomer", "gone", P::kTaken},
      {"bob", "Car/ol.", P::kForbiddenCharacter},
      {"bob", "Carol.", P::kEndsWithDotOrBlank},
      {"bob", std::string(65, 'b'), P::kTooLong},
      {"bob", "", P::kEmpty},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m_contacts->FriendNameProblem(c.userid, c.nick), c.problem) << c.userid << " as " << c.nick;
  }
}

TEST_F(ContactListTest, GroupOperations) {
  StoreContact("bob", "Bob", KyContactList::kOnline, {"Friends", "Work"});
  StoreContact("carol", "Carol", KyContactList::kOnline, {"Friends"});
  // A grant of type 0 names a group and one of type 1 names a user. The defaults are removed
  // first, so the counts below see these three rows only.
  ASSERT_EQ(Exec("DELETE FROM FromMePermissions; "
                 "INSERT INTO FromMePermissions (fromMe, groupPermission, permissionType) VALUES "
                 "(1, 'Friends', 0), (1, 'Work', 0), (2, 'bob', 1);"),
            0);
  // Lets the later -1 for carol prove that moving her to another group reset the value.
  ASSERT_EQ(Exec("UPDATE Contacts SET valid_browse=5;"), 0);

  EXPECT_FALSE(m_contacts->AddGroup(""));
  EXPECT_FALSE(m_contacts->AddGroup("Work"));
  EXPECT_TRUE(m_contacts->AddGroup("Family"));

  // Renaming onto an existing name changes nothing.
  EXPECT_FALSE(m_contacts->RenameGroup("Work", "Family"));
  // Two rows: the one with the empty userid that stands for the group, and bob's membership.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM Groups WHERE groupid='Work';"), "2");

  // Deleting Friends: members move to Contacts, its grants go, Friends stays empty.
  EXPECT_TRUE(m_contacts->RenameGroup("Friends", ""));
  std::set<std::string> members;
  m_contacts->GetGroupMembers("Contacts", members);
  EXPECT_EQ(members, (std::set<std::string>{"bob", "carol"}));
  EXPECT_EQ(Rows("SELECT groupid, userid FROM Groups WHERE groupid='Friends';"),
            (std::vector<std::vector<std::string>>{{"Friends", ""}}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FromMePermissions WHERE groupPermission='Friends';"), "0");
  EXPECT_EQ(Query("SELECT valid_browse FROM Contacts WHERE userid='carol';"), "-1");

  // Renaming Work carries its grants along.
  EXPECT_TRUE(m_contacts->RenameGroup("Work", "Office"));
  // The grant for Friends is already gone, so this finds the single group grant that was left, now
  // under its new name.
  EXPECT_EQ(Query("SELECT groupPermission FROM FromMePermissions WHERE permissionType=0;"), "Office");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM Groups WHERE groupid='Work' AND userid='';"), "1")
      << "a default group comes back";

  // The last member leaving keeps the group, empty.
  m_contacts->RemoveFromGroup("bob", "Office");
  EXPECT_EQ(Rows("SELECT groupid, userid FROM Groups WHERE groupid='Office';"),
            (std::vector<std::vector<std::string>>{{"Office", ""}}));

  // Removal takes away the memberships and bob's own grant and sets him to waiting, but keeps the
  // row. That is why GetUserInfo still finds him while IsInContactList does not.
  m_contacts->RemoveContact("bob");
  ContactInfo bob;
  bob.Reset("bob");
  ASSERT_TRUE(m_contacts->GetUserInfo(bob));
  EXPECT_EQ(bob.status, KyContactList::kWaiting);
  EXPECT_TRUE(bob.groups.empty());
  EXPECT_FALSE(m_contacts->IsInContactList("bob"));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM FromMePermissions WHERE permissionType=1;"), "0");
}

// Each text that reaches an attribute carries a character that XML reserves, so one missed escape
// would break the expected lines.
TEST_F(ContactListTest, ContactListXmlLinesAreEscaped) {
  ContactInfo eve;
  eve.userid = "e<v>e";
  eve.nick = "Eve & \"co\"";  // quotes cannot be in a stored nick
  eve.status = 7;  // any value above 1 is on-line
  eve.version = "1.0\"><script>";
  eve.uuid = "U&1";
  eve.image = "img'1";
  // Beyond the 32-bit range, so a narrower type on the way to the XML would change the number.
  eve.profile_change = 5'000'000'000LL;
  eve.groups = {"R&D"};
  m_contacts->UpdateContact(eve);
  // Stored after eve and before amy, yet listed last: the XML sorts the contacts of a group and
  // does not follow the order of storing.
  StoreContact("zed", "zed", KyContactList::kWaiting, {"R&D"});
  StoreContact("amy", "Amy", KyContactList::kOffline, {"R&D"});
  // A type 1 message raises amy's im counter, which the XML shows as message="1".
  m_contacts->AddMessage("amy", 1, "hi", 10);

  const std::string xml = m_contacts->GenerateContactListXML();
  EXPECT_NE(xml.find("<group name=\"R&amp;D\">\n"
                     "\t<contact id=\"amy\" name=\"Amy\" status=\"offline\" message=\"1\" version=\"unknown\" "
                     "full_version=\"unknown\" uuid=\"\" profile_last_update=\"-1\" profile_photoid=\"\" />\n"
                     "\t<contact id=\"e&lt;v&gt;e\" name=\"Eve &amp; co\" status=\"online\" message=\"0\" "
                     "version=\"1.0&quot;&gt;&lt;script&gt;\" full_version=\"unknown\" uuid=\"U&amp;1\" "
                     "profile_last_update=\"5000000000\" profile_photoid=\"img&#39;1\" />\n"
                     "\t<contact id=\"zed\" name=\"zed\" status=\"waiting\" message=\"0\" version=\"unknown\" "
                     "full_version=\"unknown\" uuid=\"\" profile_last_update=\"-1\" profile_photoid=\"\" />\n"
                     "</group>\n"),
            std::string::npos)
      << xml;
  // The closing tags must be the very last characters, with nothing after them.
  EXPECT_EQ(xml.rfind("</group>\n</response>\n"), xml.size() - std::string("</group>\n</response>\n").size());
}

// A friend's client reports its own version texts: what XML cannot carry
// (control characters, bytes that are not UTF-8) would make the page's
// parser refuse the whole list, so each such character becomes U+FFFD.
TEST_F(ContactListTest, ContactListXmlCarriesOnlyWhatXmlCan) {
  ContactInfo eve;
  eve.userid = "eve";
  eve.nick = "Eve";
  eve.status = KyContactList::kOnline;
  // The two control characters and the byte 0xFF, which cannot occur in UTF-8, become one U+FFFD
  // each, so three stand between 1 and 2 in the result.
  eve.version = std::string("1\x01\x1B", 3) + "\xFF" + "2";
  eve.full_version = "1.0\x7F";
  eve.groups = {"Contacts"};
  ASSERT_TRUE(m_contacts->UpdateContact(eve));
  const std::string xml = m_contacts->GenerateContactListXML();
  // The literal is split before the 2, because a hex escape takes every hex digit that follows and
  // would read it as part of the last byte.
  EXPECT_NE(xml.find("version=\"1\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "2\" full_version=\"1.0\xEF\xBF\xBD\""),
            std::string::npos)
      << xml;
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and fail the
  // comparison.
  for (char c : xml) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') << int(c);
}

TEST_F(ContactListTest, ResetContactFieldAndClose) {
  StoreContact("on", "On", KyContactList::kOnline, {"Work"});
  StoreContact("wait", "Wait", KyContactList::kWaiting, {"Work"});
  ContactInfo ports;
  ports.Reset("on");
  ports.ip = "1.2.3.4";
  ports.open = 1;
  ports.profile_change = 99;
  m_contacts->UpdateContact(ports);

  // The reset value for this column is 0, not the default of -1 that the table gives it.
  m_contacts->ResetContactField("on", KyContactList::kColProfileChange);
  EXPECT_EQ(Query("SELECT profile_change FROM Contacts WHERE userid='on';"), "0");
  // An empty user id addresses all contacts. The online one drops from 2 to 1, while the waiting
  // one stays at 0.
  m_contacts->ResetContactField("", KyContactList::kColStatus);
  EXPECT_EQ(Rows("SELECT userid, status FROM Contacts WHERE userid!='' ORDER BY userid;"),
            (std::vector<std::vector<std::string>>{{"on", "1"}, {"wait", "0"}}));
  m_contacts->ResetContactField("on", 13);  // last_update is not reset
  EXPECT_NE(Query("SELECT last_update FROM Contacts WHERE userid='on';"), "-1");

  // Puts the contact back on line, so that the status 1 read after Close is the work of Close and
  // not of the reset above.
  StoreContact("on", "", KyContactList::kOnline);
  // Of these two messages only the one of type 2 outlasts Close.
  m_contacts->AddMessage("on", 4, "error", 0);
  m_contacts->AddMessage("on", 2, "sent", 0);
  m_contacts->SetInvitationState(0, "x");
  // Close clears what holds for one session only: the online status, address and ports. A waiting
  // contact stays waiting.
  m_db.Close();
  EXPECT_EQ(Rows("SELECT userid, status, ip, open, data_port FROM Contacts WHERE userid!='' ORDER BY userid;"),
            (std::vector<std::vector<std::string>>{{"on", "1", "", "-1", "-1"}, {"wait", "0", "", "-1", "-1"}}));
  EXPECT_EQ(Column("SELECT type FROM Messages;"), std::vector<std::string>{"2"});
  EXPECT_EQ(Query("SELECT awaiting FROM AwaitRejectInvite;"), "0");
  // Work has members, so the row with the empty userid that stood for the group is gone after
  // Close.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM Groups WHERE groupid='Work' AND userid='';"), "0");

  // Closed, the shared look-ups are gone; never attached, nothing is done.
  ContactInfo info;
  info.Reset("on");
  EXPECT_FALSE(m_contacts->GetUserInfo(info));
  // Never installed in a database, so its calls must return an empty or false result without one.
  KyContactList detached;
  EXPECT_EQ(detached.GenerateContactListXML(), "");
  EXPECT_FALSE(detached.AddGroup("x"));
  EXPECT_FALSE(detached.GetUserInfo(info));
}

// Every write says whether it was stored; a refused one is reported, not dropped.
TEST_F(ContactListTest, FailedWritesAreReported) {
  StoreContact("bob", "Bob", KyContactList::kOnline, {"Work"});
  // Stored before the triggers exist, so that the later change of type has a message to act on.
  ASSERT_TRUE(m_contacts->AddMessage("bob", 2, "sent", 0));
  // Nothing here refuses changes to Groups itself. Removing a membership still has to fail,
  // because it leads to an update of Contacts, and that one is refused.
  ASSERT_EQ(Exec("CREATE TRIGGER refuseMessages BEFORE INSERT ON Messages BEGIN SELECT RAISE(ABORT, 'full'); END;"
                 "CREATE TRIGGER refuseMessageChanges BEFORE UPDATE ON Messages BEGIN SELECT RAISE(ABORT, 'full'); END;"
                 "CREATE TRIGGER refuseContacts BEFORE UPDATE ON Contacts BEGIN SELECT RAISE(ABORT, 'full'); END;"),
            SQLITE_OK);
  struct Case {
    const char* what;
    std::function<bool()> write;
  };
  ContactInfo update;
  update.Reset("bob");
  update.ip = "5.6.7.8";
  // Each write is wrapped in a function so that it runs in the loop, after the triggers are in
  // place. All of them must return false.
  const Case cases[] = {
      {"an incoming message", [&] { return m_contacts->AddMessage("bob", 1, "hello", 0); }},
      {"a message's type", [&] { return m_contacts->SetLastMessageType("bob", 2, 3); }},
      {"a contact field", [&] { return m_contacts->ResetContactField("bob", KyContactList::kColIp); }},
      {"an unknown column", [&] { return m_contacts->ResetContactField("bob", 13); }},
      {"a contact", [&] { return m_contacts->UpdateContact(update); }},
      {"a removal", [&] { return m_contacts->RemoveContact("bob"); }},
      {"a group membership", [&] { return m_contacts->RemoveFromGroup("bob", "Work"); }},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.write()) << c.what;
  // The failed writes left no trace: no second message, and the first still has type 2 and not 3.
  EXPECT_EQ(Rows("SELECT type, message FROM Messages;"), (std::vector<std::vector<std::string>>{{"2", "sent"}}));
  EXPECT_EQ(Query("SELECT ip FROM Contacts WHERE userid='bob';"), "");
}

// Inside a transaction the contact list reads on the thread's own connection,
// so it sees what the transaction wrote before it commits.
TEST_F(ContactListTest, ReadsInsideATransactionSeeItsOwnWrites) {
  // Stays open over all the reads below, so whatever they find has not been committed yet.
  ScopedTransaction transaction(m_db, "TEST: ");
  StoreContact("carol", "Carol", KyContactList::kOnline, {"Friends"});
  ContactInfo read;
  read.Reset("carol");
  ASSERT_TRUE(m_contacts->GetUserInfo(read));
  EXPECT_EQ(read.nick, "Carol");
  EXPECT_EQ(read.groups, std::vector<std::string>{"Friends"});
  EXPECT_EQ(m_contacts->GetUserIdByNick("Carol"), "carol");
  EXPECT_TRUE(m_contacts->IsInContactList("carol"));
  // A second contact asking for the same nick gets another one.
  EXPECT_EQ(StoreContact("carol2", "Carol", KyContactList::kOnline).nick, "Carol_");
  ASSERT_TRUE(transaction.Commit());
}

TEST_F(ContactListTest, SharesThatAUserGainsThroughAGroupMarkANotification) {
  // Removes the default grants, so that the one given to Friends below is the only way to see the
  // share.
  ASSERT_EQ(Exec("DELETE FROM FromMePermissions;"), 0);
  ASSERT_TRUE(m_shares->AddShare("/music", false));
  ASSERT_TRUE(m_shares->EnableAccessToShare("/music", "Friends", 0, false));
  ContactInfo bob = StoreContact("bob", "Bob", KyContactList::kOnline, {"Work"});
  bob.uuid = "U-1";
  m_contacts->UpdateContact(bob);
  // Cleared after the setup, so that a later 1 can only come from a change of groups.
  ASSERT_EQ(Exec("UPDATE Notifications SET notify_share=0;"), 0);

  // A status of -1 and an empty nick mean not given, so this update only repeats the membership in
  // Work, which has no grant for /music.
  StoreContact("bob", "", -1, {"Work"});  // nothing new visible
  EXPECT_EQ(Query("SELECT notify_share FROM Notifications WHERE userid='bob';"), "0");
  // Moving to Friends makes /music visible to bob for the first time, and that sets the mark.
  StoreContact("bob", "", -1, {"Friends"});
  EXPECT_EQ(Query("SELECT notify_share FROM Notifications WHERE userid='bob';"), "1");
}

// What the transfer ports read from memory follows the stored contacts
// through each way they change.
class ContactAddressesTest : public UserDatabaseFixture {
 protected:
  // SharesDb is installed before the contact list, which gets the same ContactAddresses that the
  // tests read, so each change can be checked without a query.
  ContactAddressesTest() {
    Install<SharesDb>();
    m_contacts = Install<KyContactList>(m_addresses);
  }
  void SetUp() override { ASSERT_TRUE(Init()); }

  // The ASSERT inside a helper ends only the helper. A test goes on after a failed store, though
  // it is reported as failed.
  void Store(const std::string& userid, int status, const std::string& ip) {
    ContactInfo info;
    info.Reset(userid);
    info.status = status;
    info.ip = ip;
    info.groups = {"Work"};
    ASSERT_TRUE(m_contacts->UpdateContact(info));
  }

  // Initialised before the constructor body runs, so it already exists when it is handed to
  // Install.
  const std::shared_ptr<ContactAddresses> m_addresses = std::make_shared<ContactAddresses>();
  KyContactList* m_contacts = nullptr;
};

TEST_F(ContactAddressesTest, FollowTheStoredContactsThroughEveryChange) {
  Store("bob", KyContactList::kOnline, "10.0.0.2");
  Store("carol", KyContactList::kOffline, "10.0.0.3");
  EXPECT_TRUE(m_addresses->IsContact("bob"));
  // User ids are compared exactly, while nicks are compared without regard to case.
  EXPECT_FALSE(m_addresses->IsContact("Bob")) << "ids compare as stored";
  EXPECT_FALSE(m_addresses->IsContact("dave"));
  EXPECT_TRUE(m_addresses->IsAddressOf("bob", "10.0.0.2"));
  EXPECT_FALSE(m_addresses->IsAddressOf("bob", "10.0.0.3"));
  // Whether an address belongs to a contact does not depend on status; only IsOnlineAddress asks
  // for that, which is why carol passes here and fails there.
  EXPECT_TRUE(m_addresses->IsAddressOf("carol", "10.0.0.3"));
  EXPECT_TRUE(m_addresses->IsOnlineAddress("10.0.0.2"));
  EXPECT_FALSE(m_addresses->IsOnlineAddress("10.0.0.3")) << "carol is off line";
  EXPECT_FALSE(m_addresses->IsOnlineAddress(""));

  // A forgotten address, and everyone set off line.
  ASSERT_TRUE(m_contacts->ResetContactField("bob", KyContactList::kColIp));
  EXPECT_FALSE(m_addresses->IsOnlineAddress("10.0.0.2"));
  EXPECT_TRUE(m_addresses->IsContact("bob"));
  // Gives bob his address back, so that the next check fails because of his status and not for
  // lack of an address.
  Store("bob", KyContactList::kOnline, "10.0.0.2");
  ASSERT_TRUE(m_contacts->ResetContactField("", KyContactList::kColStatus));
  EXPECT_FALSE(m_addresses->IsOnlineAddress("10.0.0.2"));

  // A reload shows only once it is applied.
  m_contacts->MarkAllMembershipsDeleted(true);
  // Collected only. The in-memory view must not run ahead of the database, so dave appears after
  // PurgeDeletedGroups and not before.
  Store("dave", KyContactList::kOnline, "10.0.0.4");
  EXPECT_FALSE(m_addresses->IsContact("dave"));
  m_contacts->PurgeDeletedGroups();
  EXPECT_TRUE(m_addresses->IsOnlineAddress("10.0.0.4"));

  // A removed contact is no longer on line; signed out, nobody is known.
  ASSERT_TRUE(m_contacts->RemoveContact("dave"));
  EXPECT_FALSE(m_addresses->IsOnlineAddress("10.0.0.4"));
  // Close empties the view as well, so a contact whose row is still in the file is no longer
  // recognised.
  m_db.Close();
  EXPECT_FALSE(m_addresses->IsContact("bob"));
}

}  // namespace
