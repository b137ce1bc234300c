// Messages, the history import, invitations and share notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <filesystem>

#include "tests/support/UserDatabaseFixture.h"

namespace {

using boost::posix_time::from_time_t;
using boost::posix_time::time_period;

// Drives the contact list through its public calls and then reads the tables back with plain SQL,
// so the tests check both what a call returns and what it stores. Each test starts from a freshly
// opened user database and a clock fixed at 1,000,000, which a test moves by hand when a later
// event needs a time of its own. The history import tests use the base fixture directly, because
// their files must be on disk before the database is opened.
class MessagesTest : public SharesAndContactsFixture {
 protected:
  void SetUp() override {
    // Set before Init, so nothing is stamped with another time; the feed test counts on
    // invitations dated exactly 1,000,000.
    m_env.SetUnixTime(1'000'000);
    ASSERT_TRUE(Init());
  }
  // The userid doubles as the nick. Status, version and uuid are parameters because they decide
  // who is due for a share notification; an empty uuid stands for a contact without a known
  // installation.
  void AddContact(const std::string& userid, int status, const std::string& version, const std::string& uuid) {
    ContactInfo info;
    info.userid = userid;
    info.nick = userid;
    info.status = status;
    info.version = version;
    info.uuid = uuid;
    info.groups = {"Friends"};
    m_contacts->UpdateContact(info);
  }
  // The contact's unread counter as text. The userid is pasted into the SQL, so it must not
  // contain a quote.
  std::string Im(const std::string& userid) { return Query("SELECT im FROM Contacts WHERE userid='" + userid + "';"); }
};

// Messages go in out of date order and with mixed types, so that order, counting and clean-up can
// each be told apart.
TEST_F(MessagesTest, ReadingPendingMessagesMarksThemReadAndDropsErrors) {
  AddContact("bob", KyContactList::kOnline, "1.0", "");
  m_contacts->AddMessage("bob", 1, "third", 30);
  m_contacts->AddMessage("bob", 1, "first", 10);
  m_contacts->AddMessage("bob", 5, "error", 15);
  // Quotes and SQL in a message must come back unchanged as text, and the table must still be
  // there for the queries below.
  m_contacts->AddMessage("bob", 1, "it's \"quoted\"'); DROP TABLE Messages; --", 20);
  m_contacts->AddMessage("bob", 2, "sent", 5);
  m_contacts->AddMessage("", 1, "nobody", 5);
  // Only the three messages of type 1 count: the error (5) and the sent one (2) do not, and the
  // one without a userid is not stored at all.
  EXPECT_EQ(Im("bob"), "3");

  std::vector<MessageRecord> pending;
  m_contacts->GetMessages(pending, "bob", false);
  ASSERT_EQ(pending.size(), 4u);
  std::vector<std::string> texts;
  for (const auto& m : pending) {
    texts.push_back(std::to_string(m.date) + ":" + std::to_string(m.type) + ":" + m.message);
  }
  // Sorted by date, not by insertion. The records still carry type 1, although the stored rows are
  // switched to 0 by the same read.
  EXPECT_EQ(texts, (std::vector<std::string>{"10:1:first", "15:5:error",
                                             "20:1:it's \"quoted\"'); DROP TABLE Messages; --", "30:1:third"}));
  EXPECT_EQ(Im("bob"), "0");
  // Three received rows went from 1 to 0, the error row is deleted after being handed out once,
  // and the sent row is untouched.
  EXPECT_EQ(Rows("SELECT type, COUNT(*) FROM Messages GROUP BY type ORDER BY type;"),
            (std::vector<std::vector<std::string>>{{"0", "3"}, {"2", "1"}}));
  // The vector still holds four records here, so the call has to empty it as well as find nothing
  // new.
  m_contacts->GetMessages(pending, "bob", false);
  EXPECT_TRUE(pending.empty()) << "handed out once";

  std::vector<MessageRecord> history;
  m_contacts->GetMessages(history, "bob", true);
  // The history is the three read messages plus the sent one, which comes first because its date,
  // 5, is the lowest.
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history.front().message, "sent");
}

