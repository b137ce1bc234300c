// Two clients in one process, each with its own configuration folder, and
// the local service between them: presence, instant messages and their
// delivery failures, automatic replies, adding a contact and the answers to
// invitations. Scripted users (RawServiceClient) stand in for a third party.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "base/Logger.h"
#include "base/Thread.h"
#include "client/KyCore.h"
#include "client/KyCoreWebController.h"
#include "client/NotificationManager.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "peers/MessageRecord.h"
#include "platform/FileKeyValueStore.h"
#include "platform/HeadlessDesktopUi.h"
#include "protocol/Message.h"
#include "protocol/WireLong.h"
#include "protocol/WireString.h"
#include "settings/AppSettings.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "tests/integration/RawServiceClient.h"
#include "tests/support/ClientLog.h"
#include "tests/support/FakeControlChannel.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/FakeEventLoop.h"
#include "tests/support/FileFixtures.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCerts.h"
#include "tests/support/ThreadChecks.h"
#include "tests/support/WaitUntil.h"
#include "tools/local-service/LocalService.h"

namespace {

struct MessagingClient {
  std::string config;
  std::unique_ptr<FakeEventLoop> loop;
  // Reports to the log as the client's own desktop layer does.
  std::shared_ptr<platform::HeadlessDesktopUi> desktop =
      std::make_shared<platform::HeadlessDesktopUi>([](const std::string& line) { Log("DESKTOP: " + line); });
  std::unique_ptr<KyCore> core;

  KyContactList& Contacts() { return *core->GetDatabase()->GetTable<KyContactList>(); }
  int Status(const std::string& userId) {
    ContactInfo contact;
    contact.userid = userId;
    return Contacts().GetUserInfo(contact) ? contact.status : -100;
  }
  // In a group of the list (a removed contact keeps its row, with status 0).
  bool Listed(const std::string& userId) { return Contacts().IsInContactList(userId); }
  // history: the conversation without the unread messages and notices;
  // otherwise those, which are then read.
  std::vector<MessageRecord> Messages(const std::string& userId, bool history) {
    std::vector<MessageRecord> rows;
    Contacts().GetMessages(rows, userId, history);
    return rows;
  }
};

// A client that hands each message it sends to the service to a test's
// steps, on the sending thread, before and after it goes: a step that waits
// there for another thread holds the sender until then.
class SendStepsCore : public KyCore {
 public:
  using Step = std::function<void(KyCore&, const Message&)>;
  SendStepsCore(Services services, Step beforeSend, Step afterSend)
      : KyCore(std::move(services)), m_beforeSend(std::move(beforeSend)), m_afterSend(std::move(afterSend)) {}

  void SendMessageToServer(const Message& message) override {
    if (m_beforeSend) m_beforeSend(*this, message);
    KyCore::SendMessageToServer(message);
    if (m_afterSend) m_afterSend(*this, message);
  }

 private:
  const Step m_beforeSend;
  const Step m_afterSend;
};

bool InList(KyCore& core, void (KyCore::*list)(std::vector<std::string>&), const std::string& userId) {
  std::vector<std::string> users;
  (core.*list)(users);
  return std::find(users.begin(), users.end(), userId) != users.end();
}

// A client whose removal of a contact, sent when the pages already show what
// it answers (`shows`), goes out only after an invitation sent since then:
// the order a user inviting at once gives at worst.
std::unique_ptr<KyCore> RemovalAfterNewInvitationCore(KyCore::Services services,
                                                      std::function<bool(KyCore&)> shows) {
  auto invited = std::make_shared<std::atomic<bool>>(false);
  return std::make_unique<SendStepsCore>(
      std::move(services),
      [invited, shows](KyCore& core, const Message& message) {
        if (message.GetName() == "contact_remove" && shows(core)) WaitUntil([&] { return invited->load(); });
      },
      [invited, shows](KyCore& core, const Message& message) {
        if (message.GetName() == "contact_add" && shows(core)) *invited = true;
      });
}

std::vector<std::pair<int, std::string>> Kinds(const std::vector<MessageRecord>& rows) {
  std::vector<std::pair<int, std::string>> kinds;
  for (const auto& row : rows) kinds.emplace_back(row.type, row.message);
  return kinds;
}

class ContactsAndMessages : public ::testing::Test {
 protected:
  ContactsAndMessages() {
    const std::string program = m_env.Root() + "/program";
    m_env.SetFolder(platform::Folder::Program, program);
    m_env.SleepShortOnesForReal();  // each client's threads share its user database
    std::filesystem::create_directories(program);
    std::filesystem::copy_file(kCerts + "/ca-cert.pem", program + "/ca-cert.pem");
    WriteFileBytes(m_folder.File("accounts.txt"),
                   "alice hash-a bob,carol,dave\nbob hash-b\ncarol hash-c\ndave hash-d\n");
    localservice::LocalServiceSettings settings;
    settings.ports = {0};
    settings.certFile = kCerts + "/server-cert.pem";
    settings.keyFile = kCerts + "/server-key.pem";
    settings.accountsFile = m_folder.File("accounts.txt");
    m_service = std::make_unique<localservice::LocalService>(settings);
    std::string error;
    EXPECT_TRUE(m_service->Start(error)) << error;
  }
  ~ContactsAndMessages() override {
    for (MessagingClient* client : {&m_bob, &m_alice}) Close(*client);
    m_service.reset();
    ShutdownLogger();
  }

