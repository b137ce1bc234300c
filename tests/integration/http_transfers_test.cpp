// Two clients in one process and the local service: alice's page "/699"
// fetches a file of bob's over HTTP, byte for byte, from bob's HTTP port
// when his direct port is open and through the service's HTTP relay when it
// is not; a file bob does not share with her never leaves his client, and a
// friend who does not answer gives the page's time-out reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/Text.h"
#include "client/KyCore.h"
#include "client/KyCoreWebController.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "tests/integration/InProcessPeer.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/LogCapture.h"
#include "tests/webui/TestServer.h"
#include "transfer/TransferTypes.h"
#include "webui/WebUI.h"

namespace {

using localservice::Reachability;

struct HttpWay {
  const char* name;
  Reachability bob;
  int bobOpen;  // what alice hears of bob's direct port
  bool relayed;
};

void PrintTo(const HttpWay& way, std::ostream* out) { *out << way.name; }

using inprocess::Bytes;

class HttpTransfers : public ::testing::TestWithParam<HttpWay> {
 protected:
  HttpTransfers() {
    inprocess::PrepareProgramFolder(m_env);
    m_service = inprocess::StartService(m_folder, "alice hash-a bob\nbob hash-b alice\ncarol hash-c\n", 0,
                                        [](localservice::LocalServiceSettings& settings) {
                                          settings.reachable["alice"] = Reachability::No;
                                          settings.reachable["bob"] = GetParam().bob;
                                        });
    EXPECT_TRUE(m_service);
  }
  ~HttpTransfers() override {
    m_pages.reset();
    m_alice.Close();
    m_bob.Close();
    m_service.reset();
  }

  KyCore& Alice() { return *m_alice.core; }
  KyCore& Bob() { return *m_bob.core; }

  void SignInBoth() {
    ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_bob, "bob", "hash-b"));
    for (const auto& [path, bytes] : m_files) {
      std::filesystem::create_directories(std::filesystem::path(m_folder.File(path)).parent_path());
      WriteFileBytes(m_folder.File(path), bytes);
    }
    ASSERT_TRUE(inprocess::ShareWithAllFriends(Bob(), m_folder.File("bob-shared")));
    ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_alice, "alice", "hash-a", [](KyCore::Services& services) {
      services.httpAddressWait = std::chrono::seconds(2);
    }));
    ASSERT_TRUE(WaitUntil([&] {
      ContactInfo info;
      info.Reset("bob");
      KyContactList* contacts = Alice().OpenTable<KyContactList>();
      return contacts && contacts->GetUserInfo(info) && info.open == GetParam().bobOpen;
    }));
    m_controller = std::make_shared<KyCoreWebController>(Alice());
    m_pages = std::make_unique<TestServer>(std::make_shared<WebUI>(m_controller), m_controller);
  }

  // alice's browser asks her page for a file of a friend.
  std::optional<HttpReply> AliceFetches(const std::string& user, const std::string& name, std::size_t size) {
    const std::string target =
        "/699?user=" + user + "&file=" + UrlEncodeString(name) + "&size=" + std::to_string(size);
    PageSessions& sessions = Alice().PageSessionStore();
    return HttpGet(m_pages->Port(), target, {PageSessionHeader(sessions.PageHost(), sessions.Open())});
  }

  int BobsUploadStatus(const std::string& name) {
    return inprocess::HistoryStatus(Bob(), 2, name, "alice");
  }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_folder;
  std::unique_ptr<localservice::LocalService> m_service;
  const std::vector<std::pair<std::string, std::string>> m_files = {
      {"bob-shared/Photos/a b.bin", Bytes(1536 * 1024 + 5, 3)},
      {"bob-shared/empty.txt", ""},
      {"bob-private/secret.txt", "for bob's eyes"},
  };
  inprocess::Peer m_bob;
  inprocess::Peer m_alice;
  std::shared_ptr<KyCoreWebController> m_controller;
  std::unique_ptr<TestServer> m_pages;
};

TEST_P(HttpTransfers, AliceFetchesBobsFileThroughHerPageByteForByte) {
  LogCapture log;
  SignInBoth();
  const std::string& bytes = m_files[0].second;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);  // a second fetch has a request of its own
    const std::optional<HttpReply> reply = AliceFetches("bob", "bob-shared\\Photos\\a b.bin", bytes.size());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->Header("content-disposition"), "attachment; filename=\"a b.bin\"");
    EXPECT_TRUE(reply->body == bytes) << "the body differs: " << reply->body.size() << " bytes";
    EXPECT_EQ(m_service->GetHttpRelay()->Joined(), GetParam().relayed ? round : 0);
  }
  // Sent once alice's side took it all, which may follow the end of her page's reply.
  const std::string sent = "HTTP.S.T: Completed transfer of the file bob-shared\\Photos\\a b.bin to client alice";
  EXPECT_TRUE(WaitUntil([&] { return log.Count(sent) == 2; })) << log.Count(sent);
  EXPECT_EQ(BobsUploadStatus("bob-shared\\Photos\\a b.bin"), kTransferCompleted);
  EXPECT_TRUE(WaitUntil([&] { return Bob().Xfers().PeerThreadsRunning() == 0; })) << "bob's upload threads ended";
}

// An empty file comes as an empty file, by the port and through the relay.
TEST_P(HttpTransfers, AnEmptyFileComesAsAnEmptyFile) {
  LogCapture log;
  SignInBoth();
  const std::optional<HttpReply> reply = AliceFetches("bob", "bob-shared\\empty.txt", 0);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(reply->Header("content-disposition"), "attachment; filename=\"empty.txt\"");
  EXPECT_EQ(reply->body, "");
  EXPECT_TRUE(WaitUntil([&] { return BobsUploadStatus("bob-shared\\empty.txt") == kTransferCompleted; }));
  EXPECT_TRUE(WaitUntil([&] { return Bob().Xfers().PeerThreadsRunning() == 0; }));
}

TEST_P(HttpTransfers, AFileNotSharedWithAliceNeverLeavesAndAFriendWhoDoesNotAnswerTimesOut) {
  LogCapture log;
  SignInBoth();
  const std::optional<HttpReply> refused = AliceFetches("bob", "bob-private\\secret.txt", 14);
  if (refused) {
    EXPECT_NE(refused->status, 200);
    EXPECT_EQ(refused->body.find("for bob's eyes"), std::string::npos);
    // bob's client closed the request unanswered: the page says he refused it.
    EXPECT_EQ(refused->Header("x-quorvel-failure"), "refused");
  }
  EXPECT_TRUE(WaitUntil([&] { return log.Count("can't be resolved to client alice") == 1; }));

  // carol is nobody's friend: the service answers nothing, the page gives up.
  const std::optional<HttpReply> timedOut = AliceFetches("carol", "x", 1);
  ASSERT_TRUE(timedOut);
  EXPECT_EQ(timedOut->status, 503);
  EXPECT_NE(timedOut->body.find("Timeout while waiting for remote end"), std::string::npos);
  EXPECT_EQ(timedOut->Header("x-quorvel-failure"), "no-address");
  EXPECT_TRUE(WaitUntil([&] { return Bob().Xfers().PeerThreadsRunning() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Ways, HttpTransfers,
                         ::testing::Values(HttpWay{"direct", Reachability::Yes, 1, false},
                                           HttpWay{"relayed", Reachability::No, 0, true}),
                         [](const ::testing::TestParamInfo<HttpWay>& info) { return std::string(info.param.name); });

}  // namespace
