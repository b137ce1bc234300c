// Two clients in one process with the local service between them, alice's
// local web interface in front of her client: after she browses bob his new
// files show in her activity feed and its details, her statistics count the
// transfer threads and reset, and her password change reaches the service,
// which from then on signs her in with the new password only.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/Checksum.h"
#include "base/Thread.h"
#include "client/BrowseParseSink.h"
#include "client/KyCore.h"
#include "client/KyCoreWebController.h"
#include "platform/HeadlessDesktopUi.h"
#include "tests/integration/InProcessClient.h"
#include "tests/integration/InProcessPeer.h"
#include "tests/integration/PageClient.h"
#include "tests/integration/RawServiceClient.h"
#include "tests/support/HttpTestClient.h"
#include "tests/webui/TestServer.h"
#include "webui/WebUI.h"

namespace {

// The value of the first attribute `name` after `from` in the text.
std::string AttributeAfter(const std::string& text, std::size_t from, const std::string& name) {
  // The leading space keeps a short name from matching the tail of a longer one: looking for id
  // does not stop at fid="x". A missing attribute gives the same "" as an empty value.
  const std::string key = " " + name + "=\"";
  const std::size_t at = text.find(key, from);
  if (at == std::string::npos) return "";
  // For start the key is 8 characters long, so the value begins 8 past the match and runs up to
  // the next quote.
  const std::size_t begin = at + key.size();
  return text.substr(begin, text.find('"', begin) - begin);
}

// The constructor starts the service but signs nobody in, so each test signs in the clients it
// needs; closing one that never signed in does nothing.
class ActivityPages : public TwoPageClients {
 protected:
  // alice's account holds a real MD5 because a test posts her password as plain text; bob's hash
  // is only ever compared as the same literal.
  ActivityPages() : TwoPageClients("alice " + Md5Hex("secret1") + " bob\nbob hash-b\n") {}