  // A client with a configuration folder of its own, signed in by hand.
  void SignIn(MessagingClient& client, const std::string& userId, const std::string& hash) {
    client.config = m_env.Root() + "/config-" + userId;
    EnableClientLog(client.config);
    m_env.SetFolder(platform::Folder::Config, client.config);
    auto registry = std::make_shared<platform::FileKeyValueStore>(client.config + "/" +
                                                                  platform::FileKeyValueStore::kFileName);
    ASSERT_TRUE(registry->Set(KyCore::kServiceHostKey, "127.0.0.1"));
    ASSERT_TRUE(registry->Set(KyCore::kServicePortsKey, std::to_string(m_service->BoundPorts().at(0))));
    client.loop = std::make_unique<FakeEventLoop>();
    KyCore::Services services;
    services.loop = client.loop.get();
    services.instance = std::make_unique<FakeSingleInstance>(false);
    services.useBuiltInHosts = false;
    services.controlServer = std::make_unique<FakeControlServer>(m_control);
    services.controlClient = std::make_unique<FakeControlClient>(m_control);
    services.registry = registry;
    services.desktop = client.desktop;
    services.openBrowser = false;
    services.runTimerThread = false;
    services.fromMeWorker = RunUntilStopped;
    services.toMeWorker = RunUntilStopped;
    services.contactAddWait = m_contactAddWait;
    client.core = m_makeCore ? m_makeCore(std::move(services)) : std::make_unique<KyCore>(std::move(services));
    ASSERT_EQ(client.core->OnCreate(), 0);
    client.core->SetUserId(userId);
    client.core->SetPasswordHash(hash);
    client.core->GetAppSettings()->SetLoginState(AppSettings::kLoginByHand);
    client.core->Connect();
    ASSERT_TRUE(WaitUntil([&] { return client.core->IsConnected() && client.core->ContactListsReceived() > 0; }))
        << Logs();
  }
  void Close(MessagingClient& client) {
    if (!client.core) return;
    client.core->RequestClose();
    client.loop->RunPending();
    client.core.reset();
  }
  void SignInBoth() {
    SignIn(m_alice, "alice", "hash-a");
    SignIn(m_bob, "bob", "hash-b");
    ASSERT_TRUE(WaitUntil([&] { return m_alice.Status("bob") == 2 && m_bob.Status("alice") == 2; }));
  }

  // Lines of both clients' logs (the process has one log, which moves to the last client started).
  int Logged(const std::string& part) {
    return CountClientLog(m_alice.config, part) + (m_bob.config.empty() ? 0 : CountClientLog(m_bob.config, part));
  }
  std::string Logs() {
    std::string all;
    for (MessagingClient* c : {&m_alice, &m_bob})
      if (!c->config.empty())
        for (auto& l : ClientLogLines(c->config)) all += l + "\n";
    return all;
  }
  // Waits for the answer to a contact list asked for now: whatever the client
  // sent before has reached the service, and what the service holds of its
  // list is stored.
  bool ContactListRoundTrip(MessagingClient& client) {
    const int received = client.core->ContactListsReceived();
    client.core->RequestContactList(true);
    return WaitUntil([&] { return client.core->ContactListsReceived() > received; });
  }
  bool WaitLogged(const std::string& part) {
    return WaitUntil([&] { return Logged(part) > 0; });
  }

