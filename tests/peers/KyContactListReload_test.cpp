// The full contact-list reload: collected while it arrives, applied as one
// transaction at its end.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/support/UserDatabaseFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// SetUp opens the database before each test. If Init fails, the fatal failure makes gtest skip the
// test body.
class ContactListReloadTest : public SharesAndContactsFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(Init()); }

  // Returns the nick as stored, not as asked for, so a test can check how a clash was settled.
  std::string Update(const std::string& userid, const std::string& nick, std::vector<std::string> groups,
                     int status = KyContactList::kOnline) {
    return StoreContact(userid, nick, status, std::move(groups)).nick;
  }
  // Rows with an empty userid stand for the group itself and are left out, so an empty group adds
  // nothing here.
  std::vector<std::vector<std::string>> Memberships() {
    return Rows("SELECT groupid, userid FROM Groups WHERE userid!='' ORDER BY groupid, userid;");
  }
};

TEST_F(ContactListReloadTest, MembershipsTheReloadDoesNotConfirmAreRemoved) {
  Update("bob", "Bob", {"Work", "Friends"});
  Update("carol", "Carol", {"Work"});
  // Moves valid_browse off -1, so that the -1 expected at the end proves the reload reset it.
  ASSERT_EQ(Exec("UPDATE Contacts SET valid_browse=5;"), 0);

  // From here on this thread's updates are collected instead of written. The three stored rows
  // stay: Work and Friends for bob, Work for carol.
  m_contacts->MarkAllMembershipsDeleted(true);
  Update("bob", "Bob", {"Friends"});
  Update("carol", "Carol", {});
  // Nothing is written before the end arrives.
  EXPECT_EQ(Memberships().size(), 3u);
  m_contacts->PurgeDeletedGroups();

  EXPECT_EQ(Memberships(), (std::vector<std::vector<std::string>>{{"Friends", "bob"}}));
  // Carol was sent as online (2) yet ends at 0, because the reload gave her no group. Her row
  // stays in Contacts all the same.
  EXPECT_EQ(Rows("SELECT userid, status, valid_browse FROM Contacts WHERE userid!='' ORDER BY userid;"),
            (std::vector<std::vector<std::string>>{{"bob", "2", "-1"}, {"carol", "0", "-1"}}));
  const std::string xml = m_contacts->GenerateContactListXML();
  EXPECT_EQ(xml.find("id=\"carol\""), std::string::npos) << "a contact in no group is listed nowhere";
  EXPECT_NE(xml.find("id=\"bob\""), std::string::npos);
  EXPECT_FALSE(m_contacts->IsReloadOpen());
}

TEST_F(ContactListReloadTest, NewContactsWithCollidingNicksAreAllStored) {
  Update("old", "Sam", {"Work"});
  m_contacts->MarkAllMembershipsDeleted(true);
  EXPECT_EQ(Update("old", "Sam", {"Work"}), "Sam");
  EXPECT_EQ(Update("n1", "Max", {"Work"}), "Max");
  // n1 is not in the database yet, so the search for a free nick must also cover the contacts
  // collected so far. For n3 the slash goes first, which gives Max; Max and Max_ are taken, so it
  // becomes Max__.
  EXPECT_EQ(Update("n2", "Max", {"Work"}), "Max_");
  EXPECT_EQ(Update("n3", "M/ax", {"Friends"}), "Max__");
  EXPECT_EQ(Update("n4", "Sam", {"Work"}), "Sam_");
  EXPECT_EQ(Update("n5", "", {"Work"}), "n5");
  m_contacts->PurgeDeletedGroups();

  EXPECT_EQ(Rows("SELECT userid, nick FROM Contacts WHERE userid!='' ORDER BY userid;"),
            (std::vector<std::vector<std::string>>{
                {"n1", "Max"}, {"n2", "Max_"}, {"n3", "Max__"}, {"n4", "Sam_"}, {"n5", "n5"}, {"old", "Sam"}}));
  EXPECT_EQ(Memberships().size(), 6u);
}

TEST_F(ContactListReloadTest, AReloadHoldsNoDatabaseLockWhileItIsOpen) {
  // The list stops arriving mid-way (the connection went away) and the
  // thread that received it ends without closing it: other threads go on
  // reading and writing at once.
  std::promise<void> opened;
  std::promise<void> othersDone;
  std::thread protocol([&] {
    m_contacts->MarkAllMembershipsDeleted(true);
    Update("bob", "Bob", {"Work"});
    opened.set_value();
    othersDone.get_future().wait();
  });
  opened.get_future().wait();
  ASSERT_TRUE(m_contacts->IsReloadOpen());
  std::thread other([this] {
    // A thread that did not open the reload writes straight to the database, so carol is stored
    // while bob is still only collected.
    Update("carol", "Carol", {"Friends"});
    ContactInfo info;
    info.Reset("carol");
    EXPECT_TRUE(m_contacts->GetUserInfo(info));
  });
  // Joined before the protocol thread is released, which shows that both calls finish while the
  // reload is still open and its thread alive.
  other.join();
  othersDone.set_value();
  protocol.join();
  EXPECT_EQ(Memberships(), (std::vector<std::vector<std::string>>{{"Friends", "carol"}}));

  // The next reload applies the unfinished one first (carol was not in it).
  m_contacts->MarkAllMembershipsDeleted(true);
  EXPECT_EQ(Memberships(), (std::vector<std::vector<std::string>>{{"Work", "bob"}}));
  Update("carol", "Carol", {"Friends"});
  m_contacts->PurgeDeletedGroups();
  EXPECT_EQ(Memberships(), (std::vector<std::vector<std::string>>{{"Friends", "carol"}}));
}

TEST_F(ContactListReloadTest, AnUnfinishedReloadIsDroppedAtClose) {
  Update("bob", "Bob", {"Work"});
  m_contacts->MarkAllMembershipsDeleted(true);
  LogCapture log;
  m_db.Close();
  EXPECT_EQ(log.Count("CONTACT_LIST: Unfinished contact list reload dropped"), 1);
  EXPECT_FALSE(m_contacts->IsReloadOpen());
  // Applying the reload would have removed this row, since nothing in it confirmed bob.
  EXPECT_EQ(Memberships(), (std::vector<std::vector<std::string>>{{"Work", "bob"}}));
}

TEST_F(ContactListReloadTest, AFailingReloadChangesNothing) {
  Update("bob", "Bob", {"Work"});
  m_contacts->MarkAllMembershipsDeleted(true);
  // Bob is not confirmed and carol is new, so a half-applied reload would show either as a lost
  // row or as an extra one.
  Update("carol", "Carol", {"Friends"});
  // Something makes the apply fail half-way: the membership insert is refused.
  ASSERT_EQ(Exec("CREATE TRIGGER Refuse BEFORE INSERT ON Groups WHEN NEW.userid='carol' BEGIN "
                 "SELECT RAISE(ABORT, 'refused'); END;"),
            0);
  LogCapture log;
  // RAISE(ABORT) undoes only the failing statement and keeps the transaction open, so the changes
  // made before it go away only if the whole transaction is rolled back.
  m_contacts->PurgeDeletedGroups();
  EXPECT_EQ(log.Count("CONTACT_LIST: Contact list reload failed and was rolled back"), 1);
  EXPECT_EQ(Memberships(), (std::vector<std::vector<std::string>>{{"Work", "bob"}}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM Contacts WHERE userid='carol';"), "0");
  EXPECT_FALSE(m_contacts->IsReloadOpen());
  // The lock is free again.
  EXPECT_EQ(Update("dave", "Dave", {"Work"}), "Dave");
}

}  // namespace
