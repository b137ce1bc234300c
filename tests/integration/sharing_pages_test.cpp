// Sharing from the pages, end to end: bob shares a folder through his own
// web interface, grants it to alice, and alice's browse of bob holds it;
// bob unshares it and alice's next browse no longer does. On the way, each
// change of who may see the folder flags a share notification only for the
// friends whose view changed, and the pickers' lists mark bob's shared and
// download folders. Two clients and the local service in one process.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "base/Text.h"
#include "base/ThreadRegistry.h"
#include "client/BrowseParseSink.h"
#include "client/KyCore.h"
#include "client/KyCoreWebController.h"
#include "peers/BrowseDb.h"
#include "peers/BrowseEntry.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "storage/DbWriteLock.h"
#include "storage/SqlStatement.h"
#include "tests/integration/InProcessClient.h"
#include "tests/integration/InProcessPeer.h"
#include "tests/support/HttpTestClient.h"
#include "tests/webui/TestServer.h"
#include "tests/webui/WebUITestTexts.h"
#include "webui/WebUI.h"

namespace {

namespace fs = std::filesystem;

using inprocess::Peer;

class SharingPages : public ::testing::Test {
 protected:
  SharingPages() {
    inprocess::PrepareProgramFolder(m_env);
    m_service = inprocess::StartService(m_folder, "alice hash-a bob\nbob hash-b alice,carol\ncarol hash-c bob\n");
    EXPECT_TRUE(m_service);
  }
  ~SharingPages() override {
    m_bobPages.reset();
    m_bob.Close();
    m_alice.Close();
    m_service.reset();
  }

  KyCore& SignIn(Peer& client, const std::string& user, const std::string& hash) {
    EXPECT_TRUE(inprocess::SignIn(m_env, *m_service, client, user, hash));
    return *client.core;
  }
  KyCore& Alice() { return *m_alice.core; }
  KyCore& Bob() { return *m_bob.core; }

  // bob's pages, as his browser reaches them with his session.
  void OpenBobsPages() {
    m_bobController = std::make_shared<KyCoreWebController>(Bob());
    m_bobPages = std::make_unique<TestServer>(std::make_shared<WebUI>(m_bobController), m_bobController);
  }
  std::string Cookie() {
    PageSessions& sessions = Bob().PageSessionStore();
    return PageSessionHeader(sessions.PageHost(), sessions.Open());
  }
  std::string BobPosts(const std::string& target, const std::string& form) {
    const auto reply = HttpPost(m_bobPages->Port(), target, form, {Cookie()});
    EXPECT_TRUE(reply);
    return reply ? reply->body : "";
  }
  std::string BobGets(const std::string& target) {
    const auto reply = HttpGet(m_bobPages->Port(), target, {Cookie()});
    EXPECT_TRUE(reply);
    return reply ? reply->body : "";
  }

  // Contacts with an installation id, so that a share notification can be kept for them.
  void GiveInstallationIds() {
    DbWriteLock lock(*Bob().GetDatabase());
    for (const char* user : {"alice", "carol"}) {
      SqlStatement set(lock.Connection(), "UPDATE Contacts SET uuid=?1 WHERE userid=?2;",
                       {std::string("uuid-") + user, std::string(user)});
      ASSERT_EQ(set.Step(), SQLITE_DONE);
    }
  }
  // The friends bob's client has flagged for a share notification since the last call.
  std::set<std::string> TakeFlagged() {
    std::set<std::string> flagged;
    DbWriteLock lock(*Bob().GetDatabase());
    {
      SqlStatement select(lock.Connection(), "SELECT userid FROM Notifications WHERE notify_share=1;");
      while (select.Step() == SQLITE_ROW) flagged.insert(select.Text(0));
    }
    SqlStatement clear(lock.Connection(), "UPDATE Notifications SET notify_share=0;");
    EXPECT_EQ(clear.Step(), SQLITE_DONE);
    return flagged;
  }