  RawServiceClient& RawUser(const std::string& userId, const std::string& hash) {
    m_raw.push_back(std::make_unique<RawServiceClient>());
    RawServiceClient& raw = *m_raw.back();
    EXPECT_TRUE(raw.Connect(m_service->BoundPorts().at(0)));
    EXPECT_FALSE(raw.SignOn(userId, hash).empty());
    return raw;
  }
  static Message AuthAnswer(const std::string& inviter, int accept) {
    Message answer("contact_auth_response");
    answer.SetString("contact", inviter);
    answer.SetLong("accept", accept);
    return answer;
  }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_folder;
  std::shared_ptr<FakeControlState> m_control = std::make_shared<FakeControlState>();
  std::chrono::milliseconds m_contactAddWait{15000};
  // Makes the controller of the clients signed in next; empty: a KyCore.
  std::function<std::unique_ptr<KyCore>(KyCore::Services)> m_makeCore;
  std::unique_ptr<localservice::LocalService> m_service;
  std::vector<std::unique_ptr<RawServiceClient>> m_raw;
  MessagingClient m_alice;
  MessagingClient m_bob;
};

TEST_F(ContactsAndMessages, EachSeesTheOthersPresenceComeAndGo) {
  SignIn(m_alice, "alice", "hash-a");
  EXPECT_EQ(m_alice.Status("bob"), 1);
  SignIn(m_bob, "bob", "hash-b");
  EXPECT_TRUE(WaitUntil([&] { return m_alice.Status("bob") == 2; })) << "alice sees bob come";
  EXPECT_EQ(m_bob.Status("alice"), 2) << "bob's list shows alice on-line";
  // Presence is announced on every sign-in, and only then.
  EXPECT_EQ(m_alice.core->GetPresenceState(), 2);
  EXPECT_EQ(m_alice.desktop->TrayIcon(), NotificationManager::kOnlineIcon) << "the tray shows the presence";
  m_alice.core->SetPresenceState(2);
  EXPECT_EQ(Logged("tx >> 'presence_update'"), 2);

  m_alice.core->DeviceDisconnect(0);
  EXPECT_TRUE(WaitUntil([&] { return m_bob.Status("alice") == 1; })) << "bob sees alice go";
  EXPECT_EQ(m_alice.core->GetPresenceState(), 1);
  EXPECT_EQ(m_alice.desktop->TrayIcon(), NotificationManager::kOfflineIcon);
}

TEST_F(ContactsAndMessages, MessagesGoBothWaysAndStayInEachHistory) {
  SignInBoth();
  m_alice.core->SendInstantMessage("bob", "hello bob <b>");
  std::vector<MessageRecord> unread;
  ASSERT_TRUE(WaitUntil([&] {
    unread = m_bob.Messages("alice", false);
    return !unread.empty();
  }));
  EXPECT_EQ(Kinds(unread), (std::vector<std::pair<int, std::string>>{{1, "hello bob <b>"}}));
  EXPECT_TRUE(m_bob.desktop->Popups().size() >= 1);

  m_bob.core->SendInstantMessage("alice", "hello alice");
  ASSERT_TRUE(WaitUntil([&] { return !m_alice.Messages("bob", false).empty(); }));

  EXPECT_EQ(Kinds(m_alice.Messages("bob", true)),
            (std::vector<std::pair<int, std::string>>{{2, "hello bob <b>"}, {0, "hello alice"}}));
  EXPECT_EQ(Kinds(m_bob.Messages("alice", true)),
            (std::vector<std::pair<int, std::string>>{{0, "hello bob <b>"}, {2, "hello alice"}}));
}

// A friend's message may unpack to megabytes: the popup shows its start,
// the history keeps it whole, and no log line carries its words.
TEST_F(ContactsAndMessages, ALongMessageShowsItsStartInThePopupAndNeverReachesTheLog) {
  SignInBoth();
  const std::string message = "meet me at the old station " + std::string(1 << 20, 'x') + " at noon";
  m_alice.core->SendInstantMessage("bob", message);
  std::vector<MessageRecord> unread;
  ASSERT_TRUE(WaitUntil([&] {
    unread = m_bob.Messages("alice", false);
    return !unread.empty();
  }));
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_TRUE(unread[0].message == message) << "the history keeps the whole message";
  const auto popups = m_bob.desktop->Popups();
  ASSERT_FALSE(popups.empty());
  EXPECT_EQ(popups.back().kind, "im");
  const std::string& shown = popups.back().text;
  EXPECT_TRUE(shown == message.substr(0, NotificationManager::kExcerptBytes) + "...") << shown.size() << " bytes shown";
  for (const char* words : {"old station", "at noon"}) EXPECT_EQ(Logged(words), 0) << words;
}

TEST_F(ContactsAndMessages, AMessageToAnOfflineContactIsNotSentAndReportedAsUndelivered) {
  SignIn(m_alice, "alice", "hash-a");
  ASSERT_EQ(m_alice.Status("bob"), 1);
  m_alice.core->SendInstantMessage("bob", "are you there?");
  EXPECT_EQ(Logged("tx >> 'im'"), 0);
  EXPECT_EQ(Kinds(m_alice.Messages("bob", false)), (std::vector<std::pair<int, std::string>>{{4, ""}}));
  EXPECT_EQ(Kinds(m_alice.Messages("bob", true)), (std::vector<std::pair<int, std::string>>{{3, "are you there?"}}));
  EXPECT_TRUE(m_alice.Messages("bob", false).empty()) << "the notice is shown once";
}

TEST_F(ContactsAndMessages, AMessageThatTheServiceCannotDeliverIsMarkedNotSent) {
  // alice's list still shows carol on-line, but carol has gone.
  SignIn(m_alice, "alice", "hash-a");
  ContactInfo carol;
  carol.userid = "carol";
  carol.status = 2;
  ASSERT_TRUE(m_alice.Contacts().UpdateContact(carol));
  m_alice.core->SendInstantMessage("carol", "first");
  ASSERT_TRUE(WaitUntil([&] { return !m_alice.Messages("carol", false).empty(); }));
  EXPECT_EQ(Kinds(m_alice.Messages("carol", true)), (std::vector<std::pair<int, std::string>>{{3, "first"}}));
}

TEST_F(ContactsAndMessages, AnAutomaticReplyIsNeverAnsweredWithAnother) {
  SignInBoth();
  // Neither accepts the other any more: each answers a message with the automatic reply.
  m_alice.core->RemoveContact("bob", false);
  m_bob.core->RemoveContact("alice", false);
  m_alice.core->SendInstantMessage("bob", "hi");
  ASSERT_TRUE(WaitLogged("IM: automatic reply from bob"));
  // One round trip through the service later nothing more has come.
  RawServiceClient& carol = RawUser("carol", "hash-c");
  ASSERT_TRUE(carol.Drain().has_value());
  EXPECT_EQ(Logged("tx >> 'im'"), 2) << "alice's message and bob's one automatic reply";
  EXPECT_EQ(Logged("IM: message from alice, who is not an accepted contact"), 1);
  EXPECT_EQ(Kinds(m_alice.Messages("bob", true)), (std::vector<std::pair<int, std::string>>{{2, "hi"}}));
  EXPECT_TRUE(m_bob.Messages("alice", true).empty());
}

TEST_F(ContactsAndMessages, TheAutomaticReplyMarksTheLastMessageNotDelivered) {
  SignInBoth();
  m_bob.core->RemoveContact("alice", false);
  m_alice.core->SendInstantMessage("bob", "one");
  ASSERT_TRUE(WaitUntil([&] { return !m_alice.Messages("bob", false).empty(); }));
  m_alice.core->SendInstantMessage("bob", "two");
  // The notice of the first reply is there already: wait for the second reply's mark.
  const std::vector<std::pair<int, std::string>> bothMarked{{3, "one"}, {3, "two"}};
  EXPECT_TRUE(WaitUntil([&] { return Kinds(m_alice.Messages("bob", true)) == bothMarked; }))
      << "sent: " << ::testing::PrintToString(Kinds(m_alice.Messages("bob", true)));
  // The mark and the notice are two writes: wait for the notice too (reading it takes it).
  std::vector<MessageRecord> notices;
  EXPECT_TRUE(WaitUntil([&] {
    notices = m_alice.Messages("bob", false);
    return !notices.empty();
  }));
  EXPECT_EQ(Kinds(notices), (std::vector<std::pair<int, std::string>>{{5, ""}}));
  EXPECT_TRUE(m_bob.Messages("alice", true).empty()) << "bob stores nothing from a stranger";
}

TEST_F(ContactsAndMessages, AddingAContactWaitsForTheVerdictAndOnlyTheInviteeMayAnswer) {
  SignIn(m_alice, "alice", "hash-a");
  RawServiceClient& carol = RawUser("carol", "hash-c");
  RawServiceClient& dave = RawUser("dave", "hash-d");
  m_alice.core->RemoveContact("carol", false);
  m_alice.core->RemoveContact("dave", false);

  ASSERT_TRUE(m_alice.core->ContactAddResponseWait("carol", "Carol"));
  EXPECT_TRUE(m_alice.Listed("carol"));
  EXPECT_EQ(m_alice.Status("carol"), 0) << "waiting for carol's authorisation";
  EXPECT_EQ(m_alice.core->GetContactNick("carol"), "Carol");
  const auto invitation = carol.ReadUntil("contact_auth_request");
  ASSERT_FALSE(invitation.empty());

  // dave was never invited: his acceptance adds nobody.
  ASSERT_TRUE(dave.Send(AuthAnswer("alice", 1)));
  ASSERT_TRUE(WaitLogged("an answer to an invitation from dave, who was not invited; ignored"));
  EXPECT_FALSE(m_alice.Listed("dave"));
  EXPECT_EQ(m_alice.Status("dave"), 0);

  ASSERT_TRUE(carol.Send(AuthAnswer("alice", 1)));
  EXPECT_TRUE(WaitUntil([&] { return m_alice.Status("carol") == 2; }));
  // An answer is taken once: carol's second answer arrives unasked. (Between
  // friends the service passes on no refusal, so it is a second yes.)
  ASSERT_TRUE(carol.Send(AuthAnswer("alice", 1)));
  ASSERT_TRUE(WaitLogged("an answer to an invitation from carol, who was not invited; ignored"));
  EXPECT_EQ(m_alice.Status("carol"), 2);
}

TEST_F(ContactsAndMessages, AddingAContactGivesUpAfterItsWaitAndALateVerdictChangesNothing) {
  m_contactAddWait = std::chrono::milliseconds(300);
  SignIn(m_alice, "alice", "hash-a");
  m_alice.core->RemoveContact("carol", false);
  // The service answers about someone else; carol's verdict never comes in time.
  Message other("contact_add_response");
  other.SetString("contact", "nobody");
  other.SetLong("valid", 1);
  m_service->Script().AddReply("contact_add", other);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(m_alice.core->ContactAddResponseWait("carol", "Carol"));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_TRUE(WaitLogged("Received late contact add response for nobody"));

  Message late("contact_add_response");
  late.SetString("contact", "carol");
  late.SetLong("valid", 1);
  ASSERT_TRUE(m_service->SendToUser("alice", late));
  ASSERT_TRUE(WaitLogged("Received late contact add response for carol"));
  EXPECT_FALSE(m_alice.Listed("carol"));
}

TEST_F(ContactsAndMessages, TwoPagesAddingContactsAtOnceEachGetTheirOwnVerdict) {
  SignIn(m_alice, "alice", "hash-a");
  for (const char* id : {"carol", "dave"}) m_alice.core->RemoveContact(id, false);
  bool carolAdded = false;
  std::thread page([&] { carolAdded = m_alice.core->ContactAddResponseWait("carol", "Carol"); });
  const bool strangerAdded = m_alice.core->ContactAddResponseWait("nobody-known", "X");
  page.join();
  EXPECT_TRUE(carolAdded);
  EXPECT_FALSE(strangerAdded) << "the service knows no such user";
  EXPECT_EQ(m_alice.Status("carol"), 0);
  EXPECT_FALSE(m_alice.Listed("nobody-known"));
}

// bob ends the friendship (alice keeps his row, as waiting), invites alice,
// who declines, and invites her again; she accepts and adds him. Each
// client's other thread is held where it would do the most harm:
// - bob's protocol thread, taking the refusal, removes alice at the service
//   only after his new invitation went out, when the refusal already showed
//   (a removal after an invitation withdraws it);
// - the service's answer to alice's acceptance, bob on-line, is stored by her
//   protocol thread before her acceptance has returned.
// They are friends all the same, and each sees the other on-line.
TEST_F(ContactsAndMessages, AFriendAcceptedAfterADeclinedInvitationIsOnlineWhateverTheClientsThreadsDoFirst) {
  auto answerStored = std::make_shared<std::atomic<bool>>(false);
  m_makeCore = [answerStored](KyCore::Services services) {
    return std::make_unique<SendStepsCore>(
        std::move(services), nullptr, [answerStored](KyCore& core, const Message& message) {
          if (message.GetName() != "contact_auth_response" || !message.Find("auto_add")) return;
          *answerStored = WaitUntil([&] {
            ContactInfo contact;
            contact.userid = message.GetString("contact").GetString();
            return core.GetContactList()->GetUserInfo(contact) && contact.status == KyContactList::kOnline;
          });
        });
  };
  SignIn(m_alice, "alice", "hash-a");
  m_makeCore = [](KyCore::Services services) {
    return RemovalAfterNewInvitationCore(std::move(services), [](KyCore& core) {
      return InList(core, &KyCore::GetPendingRejectList, "alice");
    });
  };
  SignIn(m_bob, "bob", "hash-b");
  m_makeCore = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    return m_alice.Status("bob") == KyContactList::kOnline && m_bob.Status("alice") == KyContactList::kOnline;
  }));
  auto bobInvites = [&] {
    ASSERT_TRUE(m_bob.core->ContactAddResponseWait("alice", ""));
    // Whatever bob's client sent along with the invitation has reached the service before alice looks.
    ASSERT_TRUE(ContactListRoundTrip(m_bob));
    ASSERT_TRUE(WaitUntil([&] { return InList(*m_alice.core, &KyCore::GetPendingAcceptList, "bob"); }));
  };

  m_bob.core->RemoveContact("alice", true);
  ASSERT_TRUE(WaitUntil([&] { return !m_alice.Listed("bob"); }));
  EXPECT_EQ(m_alice.Status("bob"), KyContactList::kWaiting);
  ASSERT_NO_FATAL_FAILURE(bobInvites());
  ASSERT_TRUE(m_alice.core->ClearInviteAwaiting("bob"));
  m_alice.core->AcceptContact("bob", false, false);
  ASSERT_TRUE(WaitUntil([&] { return InList(*m_bob.core, &KyCore::GetPendingRejectList, "alice"); }));

  ASSERT_NO_FATAL_FAILURE(bobInvites());
  ASSERT_TRUE(m_alice.core->ClearInviteAwaiting("bob"));
  m_alice.core->AcceptContact("bob", true, true);
  ASSERT_TRUE(*answerStored) << "the service never told alice of bob on-line";
  EXPECT_EQ(m_alice.Status("bob"), KyContactList::kOnline);
  EXPECT_TRUE(m_alice.Listed("bob"));
  ASSERT_TRUE(ContactListRoundTrip(m_alice));
  EXPECT_TRUE(m_alice.Listed("bob")) << "the service holds the friendship";
  EXPECT_TRUE(WaitUntil([&] { return m_bob.Status("alice") == KyContactList::kOnline; }));
}

