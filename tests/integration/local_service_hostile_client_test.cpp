// The local service against clients that do not behave: messages naming a
// user many times or too many users, messages to users who are no friends,
// more than a recipient's queue may take, a second sign-in on a connection,
// and an accept that fails for want of file descriptors.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <thread>

#include "protocol/WireAccess.h"
#include "protocol/WireList.h"
#include "tests/integration/RawServiceClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCerts.h"
#include "tools/local-service/LocalService.h"

namespace {

// A message of the given name to the users named: one name as a text, more as a list.
Message ToUsers(const char* name, const std::vector<std::string>& to, std::size_t padding = 0) {
  Message message(name);
  if (to.size() == 1) {
    message.SetString("to", to[0]);
  } else {
    auto list = std::make_shared<WireList>();
    for (const auto& user : to) AppendStringToList(*list, WireString(user));
    message.SetValue("to", list);
  }
  if (padding > 0) message.SetString("content", std::string(padding, 'x'));
  return message;
}

// "error:type:original_to" for an error, "name:from" for what another user
// sent, the bare name otherwise; presence news is left out.
std::vector<std::string> Describe(const std::vector<Message>& messages) {
  std::vector<std::string> described;
  for (const auto& message : messages) {
    const std::string& name = message.GetName();
    if (name == "contact_update") continue;
    if (name == "error") {
      described.push_back("error:" + message.GetString("type").GetString() + ":" +
                          message.GetString("original_to").GetString());
    } else if (message.Find("from")) {
      described.push_back(name + ":" + message.GetString("from").GetString());
    } else {
      described.push_back(name);
    }
  }
  return described;
}

using Seen = std::vector<std::string>;

class HostileClients : public ::testing::Test {
 protected:
  void SetUp() override {
    // carol is nobody's friend; dave is mallory's friend and never on-line.
    WriteFileBytes(m_folder.File("accounts.txt"),
                   "mallory hash-mallory bob,alice,dave\n"
                   "alice hash-alice bob\n"
                   "bob hash-bob\n"
                   "carol hash-carol\n"
                   "dave hash-dave\n");
    m_settings.ports = {0};
    m_settings.certFile = kCerts + "/server-cert.pem";
    m_settings.keyFile = kCerts + "/server-key.pem";
    m_settings.accountsFile = m_folder.File("accounts.txt");
    m_settings.maxQueuedBytes = 64 * 1024;
    m_settings.maxRelayQueuedBytes = 16 * 1024;
    m_settings.maxRecipients = 4;
    m_settings.acceptRetryDelay = std::chrono::milliseconds(50);
    m_service = std::make_unique<localservice::LocalService>(m_settings);
    std::string error;
    ASSERT_TRUE(m_service->Start(error)) << error;
  }

  int Port() { return m_service->BoundPorts().at(0); }

  std::unique_ptr<RawServiceClient> SignedIn(const std::string& user, std::string* session = nullptr) {
    auto client = std::make_unique<RawServiceClient>();
    std::string granted;
    if (client->Connect(Port())) granted = client->SignOn(user, "hash-" + user);
    EXPECT_FALSE(granted.empty()) << user;
    if (session) *session = granted;
    return client;
  }