TEST_F(MessagesTest, UnreadCountNeverGoesBelowZeroAndHistoryKeepsPendingMessages) {
  AddContact("bob", KyContactList::kOnline, "1.0", "");
  m_contacts->AddMessage("bob", 1, "a", 10);
  // Puts the counter out of step with the table: one message is still unread while the count is
  // already 0, so marking it read would otherwise give -1.
  ASSERT_EQ(Exec("UPDATE Contacts SET im=0 WHERE userid='bob';"), 0);
  m_contacts->SetLastMessageType("bob", 1, 0);
  EXPECT_EQ(Im("bob"), "0");

  m_contacts->AddMessage("bob", 0, "read", 1);
  m_contacts->AddMessage("bob", 1, "unread", 2);
  m_contacts->AddMessage("bob", 4, "error", 3);
  m_contacts->AddMessage("bob", 2, "sent", 4);
  m_contacts->AddMessage("bob", 2, "failed", 5);
  // Two messages of type 2 exist, and only the latest may change: "failed" becomes 3 while "sent"
  // keeps its type.
  m_contacts->SetLastMessageType("bob", 2, 3);
  EXPECT_EQ(Query("SELECT message FROM Messages WHERE type=3;"), "failed");
  EXPECT_TRUE(m_contacts->DeleteHistory("bob"));
  EXPECT_FALSE(m_contacts->DeleteHistory(""));
  // Types 0, 2 and 3 are deleted; the unread message (1) and the error (4) stay, since they have
  // not been handed out yet. An empty userid deletes nothing and reports false.
  EXPECT_EQ(Column("SELECT message FROM Messages ORDER BY id;"), (std::vector<std::string>{"unread", "error"}));

  ContactInfo first;
  ASSERT_TRUE(m_contacts->GetUsersWithUnreadMessages(first));
  EXPECT_EQ(first.userid, "bob");
  // The counter stood at 0, and of the messages added since then only the one of type 1 raised it.
  EXPECT_EQ(first.im, 1);
}

// The result of SetInvitationState says whether the event is news. Kinds 0 and 1 report a repeat
// as false, while kind 2 reports true each time and takes the new time.
TEST_F(MessagesTest, InvitationEvents) {
  EXPECT_TRUE(m_contacts->SetInvitationState(0, "ann"));
  EXPECT_FALSE(m_contacts->SetInvitationState(0, "ann")) << "already awaiting";
  EXPECT_TRUE(m_contacts->ClearInvitationFlag(0, "ann"));
  EXPECT_FALSE(m_contacts->ClearInvitationFlag(0, "ann"));
  EXPECT_FALSE(m_contacts->ClearInvitationFlag(2, "ann"));

  // The invitation was answered: the next one is new, with a time of its own.
  m_env.SetUnixTime(1'500'000);
  EXPECT_TRUE(m_contacts->SetInvitationState(0, "ann"));
  EXPECT_EQ(Rows("SELECT awaiting, aw_time FROM AwaitRejectInvite WHERE userid='ann';"),
            (std::vector<std::vector<std::string>>{{"1", "1500000"}}));
  // The same invitation told again (as at every sign-in, the flag dropped at
  // the close in between) keeps its time.
  ASSERT_EQ(Exec("UPDATE AwaitRejectInvite SET awaiting=0;"), 0);
  m_env.SetUnixTime(1'600'000);
  EXPECT_FALSE(m_contacts->SetInvitationState(0, "ann"));
  EXPECT_EQ(Query("SELECT aw_time FROM AwaitRejectInvite WHERE userid='ann';"), "1500000");
  // After the contact became waiting again, the next invitation takes a new time.
  AddContact("ann", KyContactList::kOnline, "1.0", "");
  ContactInfo waiting;
  // Ann is stored as online first, so this update is a real change to waiting. That change alone
  // makes the next invitation new: the flag is dropped below just as in the step before, where the
  // time was kept.
  waiting.Reset("ann");
  waiting.status = KyContactList::kWaiting;
  m_contacts->UpdateContact(waiting);
  ASSERT_EQ(Exec("UPDATE AwaitRejectInvite SET awaiting=0;"), 0);
  m_env.SetUnixTime(2'000'000);
  EXPECT_TRUE(m_contacts->SetInvitationState(0, "ann"));
  EXPECT_EQ(Query("SELECT aw_time FROM AwaitRejectInvite WHERE userid='ann';"), "2000000");

  EXPECT_TRUE(m_contacts->SetInvitationState(1, "ann"));
  EXPECT_FALSE(m_contacts->SetInvitationState(1, "ann"));
  EXPECT_TRUE(m_contacts->SetInvitationState(2, "ann"));
  m_env.SetUnixTime(2'000'100);
  EXPECT_TRUE(m_contacts->SetInvitationState(2, "ann"));
  EXPECT_EQ(Query("SELECT inv_time FROM AwaitRejectInvite WHERE userid='ann';"), "2000100");
  // All three kinds share one row per user, each with its own columns.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM AwaitRejectInvite;"), "1");

  std::vector<std::string> users;
  m_contacts->GetAwaitingOrRejectedUsers(0, users);
  EXPECT_EQ(users, std::vector<std::string>{"ann"});
  // An unknown kind must still empty the list, which holds "ann" from the call before.
  m_contacts->GetAwaitingOrRejectedUsers(5, users);
  EXPECT_TRUE(users.empty());

  m_contacts->SetInvitationState(2, "ben");
  std::map<std::string, std::int64_t> times;
  // A time_period excludes its end, so it has to end at 2,000,101 to take in the invitations made
  // at 2,000,100.
  const time_period period(from_time_t(2'000'000), from_time_t(2'000'101));
  // The limit of 1 cuts the map, not the result: two users match, one is listed. The overload that
  // takes a name has no limit and lists both.
  EXPECT_EQ(m_contacts->GetInvitationTimes(2, period, 1, times), 2);
  EXPECT_EQ(times, (std::map<std::string, std::int64_t>{{"ann", 2'000'100}}));
  std::map<std::string, std::int32_t> named;
  EXPECT_EQ(m_contacts->GetInvitationTimes("invited", period, named), 2);
  EXPECT_EQ(named.size(), 2u);
  // Ann's awaiting time is 2,000,000, just past this period.
  EXPECT_EQ(m_contacts->GetInvitationTimes("awaiting", time_period(from_time_t(1), from_time_t(1'999'999)), named), 0);
}