// bob ends the friendship and invites alice, who declines; then she invites
// him. Her new invitation replaces her refusal of his: bob has hers to
// answer, and no refusal beside it.
TEST_F(ContactsAndMessages, ANewInvitationReplacesTheInvitersEarlierRefusal) {
  SignIn(m_alice, "alice", "hash-a");
  SignIn(m_bob, "bob", "hash-b");
  ASSERT_TRUE(WaitUntil([&] {
    return m_alice.Status("bob") == KyContactList::kOnline && m_bob.Status("alice") == KyContactList::kOnline;
  }));
  m_bob.core->RemoveContact("alice", true);
  ASSERT_TRUE(WaitUntil([&] { return !m_alice.Listed("bob"); }));
  ASSERT_TRUE(m_bob.core->ContactAddResponseWait("alice", ""));
  ASSERT_TRUE(WaitUntil([&] { return InList(*m_alice.core, &KyCore::GetPendingAcceptList, "bob"); }));
  ASSERT_TRUE(m_alice.core->ClearInviteAwaiting("bob"));
  m_alice.core->AcceptContact("bob", false, false);
  ASSERT_TRUE(WaitUntil([&] { return InList(*m_bob.core, &KyCore::GetPendingRejectList, "alice"); }));

  ASSERT_TRUE(m_alice.core->ContactAddResponseWait("bob", ""));
  ASSERT_TRUE(WaitUntil([&] { return InList(*m_bob.core, &KyCore::GetPendingAcceptList, "alice"); }));
  EXPECT_FALSE(InList(*m_bob.core, &KyCore::GetPendingRejectList, "alice"));
}