  // alice asks bob for his listing and waits until it is read.
  void AliceBrowsesBob() {
    ASSERT_TRUE(Alice().RequestBrowse("bob", false, false));
    KyCore::BrowseRequestState state;
    ASSERT_TRUE(WaitUntil([&] {
      return !Alice().GetBrowseRequestState("bob", state) &&
             !ThreadRegistry::Instance().IsThreadRunning(std::string(BrowseParseSink::kWorkerPrefix) + "bob");
    }));
  }
  bool AliceSees(const std::string& path) {
    ContactInfo bob;
    bob.Reset("bob");
    EXPECT_TRUE(Alice().GetDatabase()->GetTable<KyContactList>()->GetUserInfo(bob));
    BrowseEntry entry;
    return Alice().GetDatabase()->GetTable<BrowseDb>()->FindEntry(bob.nick, path, entry);
  }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_folder;
  std::unique_ptr<localservice::LocalService> m_service;
  Peer m_alice;
  Peer m_bob;
  std::shared_ptr<KyCoreWebController> m_bobController;
  std::unique_ptr<TestServer> m_bobPages;
};

TEST_F(SharingPages, AFolderSharedFromThePagesIsBrowsedByTheFriendItIsGrantedToUntilItIsUnshared) {
  SignIn(m_alice, "alice", "hash-a");
  SignIn(m_bob, "bob", "hash-b");
  OpenBobsPages();
  GiveInstallationIds();
  const std::string folder = fs::canonical(m_folder.path()).native() + "/Holiday";
  fs::create_directories(folder + "/Day 1");
  ASSERT_TRUE(WriteFileBytes(folder + "/Day 1/beach.jpg", "sand"));
  const std::string name = "type=folder&name=" + UrlEncodeString(folder);

  ASSERT_EQ(BobPosts("/211", name + "&action=add"), StatusAnswer("0"));
  SharesDb& shares = *Bob().GetDatabase()->GetTable<SharesDb>();
  ASSERT_TRUE(WaitUntil([&] {
    std::int32_t folders = 0, files = 0;
    std::int64_t bytes = 0;
    return shares.GetShareTotals(folder, folders, files, bytes) && files == 1;
  }));
  const std::string shareLine = "<file fid=\"" + folder + "\" name=\"" + folder + "\" ";
  EXPECT_NE(BobGets("/904?type=fromme").find(shareLine + " unshared=\"1\" type=\"shared\" />"), std::string::npos);
  EXPECT_EQ(BobGets("/904?type=fromme&user=alice").find(shareLine), std::string::npos);

  // Each change of access flags only the friends who see the folder only now
  // (the sign-in's group folders flagged everyone before).
  TakeFlagged();
  ASSERT_EQ(BobPosts("/212", name + "&action=add&user=alice"), StatusAnswer("0"));
  EXPECT_EQ(TakeFlagged(), std::set<std::string>{"alice"});
  ASSERT_EQ(BobPosts("/212", name + "&action=add&group=Contacts"), StatusAnswer("0"));
  EXPECT_EQ(TakeFlagged(), std::set<std::string>{"carol"});
  ASSERT_EQ(BobPosts("/212", name + "&action=remove&group=Contacts"), StatusAnswer("0"));
  EXPECT_EQ(TakeFlagged(), std::set<std::string>());
  EXPECT_EQ(BobGets("/915?" + name), kDeclaration + "<response>\n\t<indy id=\"alice\" />\n</response>");
  EXPECT_NE(BobGets("/904?type=fromme&user=alice").find(shareLine), std::string::npos);
  EXPECT_EQ(BobGets("/904?type=fromme&user=carol").find(shareLine), std::string::npos);
  // A group the contact list does not hold is refused, and nothing is made of it.
  EXPECT_EQ(BobPosts("/212", name + "&action=add&group=Strangers&user=mallory"), StatusAnswer("1"));
  EXPECT_FALSE(Bob().GetDatabase()->GetTable<KyContactList>()->HasGroup("Strangers"));

  AliceBrowsesBob();
  EXPECT_TRUE(AliceSees("Holiday\\Day 1\\beach.jpg"));

  // The pickers mark the shared folder, and the download folder as such.
  const std::string parent = UrlEncodeString(fs::path(folder).parent_path().native());
  const std::string folderLine = "<file fid=\"" + folder + "\" name=\"Holiday\"  unshared=\"0\" type=";
  EXPECT_NE(BobGets("/904?type=system&path=" + parent).find(folderLine + "\"shared\" />"), std::string::npos);
  ASSERT_EQ(BobPosts("/221", "folder=" + UrlEncodeString(folder)), StatusAnswer("0"));
  EXPECT_EQ(Bob().ToMeFolder(), folder);
  EXPECT_NE(BobGets("/904?type=system&path=" + parent).find(folderLine + "\"both\" />"), std::string::npos);

  ASSERT_EQ(BobPosts("/211", name + "&action=remove"), StatusAnswer("0"));
  EXPECT_EQ(BobGets("/904?type=fromme").find(shareLine), std::string::npos);
  AliceBrowsesBob();
  EXPECT_FALSE(AliceSees("Holiday\\Day 1\\beach.jpg"));
  EXPECT_FALSE(AliceSees("Holiday"));
}

}  // namespace
