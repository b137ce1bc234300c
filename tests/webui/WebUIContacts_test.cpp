// The contact list, invitation and message commands through the real web
// server: what each path answers and asks of the client for good, missing
// and hostile parameters, that nothing acts without the session, for
// another site or by a link (GET), that only one contact add waits for the service at a time,
// and that polling pages ask the service for the contact list only now and then.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "tests/support/FakeEnv.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/webui/FakeWebController.h"
#include "tests/webui/TestServer.h"
#include "tests/webui/WebUITestTexts.h"
#include "webui/WebUI.h"

namespace {

using Calls = std::vector<std::string>;

std::string Repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// A name posted to a page, and the whole answer after the declaration.
struct NameCase {
  const char* name;
  std::string path;
  std::string form;
  std::string answer;
  Calls calls;
};

class WebUIContactsTest : public ::testing::Test {
 protected:
  WebUIContactsTest() {
    m_core->SetSessionId(kSession);
    Contacts().SetKnown({"bob", "ann", "carol@x.org"});
  }

  FakeContactsView& Contacts() { return m_core->m_contacts; }
  void ExpectAnswers(const std::vector<NameCase>& cases) {
    for (const NameCase& c : cases) {
      SCOPED_TRACE(c.name);
      const auto reply = Post(c.path, c.form);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->body, kDeclaration + c.answer);
      EXPECT_EQ(Contacts().TakeCalls(), c.calls);
    }
  }
  std::optional<HttpReply> Post(const std::string& target, const std::string& form,
                                const std::vector<std::string>& headers) {
    return HttpPost(m_server.Port(), target, form, headers);
  }
  std::optional<HttpReply> Post(const std::string& target, const std::string& form) {
    return Post(target, form, {m_cookie});
  }
  std::optional<HttpReply> Get(const std::string& target, const std::vector<std::string>& headers) {
    return HttpGet(m_server.Port(), target, headers);
  }
  std::optional<HttpReply> Get(const std::string& target) { return Get(target, {m_cookie}); }

  TempDir m_program;
  std::shared_ptr<FakeWebController> m_core = std::make_shared<FakeWebController>(m_program.path());
  std::shared_ptr<WebUI> m_webUi = std::make_shared<WebUI>(m_core);
  TestServer m_server{m_webUi, m_core};
  const std::string m_cookie = m_core->SessionCookie();
};