// A refusal is of one invitation: once the user invites that friend again,
// it is no longer listed, whatever the friend answers next.
TEST_F(MessagesTest, ANewInvitationSettlesTheRefusalOfTheEarlierOne) {
  ASSERT_TRUE(m_contacts->SetInvitationState(2, "ann"));
  ASSERT_TRUE(m_contacts->SetInvitationState(1, "ann"));
  ASSERT_TRUE(m_contacts->SetInvitationState(1, "ben"));
  std::vector<std::string> refused;
  m_contacts->GetAwaitingOrRejectedUsers(1, refused);
  EXPECT_EQ(refused, (std::vector<std::string>{"ann", "ben"}));

  // The clock moves on so that the new invitation is dated apart from the refusals, which stay at
  // 1,000,000 and are still found by the period below.
  m_env.SetUnixTime(1'700'000);
  ASSERT_TRUE(m_contacts->SetInvitationState(2, "ann"));
  m_contacts->GetAwaitingOrRejectedUsers(1, refused);
  EXPECT_EQ(refused, std::vector<std::string>{"ben"});
  EXPECT_FALSE(m_contacts->ClearInvitationFlag(1, "ann")) << "nothing left to dismiss";
  // The refusal stays in the feed: it happened.
  std::map<std::string, std::int64_t> times;
  EXPECT_EQ(m_contacts->GetInvitationTimes(1, time_period(from_time_t(1), from_time_t(1'600'000)), 5, times), 2);
  // Declined once more, it is listed again.
  ASSERT_TRUE(m_contacts->SetInvitationState(1, "ann"));
  m_contacts->GetAwaitingOrRejectedUsers(1, refused);
  EXPECT_EQ(refused, (std::vector<std::string>{"ann", "ben"}));
}

