// Two clients in one process, each with its own configuration folder, and
// scripted clients, against the local service on loopback: a friend's
// listing travels in pieces and arrives whole; pieces asked for again come
// again; whatever a hostile peer sends is refused and writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "base/Compression.h"
#include "base/Logger.h"
#include "client/KyCore.h"
#include "client/LoggingBrowseListingSink.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "platform/FileKeyValueStore.h"
#include "platform/HeadlessDesktopUi.h"
#include "settings/SettingsStore.h"
#include "shares/BrowseXml.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "tests/integration/RawServiceClient.h"
#include "tests/support/FakeControlChannel.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/FakeEventLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tools/local-service/LocalService.h"

namespace {

const std::string kCerts = QUORVEL_TEST_CERTS_DIR;

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line;
  return text;
}

std::string Unpacked(const Message& message) {
  std::string text;
  EXPECT_TRUE(UncompressString(message.GetString("data").GetString(), text));
  return text;
}

// Every file below the folder whose name holds part.
std::vector<std::string> FilesNamed(const std::string& folder, const std::string& part) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().find(part) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

// One client: its event loop, its control channel and its listing sink.
struct Client {
  std::unique_ptr<FakeEventLoop> loop = std::make_unique<FakeEventLoop>();
  std::shared_ptr<FakeControlState> control = std::make_shared<FakeControlState>();
  std::shared_ptr<LoggingBrowseListingSink> sink = std::make_shared<LoggingBrowseListingSink>();
  std::unique_ptr<KyCore> core;
};

class BrowseFriends : public ::testing::Test {
 protected:
  BrowseFriends() {
    const std::string program = m_env.Root() + "/program";
    m_env.SetFolder(platform::Folder::Program, program);
    std::filesystem::create_directories(program);
    std::filesystem::copy_file(kCerts + "/ca-cert.pem", program + "/ca-cert.pem");
    // carol and mallory are scripted; "../evil" is a hostile account name.
    WriteFileBytes(m_folder.File("accounts.txt"),
                   "alice hash-a bob,mallory,../evil\nbob hash-b carol\ncarol hash-c\nmallory hash-m\n"
                   "../evil hash-e\n");
    localservice::LocalServiceSettings settings;
    settings.ports = {0};
    settings.certFile = kCerts + "/server-cert.pem";
    settings.keyFile = kCerts + "/server-key.pem";
    settings.accountsFile = m_folder.File("accounts.txt");
    settings.sessionsFile = m_folder.File("sessions.txt");
    settings.pingIntervalSeconds = 1;  // a "ping" every 4 ticks
    m_service = std::make_unique<localservice::LocalService>(settings);
    std::string error;
    EXPECT_TRUE(m_service->Start(error)) << error;
  }
  ~BrowseFriends() override {
    for (Client* client : {&m_bob, &m_alice}) {
      if (!client->core) continue;
      client->core->RequestClose();
      client->loop->RunPending();
      client->core.reset();
    }
    m_service.reset();
  }

  // A client signed in as user, with its own configuration folder.
  KyCore& SignIn(Client& client, const std::string& user, const std::string& hash) {
    const std::string config = m_env.Root() + "/" + user + "-config";
    m_env.SetFolder(platform::Folder::Config, config);
    std::filesystem::create_directories(config);
    platform::FileKeyValueStore registry(config + "/" + platform::FileKeyValueStore::kFileName);
    EXPECT_TRUE(registry.Set(KyCore::kServiceHostKey, "127.0.0.1"));
    EXPECT_TRUE(registry.Set(KyCore::kServicePortsKey, std::to_string(m_service->BoundPorts().at(0))));
    KyCore::Services services;
    services.loop = client.loop.get();
    services.instance = std::make_unique<FakeSingleInstance>(false);
    services.controlServer = std::make_unique<FakeControlServer>(client.control);
    services.controlClient = std::make_unique<FakeControlClient>(client.control);
    services.desktop = std::make_shared<platform::HeadlessDesktopUi>();
    services.openBrowser = false;
    services.runTimerThread = false;
    services.browseListingSink = client.sink;
    services.shareWaitStep = std::chrono::milliseconds(1);
    client.core = std::make_unique<KyCore>(std::move(services));
    KyCore& core = *client.core;
    EXPECT_EQ(core.OnCreate(), 0);
    core.SetUserId(user);
    core.SetPasswordHash(hash);
    core.Connect();
    EXPECT_TRUE(WaitUntil([&] { return core.IsConnected() && core.ContactListsReceived() > 0; }));
    return core;
  }