TEST_F(WebUIContactsTest, EachCommandAnswersForGoodMissingAndHostileParameters) {
  struct Case {
    const char* name;
    bool post;  // else GET with the form as the query
    std::string path;
    std::string form;
    std::string status;
    Calls calls;
  };
  const Case cases[] = {
      // "/412" clears a conversation.
      {"clear a history", true, "/412", "user=bob", "0", {"delete bob"}},
      {"clear a stranger's history", true, "/412", "user=nobody", "1", {"delete nobody"}},
      {"clear without a user", true, "/412", "", "1", {}},
      {"clear a user id with a separator", true, "/412", "user=..%2Fx", "1", {}},
      {"clear a user id with a control character", true, "/412", "user=a%01b", "1", {}},
      // "/430" sends; its answer never says whether the message went.
      {"send", true, "/430", "__UID__=bob&__MESSAGE__=hi+%3Cb%3E", "", {"send bob hi <b>"}},
      {"send an empty message", true, "/430", "__UID__=bob&__MESSAGE__=", "", {}},
      {"send to nobody", true, "/430", "__MESSAGE__=hi", "", {}},
      {"send to a user id no account has", true, "/430", "__UID__=%2E%2E&__MESSAGE__=hi", "", {}},
      // "/441" adds a contact from the form's body alone.
      {"add", true, "/441", "contact=+Carol%40X.org+", "1", {"add carol@x.org Carol@X.org"}},
      {"add with a nick", true, "/441", "contact=bob&nick=+Bobby+", "1", {"add bob Bobby"}},
      {"add someone the service refuses", true, "/441", "contact=zed", "0", {"add zed zed"}},
      {"add by a link", false, "/441", "contact=bob", "0", {}},
      {"add from a query", true, "/441?contact=bob", "", "0", {}},
      {"add an empty id", true, "/441", "contact=+", "0", {}},
      {"add a user id with a separator", true, "/441", "contact=a%5Cb", "0", {}},
      // "/442" groups: "0" but for a new group that could not be made.
      {"take out of a group", true, "/442", "action=remove&user=bob&group=Work", "0", {"ungroup bob Work"}},
      {"the action's case counts", true, "/442", "action=Remove&user=bob&group=Work", "0", {"group bob Work"}},
      {"a new group", true, "/442", "group=Climbing", "0", {"add group Climbing"}},
      {"take out of no group", true, "/442", "action=remove&user=bob", "0", {}},
      {"no group at all", true, "/442", "user=bob", "0", {}},
      {"group a user id with a separator", true, "/442", "user=a%2Fb&group=Work", "0", {}},
      // "/443" and "/444" pass the names on; the built-in groups keep theirs.
      {"remove a group", true, "/443", "group=Climbing", "0", {"rename group Climbing to "}},
      {"remove no group", true, "/443", "", "1", {"rename group  to "}},
      {"rename a group", true, "/444", "oldgroup=Climbing&newgroup=Office", "0", {"rename group Climbing to Office"}},
      {"remove a built-in group", true, "/443", "group=Friends", "3", {}},
      {"rename a built-in group", true, "/444", "oldgroup=Work&newgroup=Office", "3", {}},
      // "/450" removes a contact.
      {"remove", true, "/450", "user=bob", "0", {"remove bob"}},
      {"remove nobody", true, "/450", "user=", "1", {}},
      {"remove without a user", true, "/450", "", "1", {}},
      // "/455" renames; the service confirms later.
      {"rename", true, "/455", "user=+bob+&nick=+Bobby+", "0", {"rename bob Bobby"}},
      {"rename to nothing keeps the id", true, "/455", "user=bob&nick=", "0", {"rename bob bob"}},
      {"rename a stranger", true, "/455", "user=nobody&nick=N", "1", {"rename nobody N"}},
      {"rename without a user", true, "/455", "nick=N", "1", {}},
      {"rename a user id with a line break", true, "/455", "user=a%0Ab&nick=N", "1", {}},
      // "/471" to "/474": invitations.
      {"dismiss a refusal", true, "/471", "user=bob", "0", {"clear rejected bob"}},
      {"dismiss without a user", true, "/471", "", "1", {}},
      {"accept", true, "/472", "user=ann", "0", {"clear awaiting ann", "answer ann accept"}},
      {"accept and add", true, "/473", "user=ann", "0", {"clear awaiting ann", "answer ann accept and add"}},
      {"refuse", true, "/474", "user=ann", "0", {"clear awaiting ann", "answer ann refuse"}},
      {"answer what no longer waits", true, "/472", "user=zed", "1", {"clear awaiting zed", "answer zed accept"}},
      {"answer without a user", true, "/473", "", "1", {}},
      {"answer a user id with a separator", true, "/474", "user=%2F", "1", {}},
      // A link opened from a mail or chat program carries the session: it changes nothing.
      {"clear by a link", false, "/412", "user=bob", "1", {}},
      {"send by a link", false, "/430", "__UID__=bob&__MESSAGE__=hi", "1", {}},
      {"group by a link", false, "/442", "user=bob&group=Work", "1", {}},
      {"remove a group by a link", false, "/443", "group=Work", "1", {}},
      {"rename a group by a link", false, "/444", "oldgroup=Work&newgroup=X", "1", {}},
      {"remove by a link", false, "/450", "user=bob", "1", {}},
      {"rename by a link", false, "/455", "user=bob&nick=Evil", "1", {}},
      {"dismiss a refusal by a link", false, "/471", "user=bob", "1", {}},
      {"accept by a link", false, "/472", "user=ann", "1", {}},
      {"accept and add by a link", false, "/473", "user=ann", "1", {}},
      {"refuse by a link", false, "/474", "user=ann", "1", {}},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = c.post ? Post(c.path, c.form) : Get(c.path + "?" + c.form);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, StatusAnswer(c.status));
    EXPECT_EQ(Contacts().TakeCalls(), c.calls);
  }
  EXPECT_EQ(log.Count("is taken only as POST"), 11) << "each link refused says so";
}

