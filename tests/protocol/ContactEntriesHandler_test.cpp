// "contact_list" and "contact_update": how each entry becomes a contact
// record, and that a reload always ends (releasing the database lock and
// ending its transaction), also when a hook throws.
#include "protocol/ContactEntriesHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/protocol/HandlerTestUtil.h"
#include "tests/protocol/MockClientController.h"

namespace {

using ::testing::_;
using ::testing::InSequence;
using ::testing::SaveArg;
using ::testing::StrictMock;
using ::testing::Throw;

using Mock = StrictMock<MockClientController>;
using Groups = std::vector<std::string>;

// Wraps the entries as the "contacts" list of a whole message, so that the tests go through the
// real handler and not through a parser of single entries.
Message ContactList(std::vector<WireValuePtr> entries) { return Msg("contact_list").L("contacts", std::move(entries)); }

// The record that one entry of a "contact_list" becomes.
ContactInfo RecordOf(const Message& entry) {
  // The mock is strict: any hook other than the three expected ones fails the test, for example a
  // deletion where a record was due.
  Mock mock;
  ContactInfo record;
  // While this object lives, the expectations have to be met in the order they are written: the
  // reload starts, the entry is stored, the reload ends.
  InSequence order;
  EXPECT_CALL(mock, BeginContactListReload());
  // Copies the record out, because the reference passed to the hook need not outlive the call. If
  // the hook is never reached, the caller gets a default record and the mock reports the missing
  // call.
  EXPECT_CALL(mock, CheckNickname(_)).WillOnce(SaveArg<0>(&record));
  EXPECT_CALL(mock, OnContactListReceived());
  EXPECT_TRUE(HandleWith(mock, ContactList({MapItem(entry)})));
  return record;
}

// The status combines two fields. With auth_status 1 or none at all it is 1, or 2 when
// online_status is 1. With auth_status 5 or 99 it is 0 even though online_status is 1. An entry
// without groups, or with an empty list of them, lands in "Contacts".
TEST(ContactEntries, EachEntryBecomesAContactRecord) {
  struct Case {
    const char* label;
    Message entry;
    std::int32_t status;
    Groups groups;
  };
  const std::vector<Case> cases{
      {"no groups", Msg("bob").N("auth_status", 1).N("online_status", 0), 1, {"Contacts"}},
      {"empty groups", Msg("bob").N("auth_status", 1).L("groups", {}), 1, {"Contacts"}},
      {"online", Msg("bob").N("auth_status", 1).N("online_status", 1), 2, {"Contacts"}},
      {"awaiting (5)", Msg("bob").N("auth_status", 5).N("online_status", 1), 0, {"Contacts"}},
      {"awaiting (99)", Msg("bob").N("auth_status", 99).N("online_status", 1), 0, {"Contacts"}},
      {"groups in order, non-texts skipped",
       Msg("bob").L("groups", {StrItem("Work"), LongItem(3), StrItem("Friends")}), 1, {"Work", "Friends"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    ContactInfo record = RecordOf(test.entry);
    EXPECT_EQ(record.userid, "bob");
    EXPECT_EQ(record.status, test.status);
    EXPECT_EQ(record.groups, test.groups);
  }
}

// Every value is distinct enough to show a mix-up, such as the two ports being swapped. The
// profile time comes as text because 8589934597 does not fit into 32 bits.
TEST(ContactEntries, EveryFieldIsCopied) {
  ContactInfo record = RecordOf(Msg("bob")
                                    .S("nickname", "Bobby")
                                    .N("auth_status", 1)
                                    .L("groups", {StrItem("Work")})
                                    .N("online_status", 1)
                                    .S("version", "0.87")
                                    .S("full_version", "0.87.5016")
                                    .S("uuid", "u-1")
                                    .S("profile_last_update", "8589934597")
                                    .S("profile_photoid", "p-9")
                                    .N("direct_port", 5001)
                                    .N("http_port", 5002)
                                    .S("ip_address", "10.1.2.3")
                                    .N("direct_open", 1));
  EXPECT_EQ(record.nick, "Bobby");
  EXPECT_EQ(record.version, "0.87");
  EXPECT_EQ(record.full_version, "0.87.5016");
  EXPECT_EQ(record.uuid, "u-1");
  EXPECT_EQ(record.image, "p-9");
  EXPECT_EQ(record.profile_change, 8589934597LL);
  EXPECT_EQ(record.data_port, 5001);
  EXPECT_EQ(record.http_port, 5002);
  EXPECT_EQ(record.ip, "10.1.2.3");
  EXPECT_EQ(record.open, 1);
  EXPECT_EQ(record.groups, Groups{"Work"});
  EXPECT_EQ(record.status, 2);

  // A time that is not a number does not spoil the entry: the field falls back to -1.
  EXPECT_EQ(RecordOf(Msg("bob").S("profile_last_update", "soon")).profile_change, -1);
}

TEST(ContactEntries, AFieldOfAnotherKindEndsTheReadingButNotTheEntry) {
  // The nickname has the wrong kind, a number. The fields read after it keep their defaults, while
  // the port, address and open flag are still taken, although they follow in the message too.
  ContactInfo record = RecordOf(Msg("bob")
                                    .N("nickname", 4)
                                    .N("auth_status", 5)
                                    .L("groups", {StrItem("Work")})
                                    .S("version", "0.87")
                                    .N("direct_port", 5001)
                                    .S("ip_address", "10.1.2.3")
                                    .N("direct_open", 0));
  EXPECT_EQ(record.userid, "bob");
  EXPECT_EQ(record.nick, "");
  EXPECT_EQ(record.version, "");
  // "Work" was in the entry but was not read, so the default group applies.
  EXPECT_EQ(record.groups, Groups{"Contacts"});
  // Had auth_status 5 been read, the status would be 0, as in the table above.
  EXPECT_EQ(record.status, 1);  // auth_status was never read
  EXPECT_EQ(record.profile_change, -1);
  EXPECT_EQ(record.data_port, 5001);
  EXPECT_EQ(record.ip, "10.1.2.3");
  EXPECT_EQ(record.open, 0);
}

// Of the five entries, "gone" has auth_status 2 and is removed, while bob and carol are stored.
// The text that is not a map and the entry with an empty id are passed over. Skipping them does
// not count as a failure: the handler still returns true.
TEST(ContactEntries, DeletedContactsAreRemovedAndUnusableEntriesSkipped) {
  Mock mock;
  std::vector<std::string> handled;
  InSequence order;
  EXPECT_CALL(mock, BeginContactListReload());
  EXPECT_CALL(mock, OnContactDeleted("gone"));
  // Two single expectations instead of one for two calls, each with its place in the sequence. The
  // ids are collected to check which contacts arrived and in what order.
  EXPECT_CALL(mock, CheckNickname(_)).WillOnce([&](const ContactInfo& c) { handled.push_back(c.userid); });
  EXPECT_CALL(mock, CheckNickname(_)).WillOnce([&](const ContactInfo& c) { handled.push_back(c.userid); });
  EXPECT_CALL(mock, OnContactListReceived());
  EXPECT_TRUE(HandleWith(mock, ContactList({MapItem(Msg("gone").N("auth_status", 2)), MapItem(Msg("bob")),
                                            StrItem("not a map"), MapItem(Msg("")), MapItem(Msg("carol"))})));
  EXPECT_EQ(handled, (std::vector<std::string>{"bob", "carol"}));
}

// A text, a missing field and a map are all refused. Since the mock is strict and expects nothing,
// this also proves that no reload is begun for them.
TEST(ContactEntries, ContactsThatAreNotAListChangeNothing) {
  Mock mock;
  EXPECT_FALSE(HandleWith(mock, Msg("contact_list").S("contacts", "bob")));
  EXPECT_FALSE(HandleWith(mock, Msg("contact_list")));
  EXPECT_FALSE(HandleWith(mock, Msg("contact_update").M("contacts", Msg("bob"))));
}

// Each block has its own mock and sequence, so its expectations are checked at the end of the
// block and do not mix with those of the next.
TEST(ContactEntries, AReloadAlwaysEndsAlsoWhenAHookThrows) {
  {
    SCOPED_TRACE("an entry throws: the others are still stored, then the reload ends");
    Mock mock;
    std::vector<std::string> handled;
    InSequence order;
    EXPECT_CALL(mock, BeginContactListReload());
    EXPECT_CALL(mock, CheckNickname(_)).WillOnce(Throw(std::runtime_error("disk full")));
    EXPECT_CALL(mock, CheckNickname(_)).WillOnce([&](const ContactInfo& c) { handled.push_back(c.userid); });
    EXPECT_CALL(mock, OnContactListReceived());
    // The result is false because one entry failed, even though carol was stored and the reload
    // was ended.
    EXPECT_FALSE(HandleWith(mock, ContactList({MapItem(Msg("bob")), MapItem(Msg("carol"))})));
    EXPECT_EQ(handled, std::vector<std::string>{"carol"});
  }
  {
    SCOPED_TRACE("a removal throws");
    Mock mock;
    InSequence order;
    EXPECT_CALL(mock, BeginContactListReload());
    // An int and not a std::exception: a handler that caught only the standard exceptions would
    // let this through and skip the end of the reload.
    EXPECT_CALL(mock, OnContactDeleted("gone")).WillOnce(Throw(42));
    EXPECT_CALL(mock, OnContactListReceived());
    EXPECT_FALSE(HandleWith(mock, ContactList({MapItem(Msg("gone").N("auth_status", 2))})));
  }
  {
    SCOPED_TRACE("the start throws: no entry is stored, the end still runs");
    Mock mock;
    InSequence order;
    EXPECT_CALL(mock, BeginContactListReload()).WillOnce(Throw(std::runtime_error("locked")));
    EXPECT_CALL(mock, OnContactListReceived());
    // CheckNickname is not expected, so the strict mock would fail if bob were stored after the
    // start had failed.
    EXPECT_FALSE(HandleWith(mock, ContactList({MapItem(Msg("bob"))})));
  }
  {
    SCOPED_TRACE("the end throws");
    Mock mock;
    InSequence order;
    EXPECT_CALL(mock, BeginContactListReload());
    EXPECT_CALL(mock, CheckNickname(_));
    EXPECT_CALL(mock, OnContactListReceived()).WillOnce(Throw(std::runtime_error("commit failed")));
    // Storing bob succeeded, but a failing end still makes the whole message count as failed.
    EXPECT_FALSE(HandleWith(mock, ContactList({MapItem(Msg("bob"))})));
  }
}

TEST(ContactEntries, UpdatesGoOneByOneWithoutABatch) {
  Mock mock;  // strict: no reload hooks
  std::vector<std::string> updated;
  // The order of the two updates is checked through the collected texts. The removal has no
  // sequence, so its place between them is not checked.
  EXPECT_CALL(mock, OnContactUpdate(_)).Times(2).WillRepeatedly([&](const ContactInfo& c) {
    updated.push_back(c.userid + ":" + std::to_string(c.status));
  });
  EXPECT_CALL(mock, OnContactDeleted("gone"));
  EXPECT_TRUE(HandleWith(mock, Msg("contact_update").L("contacts", {MapItem(Msg("bob").N("online_status", 1)),
                                                                     MapItem(Msg("gone").N("auth_status", 2)),
                                                                     MapItem(Msg("carol"))})));
  // bob is online and gets status 2; carol's entry has no online_status, which gives 1.
  EXPECT_EQ(updated, (std::vector<std::string>{"bob:2", "carol:1"}));
}

}  // namespace
