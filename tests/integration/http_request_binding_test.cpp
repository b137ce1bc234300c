// A friend cannot have alice's HTTP port serve a file in another friend's
// name. The request the service makes for mallory is encrypted without an
// integrity check, and mallory knows its plaintext: she can lay the key
// stream over a request of bob's for a file alice shares with bob alone.
// Each client is on a loopback address of its own (alice 127.0.0.1, mallory
// 127.0.0.2, bob 127.0.0.3): the HTTP port serves a request only on a
// connection from the address the service gave for the friend it names, a
// relayed one only when the service's relay message names that friend, and
// each request only once.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/KyCore.h"
#include "platform/Env.h"
#include "platform/TcpListener.h"
#include "shares/SharesDb.h"
#include "tests/integration/InProcessPeer.h"
#include "tests/integration/RawServiceClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackPeer.h"
#include "transfer/HttpPortRequest.h"
#include "transfer/RelayQueryCipher.h"

namespace {

const std::string kMallorysFile = "alice-for-mallory\\a.txt";
const std::string kBobsFile = "alice-for-bob\\diary.txt";
const std::string kMallorysBytes = "mallory's!";
const std::string kBobsBytes = "bob's only";

class HttpRequestBinding : public ::testing::Test {
 protected:
  HttpRequestBinding() {
    inprocess::PrepareProgramFolder(m_env);
    m_service = inprocess::StartService(m_folder, "alice hash-a bob,mallory\nbob hash-b alice\nmallory hash-m alice\n",
                                        0, [](localservice::LocalServiceSettings& settings) {
                                          settings.reachable["alice"] = localservice::Reachability::Yes;
                                        });
    EXPECT_TRUE(m_service);
  }
  ~HttpRequestBinding() override {
    m_alice.Close();
    m_service.reset();
  }

  // mallory and bob first, so that alice's contacts hold the addresses the service gives for them.
  void SignInAll() {
    ASSERT_TRUE(m_mallory.Connect(m_service->BoundPorts().at(0)));
    ASSERT_FALSE(m_mallory.SignOn("mallory", "hash-m").empty());
    ASSERT_TRUE(m_bob.Connect(m_service->BoundPorts().at(0)));
    ASSERT_FALSE(m_bob.SignOn("bob", "hash-b").empty());
    ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_alice, "alice", "hash-a"));
    ASSERT_TRUE(WaitUntil([&] {
      return Alice().Xfers().IsServiceGivenAddress("mallory", "127.0.0.2") &&
             Alice().Xfers().IsServiceGivenAddress("bob", "127.0.0.3");
    }));
    ShareWith("alice-for-mallory", "a.txt", kMallorysBytes, "mallory");
    ShareWith("alice-for-bob", "diary.txt", kBobsBytes, "bob");
  }

  KyCore& Alice() { return *m_alice.core; }

  void ShareWith(const std::string& folder, const std::string& name, const std::string& bytes,
                 const std::string& user) {
    std::filesystem::create_directories(m_folder.File(folder));
    ASSERT_TRUE(WriteFileBytes(m_folder.File(folder + "/" + name), bytes));
    SharesDb* shares = Alice().GetDatabase()->GetTable<SharesDb>();
    ASSERT_TRUE(shares->AddShare(m_folder.File(folder), false));
    ASSERT_TRUE(shares->EnableAccessToShare(m_folder.File(folder), user, 1, false));
    MutexLock scan(Alice().SharesLock());
    ASSERT_TRUE(shares->RescanAll(false));
  }

  // mallory asks the service for her file of alice's: the encrypted query it answers ("de=...&iv=...").
  std::string MallorysQuery() {
    Message ask("http_transfer_request");
    ask.SetString("to", "alice");
    ask.SetString("query", HttpPortRequest::MakeQuery({"alice", kMallorysFile, 10, 0}));
    if (!m_mallory.Send(ask)) return "";
    const std::vector<Message> read = m_mallory.ReadUntil("http_transfer_request");
    if (read.empty()) return "";
    EXPECT_EQ(read.back().GetLong("port").GetValue(), Alice().GetHttpPort());
    return read.back().GetString("query").GetString();
  }

  // What alice's HTTP port answers a connection from the address given, until it closes.
  std::string FetchFrom(const std::string& address, const HttpPortRequest::Encrypted& request) {
    LoopbackPeer peer(Alice().GetHttpPort(), address);
    EXPECT_TRUE(peer.Send("GET /699?de=" + request.data + "&iv=" + request.vector + " HTTP/1.1\r\n\r\n"));
    std::string received;
    return peer.ReadToEnd(received) ? received : "not closed";
  }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_folder;
  std::unique_ptr<localservice::LocalService> m_service;
  RawServiceClient m_mallory{"127.0.0.2"};
  RawServiceClient m_bob{"127.0.0.3"};
  inprocess::Peer m_alice;
};