// A friend's name the client would have to change to store it (it names a
// folder, and no two friends share one) is refused before anything reaches
// the service, with what is wrong for the page to say.
TEST_F(WebUIContactsTest, ANameTheClientWouldChangeIsRefusedWithWhatIsWrong) {
  Contacts().SetNames({{"bob", "Bob"}, {"ann", "Fred Harbour"}});
  const std::string longest(64, 'x');
  const std::string accented = Repeated("%C3%A9", 32);
  const std::vector<NameCase> cases = {
      {"a separator", "/441", "contact=carol@x.org&nick=Car%2Fol.", "<response status=\"5\" problem=\"forbidden\" />",
       {}},
      {"a dot at the end", "/441", "contact=carol@x.org&nick=Carol.", "<response status=\"5\" problem=\"end\" />", {}},
      {"too long", "/441", "contact=carol@x.org&nick=" + longest + "y",
       "<response status=\"5\" problem=\"too-long\" />", {}},
      {"another friend's, in other letter case", "/441", "contact=carol@x.org&nick=fred+harbour",
       "<response status=\"5\" problem=\"taken\" />", {}},
      {"the longest name", "/441", "contact=carol@x.org&nick=" + longest, "<response status=\"1\" />",
       {"add carol@x.org " + longest}},
      {"a control character", "/455", "user=bob&nick=Bo%0Ab", "<response status=\"2\" problem=\"control\" />", {}},
      {"a colon", "/455", "user=bob&nick=Bob%3A+2", "<response status=\"2\" problem=\"forbidden\" />", {}},
      {"another friend's", "/455", "user=bob&nick=FRED+HARBOUR", "<response status=\"2\" problem=\"taken\" />", {}},
      {"the friend's own in other letter case", "/455", "user=bob&nick=BOB", "<response status=\"0\" />",
       {"rename bob BOB"}},
      // The length is in bytes of UTF-8: an accented letter takes two.
      {"32 accented letters", "/455", "user=bob&nick=" + accented, "<response status=\"0\" />",
       {"rename bob " + Repeated("\xC3\xA9", 32)}},
      {"32 accented letters and one more", "/455", "user=bob&nick=" + accented + "e",
       "<response status=\"2\" problem=\"too-long\" />", {}},
  };
  ExpectAnswers(cases);
}

// A group's name follows the rule of a friend's name, and no two groups
// differ only in letter case: a new or renamed group whose name breaks it is
// refused with what is wrong, and nothing reaches the client's groups.
TEST_F(WebUIContactsTest, AGroupNameIsHeldToTheRuleOfAFriendsName) {
  Contacts().SetGroups({"Contacts", "Friends", "Work", "Walkers"});
  const std::string longest(64, 'x');
  const std::vector<NameCase> cases = {
      {"a separator and a dot at the end", "/442", "group=Car%2Fol.", "<response status=\"2\" problem=\"forbidden\" />",
       {}},
      {"a dot at the end", "/442", "group=Trip.", "<response status=\"2\" problem=\"end\" />", {}},
      {"markup", "/442", "group=A+%3Cb%3E", "<response status=\"2\" problem=\"forbidden\" />", {}},
      {"another group in other letter case", "/442", "group=work", "<response status=\"2\" problem=\"taken\" />",
       {}},
      {"65 bytes", "/442", "group=" + longest + "y", "<response status=\"2\" problem=\"too-long\" />", {}},
      {"64 bytes", "/442", "group=" + longest, "<response status=\"0\" />", {"add group " + longest}},
      {"renamed with a separator", "/444", "oldgroup=Walkers&newgroup=W%2Fork",
       "<response status=\"2\" problem=\"forbidden\" />", {}},
      {"renamed onto another group", "/444", "oldgroup=Walkers&newgroup=FRIENDS",
       "<response status=\"2\" problem=\"taken\" />", {}},
      {"renamed well", "/444", "oldgroup=Walkers&newgroup=Hikers", "<response status=\"0\" />",
       {"rename group Walkers to Hikers"}},
  };
  ExpectAnswers(cases);
}

TEST_F(WebUIContactsTest, TheListsThePagesPoll) {
  Contacts().SetContactListXml("<response>\n<group name=\"Work\">\n</group>\n</response>\n");
  auto reply = Get("/903");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, kDeclaration + "<response>\n<group name=\"Work\">\n</group>\n</response>\n");
  // Signed out the list is empty.
  Contacts().SetContactListXml("");
  reply = Get("/903");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, kDeclaration + "<response />");
  EXPECT_TRUE(Contacts().TakeCalls().empty());

  reply = Get("/911");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, kDeclaration + "<response />\n");
  Contacts().SetPending({"ann", "a<b"}, {"bob"});
  reply = Get("/911");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, kDeclaration +
                             "<response>\n\t<pending-accept>\n\t\t<id>ann</id>\n\t\t<id>a&lt;b</id>\n"
                             "\t</pending-accept>\n\t<pending-reject>\n\t\t<id>bob</id>\n\t</pending-reject>\n"
                             "</response>\n");
  Contacts().SetPending({}, {"bob"});
  reply = Get("/911");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, kDeclaration + "<response>\n\t<pending-reject>\n\t\t<id>bob</id>\n\t</pending-reject>\n"
                                        "</response>\n");
}

