// The sharing commands and the folder pickers' lists through the real web
// server: good, missing and hostile parameters side by side, and what of
// them reaches the client. Changes are taken only as POST, only with the
// session and only from the pages' own origin.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/Text.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/TempDir.h"
#include "tests/webui/FakeWebController.h"
#include "tests/webui/TestServer.h"
#include "tests/webui/WebUITestTexts.h"
#include "webui/WebUI.h"

namespace {

// "/904" takes this text as a path although it does not begin with a slash, and hands it to the
// view as it stands. The check for clean absolute paths has to let this one value through;
// "Music", just as relative, is answered with 3.
const std::string kComputer = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";


// Each test gets its own folder tree, fake client and running server. The server works on the same
// controller that m_core points to: what a test sets there decides the next answer, and what a
// request caused is read back from there.
class WebUISharingTest : public ::testing::Test {
 protected:
  // The root is made canonical because the good paths must not run through a link. If the
  // temporary directory were itself reached through one, they would be refused with 1 like
  // "/link/Live".
  WebUISharingTest() : m_root(std::filesystem::canonical(m_dir.path()).native()) {
    m_core->SetSessionId(kSession);
    std::filesystem::create_directories(m_root + "/Music/Live");
    WriteFileBytes(m_root + "/notes.txt", "x");
    // Both links lead to folders that exist, so a refusal of such a path is due to the link and
    // not to a missing target.
    symlink((m_root + "/Music").c_str(), (m_root + "/link").c_str());
    symlink("/", (m_root + "/to-root").c_str());
    Sharing().SetContacts({"Family", "Work", "_all_groups_"}, {"alice"});
  }

  FakeSharingView& Sharing() { return m_core->m_sharing; }
  std::string Music() const { return m_root + "/Music"; }

  std::optional<HttpReply> Get(const std::string& target, std::vector<std::string> headers = {}) {
    headers.push_back(m_cookie);
    return HttpGet(m_server.Port(), target, headers);
  }
  // A form post as the pages send it, with the session unless told otherwise.
  std::optional<HttpReply> Post(const std::string& target, const std::string& form,
                                const std::vector<std::string>& headers) {
    return HttpPost(m_server.Port(), target, form, headers);
  }
  std::optional<HttpReply> Post(const std::string& target, const std::string& form) {
    return Post(target, form, {m_cookie});
  }
  // ASSERT_TRUE cannot be used in a function that returns a value, so a missing reply is recorded
  // by EXPECT_TRUE and becomes an empty body, which then fails the caller's comparison as well.
  std::string PostBody(const std::string& target, const std::string& form) {
    const auto reply = Post(target, form);
    EXPECT_TRUE(reply);
    return reply ? reply->body : "";
  }