  // bob shares a folder of `files` files with all his friends.
  void ShareFiles(int files) {
    const std::string folder = m_folder.File("bob-shared");
    std::filesystem::create_directories(folder);
    for (int i = 0; i < files; ++i) {
      WriteFileBytes(folder + "/file " + std::to_string(i) + ".txt", "content of file " + std::to_string(i));
    }
    SharesDb* shares = Bob().GetDatabase()->GetTable<SharesDb>();
    ASSERT_TRUE(shares->AddShare(folder, false));
    ASSERT_TRUE(shares->EnableAccessToShare(folder, SharesDb::kAllGroups, 0, false));
    MutexLock scan(Bob().SharesLock());
    ASSERT_TRUE(shares->RescanAll(false));
  }
  // What bob's client lists for a friend who never browsed him.
  std::string BobsListingFor(const std::string& user) {
    std::vector<std::string> lines;
    EXPECT_TRUE(Bob().GetDatabase()->GetTable<SharesDb>()->GenerateBrowseAnswer(user, -1, "", lines));
    return Joined(lines);
  }
  std::string ServerDir(KyCore& core) { return core.GetDatabase()->GetTable<SettingsStore>()->GetServerDir(); }

  RawServiceClient& Scripted(std::unique_ptr<RawServiceClient>& client, const std::string& user,
                             const std::string& hash) {
    client = std::make_unique<RawServiceClient>();
    EXPECT_TRUE(client->Connect(m_service->BoundPorts().at(0)));
    EXPECT_FALSE(client->SignOn(user, hash).empty());
    return *client;
  }
  static Message To(const std::string& name, const std::string& user) {
    Message message(name);
    message.SetString("to", user);
    return message;
  }
  static Message Piece(const std::string& user, std::int32_t number, const std::string& data) {
    Message message = To("browse_result", user);
    message.SetLong("chunk_no", number);
    message.SetString("data", data);
    return message;
  }

  KyCore& Alice() { return *m_alice.core; }
  KyCore& Bob() { return *m_bob.core; }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_folder;
  std::unique_ptr<localservice::LocalService> m_service;
  Client m_alice;
  Client m_bob;
};

TEST_F(BrowseFriends, AFriendsListingOfAThousandFilesArrivesInPiecesAndWhole) {
  SignIn(m_bob, "bob", "hash-b");
  ShareFiles(1000);
  SignIn(m_alice, "alice", "hash-a");

  ASSERT_TRUE(Alice().RequestBrowse("bob", false, true));
  KyCore::BrowseRequestState state;
  EXPECT_TRUE(Alice().GetBrowseRequestState("bob", state));
  EXPECT_FALSE(Alice().RequestBrowse("bob", false, true)) << "one request at a time";
  ASSERT_TRUE(WaitUntil([&] { return m_alice.sink->LastListing("bob").has_value(); }));

  const auto listing = m_alice.sink->LastListing("bob");
  EXPECT_EQ(listing->path, ServerDir(Alice()) + "/bob_browse.xml");
  const std::string received = ReadFileBytes(listing->path);
  EXPECT_EQ(listing->bytes, received.size());
  EXPECT_GT(received.size(), 3u * 32256u) << "more than three pieces";
  EXPECT_EQ(received, BobsListingFor("alice"));
  EXPECT_NE(received.find("file 999.txt"), std::string::npos);
  EXPECT_FALSE(Alice().GetBrowseRequestState("bob", state)) << "the request ended with the hand-over";

  // bob stamped the listing on alice's contact row, and made no other.
  ContactInfo seen;
  seen.Reset("alice");
  ASSERT_TRUE(Bob().GetDatabase()->GetTable<KyContactList>()->GetUserInfo(seen));
  EXPECT_GT(seen.valid_browse, 0);
}