// Taking a friend's unread messages marks them read and drops the delivery
// notices: a link (GET) gets nothing and takes nothing.
TEST_F(WebUIContactsTest, UnreadMessagesAreTakenOnlyByAPost) {
  LogCapture log;
  const auto linked = Get("/906?user=bob");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->body, StatusAnswer("1"));
  EXPECT_EQ(log.Count("/906 sent with GET; it marks messages read and is taken only as POST"), 1);
  const auto posted = Post("/906", "user=bob");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->body, kDeclaration + "<pending user=\"bob\"/>");
}

TEST_F(WebUIContactsTest, NothingActsWithoutTheSessionOrForAnotherSite) {
  const std::string logout = kDeclaration + "<response logout=\"1\"/>";
  const char* paths[] = {"/412", "/430", "/440", "/441", "/442", "/443", "/444", "/450",
                         "/455", "/471", "/472", "/473", "/474", "/903", "/911"};
  const std::string form = "user=bob&contact=bob&group=Work&oldgroup=Work&newgroup=X&__UID__=bob&__MESSAGE__=hi";
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    std::optional<HttpReply> reply;
    for (const std::vector<std::string>& headers : {std::vector<std::string>{}, {"Cookie: sid=wrong"}}) {
      reply = Post(path, form, headers);
      ASSERT_TRUE(reply);
      if (path[1] == '9') {
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, logout);
      } else {
        EXPECT_EQ(reply->status, 302);
        EXPECT_EQ(reply->Header("location"), "/003");
      }
    }
    for (const char* foreign : {"Sec-Fetch-Site: cross-site", "Origin: http://evil.test", "Origin: null"}) {
      reply = Post(path, form, {m_cookie, foreign});
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 403) << foreign;
    }
  }
  EXPECT_TRUE(Contacts().TakeCalls().empty());
}

// An add holds its web thread until the service answers (up to 15 s): a
// second one is answered at once instead of holding another thread.
TEST_F(WebUIContactsTest, OneContactAddWaitsForTheServiceAtATime) {
  Contacts().HoldAdds(true);
  auto first = std::async(std::launch::async, [this] { return Post("/441", "contact=bob"); });
  ASSERT_TRUE(Contacts().WaitForAddsWaiting(1));

  const auto start = std::chrono::steady_clock::now();
  const auto second = Post("/441", "contact=ann");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, StatusAnswer("2")) << "another add waits for the service";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Contacts().TakeCalls(), Calls{"add bob bob"});

  Contacts().HoldAdds(false);
  const auto answered = first.get();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->body, StatusAnswer("1"));
  // Once the first has its answer, the next add goes ahead.
  const auto next = Post("/441", "contact=ann");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, StatusAnswer("1"));
  EXPECT_EQ(Contacts().TakeCalls(), Calls{"add ann ann"});
}

// Pages poll "/903" every few seconds and may all ask for a reload: the
// service hears it once per interval, however many pages ask.
TEST(WebUIContactListReload, TheServiceIsAskedAtMostOncePerInterval) {
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  TempDir program;
  auto core = std::make_shared<FakeWebController>(program.path());
  core->SetSessionId(kSession);
  {
    TestServer server(std::make_shared<WebUI>(core), core);
    auto poll = [&](const std::string& target) {
      const auto reply = HttpGet(server.Port(), target, {core->SessionCookie()});
      return reply ? reply->status : 0;
    };
    for (int i = 0; i < 5; ++i) ASSERT_EQ(poll("/903?reload=1"), 200);
    EXPECT_EQ(core->m_contacts.TakeCalls(), Calls{"reload"});
    env.Advance(WebUI::kContactListReloadInterval - std::chrono::milliseconds(1));
    ASSERT_EQ(poll("/903?reload=1"), 200);
    EXPECT_TRUE(core->m_contacts.TakeCalls().empty());
    env.Advance(std::chrono::milliseconds(1));
    ASSERT_EQ(poll("/903?reload=1"), 200);
    ASSERT_EQ(poll("/903?reload=1"), 200);
    ASSERT_EQ(poll("/903"), 200);
    EXPECT_EQ(core->m_contacts.TakeCalls(), Calls{"reload"});
  }
}

}  // namespace