  // The order of these members matters: m_root is computed from m_dir, m_webUi and m_server take
  // m_core, and m_cookie is asked from it. Destruction runs backwards, so the server goes before
  // the directory it works on.
  TempDir m_dir;
  const std::string m_root;
  std::shared_ptr<FakeWebController> m_core = std::make_shared<FakeWebController>(m_dir.path());
  std::shared_ptr<WebUI> m_webUi = std::make_shared<WebUI>(m_core);
  TestServer m_server{m_webUi, m_core};
  const std::string m_cookie = m_core->SessionCookie();
};

// One row of a table. An empty list of calls is a demand too: nothing may have reached the client.
struct SharingCase {
  const char* what;
  std::string form;
  std::string status;
  std::vector<std::string> calls;  // what reached the client
};

// The status tells three outcomes apart: 0 when the client was called, 1 when the parameters are
// well formed but the disk says no (missing, a link, a file), and 3 when they are malformed.
// Unsharing skips the look at the disk, or a deleted folder could not be taken off the list, but
// still demands a clean path.
TEST_F(WebUISharingTest, ASharedFolderIsACleanAbsolutePathOfAnExistingFolderByItsOwnName) {
  const std::string music = UrlEncodeString(Music());
  // Some rows append escapes by hand to the encoded path: music + "%00x" decodes to the folder's
  // path, a NUL and an "x". Read as a C string it would end at the NUL and name the existing
  // folder, so the whole value has to be checked. "%E9" starts a UTF-8 sequence that nothing
  // continues.
  const SharingCase cases[] = {
      {"a folder", "type=folder&action=add&name=" + music, "0", {"add " + Music() + " folder"}},
      {"unsharing it", "type=folder&action=remove&name=" + music, "0", {"remove " + Music() + " folder"}},
      {"no action unshares", "type=folder&name=" + music, "0", {"remove " + Music() + " folder"}},
      {"a folder gone from the disk can be unshared", "type=folder&name=" + UrlEncodeString(m_root + "/gone"), "0",
       {"remove " + m_root + "/gone folder"}},
      {"an album", "type=album&action=add&name=Trip", "0", {"add Trip album"}},
      {"a folder that is not there", "type=folder&action=add&name=" + UrlEncodeString(m_root + "/gone"), "1", {}},
      {"a link to a folder", "type=folder&action=add&name=" + UrlEncodeString(m_root + "/link"), "1", {}},
      {"a folder through a link", "type=folder&action=add&name=" + UrlEncodeString(m_root + "/link/Live"), "1", {}},
      {"a link out to the root", "type=folder&action=add&name=" + UrlEncodeString(m_root + "/to-root"), "1", {}},
      {"a file", "type=folder&action=add&name=" + UrlEncodeString(m_root + "/notes.txt"), "1", {}},
      {"no name", "type=folder&action=add&name=", "3", {}},
      {"no type", "action=add&name=" + music, "3", {}},
      {"another type", "type=file&action=add&name=" + music, "3", {}},
      {"a relative path", "type=folder&action=add&name=Music", "3", {}},
      {"a way up", "type=folder&action=add&name=" + UrlEncodeString(Music() + "/../Music"), "3", {}},
      {"a trailing slash", "type=folder&action=add&name=" + UrlEncodeString(Music() + "/"), "3", {}},
      {"a double slash", "type=folder&action=remove&name=" + UrlEncodeString(m_root + "//Music"), "3", {}},
      {"a NUL byte", "type=folder&action=add&name=" + music + "%00x", "3", {}},
      {"bytes that are not UTF-8", "type=folder&action=add&name=" + music + "%E9", "3", {}},
      {"a line break", "type=folder&action=remove&name=" + music + "%0Ax", "3", {}},
      {"an album that climbs", "type=album&action=add&name=..", "3", {}},
      {"an album with a slash", "type=album&action=add&name=a%2Fb", "3", {}},
  };
  for (const SharingCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PostBody("/211", c.form), StatusAnswer(c.status));
    EXPECT_EQ(Sharing().TakeCalls(), c.calls);
  }
}