// alice ends the friendship; bob's client, told so, drops her, and bob
// invites her at once. His protocol thread is held where it would do the most
// harm: it sends the removal that answers the ended friendship only after
// his invitation went out, when his list already showed her gone (a removal
// after an invitation withdraws it). She gets the invitation and they are
// friends again.
TEST_F(ContactsAndMessages, AnInvitationSentOnceAnEndedFriendshipShowsIsNotWithdrawnByTheRemovalAnsweringIt) {
  SignIn(m_alice, "alice", "hash-a");
  m_makeCore = [](KyCore::Services services) {
    return RemovalAfterNewInvitationCore(std::move(services), [](KyCore& core) {
      return !core.GetContactList()->IsInContactList("alice");
    });
  };
  SignIn(m_bob, "bob", "hash-b");
  m_makeCore = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    return m_alice.Status("bob") == KyContactList::kOnline && m_bob.Status("alice") == KyContactList::kOnline;
  }));

  m_alice.core->RemoveContact("bob", true);
  ASSERT_TRUE(WaitUntil([&] { return !m_bob.Listed("alice"); }));
  ASSERT_TRUE(m_bob.core->ContactAddResponseWait("alice", ""));
  ASSERT_TRUE(ContactListRoundTrip(m_bob));
  ASSERT_TRUE(WaitUntil([&] { return InList(*m_alice.core, &KyCore::GetPendingAcceptList, "bob"); }));
  ASSERT_TRUE(m_alice.core->ClearInviteAwaiting("bob"));
  m_alice.core->AcceptContact("bob", true, true);
  EXPECT_TRUE(WaitUntil([&] { return m_alice.Status("bob") == KyContactList::kOnline; }));
  EXPECT_TRUE(WaitUntil([&] { return m_bob.Status("alice") == KyContactList::kOnline; }));
  ASSERT_TRUE(ContactListRoundTrip(m_alice));
  EXPECT_TRUE(m_alice.Listed("bob")) << "the service holds the friendship";
}