// mallory's key stream laid over bob's request for his own file.
HttpPortRequest::Encrypted RewrittenForBob(const HttpPortRequest::Encrypted& mallorys) {
  const std::string known = HttpPortRequest::MakeQuery({"mallory", kMallorysFile, 10, 0});
  std::string forged = HttpPortRequest::MakeQuery({"bob", kBobsFile, 10, 0});
  const std::string cipher = *RelayQueryCipher::FromHex(mallorys.data);
  EXPECT_LE(forged.size(), known.size());
  for (std::size_t i = 0; i < forged.size(); ++i) forged[i] = static_cast<char>(forged[i] ^ cipher[i] ^ known[i]);
  return {RelayQueryCipher::ToHex(forged), mallorys.vector};
}

TEST_F(HttpRequestBinding, TheHttpPortServesARequestOnlyFromItsFriendsAddressAndOnce) {
  LogCapture log;
  SignInAll();
  const std::optional<HttpPortRequest::Encrypted> mallorys = HttpPortRequest::SplitRelayQuery(MallorysQuery());
  ASSERT_TRUE(mallorys);

  // Refused ones use nothing up: mallory's own request is served after them, and only once.
  struct Case {
    const char* what;
    const char* from;
    HttpPortRequest::Encrypted request;
    bool served;
  };
  const Case cases[] = {
      {"mallory's request rewritten to bob's, from her address", "127.0.0.2", RewrittenForBob(*mallorys), false},
      {"mallory's request from an address the service did not give for her", "127.0.0.4", *mallorys, false},
      {"mallory's request from her address", "127.0.0.2", *mallorys, true},
      {"the same request again", "127.0.0.2", *mallorys, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = FetchFrom(c.from, c.request);
    if (c.served) {
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply.substr(0, 100);
      EXPECT_TRUE(reply.ends_with("\r\n\r\n" + kMallorysBytes)) << reply;
    } else {
      EXPECT_EQ(reply, "");
    }
  }
  EXPECT_EQ(log.Count("HTTP.S.T: a file request for bob came on a connection from 127.0.0.2, which is not that "
                      "friend's; refused"),
            1);
  EXPECT_EQ(log.Count("a file request for mallory came on a connection from 127.0.0.4, which is not that friend's"),
            1);
  EXPECT_EQ(log.Count("a file request of mallory on a connection from 127.0.0.2 comes with a vector already used"),
            1);
  EXPECT_EQ(log.Count(mallorys->data), 0) << "no request's secret text is logged";
  EXPECT_TRUE(WaitUntil([&] { return Alice().Xfers().PeerThreadsRunning() == 0; }));
}

TEST_F(HttpRequestBinding, ARelayedRequestIsServedOnlyWhenTheRelayNamesItsFriend) {
  LogCapture log;
  SignInAll();
  const std::string query = MallorysQuery();
  const std::optional<HttpPortRequest::Encrypted> mallorys = HttpPortRequest::SplitRelayQuery(query);
  ASSERT_TRUE(mallorys);
  platform::TcpListener relay;
  ASSERT_TRUE(relay.Listen("127.0.0.1", 0).ok());

  // The relay's message names bob; the request it carries names mallory. Admitted or not, it is decided at once.
  Alice().OnHttpProxyTransferRequest("bob", "127.0.0.1", relay.Port(), query);
  EXPECT_EQ(log.Count("a file request for mallory came on the relay's request for bob, which is not that friend's"),
            1);
  EXPECT_EQ(Alice().Xfers().PeerThreadsRunning(), 0u);

  // Named for mallory, the same request is served through the relay.
  Alice().OnHttpProxyTransferRequest("mallory", "127.0.0.1", relay.Port(), query);
  // The sockets' waits read the environment's clock.
  const auto deadline = platform::GetEnv().SteadyNow() + kFailSafe;
  platform::AcceptResult incoming = relay.Accept(deadline);
  ASSERT_TRUE(incoming.result.ok());
  std::string received;
  char buffer[4096];
  for (;;) {
    const platform::SocketResult got =
        incoming.socket.ReadSome(buffer, sizeof(buffer), platform::Deadline::Fixed(deadline));
    if (!got.ok()) break;
    received.append(buffer, got.bytes);
  }
  EXPECT_TRUE(received.starts_with(std::string(HttpPortRequest::kRelayGreeting) + mallorys->vector)) << received;
  EXPECT_TRUE(received.ends_with("\r\n\r\n" + kMallorysBytes)) << received;
  EXPECT_TRUE(WaitUntil([&] { return Alice().Xfers().PeerThreadsRunning() == 0; }));
}

}  // namespace