// "/212" splits the names at "||", sent as %7C%7C, and takes the pieces in order, groups as type 0
// before users as type 1. A bad piece turns the status into 1 but neither undoes nor stops the
// others: "Family||Strangers" still grants Family, and so does "||Family" after its empty piece.
TEST_F(WebUISharingTest, GroupsAndUsersAreSplitOnceAndEachCheckedAgainstTheContactList) {
  const std::string music = "type=folder&name=" + UrlEncodeString(Music());
  const std::string grant = music + "&action=add";
  const std::string revoke = music + "&action=remove";
  const auto granted = [&](const std::string& who, int type) {
    return "grant " + Music() + " " + who + " " + std::to_string(type) + " folder";
  };
  const SharingCase grants[] = {
      {"two groups", grant + "&group=Family%7C%7CWork", "0", {granted("Family", 0), granted("Work", 0)}},
      {"one bar joins no groups", grant + "&group=Family%7CWork", "1", {}},
      {"an unknown group is refused, not created", grant + "&group=Family%7C%7CStrangers", "1", {granted("Family", 0)}},
      {"an empty piece", grant + "&group=%7C%7CFamily", "1", {granted("Family", 0)}},
      {"a name twice is one grant", grant + "&group=Family%7C%7CFamily", "0", {granted("Family", 0)}},
      {"all friends", grant + "&group=_all_groups_", "0", {granted("_all_groups_", 0)}},
      {"a friend", grant + "&user=alice", "0", {granted("alice", 1)}},
      {"a stranger", grant + "&user=mallory", "1", {}},
      {"a group name as a user", grant + "&user=Family", "1", {}},
      {"groups and users together", grant + "&group=Work&user=alice%7C%7Cmallory", "1",
       {granted("Work", 0), granted("alice", 1)}},
      {"nobody", grant, "0", {}},
      {"a bad share", "type=folder&action=add&group=Family&name=Music", "3", {}},
  };
  for (const SharingCase& c : grants) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, so that no row depends on what the rows before it granted.
    Sharing().SetGrants(Music(), 0, {});
    Sharing().SetGrants(Music(), 1, {});
    EXPECT_EQ(PostBody("/212", c.form), StatusAnswer(c.status));
    EXPECT_EQ(Sharing().TakeCalls(), c.calls);
  }

  // A revocation names one of the share's grants, even of a group the contact list has lost.
  const auto revoked = [&](const std::string& who, int type) {
    return "revoke " + Music() + " " + who + " " + std::to_string(type) + " folder";
  };
  // Here the share's own grants decide: "Old friends" is unknown to the contacts but granted, so
  // it can be revoked, while "Work" is a contact group without a grant and gives 1. Otherwise
  // access given to a group that is gone from the contacts could not be withdrawn.
  const SharingCase revocations[] = {
      {"a lost group", revoke + "&group=Old%20friends", "0", {revoked("Old friends", 0)}},
      {"a known group that is not granted", revoke + "&group=Work", "1", {}},
      {"a granted friend and a stranger", revoke + "&user=bob%7C%7Cmallory", "1", {revoked("bob", 1)}},
  };
  for (const SharingCase& c : revocations) {
    SCOPED_TRACE(c.what);
    Sharing().SetGrants(Music(), 0, {"Family", "Old friends"});
    Sharing().SetGrants(Music(), 1, {"bob"});
    EXPECT_EQ(PostBody("/212", c.form), StatusAnswer(c.status));
    EXPECT_EQ(Sharing().TakeCalls(), c.calls);
  }
}

// An absent, empty or relative folder is malformed and gives 3; a missing one, a link or a file is
// well formed and gives 1. The accepted path is handed to the client unchanged.
TEST_F(WebUISharingTest, TheDownloadFolderIsAnExistingFolderByItsOwnName) {
  const SharingCase cases[] = {
      {"a folder", "folder=" + UrlEncodeString(Music()), "0", {"download folder " + Music()}},
      {"no folder", "", "3", {}},
      {"an empty folder", "folder=", "3", {}},
      {"a relative one", "folder=Music", "3", {}},
      {"a missing one", "folder=" + UrlEncodeString(m_root + "/gone"), "1", {}},
      {"a link", "folder=" + UrlEncodeString(m_root + "/link"), "1", {}},
      {"a file", "folder=" + UrlEncodeString(m_root + "/notes.txt"), "1", {}},
  };
  for (const SharingCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PostBody("/221", c.form), StatusAnswer(c.status));
    EXPECT_EQ(Sharing().TakeCalls(), c.calls);
  }
  // This command answers with an empty status instead of a number, so the recorded "reload" is
  // what shows that it did its work.
  EXPECT_EQ(PostBody("/219", ""), StatusAnswer(""));
  EXPECT_EQ(Sharing().TakeCalls(), std::vector<std::string>{"reload"});
}