TEST_F(ContactsAndMessages, RenamesWaitForTheServiceAndATakenNicknameIsMadeUnique) {
  SignIn(m_alice, "alice", "hash-a");
  EXPECT_EQ(m_alice.core->RenameContact("stranger", "S"), 0);
  ASSERT_EQ(m_alice.core->RenameContact("bob", "Bobby"), 1);
  EXPECT_TRUE(WaitUntil([&] { return m_alice.core->GetContactNick("bob") == "Bobby"; }));

  // A name the store would have to change is refused as the user gave it,
  // and nothing goes to the service: carol's nickname is "carol".
  for (const char* refused : {"carol", "CAROL", "B/ob", "Bob.", "Bo\nb"}) {
    EXPECT_EQ(m_alice.core->RenameContact("bob", refused), 0) << refused;
  }
  EXPECT_TRUE(WaitLogged("the name CAROL for bob is refused (taken); nothing is sent"));
  EXPECT_TRUE(WaitLogged("the name B/ob for bob is refused (forbidden); nothing is sent"));
  ASSERT_TRUE(ContactListRoundTrip(m_alice));
  EXPECT_EQ(m_alice.core->GetContactNick("bob"), "Bobby");
  // An invitation under a taken name is not sent either.
  m_alice.core->RemoveContact("dave", false);
  EXPECT_FALSE(m_alice.core->ContactAddResponseWait("dave", "Bobby"));
  EXPECT_TRUE(WaitLogged("the name Bobby for dave is refused (taken); no invitation is sent"));

  // The service may still name bob as carol is named (another of alice's
  // clients renamed him): the store makes it unique.
  Message renamed("contact_rename_response");
  renamed.SetString("contact", "bob");
  renamed.SetString("nickname", "carol");
  ASSERT_TRUE(m_service->SendToUser("alice", renamed));
  ASSERT_TRUE(WaitLogged("WARNING! Nickname: carol returned from server is illegal! Renaming to "));
  EXPECT_TRUE(WaitUntil([&] {
    const std::string nick = m_alice.core->GetContactNick("bob");
    return nick != "Bobby" && nick != "carol" && !nick.empty();
  }));
  EXPECT_EQ(m_alice.core->GetContactNick("carol"), "carol");
  EXPECT_EQ(m_alice.core->GetUserIdByNick("carol"), "carol");
  EXPECT_EQ(m_alice.core->GetUserIdByNick(""), "");

  ASSERT_EQ(m_alice.core->WriteMemberInfoPage("carol"), 1);
  const std::string page =
      ReadFileBytes(m_alice.core->GetDatabase()->GetTable<SettingsStore>()->GetServerDir() + "/memberInfo.xml");
  EXPECT_NE(page.find("<h1 id=titleBar style=\"cursor:move\" >carol - Peronal Profile</h1>\n<br> Email carol<br>"),
            std::string::npos)
      << page;
  // The web interface's "/907" gets the same page, built for its own request.
  EXPECT_EQ(KyCoreWebController(*m_alice.core).MemberInfoPage("carol"), page);
}