// The feed's invitations from others are those still waiting: one answered
// (or dropped) is gone from the times and the count, whatever its time.
TEST_F(MessagesTest, FeedListsOnlyInvitationsStillWaiting) {
  for (const char* user : {"ann", "ben", "cid"}) ASSERT_TRUE(m_contacts->SetInvitationState(0, user));
  ASSERT_TRUE(m_contacts->ClearInvitationFlag(0, "ben"));
  // Ben's invitation is settled through the call and cid's by zeroing the flag alone; either way
  // the entry must leave the feed, though its time lies within the period.
  ASSERT_EQ(Exec("UPDATE AwaitRejectInvite SET awaiting=0 WHERE userid='cid';"), 0);
  const time_period period(from_time_t(999'000), from_time_t(1'001'000));
  std::map<std::string, std::int64_t> times;
  EXPECT_EQ(m_contacts->GetInvitationTimes(0, period, 5, times), 1);
  EXPECT_EQ(times, (std::map<std::string, std::int64_t>{{"ann", 1'000'000}}));
  std::map<std::string, std::int32_t> named;
  EXPECT_EQ(m_contacts->GetInvitationTimes("awaiting", period, named), 1);
  EXPECT_EQ(named, (std::map<std::string, std::int32_t>{{"ann", 1'000'000}}));
  // A declined invitation of the user's own stays news: it happened.
  ASSERT_TRUE(m_contacts->SetInvitationState(1, "ben"));
  ASSERT_TRUE(m_contacts->ClearInvitationFlag(1, "ben"));
  EXPECT_EQ(m_contacts->GetInvitationTimes(1, period, 5, times), 1);
}

TEST_F(MessagesTest, ShareNotificationCandidates) {
  AddContact("new", KyContactList::kOnline, "0.9", "U-new");
  AddContact("old", KyContactList::kOnline, "0.86", "U-old");
  AddContact("away", KyContactList::kOffline, "1.0", "U-away");
  AddContact("nouuid", KyContactList::kOnline, "1.0", "");
  m_contacts->NotifyShareToUser("nouuid");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM Notifications WHERE userid='nouuid';"), "0");

  std::set<std::string> users;
  m_contacts->GetShareNotificationCandidates(120, 5, users);
  EXPECT_EQ(users, std::set<std::string>{"new"});

  m_contacts->MarkShareNotified("new");
  // Asking again straight after the notification does not shorten the wait.
  m_contacts->NotifyShareToUsers({"new"});
  users.clear();
  m_contacts->GetShareNotificationCandidates(120, 5, users);
  EXPECT_TRUE(users.empty()) << "notified less than 120 minutes ago";
  // 7,201 seconds later, one second past the 120 minutes.
  m_env.SetUnixTime(m_env.UnixTime() + 120 * 60 + 1);
  m_contacts->GetShareNotificationCandidates(120, 5, users);
  EXPECT_EQ(users, std::set<std::string>{"new"});

  // A new installation (uuid) of a contact is due at once.
  m_contacts->MarkShareNotified("new");
  ContactInfo reinstall;
  reinstall.Reset("new");
  reinstall.uuid = "U-new-2";
  m_contacts->UpdateContact(reinstall);
  EXPECT_EQ(Query("SELECT notify_share FROM Notifications WHERE uuid='U-new-2';"), "1");
  EXPECT_EQ(Query("SELECT last_browse FROM Contacts WHERE userid='new';"), "-1");
}

using HistoryImportTest = SharesAndContactsFixture;

// The import runs inside Init, so the files are written first. The part of the file name before
// "_history.xml" becomes the userid.
TEST_F(HistoryImportTest, AFreshDatabaseImportsTheOldHistoryFiles) {
  const std::string server = UserDir() + "/server";
  std::filesystem::create_directories(server);
  // Of six entries two are imported: "received" as type 0 and "not_sent" as type 3. An unknown
  // type, a date that is no number, a text without CDATA and a CDATA cut off by the end of the
  // file are each skipped without stopping the rest. The single byte E9 is stored as UTF-8, C3 A9.
  ASSERT_TRUE(WriteFileBytes(server + "/u1_history.xml",
                             "<history><im type=\"received\" date=\"1200000000\"><![CDATA[hi]]></im>"
                             "<im type=\"unknown\" date=\"5\"><![CDATA[skipped]]></im>"
                             "<im type=\"sent\" date=\"soon\"><![CDATA[skipped]]></im>"
                             "<im type=\"sent\" date=\"1200000001\">no cdata</im>"
                             "<im type=\"not_sent\" date=\"1200000002\"><![CDATA[caf\xE9]]></im>"
                             "<im type=\"sent\" date=\"1200000003\"><![CDATA[cut off"));
  // An empty history adds no rows and must not make Init fail.
  ASSERT_TRUE(WriteFileBytes(server + "/u2_history.xml", ""));
  // Holds a valid entry, but the name lacks the "_history" ending, so it is not read.
  ASSERT_TRUE(WriteFileBytes(server + "/notes.xml", "<im type=\"sent\" date=\"1\"><![CDATA[x]]></im>"));
  ASSERT_TRUE(Init());
  EXPECT_EQ(Rows("SELECT userid, type, date, message FROM Messages ORDER BY id;"),
            (std::vector<std::vector<std::string>>{{"u1", "0", "1200000000", "hi"},
                                                   {"u1", "3", "1200000002", "caf\xC3\xA9"}}));
  // Opening the same file again imports nothing more.
  m_db.Close();
  ASSERT_TRUE(Init());
  EXPECT_EQ(Query("SELECT COUNT(*) FROM Messages;"), "2");
}

}  // namespace