TEST_F(BrowseFriends, APieceAskedForAgainComesAgainAndTheAnswerIsMadeOffTheProtocolThread) {
  SignIn(m_bob, "bob", "hash-b");
  ShareFiles(1000);
  std::unique_ptr<RawServiceClient> raw;
  RawServiceClient& carol = Scripted(raw, "carol", "hash-c");

  std::string listing;
  {
    // A scan holds the shares lock: bob's connection must go on all the same.
    MutexLock scan(Bob().SharesLock());
    ASSERT_TRUE(carol.Send(To("browse_request", "bob")));
    ASSERT_FALSE(carol.ReadUntil("albums_list_response").empty());
    bool pinged = false;
    for (int tick = 0; tick < 40 && !pinged; ++tick) {
      Bob().TimerTick();
      pinged = Bob().IsPingPending();
    }
    ASSERT_TRUE(pinged);
    EXPECT_TRUE(WaitUntil([&] { return !Bob().IsPingPending(); })) << "the pong was handled while the lock was held";
  }
  auto first = carol.ReadUntil("browse_result");
  ASSERT_FALSE(first.empty());
  const std::int32_t total = static_cast<std::int32_t>(first.back().GetLong("chunk_no").GetValue());
  ASSERT_GT(total, 2);
  listing += Unpacked(first.back());
  std::string again;
  for (std::int32_t number = 1; number < total; ++number) {
    for (int ask = 0; ask < (number == 1 ? 2 : 1); ++ask) {
      Message next = To("browse_next_request", "bob");
      next.SetLong("chunk_no", number);
      ASSERT_TRUE(carol.Send(next));
      auto piece = carol.ReadUntil("browse_result");
      ASSERT_FALSE(piece.empty());
      EXPECT_EQ(piece.back().GetLong("chunk_no").GetValue(), number);
      if (ask == 1) {
        EXPECT_EQ(Unpacked(piece.back()), again) << "piece 1 asked for again is piece 1";
      } else {
        again = Unpacked(piece.back());
        listing += again;
      }
    }
  }
  EXPECT_EQ(listing, BobsListingFor("carol"));
}

TEST_F(BrowseFriends, AFriendAskingWhileTheSharesLoadIsToldIndexingAfterTheAlbumList) {
  SignIn(m_bob, "bob", "hash-b");
  Bob().SetSharesReady(false);
  std::unique_ptr<RawServiceClient> raw;
  RawServiceClient& carol = Scripted(raw, "carol", "hash-c");
  ASSERT_TRUE(carol.Send(To("browse_request", "bob")));
  const auto read = carol.ReadUntil("browse_result");
  ASSERT_GE(read.size(), 2u);
  EXPECT_EQ(read[read.size() - 2].GetName(), "albums_list_response");
  EXPECT_EQ(Unpacked(read[read.size() - 2]), "<stub></stub>");
  EXPECT_EQ(read.back().GetLong("chunk_no").GetValue(), 1);
  EXPECT_EQ(Unpacked(read.back()), browse_xml::kIndexingAnswer);
}