TEST_F(ContactsAndMessages, GroupChangesReachTheService) {
  SignIn(m_alice, "alice", "hash-a");
  ASSERT_TRUE(m_alice.core->AddGroup("Desk"));
  EXPECT_EQ(m_alice.core->RenameGroup("Desk", "desk"), 0) << "a change of case only is no rename";
  EXPECT_EQ(m_alice.core->RenameGroup("Desk", "Office"), 1);
  EXPECT_EQ(m_alice.core->AddContactToGroup("bob", "Office"), 1);
  EXPECT_EQ(m_alice.core->RemoveContactFromGroup("bob", "Friends"), 0) << "bob is not in it";
  EXPECT_EQ(m_alice.core->RemoveContactFromGroup("bob", "Office"), 1);
  EXPECT_TRUE(m_alice.Listed("bob")) << "bob is still in Contacts";
  // Out of his only group, bob leaves the list.
  EXPECT_EQ(m_alice.core->RemoveContactFromGroup("bob", "Contacts"), 1);
  EXPECT_FALSE(m_alice.Listed("bob"));
  for (const char* sent :
       {"'group_rename_contact'", "'group_add_contact'", "'group_remove_contact'", "'contact_remove'"}) {
    EXPECT_TRUE(WaitLogged(std::string("tx >> ") + sent)) << sent;
  }
  EXPECT_EQ(Logged("tx >> 'group_remove_contact'"), 1);
}