  void BrowseBob() {
    KyCore& alice = *m_alice.core;
    ASSERT_TRUE(alice.RequestBrowse("bob", false, true));
    KyCore::BrowseRequestState state;
    // Waits for two things, that the request is no longer pending and that no parse worker for bob
    // is running, so callers look at the feed only after the listing has been worked through.
    ASSERT_TRUE(WaitUntil([&] {
      return !alice.GetBrowseRequestState("bob", state) &&
             !ThreadRegistry::Instance().IsThreadRunning(std::string(BrowseParseSink::kWorkerPrefix) + "bob");
    }));
  }
};

TEST_F(ActivityPages, AFriendsNewFilesShowInTheFeedAfterABrowseWithTheirDetailsByFolder) {
  // bob's share is made and scanned before alice signs in, and she polls once before browsing, so
  // what appears later must come from the browse.
  SignIn(m_bob, "bob", "hash-b");
  const std::string shared = m_folder.File("bob-shared");
  // The folder's name holds characters that XML must escape; the details are checked for their
  // escaped form.
  std::filesystem::create_directories(shared + "/Live & <Loud>");
  WriteFileBytes(shared + "/Live & <Loud>/a.txt", "aaaa");
  WriteFileBytes(shared + "/c.txt", "cc");
  ASSERT_TRUE(inprocess::ShareWithAllFriends(*m_bob.core, shared));
  SignIn(m_alice, "alice", Md5Hex("secret1"));
  const std::string empty = m_alice.Poll("/941?interval=24&start=48&offset=0&limit=20");
  EXPECT_EQ(empty.find("<member"), std::string::npos) << empty;

  BrowseBob();
  // The clock moves on past the moment the listing was read.
  m_env.SetUnixTime(m_env.UnixTime() + 60);
  // Without a user and with bob as the filter the feed must show the same entry: one folder, and
  // two files counting a.txt inside it and c.txt beside it.
  for (const std::string& user : {std::string(), std::string("bob")}) {
    const std::string feed = m_alice.Poll("/941?interval=24&start=48&offset=0&limit=20&user=" + user);
    ASSERT_NE(feed.find("<member id=\"bob\""), std::string::npos) << feed;
    // The new share stands for what it holds.
    EXPECT_NE(feed.find("fid=\"bob-shared\" folders=\"1\" files=\"2\" />"), std::string::npos) << feed;
  }
  const std::string feed = m_alice.Poll("/941?interval=24&start=48&offset=0&limit=20");
  // Searching backwards from bob's entry finds the feed element that encloses it, whose start and
  // end then bound the details request.
  const std::size_t period = feed.rfind("<feed ", feed.find("<member id=\"bob\""));
  const std::string start = AttributeAfter(feed, period, "start");
  const std::string end = AttributeAfter(feed, period, "end");

  const std::string details =
      m_alice.Poll("/942?userid=bob&type=share&path=bob-shared&start=" + start + "&end=" + end);
  EXPECT_NE(details.find("fid=\"bob-shared/Live &amp; &lt;Loud&gt;\" folders=\"0\" files=\"1\""), std::string::npos)
      << details;
  EXPECT_NE(details.find("name=\"bob-shared/c.txt\" hash=\""), std::string::npos) << details;
  // Before the period nothing was new.
  const std::string before = m_alice.Poll("/942?userid=bob&type=share&path=bob-shared&start=0&end=" + start);
  EXPECT_EQ(before.find("<file"), std::string::npos) << before;
}

TEST_F(ActivityPages, StatisticsCountTheRunningTransferThreadsAndAPostedResetStartsThemAnew) {
  SignIn(m_alice, "alice", Md5Hex("secret1"));
  std::vector<std::shared_ptr<Halcor::Thread>> threads;
  // These threads transfer nothing; their names alone make them count, two clients as outgoing and
  // one server as incoming.
  for (const char* name : {"transfer-client-direct-bob", "transfer-client-proxy-carol", "transfer-server-direct-bob"}) {
    threads.push_back(StartThread(name, [] {
      while (CheckStopOrPause() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
  }
  // The page is fetched while all three threads still run; the checks work on the returned text,
  // so the threads can be stopped and joined first.
  const std::string statistics = m_alice.Poll("/940");
  for (auto& thread : threads) {
    thread->Stop();
    thread->Wait();
  }
  EXPECT_NE(statistics.find("<NumOutgoingConnections><![CDATA[2]]></NumOutgoingConnections>"), std::string::npos)
      << statistics;
  EXPECT_NE(statistics.find("<NumIncomingConnections><![CDATA[1]]></NumIncomingConnections>"), std::string::npos);
  EXPECT_NE(statistics.find("<NumSharedFiles><![CDATA["), std::string::npos);
  EXPECT_EQ(statistics.find("<NumSharedFiles><![CDATA[-1]]>"), std::string::npos) << "the shares are loaded";
  EXPECT_NE(statistics.find("<NumIMSent>"), std::string::npos) << "the stored counters come too";

  // Moving the clock makes the reset time differ from the sign-in time, so an old value cannot
  // pass.
  m_env.SetUnixTime(m_env.UnixTime() + 100);
  EXPECT_EQ(m_alice.PostBody("/940", "reset=1"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<response>\n<statistics>\n</statistics>\n</response>\n");
  EXPECT_NE(m_alice.Poll("/940").find("<LastResetTime><![CDATA[" + std::to_string(m_env.UnixTime()) + "]]>"),
            std::string::npos);
}

TEST_F(ActivityPages, APasswordChangeReachesTheServiceWhichThenTakesOnlyTheNewPassword) {
  SignIn(m_alice, "alice", Md5Hex("secret1"));
  m_alice.PostBody("/241", "oldpass=wrong&pass1=n3w-pass&pass2=n3w-pass");
  EXPECT_NE(m_alice.Poll("/914").find("status=\"Incorrect\""), std::string::npos);

  m_alice.PostBody("/241", "oldpass=secret1&pass1=n3w-pass&pass2=n3w-pass");
  // The accepted change is polled for because it has to go through the service, unlike the wrong
  // old password above, whose status is expected at once.
  ASSERT_TRUE(WaitUntil([&] { return m_alice.Poll("/914").find("status=\"Ok\"") != std::string::npos; }));
  EXPECT_EQ(m_alice.core->GetPasswordHash(), Md5Hex("n3w-pass"));

  RawServiceClient newPassword;
  // The connection is asserted first, so an empty session id below cannot come from a connection
  // that never opened.
  ASSERT_TRUE(newPassword.Connect(m_service->BoundPorts().at(0)));
  EXPECT_FALSE(newPassword.SignOn("alice", Md5Hex("n3w-pass")).empty());
  RawServiceClient oldPassword;
  ASSERT_TRUE(oldPassword.Connect(m_service->BoundPorts().at(0)));
  EXPECT_TRUE(oldPassword.SignOn("alice", Md5Hex("secret1")).empty());
}

}  // namespace