TEST_F(WebUISharingTest, ChangesAreTakenOnlyAsPostWithTheSessionFromThePagesOwnOrigin) {
  // One form with the parameters of all four commands: each would find what it needs, so a refusal
  // below can only come from the method, the session or the origin.
  const std::string form = "type=folder&action=add&name=" + UrlEncodeString(Music()) + "&group=Family&folder=" +
                           UrlEncodeString(Music());
  for (const char* path : {"/211", "/212", "/219", "/221"}) {
    SCOPED_TRACE(path);
    const auto get = Get(std::string(path) + "?" + form);
    ASSERT_TRUE(get);
    EXPECT_EQ(get->body, StatusAnswer("3"));
    const auto anonymous = Post(path, form, {});
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 302);
    EXPECT_EQ(anonymous->Header("location"), "/003");
    // Sent one at a time, together with a valid session cookie: each header must be enough on its
    // own for the 403.
    for (const std::string& foreign :
         {std::string("Sec-Fetch-Site: cross-site"), std::string("Origin: http://evil.test"),
          std::string("Referer: http://evil.test/page")}) {
      const auto crossSite = Post(path, form, {m_cookie, foreign});
      ASSERT_TRUE(crossSite);
      EXPECT_EQ(crossSite->status, 403) << foreign;
    }
  }
  // The lists answer a missing session with a logout element in their XML and not with the
  // redirect that the commands give, so the reader of the XML gets something it can parse.
  for (const char* path : {"/904?type=fromme", "/915?type=folder&name=%2F", "/903"}) {
    const auto anonymous = HttpGet(m_server.Port(), path);
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->body, kDeclaration + "<response logout=\"1\"/>") << path;
    const auto crossSite = Get(path, {"Sec-Fetch-Site: cross-site"});
    ASSERT_TRUE(crossSite);
    EXPECT_EQ(crossSite->status, 403) << path;
  }
  EXPECT_TRUE(Sharing().TakeCalls().empty());
}

TEST_F(WebUISharingTest, WhoMaySeeAShareIsListedWithEveryNameEscaped) {
  Sharing().SetGrants(Music(), 0, {"Family", "Rock & <Roll>"});
  Sharing().SetGrants(Music(), 1, {"alice", "bob\"x"});
  const std::string music = UrlEncodeString(Music());
  auto reply = Get("/915?type=folder&name=" + music);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, kDeclaration +
                             "<response>\n\t<group id=\"Family\" />\n\t<group id=\"Rock &amp; &lt;Roll&gt;\" />\n"
                             "\t<indy id=\"alice\" />\n\t<indy id=\"bob&quot;x\" />\n</response>");
  // This folder was never created, and the answer is an empty list and not an error: reading the
  // grants asks for a clean path but not for an existing folder.
  reply = Get("/915?type=folder&name=" + UrlEncodeString(m_root + "/Other"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, kDeclaration + "<response>\n</response>");
  // A failing view gives 1, which keeps "could not be read" apart from the empty list of a folder
  // shared with nobody.
  Sharing().SetFailingShare(Music());
  reply = Get("/915?type=folder&name=" + music);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, StatusAnswer("1"));
  for (const char* bad : {"/915?type=folder&name=Music", "/915?type=folder", "/915?type=x&name=%2F"}) {
    reply = Get(bad);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, StatusAnswer("3")) << bad;
  }
}