// A folder granted to "_all_groups_" is seen by every friend, one granted to
// "_quorvel_public_share_" by anyone: a group of either name, made or renamed
// from a page, would widen what its folders are shared with.
TEST_F(ContactsAndMessages, GroupsCannotTakeTheNamesThatShareWithEveryone) {
  SignIn(m_alice, "alice", "hash-a");
  ASSERT_TRUE(m_alice.core->AddGroup("Desk"));
  const int sentBefore = Logged("tx >> 'group_");
  Database* db = m_alice.core->GetDatabase();
  const std::string fromMe = db->GetTable<SettingsStore>()->GetFromMeDir();
  for (const std::string name : {"_all_groups_", "_quorvel_public_share_"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(m_alice.core->RenameGroup("Desk", name), 0);
    EXPECT_EQ(m_alice.core->AddContactToGroup("bob", name), 0);
    EXPECT_FALSE(m_alice.core->AddGroup(name));
    EXPECT_FALSE(std::filesystem::exists(fromMe + "/" + name));
    std::set<std::string> members;
    m_alice.Contacts().GetGroupMembers(name, members);
    EXPECT_TRUE(members.empty());
  }
  std::vector<std::string> work;
  ASSERT_TRUE(db->GetTable<SharesDb>()->GetAccessInfoForFolder(fromMe + "/Work", 0, false, &work));
  EXPECT_EQ(work, std::vector<std::string>{"Work"}) << "the Work folder is still shared with Work alone";
  EXPECT_EQ(Logged("tx >> 'group_"), sentBefore);
}

// A group's name also names its folder: it follows the rule of a friend's
// name, and no two groups differ only in letter case. A name that breaks it
// is refused before anything is stored, made or sent.
TEST_F(ContactsAndMessages, AGroupNameFollowsTheRuleOfAFriendsName) {
  SignIn(m_alice, "alice", "hash-a");
  Database* db = m_alice.core->GetDatabase();
  const std::string fromMe = db->GetTable<SettingsStore>()->GetFromMeDir();
  ASSERT_TRUE(m_alice.core->AddGroup("Walkers"));
  const int sentBefore = Logged("tx >> 'group_");
  for (const std::string& name : std::vector<std::string>{"Car/ol.", "Trip.", "A <b>", "work", "WALKERS",
                                                          std::string(65, 'x'), ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(m_alice.core->AddGroup(name));
    EXPECT_EQ(m_alice.core->RenameGroup("Walkers", name.empty() ? "W/ork" : name), 0);
    EXPECT_FALSE(m_alice.Contacts().HasGroup(name));
  }
  EXPECT_EQ(m_alice.core->GroupNameProblem("Car/ol."), platform::FriendNameProblem::kForbiddenCharacter);
  EXPECT_EQ(m_alice.core->GroupNameProblem("friends"), platform::FriendNameProblem::kTaken);
  EXPECT_EQ(m_alice.core->GroupNameProblem("_all_groups_"), platform::FriendNameProblem::kTaken);
  EXPECT_EQ(m_alice.core->GroupNameProblem(std::string(64, 'x')), platform::FriendNameProblem::kNone);
  EXPECT_FALSE(std::filesystem::exists(fromMe + "/Car"));
  EXPECT_TRUE(m_alice.Contacts().HasGroup("Walkers"));
  EXPECT_EQ(Logged("tx >> 'group_"), sentBefore);
}

// The built-in groups come back as soon as they are gone: they keep their
// names, and a rename or removal is refused with nothing sent. Groups the
// user made rename cleanly.
TEST_F(ContactsAndMessages, TheBuiltInGroupsKeepTheirNames) {
  SignIn(m_alice, "alice", "hash-a");
  ASSERT_EQ(m_alice.core->AddContactToGroup("bob", "Friends"), 1);
  const int sentBefore = Logged("tx >> 'group_rename_contact'");
  for (const char* group : {"Contacts", "Friends", "Work"}) {
    SCOPED_TRACE(group);
    EXPECT_EQ(m_alice.core->RenameGroup(group, "Pals"), 0);
    EXPECT_EQ(m_alice.core->RenameGroup(group, ""), 0);
    EXPECT_TRUE(m_alice.Contacts().HasGroup(group));
  }
  EXPECT_FALSE(m_alice.Contacts().HasGroup("Pals"));
  std::set<std::string> members;
  m_alice.Contacts().GetGroupMembers("Friends", members);
  EXPECT_EQ(members, std::set<std::string>{"bob"});
  EXPECT_EQ(Logged("tx >> 'group_rename_contact'"), sentBefore);

  ASSERT_TRUE(m_alice.core->AddGroup("Walkers"));
  ASSERT_EQ(m_alice.core->RenameGroup("Walkers", "Pals"), 1);
  EXPECT_TRUE(m_alice.Contacts().HasGroup("Pals"));
  EXPECT_FALSE(m_alice.Contacts().HasGroup("Walkers"));
}

TEST_F(ContactsAndMessages, ANewGroupGetsAFolderInTheSharedFilesFolderSharedWithIt) {
  SignIn(m_alice, "alice", "hash-a");
  ASSERT_TRUE(m_alice.core->AddGroup("Climbing"));
  Database* db = m_alice.core->GetDatabase();
  const std::string folder = db->GetTable<SettingsStore>()->GetFromMeDir() + "/Climbing";
  EXPECT_TRUE(std::filesystem::exists(folder + "/readme.txt"));
  std::vector<std::string> groups;
  ASSERT_TRUE(db->GetTable<SharesDb>()->GetAccessInfoForFolder(folder, 0, false, &groups));
  EXPECT_EQ(groups, std::vector<std::string>{"Climbing"});
  EXPECT_EQ(Logged("the share folder of the group Climbing could not be made"), 0);
}

// A group's folder is shared for it while the group lives: a rename takes
// the grant along (the folder keeps its name), a removal ends the share the
// client made, and the folder and what the user put in it stay on the disk.
// Only the group's own share ends: one the user also granted to a friend
// stays for that friend, and a folder the user shared himself stays shared.
TEST_F(ContactsAndMessages, ARemovedGroupsFolderIsNoLongerSharedButStaysOnTheDisk) {
  SignIn(m_alice, "alice", "hash-a");
  Database* db = m_alice.core->GetDatabase();
  SharesDb* shares = db->GetTable<SharesDb>();
  const std::string fromMe = db->GetTable<SettingsStore>()->GetFromMeDir();
  const auto shared = [&](const std::string& folder) {
    std::vector<std::string> folders;
    EXPECT_TRUE(shares->GetSharedFolders(&folders));
    return std::find(folders.begin(), folders.end(), folder) != folders.end();
  };
  const auto grants = [&](const std::string& folder, int type) {
    std::vector<std::string> principals;
    EXPECT_TRUE(shares->GetAccessInfoForFolder(folder, type, false, &principals));
    return principals;
  };

  ASSERT_TRUE(m_alice.core->AddGroup("Family"));
  ASSERT_EQ(m_alice.core->AddContactToGroup("bob", "Family"), 1);
  const std::string family = fromMe + "/Family";
  ASSERT_TRUE(WriteFileBytes(family + "/photo.jpg", "a picture of the family"));
  ASSERT_EQ(m_alice.core->RenameGroup("Family", "Relatives"), 1);
  EXPECT_TRUE(shared(family)) << "the folder stays the group's";
  EXPECT_EQ(grants(family, 0), std::vector<std::string>{"Relatives"});
  ASSERT_EQ(m_alice.core->RenameGroup("Relatives", ""), 1);
  EXPECT_FALSE(shared(family));
  EXPECT_EQ(ReadFileBytes(family + "/photo.jpg"), "a picture of the family");
  EXPECT_TRUE(std::filesystem::exists(family + "/readme.txt"));

  // Granted to bob as well, the folder stays shared with him.
  ASSERT_TRUE(m_alice.core->AddGroup("Climbing"));
  const std::string climbing = fromMe + "/Climbing";
  ASSERT_TRUE(shares->EnableAccessToShare(climbing, "bob", 1, false));
  // A folder of the user's own, shared with the group, is the user's to unshare.
  const std::string own = m_alice.config + "/Ropes";
  std::filesystem::create_directories(own);
  ASSERT_TRUE(m_alice.core->AddShareFolder(own, 0, 0));
  ASSERT_TRUE(shares->EnableAccessToShare(own, "Climbing", 0, false));
  ASSERT_EQ(m_alice.core->RenameGroup("Climbing", ""), 1);
  EXPECT_TRUE(shared(climbing));
  EXPECT_TRUE(grants(climbing, 0).empty());
  EXPECT_EQ(grants(climbing, 1), std::vector<std::string>{"bob"});
  EXPECT_TRUE(shared(own));
  EXPECT_TRUE(grants(own, 0).empty());

  // A new group of a removed group's name never gets the files left in its folder.
  ASSERT_TRUE(m_alice.core->AddGroup("Family"));
  EXPECT_FALSE(shared(family));
  EXPECT_EQ(grants(family + " (2)", 0), std::vector<std::string>{"Family"});
  EXPECT_EQ(ReadFileBytes(family + "/photo.jpg"), "a picture of the family");
}

TEST_F(ContactsAndMessages, ThePasswordGoesToTheServiceButNeverToTheLog) {
  SignIn(m_alice, "alice", "hash-a");
  EXPECT_EQ(m_alice.core->GetPasswordChangeResult(), 0);
  EXPECT_EQ(m_alice.core->SendPasswordProperty(), 1);
  EXPECT_TRUE(WaitUntil([&] { return m_alice.core->GetPasswordChangeResult() == 1; }));
  EXPECT_EQ(Logged("hash-a"), 0);
  const std::string session = m_alice.core->GetSessionId();
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(Logged(session), 0);
}

}  // namespace