TEST_F(BrowseFriends, ABrowseRequestFromAStrangerIsRefusedAndLeavesNoContactRow) {
  SignIn(m_bob, "bob", "hash-b");
  std::unique_ptr<RawServiceClient> raw;
  RawServiceClient& carol = Scripted(raw, "carol", "hash-c");
  Message stranger("browse_request");
  stranger.SetString("from", "stranger");
  ASSERT_TRUE(m_service->SendToUser("bob", stranger));
  // bob handles messages in order: carol's answer comes after the stranger's refusal.
  ASSERT_TRUE(carol.Send(To("browse_request", "bob")));
  EXPECT_FALSE(carol.ReadUntil("browse_result").empty());

  KyContactList* contacts = Bob().GetDatabase()->GetTable<KyContactList>();
  ContactInfo row;
  row.Reset("stranger");
  EXPECT_FALSE(contacts->GetUserInfo(row));
  EXPECT_FALSE(contacts->IsInContactList("stranger"));
}

TEST_F(BrowseFriends, WhatAHostilePeerSendsIsRefusedAndWritesNothing) {
  SignIn(m_alice, "alice", "hash-a");
  ASSERT_TRUE(Alice().GetDatabase()->GetTable<SettingsStore>()->SetInt64(KyCore::kBrowseListingLimitKey, 1 << 20));
  std::unique_ptr<RawServiceClient> rawMallory;
  std::unique_ptr<RawServiceClient> rawEvil;
  RawServiceClient& mallory = Scripted(rawMallory, "mallory", "hash-m");
  RawServiceClient& evil = Scripted(rawEvil, "../evil", "hash-e");
  const std::string server = ServerDir(Alice());
  const std::string small = CompressString("<response>\n</response>\n");

  // Nobody asked either of them.
  ASSERT_TRUE(mallory.Send(Piece("alice", 1, small)));
  ASSERT_TRUE(evil.Send(Piece("alice", 1, small)));
  // A name that would leave the user's folder is never asked.
  EXPECT_FALSE(Alice().RequestBrowse("../evil", false, true));

  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // the first carries the count
  };
  const std::string bomb = CompressString(std::string(2 << 20, '\0'));
  ASSERT_LT(bomb.size(), 8192u);
  for (const Case& c : {Case{"a bomb past the listing's limit", {bomb}},
                        Case{"a first piece that is not zlib", {"not zlib at all"}},
                        Case{"a damaged second piece", {small, small.substr(0, small.size() / 2)}}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Alice().RequestBrowse("mallory", false, true));
    ASSERT_FALSE(mallory.ReadUntil("browse_request").empty());
    ASSERT_TRUE(mallory.Send(Piece("alice", static_cast<std::int32_t>(c.pieces.size()), c.pieces[0])));
    if (c.pieces.size() > 1) {
      ASSERT_FALSE(mallory.ReadUntil("browse_next_request").empty());
      ASSERT_TRUE(mallory.Send(Piece("alice", 1, c.pieces[1])));
    }
    KyCore::BrowseRequestState state;
    EXPECT_TRUE(WaitUntil([&] { return !Alice().GetBrowseRequestState("mallory", state); }))
        << "the browse failed and ended";
    EXPECT_FALSE(m_alice.sink->LastListing("mallory").has_value()) << "never handed on as complete";
  }
  // Once the service has passed everything on, a good listing comes after it
  // on alice's connection: every hostile piece has been handled by then.
  ASSERT_TRUE(evil.Drain().has_value());
  ASSERT_TRUE(Alice().RequestBrowse("mallory", false, true));
  ASSERT_FALSE(mallory.ReadUntil("browse_request").empty());
  ASSERT_TRUE(mallory.Send(Piece("alice", 1, small)));
  ASSERT_TRUE(WaitUntil([&] { return m_alice.sink->LastListing("mallory").has_value(); }));
  EXPECT_EQ(FilesNamed(m_env.Root(), "_browse.xml"), std::vector<std::string>{server + "/mallory_browse.xml"});
  EXPECT_TRUE(FilesNamed(m_env.Root(), "evil").empty());
  EXPECT_TRUE(FilesNamed(m_folder.path(), "evil").empty());
  EXPECT_FALSE(m_alice.sink->LastListing("../evil").has_value());
}

}  // namespace