  TempDir m_folder;
  localservice::LocalServiceSettings m_settings;
  std::unique_ptr<localservice::LocalService> m_service;
};

TEST_F(HostileClients, ANameRepeatedInToReachesItsUserOnce) {
  auto mallory = SignedIn("mallory");
  auto bob = SignedIn("bob");
  auto alice = SignedIn("alice");
  // Twelve copies of 10 KB would be far past the 64 KB of bob's queue at once.
  std::vector<std::string> to(10, "bob");
  to.insert(to.end(), {"alice", "alice"});
  ASSERT_TRUE(mallory->Send(ToUsers("im", to, 10 * 1024)));
  auto senderHears = mallory->Drain();
  ASSERT_TRUE(senderHears);
  EXPECT_EQ(Describe(*senderHears), Seen{});
  for (auto* recipient : {bob.get(), alice.get()}) {
    auto got = recipient->Drain();
    ASSERT_TRUE(got) << "the recipient was disconnected";
    EXPECT_EQ(Describe(*got), Seen{"im:mallory"});
  }
}

// What a sender cannot get delivered is answered to the sender alone; bob,
// the one named, neither hears of it nor loses his connection.
TEST_F(HostileClients, WhatCannotBeDeliveredIsRefusedToTheSender) {
  std::map<std::string, std::unique_ptr<RawServiceClient>> online;
  for (const char* user : {"mallory", "alice", "bob", "carol"}) online[user] = SignedIn(user);
  RawServiceClient& bob = *online["bob"];

  const struct {
    const char* what;
    const char* sender;
    const char* name;
    std::vector<std::string> to;
    std::size_t padding;
    Seen senderHears;
    Seen bobGets;
  } rows[] = {
      {"no friend", "carol", "im", {"bob"}, 0, {"error:not_friend:bob"}, {}},
      {"an unknown user", "mallory", "im", {"nobody"}, 0, {"error:not_friend:nobody"}, {}},
      {"oneself", "bob", "im", {"bob"}, 0, {"error:not_friend:bob"}, {}},
      {"a friend not on-line", "mallory", "im", {"dave"}, 0, {"error:offline:dave"}, {}},
      {"names repeated, as many as allowed",
       "mallory",
       "search_request",
       {"bob", "carol", "bob", "dave", "carol", "alice", "dave"},
       0,
       {"error:not_friend:carol", "error:offline:dave"},
       {"search_request:mallory"}},
      {"more names than allowed",
       "mallory",
       "search_request",
       {"bob", "alice", "carol", "dave", "nobody"},
       0,
       {"error:too_many_recipients:"},
       {}},
      {"more than others may queue for bob", "mallory", "im", {"bob"}, 20 * 1024, {"error:queue_full:bob"}, {}},
      {"no friend asks for bob's address", "carol", "transfer", {"bob"}, 0, {"error:not_friend:bob"}, {}},
      {"no friend asks for a relayed transfer", "carol", "proxy_transfer_request", {"bob"}, 0,
       {"error:not_friend:bob"}, {}},
      {"no friend asks for an HTTP transfer", "carol", "http_transfer_request", {"bob"}, 0,
       {"error:not_friend:bob"}, {}},
      // Only the service sends these: a friend's own would name the relay bob connects to, or speak for the service.
      {"a friend's own relay request", "mallory", "http_proxy_transfer_request", {"bob"}, 0, {"error:not_allowed:bob"},
       {}},
      {"a friend's own sign-in answer", "mallory", "auth_ok", {"bob"}, 0, {"error:not_allowed:bob"}, {}},
      {"a friend's own end of bob's session", "mallory", "terminate", {"bob"}, 0, {"error:not_allowed:bob"}, {}},
      {"a friend's own contact record", "mallory", "contact_update", {"bob"}, 0, {"error:not_allowed:bob"}, {}},
      {"a friend's address request sent on as it is", "mallory", "transfer", {"bob", "alice"}, 0,
       {"error:not_allowed:bob", "error:not_allowed:alice"}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RawServiceClient& sender = *online[row.sender];
    ASSERT_TRUE(sender.Send(ToUsers(row.name, row.to, row.padding)));
    auto heard = sender.Drain();
    ASSERT_TRUE(heard);
    EXPECT_EQ(Describe(*heard), row.senderHears);
    auto got = bob.Drain();
    ASSERT_TRUE(got) << "bob was disconnected";
    EXPECT_EQ(Describe(*got), row.bobGets);
  }
  // A message that fits still reaches bob.
  ASSERT_TRUE(online["mallory"]->Send(ToUsers("im", {"bob"}, 10 * 1024)));
  ASSERT_TRUE(online["mallory"]->Drain());
  auto got = bob.Drain();
  ASSERT_TRUE(got);
  EXPECT_EQ(Describe(*got), Seen{"im:mallory"});
}

TEST_F(HostileClients, ContactRequestsStillReachUsersWhoAreNoFriendsYet) {
  auto carol = SignedIn("carol");
  auto bob = SignedIn("bob");
  Message add("contact_add");
  add.SetString("contact", "bob");
  ASSERT_TRUE(carol->Send(add));
  auto heard = carol->Drain();
  ASSERT_TRUE(heard);
  EXPECT_EQ(Describe(*heard), Seen{"contact_add_response"});
  auto invited = bob->Drain();
  ASSERT_TRUE(invited);
  EXPECT_EQ(Describe(*invited), Seen{"contact_auth_request"});

  Message accept("contact_auth_response");
  accept.SetString("contact", "carol");
  accept.SetLong("accept", 1);
  ASSERT_TRUE(bob->Send(accept));
  ASSERT_TRUE(bob->Drain());
  heard = carol->Drain();
  ASSERT_TRUE(heard);
  EXPECT_EQ(Describe(*heard), Seen{"contact_auth_response:bob"});
}

TEST_F(HostileClients, ASignedInConnectionStaysItsUser) {
  std::string bobSession;
  auto bob = SignedIn("bob", &bobSession);
  const struct {
    const char* what;
    std::function<Message(const std::string& own)> login;
  } rows[] = {
      {"signon as another user",
       [](const std::string&) { return RawServiceClient::LoginMessage("signon", "bob", "password", "hash-bob"); }},
      {"c_login with another user's session",
       [&](const std::string&) { return RawServiceClient::LoginMessage("c_login", "bob", "token", bobSession); }},
      {"signon again",
       [](const std::string&) {
         return RawServiceClient::LoginMessage("signon", "mallory", "password", "hash-mallory");
       }},
      {"c_login again",
       [](const std::string& own) { return RawServiceClient::LoginMessage("c_login", "mallory", "token", own); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string own;
    auto mallory = SignedIn("mallory", &own);
    ASSERT_TRUE(mallory->Send(row.login(own)));
    auto answer = mallory->Drain();
    ASSERT_TRUE(answer);
    EXPECT_EQ(Describe(*answer), Seen{"auth_failed"});

    // Bob's own session goes on, and mallory's connection still speaks for her.
    ASSERT_TRUE(mallory->Send(ToUsers("im", {"bob"})));
    ASSERT_TRUE(mallory->Drain());
    auto got = bob->Drain();
    ASSERT_TRUE(got) << "bob was disconnected";
    EXPECT_EQ(Describe(*got), Seen{"im:mallory"});

    // Her session id is the one she was given first.
    RawServiceClient again;
    ASSERT_TRUE(again.Connect(Port()));
    EXPECT_EQ(again.CLogin("mallory", own), own);
  }
}

// Lowers the process's limit of open files for the object's lifetime.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t limit) {
    m_ok = getrlimit(RLIMIT_NOFILE, &m_saved) == 0;
    rlimit lowered = m_saved;
    lowered.rlim_cur = limit;
    m_ok = m_ok && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() {
    if (m_ok) setrlimit(RLIMIT_NOFILE, &m_saved);
  }
  bool Ok() const { return m_ok; }

 private:
  rlimit m_saved{};
  bool m_ok = false;
};

int LowestFreeDescriptor() {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd;
}

TEST_F(HostileClients, AFailedAcceptWaitsBeforeTryingAgain) {
  LogCapture log;
  RawServiceClient client;  // its descriptor exists before the limit drops
  using Clock = std::chrono::steady_clock;
  Clock::time_point from, to;
  {
    DescriptorLimit limit(static_cast<rlim_t>(LowestFreeDescriptor()));
    ASSERT_TRUE(limit.Ok());
    from = Clock::now();
    // The kernel completes the connection; the service has no descriptor to accept it with.
    ASSERT_TRUE(client.ConnectTcp(Port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    to = Clock::now();
  }
  // With descriptors back, a later try takes the waiting connection.
  ASSERT_TRUE(client.Handshake());
  EXPECT_FALSE(client.SignOn("bob", "hash-bob").empty());

  const int failures = log.Count("LOCAL_SERVICE: accept failed");
  EXPECT_GE(failures, 1);
  EXPECT_LE(failures, (to - from) / m_settings.acceptRetryDelay + 2) << "accept was tried again without waiting";
}

}  // namespace
