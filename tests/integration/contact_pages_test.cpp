// Two clients in one process, each with its local web interface in front of
// it, and the local service between them: alice adds bob from her pages, bob
// accepts from his, they write to each other, alice renames bob, moves him
// into a group of his own and removes him. Every step goes through the
// pages' commands and is checked in what the pages poll.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/Text.h"
#include "client/KyCore.h"
#include "client/KyCoreWebController.h"
#include "client/NotificationManager.h"
#include "platform/HeadlessDesktopUi.h"
#include "platform/Utf8.h"
#include "tests/integration/InProcessClient.h"
#include "tests/integration/PageClient.h"
#include "tests/support/ClientLog.h"
#include "tests/support/HttpTestClient.h"
#include "tests/webui/TestServer.h"
#include "webui/WebUI.h"

namespace {

// Whether a page's XML parser can take the answer: UTF-8 without control
// characters other than line ends and tabs.
bool XmlCanCarry(const std::string& answer) {
  return platform::IsPlainUtf8Text(RemoveCharacters(answer, "\r\n\t"));
}

class ContactPages : public TwoPageClients {
 protected:
  // alice and bob do not know each other yet.
  ContactPages() : TwoPageClients("alice hash-a\nbob hash-b\n") {}
};

TEST_F(ContactPages, FriendsMeetWriteRenameGroupAndPartThroughThePages) {
  SignIn(m_alice, "alice", "hash-a");
  SignIn(m_bob, "bob", "hash-b");
  EXPECT_EQ(m_alice.ContactLine("bob"), "");
  EXPECT_EQ(m_alice.desktop->TrayIcon(), NotificationManager::kOnlineIcon);

  // alice invites bob; he waits for bob's answer in her list.
  ASSERT_EQ(m_alice.Command("/441", "contact=+Bob+"), "1");
  EXPECT_NE(m_alice.ContactLine("bob").find("name=\"Bob\" status=\"waiting\""), std::string::npos)
      << m_alice.ContactLine("bob");
  ASSERT_TRUE(WaitUntil([&] { return m_bob.Poll("/911").find("<id>alice</id>") != std::string::npos; }));
  EXPECT_NE(m_bob.Poll("/911").find("<pending-accept>"), std::string::npos);

  // bob accepts and adds her: each sees the other on-line.
  ASSERT_EQ(m_bob.Command("/473", "user=alice"), "0");
  EXPECT_EQ(m_bob.Poll("/911"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<response />\n");
  ASSERT_TRUE(WaitUntil([&] { return m_alice.ContactLine("bob").find("status=\"online\"") != std::string::npos; }));
  ASSERT_TRUE(WaitUntil([&] { return m_bob.ContactLine("alice").find("status=\"online\"") != std::string::npos; }))
      << m_bob.ContactLine("alice");
  EXPECT_NE(m_bob.ContactLine("alice").find("name=\"alice\""), std::string::npos) << "named by her id";

  // A message with markup and what XML cannot carry reaches bob's page as text.
  const std::string message = "<b>hi</b> ]]> \x01 \xFF & 'q'";
  ASSERT_EQ(m_alice.Command("/430", "__UID__=bob&__MESSAGE__=" + UrlEncodeString(message)), "");
  ASSERT_TRUE(WaitUntil([&] { return m_bob.ContactLine("alice").find("message=\"1\"") != std::string::npos; }));
  EXPECT_TRUE(m_bob.desktop->TrayBlinking());
  EXPECT_EQ(m_bob.core->GetNotificationManager()->NewMessageSender(), "alice");
  // A link to the unread messages takes none of them.
  EXPECT_EQ(m_bob.Poll("/906?user=alice").find("hi"), std::string::npos);
  EXPECT_TRUE(m_bob.desktop->TrayBlinking());
  EXPECT_NE(m_bob.ContactLine("alice").find("message=\"1\""), std::string::npos) << "still unread";
  const std::string unread = m_bob.PostBody("/906", "user=alice");
  EXPECT_NE(unread.find("<![CDATA[&lt;b&gt;hi&lt;/b&gt; ]]&gt; \xEF\xBF\xBD \xEF\xBF\xBD &amp; &#39;q&#39;]]></im>"),
            std::string::npos)
      << unread;
  EXPECT_TRUE(XmlCanCarry(unread));
  EXPECT_FALSE(m_bob.desktop->TrayBlinking()) << "read on the page";
  EXPECT_NE(m_bob.PostBody("/906", "user=alice").find("<stub />"), std::string::npos);
  EXPECT_NE(m_bob.ContactLine("alice").find("message=\"0\""), std::string::npos);

  ASSERT_EQ(m_bob.Command("/430", "__UID__=alice&__MESSAGE__=hello+alice"), "");
  ASSERT_TRUE(WaitUntil([&] { return m_alice.PostBody("/906", "user=bob").find("hello alice") != std::string::npos; }));
  const std::string history = m_alice.Poll("/916?user=bob");
  const std::size_t sent = history.find("<im type=\"sent\"");
  const std::size_t received = history.find("<im type=\"received\"");
  EXPECT_TRUE(sent != std::string::npos && received != std::string::npos && sent < received) << history;
  EXPECT_TRUE(XmlCanCarry(history));

  // alice renames bob, gives him a group of his own and takes him out of "Contacts".
  ASSERT_EQ(m_alice.Command("/455", "user=bob&nick=Bobby"), "0");
  ASSERT_TRUE(WaitUntil([&] { return m_alice.ContactLine("bob").find("name=\"Bobby\"") != std::string::npos; }));
  ASSERT_EQ(m_alice.Command("/442", "group=Climbing"), "0");
  ASSERT_EQ(m_alice.Command("/442", "user=bob&group=Climbing"), "0");
  ASSERT_EQ(m_alice.Command("/442", "action=remove&user=bob&group=Contacts"), "0");
  auto groupOfBob = [&] {
    const std::string list = m_alice.Poll("/903");
    const std::size_t bob = list.find("<contact id=\"bob\"");
    const std::size_t group = list.rfind("<group name=\"", bob);
    return bob == std::string::npos || group == std::string::npos
               ? std::string()
               : list.substr(group + 13, list.find('"', group + 13) - group - 13);
  };
  EXPECT_EQ(groupOfBob(), "Climbing");
  // The service keeps what she did: a reloaded list says the same.
  const int lists = m_alice.core->ContactListsReceived();
  m_alice.Poll("/903?reload=1");
  ASSERT_TRUE(WaitUntil([&] { return m_alice.core->ContactListsReceived() > lists; }));
  EXPECT_EQ(groupOfBob(), "Climbing");
  EXPECT_NE(m_alice.ContactLine("bob").find("name=\"Bobby\""), std::string::npos);

  // Removed, bob leaves her list, and a reload does not bring him back.
  ASSERT_EQ(m_alice.Command("/450", "user=bob"), "0");
  EXPECT_EQ(m_alice.ContactLine("bob"), "");
  const int before = m_alice.core->ContactListsReceived();
  m_env.Advance(WebUI::kContactListReloadInterval);
  m_alice.Poll("/903?reload=1");
  ASSERT_TRUE(WaitUntil([&] { return m_alice.core->ContactListsReceived() > before; }));
  EXPECT_EQ(m_alice.ContactLine("bob"), "");
}

TEST_F(ContactPages, ARefusedInvitationIsShownUntilDismissed) {
  SignIn(m_alice, "alice", "hash-a");
  SignIn(m_bob, "bob", "hash-b");
  ASSERT_EQ(m_alice.Command("/441", "contact=bob&nick=B"), "1");
  ASSERT_TRUE(WaitUntil([&] { return m_bob.Poll("/911").find("<id>alice</id>") != std::string::npos; }));
  ASSERT_EQ(m_bob.Command("/474", "user=alice"), "0");
  ASSERT_TRUE(WaitUntil([&] { return m_alice.Poll("/911").find("<pending-reject>") != std::string::npos; }));
  // The refusal and the contact list that drops the invitation arrive as two messages.
  EXPECT_TRUE(WaitUntil([&] { return m_alice.ContactLine("bob").empty(); })) << m_alice.ContactLine("bob");
  EXPECT_TRUE(WaitUntil([&] { return m_bob.ContactLine("alice").empty(); })) << m_bob.ContactLine("alice");
  ASSERT_EQ(m_alice.Command("/471", "user=bob"), "0");
  EXPECT_EQ(m_alice.Poll("/911").find("<pending-reject>"), std::string::npos);
  EXPECT_EQ(m_alice.Command("/471", "user=bob"), "1") << "dismissed once";
}

TEST_F(ContactPages, AnInvitationWaitsForTheInviteeToSignIn) {
  SignIn(m_alice, "alice", "hash-a");
  ASSERT_EQ(m_alice.Command("/441", "contact=bob"), "1");
  SignIn(m_bob, "bob", "hash-b");
  ASSERT_TRUE(WaitUntil([&] { return m_bob.Poll("/911").find("<id>alice</id>") != std::string::npos; }));
  ASSERT_EQ(m_bob.Command("/472", "user=alice"), "0");
  ASSERT_TRUE(WaitUntil([&] { return m_alice.ContactLine("bob").find("status=\"online\"") != std::string::npos; }));
  EXPECT_EQ(m_bob.ContactLine("alice"), "") << "accepted without adding her";
}

class FriendsPages : public TwoPageClients {
 protected:
  // alice and bob are friends already.
  FriendsPages() : TwoPageClients("alice hash-a bob\nbob hash-b\n") {}
};

TEST_F(FriendsPages, InvitingAFriendOrOneselfSendsNothingAndKeepsTheFriendship) {
  SignIn(m_alice, "alice", "hash-a");
  SignIn(m_bob, "bob", "hash-b");
  ASSERT_TRUE(WaitUntil([&] { return m_alice.ContactLine("bob").find("status=\"online\"") != std::string::npos; }))
      << m_alice.ContactLine("bob");

  const struct {
    const char* what;
    const char* form;
    const char* status;
  } cases[] = {
      {"the friend", "contact=bob", "3"},
      {"the friend in other letters", "contact=+BoB+&nick=Robert", "3"},
      {"herself", "contact=alice", "4"},
      {"herself in other letters", "contact=ALICE", "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(m_alice.Command("/441", c.form), c.status);
  }

  // A message sent after them reaches bob after any invitation they could have sent.
  ASSERT_EQ(m_alice.Command("/430", "__UID__=bob&__MESSAGE__=still+friends"), "");
  ASSERT_TRUE(
      WaitUntil([&] { return m_bob.PostBody("/906", "user=alice").find("still friends") != std::string::npos; }));
  EXPECT_EQ(m_bob.Poll("/911").find("<id>alice</id>"), std::string::npos) << "bob was invited";
  EXPECT_NE(m_alice.ContactLine("bob").find("name=\"bob\" status=\"online\""), std::string::npos)
      << m_alice.ContactLine("bob");
  EXPECT_NE(m_bob.ContactLine("alice").find("status=\"online\""), std::string::npos) << m_bob.ContactLine("alice");
  EXPECT_EQ(m_alice.ContactLine("alice"), "");
}

// A friendship that ends on one side ends on both: removed by either, or an
// invitation declined, the friend leaves the other's list and is never shown
// on-line there. The feed lists an invitation only while it waits: answered
// in any way, or withdrawn, it goes.
TEST_F(FriendsPages, AFriendshipEndedOnEitherSideEndsOnBothAndTheFeedKeepsOnlyWaitingInvitations) {
  SignIn(m_alice, "alice", "hash-a");
  SignIn(m_bob, "bob", "hash-b");
  ASSERT_TRUE(WaitUntil([&] { return m_alice.ContactLine("bob").find("status=\"online\"") != std::string::npos; }));
  auto waitingInFeed = [&] {
    // The feed's last period ends at the clock: it moves on past the invitation.
    m_env.SetUnixTime(m_env.UnixTime() + 1);
    return m_alice.Poll("/941?interval=24&start=48&offset=0&limit=20").find("name=\"awaiting\"") != std::string::npos;
  };
  auto invitedBy = [&](const std::string& userId) {
    return m_alice.Poll("/911").find("<id>" + userId + "</id>") != std::string::npos;
  };
  auto bobInvites = [&] {
    ASSERT_EQ(m_bob.Command("/441", "contact=alice"), "1");
    ASSERT_TRUE(WaitUntil([&] { return invitedBy("bob"); }));
    EXPECT_TRUE(waitingInFeed());
  };

  SCOPED_TRACE("bob removes alice");
  ASSERT_EQ(m_bob.Command("/450", "user=alice"), "0");
  EXPECT_TRUE(WaitUntil([&] { return m_alice.ContactLine("bob").empty(); })) << m_alice.ContactLine("bob");

  SCOPED_TRACE("bob invites alice, who declines");
  bobInvites();
  ASSERT_EQ(m_alice.Command("/474", "user=bob"), "0");
  EXPECT_FALSE(waitingInFeed());
  ASSERT_TRUE(WaitUntil([&] { return m_bob.Poll("/911").find("<pending-reject>") != std::string::npos; }));

  SCOPED_TRACE("bob invites alice again, who accepts and adds him");
  bobInvites();
  ASSERT_EQ(m_alice.Command("/473", "user=bob"), "0");
  EXPECT_FALSE(waitingInFeed());
  ASSERT_TRUE(WaitUntil([&] { return m_alice.ContactLine("bob").find("status=\"online\"") != std::string::npos; }));
  ASSERT_TRUE(WaitUntil([&] { return m_bob.ContactLine("alice").find("status=\"online\"") != std::string::npos; }));

  SCOPED_TRACE("alice removes bob: his list loses her");
  ASSERT_EQ(m_alice.Command("/450", "user=bob"), "0");
  EXPECT_TRUE(WaitUntil([&] { return m_bob.ContactLine("alice").empty(); })) << m_bob.ContactLine("alice");

  SCOPED_TRACE("bob invites alice and withdraws");
  bobInvites();
  ASSERT_EQ(m_bob.Command("/450", "user=alice"), "0");
  EXPECT_TRUE(WaitUntil([&] { return !invitedBy("bob"); }));
  EXPECT_FALSE(waitingInFeed());

  SCOPED_TRACE("alice holds bob, who accepted without adding her; she declines his invitation");
  ASSERT_EQ(m_alice.Command("/441", "contact=bob"), "1");
  ASSERT_TRUE(WaitUntil([&] { return m_bob.Poll("/911").find("<id>alice</id>") != std::string::npos; }));
  ASSERT_EQ(m_bob.Command("/472", "user=alice"), "0");
  ASSERT_TRUE(WaitUntil([&] { return m_alice.ContactLine("bob").find("status=\"online\"") != std::string::npos; }));
  bobInvites();
  ASSERT_EQ(m_alice.Command("/474", "user=bob"), "0");
  EXPECT_TRUE(WaitUntil([&] { return m_alice.ContactLine("bob").empty(); })) << m_alice.ContactLine("bob");
  EXPECT_TRUE(WaitUntil([&] { return m_bob.ContactLine("alice").empty(); })) << m_bob.ContactLine("alice");
}

}  // namespace