TEST_F(WebUISharingTest, TheFolderListsAskForCleanExistingFoldersOnly) {
  const std::string music = UrlEncodeString(Music());
  // A body of one character stands for a status answer; an empty one means that the response tags
  // enclose nothing. The rows also fix how the switches are read: "files=on" asks for files but
  // "files=yes" does not, and the filter is split at commas and lower-cased, so "JPG,png" becomes
  // [jpg] [png] while ",a" keeps its empty first piece.
  const struct {
    const char* what;
    std::string query;
    std::string body;  // between <response> and </response>, or a whole status answer
    std::vector<std::string> calls;
  } cases[] = {
      {"the places", "type=system", "<roots folders>", {"roots folders"}},
      {"the places ignore a filter's case",
       "type=system&files=on&filter=JPG,png",
       "<roots files filter [jpg] [png]>",
       {"roots files filter [jpg] [png]"}},
      {"the disks",
       "type=system&path=" + UrlEncodeString(kComputer),
       "<list " + kComputer + " folders>",
       {"list " + kComputer + " folders"}},
      {"a folder",
       "type=system&files=yes&path=" + music,
       "<list " + Music() + " folders>",
       {"list " + Music() + " folders"}},
      {"a folder of the shares' picker",
       "type=fromme&files=on&filter=,a&path=" + music,
       "<list " + Music() + " files filter [] [a]>",
       {"list " + Music() + " files filter [] [a]"}},
      {"a folder that is gone", "type=system&path=" + UrlEncodeString(m_root + "/gone"), "1", {}},
      {"a link", "type=system&path=" + UrlEncodeString(m_root + "/to-root"), "1", {}},
      {"a file", "type=system&path=" + UrlEncodeString(m_root + "/notes.txt"), "1", {}},
      {"a relative path", "type=system&path=Music", "3", {}},
      {"a way up", "type=system&path=" + UrlEncodeString(Music() + "/.."), "3", {}},
      {"not UTF-8", "type=system&path=%2F%E9", "3", {}},
      {"the shares", "type=fromme", "<shares  group>", {"shares  group"}},
      {"a friend's view", "type=fromme&user=alice", "<shares alice user>", {"shares alice user"}},
      {"a group's view", "type=fromme&group=Family", "<shares Family group>", {"shares Family group"}},
      {"an album", "type=albums&name=Trip", "", {"album Trip"}},
      {"an album that is not there", "name=Nope", "1", {"album Nope"}},
      {"the albums",
       "",
       "<file fid=\"Trip &lt;1&gt;\" caption=\"\" num=\"0\" unshared=\"1\" imageid=\"\" th_size=\"0\" "
       "modified=\"0\" />",
       {"albums  0"}},
      {"a friend's albums",
       "type=x&user=alice",
       "<file fid=\"Trip &lt;1&gt;\" caption=\"\" num=\"0\" unshared=\"1\" "
       "imageid=\"\" th_size=\"0\" modified=\"0\" />",
       {"albums alice 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = Get("/904?" + c.query);
    ASSERT_TRUE(reply);
    if (c.body.size() == 1) {
      EXPECT_EQ(reply->body, StatusAnswer(c.body));
    } else {
      EXPECT_EQ(reply->body, kDeclaration + "<response>\n" + (c.body.empty() ? "" : c.body + "\n") + "</response>");
    }
    EXPECT_EQ(Sharing().TakeCalls(), c.calls);
  }
  // The folder is set through "/221" first, and the answer to "type=tome" must name it: both work
  // on the same setting.
  ASSERT_EQ(PostBody("/221", "folder=" + UrlEncodeString(m_root + "/Music/Live")), StatusAnswer("0"));
  const auto tome = Get("/904?type=tome");
  ASSERT_TRUE(tome);
  const std::string folder = m_root + "/Music/Live";
  EXPECT_EQ(tome->body, kDeclaration + "<response>\n<file fid=\"" + folder + "\" name=\"" + folder +
                            "\" type=\"destination\" />\n</response>");
}

// The client's XML is passed on unchanged behind the declaration, its last line break included.
// The single "reload" also shows that the first request, without the parameter, caused none.
TEST_F(WebUISharingTest, TheContactListIsTheClientsOrAnEmptyAnswer) {
  auto reply = Get("/903");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, kDeclaration + "<response />");
  m_core->m_contacts.SetContactListXml("<response>\n<group name=\"Contacts\">\n</group>\n</response>\n");
  reply = Get("/903?reload=1");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, kDeclaration + "<response>\n<group name=\"Contacts\">\n</group>\n</response>\n");
  EXPECT_EQ(m_core->m_contacts.TakeCalls(), std::vector<std::string>{"reload"});
}

}  // namespace
