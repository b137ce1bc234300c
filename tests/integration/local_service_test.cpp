// The local service's own inputs: the accounts file and the command line,
// and presence reaching friends who are on-line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "protocol/BlockProtocol.h"
#include "protocol/WireAccess.h"
#include "tests/protocol/FakeController.h"
#include "tests/protocol/TestClient.h"
#include "tests/support/TempDir.h"
#include "tools/local-service/ContactBook.h"
#include "tools/local-service/LocalService.h"

namespace {

using localservice::Accounts;
using localservice::LocalServiceSettings;

// A service on a free port with the test certificate and these accounts, written into folder.
LocalServiceSettings ServiceWithAccounts(const TempDir& folder, const std::string& accounts) {
  const std::string certs = QUORVEL_TEST_CERTS_DIR;
  // The settings carry only the path of this file, so folder has to outlive every service started
  // from them; a restarted service is given the same path again.
  WriteFileBytes(folder.File("accounts.txt"), accounts);
  LocalServiceSettings settings;
  // Port 0 lets the system pick a free port, so a test never depends on a fixed one being unused;
  // the number is read from BoundPorts() after Start.
  settings.ports = {0};
  settings.certFile = certs + "/server-cert.pem";
  settings.keyFile = certs + "/server-key.pem";
  settings.accountsFile = folder.File("accounts.txt");
  return settings;
}

// A friendship ended on one side ends on the other: the other's client is
// told (the entry the service holds as deleted) until it removes the entry.
// alice and bob start as friends, carol knows nobody.
TEST(LocalServiceInputs, AFriendshipEndedOnOneSideIsEndedOnTheOther) {
  using localservice::ContactBook;
  // alice's entry of other: "-" none, "friend", "invited" (her invitation waits), "ended".
  auto entryOf = [](const ContactBook& book, const std::string& other) -> std::string {
    const auto& entries = book.Of("alice");
    const auto found = entries.find(other);
    if (found == entries.end()) return "-";
    // The order matters: an entry marked ended reads "ended" even if it is also pending, and
    // "friend" is what is left when neither flag is set.
    return found->second.ended ? "ended" : found->second.pending ? "invited" : "friend";
  };
  // Each row changes a fresh book through steps and names the state expected for alice's entry of
  // other. The result of steps is compared with whether entry is "ended", so a row that expects
  // "friend" or "invited" has to return false, either from the book's own call or as a plain
  // constant.
  const struct {
    const char* what;
    std::function<bool(ContactBook&)> steps;  // true when alice's client is to be told
    const char* other;
    const char* entry;
  } cases[] = {
      {"bob removes alice", [](ContactBook& b) { return b.Remove("bob", "alice"); }, "bob", "ended"},
      {"carol withdraws her invitation",
       [](ContactBook& b) {
         // carol was never on alice's list, yet withdrawing must leave alice an "ended" entry: her
         // client may already show the invitation and has to be told that it is gone.
         b.Invite("carol", "alice", "");
         return b.Remove("carol", "alice");
       },
       "carol", "ended"},
      {"alice declines an invitation of bob, whom she holds",
       [](ContactBook& b) {
         // These two removals clear the friendship loaded from the accounts. alice then invites
         // bob and he accepts, so she holds him when his own invitation arrives and she declines
         // it.
         b.Remove("bob", "alice");
         b.Remove("alice", "bob");
         b.Invite("alice", "bob", "");
         b.Answer("bob", "alice", true, false, "");
         b.Invite("bob", "alice", "");
         // The operands run left to right: the decline must first report that alice's client is to
         // be told, and only then is the entry itself asked whether it is ended.
         return b.Answer("alice", "bob", false, false, "") && b.Ended("alice", "bob");
       },
       "bob", "ended"},
      {"carol removes alice, whose invitation waits for her",
       [](ContactBook& b) {
         // The invitation is alice's own and still waits, so carol's removal must return false and
         // leave alice's entry "invited" instead of ending it.
         b.Invite("alice", "carol", "");
         return b.Remove("carol", "alice");
       },
       "carol", "invited"},
      {"bob invites alice again after ending it",
       [](ContactBook& b) {
         // Both sides have removed each other here, so the new invitation starts from no entry at
         // all. The next row leaves out alice's removal.
         b.Remove("bob", "alice");
         b.Remove("alice", "bob");
         b.Invite("bob", "alice", "");
         b.Answer("alice", "bob", true, true, "");
         return false;
       },
       "bob", "friend"},
      {"bob invites alice again before her client removed the ended entry",
       [](ContactBook& b) {
         // alice's entry is still marked ended when the new invitation comes. Her acceptance has
         // to clear that mark, or her client would go on being told that a restored friendship is
         // over.
         b.Remove("bob", "alice");
         b.Invite("bob", "alice", "");
         b.Answer("alice", "bob", true, true, "");
         return false;
       },
       "bob", "friend"},
  };
  Accounts accounts;
  std::string error;
  // Only alice's line names bob. Loading makes the friendship mutual, so bob's line needs no list,
  // and carol starts without friends.
  ASSERT_TRUE(accounts.LoadText("alice h1 bob\nbob h2\ncarol h3\n", error)) << error;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The book is built anew for each row, so every row starts from the loaded friendships and not
    // from what the row before left behind.
    ContactBook book;
    book.Load(accounts);
    // Copied into a std::string so that the comparisons below compare text; == between c.entry and
    // a literal would compare two addresses.
    const std::string entry = c.entry;
    // This call makes the changes, so it has to stay ahead of all the checks that read the book.
    EXPECT_EQ(c.steps(book), entry == "ended");
    EXPECT_EQ(entryOf(book, c.other), entry);
    EXPECT_EQ(book.AreFriends("alice", c.other), entry == "friend");
    const auto watchers = book.Watchers(c.other);
    // Watching has to follow friendship exactly: alice is listed once for a friend, never twice
    // after a renewed friendship, and not at all for an ended or merely invited contact.
    EXPECT_EQ(std::count(watchers.begin(), watchers.end(), "alice"), entry == "friend" ? 1 : 0);
    // In every row an invitation sent to alice has been withdrawn or answered by now, so none may
    // still wait for her.
    EXPECT_TRUE(book.InvitersOf("alice").empty());
    if (entry != "ended") continue;
    // Her client removes the entry, and nobody hears of it again.
    EXPECT_FALSE(book.Remove("alice", c.other));
    EXPECT_EQ(entryOf(book, c.other), "-");
  }
}

// One text holds the awkward inputs together: a comment, a blank line, a CRLF line end, a user who
// lists herself and a friend who has no account.
TEST(LocalServiceInputs, AccountsAreReadWithMutualFriendships) {
  Accounts accounts;
  std::string error;
  ASSERT_TRUE(accounts.LoadText("# comment\n\nalice h1 bob,carol,alice\r\nbob h2\ncarol h3 dave\n", error)) << error;
  EXPECT_EQ(accounts.All().size(), 3u);
  // alice's own name is dropped from her list, and the carriage return at the end of her line
  // leaves no stray name behind.
  EXPECT_EQ(accounts.Find("alice")->friends, (std::set<std::string>{"bob", "carol"}));
  // bob's line lists nobody; he gets alice because her line names him.
  EXPECT_EQ(accounts.Find("bob")->friends, (std::set<std::string>{"alice"}));
  EXPECT_EQ(accounts.Find("carol")->passwordHash, "h3");
  // dave appears only in carol's friend list, and being named there does not create an account.
  EXPECT_EQ(accounts.Find("dave"), nullptr);

  // A user without a password hash is refused, and the error has to give the line so that the file
  // can be corrected.
  EXPECT_FALSE(accounts.LoadText("alice\n", error));
  EXPECT_NE(error.find("line 1"), std::string::npos);
  EXPECT_FALSE(accounts.Load("/nonexistent/accounts.txt", error));
}

TEST(LocalServiceInputs, CommandLineSettings) {
  struct Row {
    std::vector<std::string> args;
    bool ok;
  } rows[] = {
      {{"--ports", "7002,443,0", "--host", "127.0.0.2", "--ping-interval", "30", "--silent", "--sessions", "s.txt"},
       true},
      {{"--ports", "70000"}, false},
      {{"--ports", "80,x"}, false},
      {{"--login-timeout-ms", "0"}, false},
      {{"--unknown", "1"}, false},
      {{"--cert"}, false},
  };
  // The refused rows cover a port above 65535, a port that is not a number, a zero timeout, an
  // unknown option and an option whose value is missing.
  for (const auto& row : rows) {
    std::vector<char*> argv = {const_cast<char*>("quorvel-local-service")};
    // argv points into the strings of the row, which live as long as rows does. The first element
    // stands for the program name, as in main.
    for (const auto& arg : row.args) argv.push_back(const_cast<char*>(arg.c_str()));
    LocalServiceSettings settings;
    std::string error;
    EXPECT_EQ(localservice::ParseSettings(static_cast<int>(argv.size()), argv.data(), settings, error), row.ok)
        << row.args[0] << " " << error;
    if (row.ok) {
      // The order given on the command line is kept, and 0 is a valid port here although the
      // numeric limits refuse it.
      EXPECT_EQ(settings.ports, (std::vector<int>{7002, 443, 0}));
      EXPECT_EQ(settings.host, "127.0.0.2");
      EXPECT_EQ(settings.pingIntervalSeconds, 30);
      EXPECT_TRUE(settings.silent);
      EXPECT_EQ(settings.sessionsFile, "s.txt");
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(LocalServiceInputs, LimitsAndTimesAreNumbersAboveZeroOnTheCommandLine) {
  using Get = std::function<long long(const LocalServiceSettings&)>;
  // Each getter returns the stored number as a long long, whatever its field's type, so one loop
  // can check counts, bytes and durations alike. A new numeric option needs one more row.
  const struct {
    const char* option;
    Get value;
  } rows[] = {
      {"--ping-interval", [](const LocalServiceSettings& s) { return s.pingIntervalSeconds; }},
      {"--login-timeout-ms", [](const LocalServiceSettings& s) { return s.loginTimeout.count(); }},
      {"--max-block", [](const LocalServiceSettings& s) { return s.maxBlockPayload; }},
      {"--max-queued-bytes", [](const LocalServiceSettings& s) { return s.maxQueuedBytes; }},
      {"--max-relay-queued-bytes", [](const LocalServiceSettings& s) { return s.maxRelayQueuedBytes; }},
      {"--max-recipients", [](const LocalServiceSettings& s) { return s.maxRecipients; }},
      {"--accept-retry-ms", [](const LocalServiceSettings& s) { return s.acceptRetryDelay.count(); }},
      {"--web-timeout-ms", [](const LocalServiceSettings& s) { return s.webTimeout.count(); }},
      {"--relay-pair-timeout-ms", [](const LocalServiceSettings& s) { return s.relayPairTimeout.count(); }},
      {"--relay-prefix-timeout-ms", [](const LocalServiceSettings& s) { return s.relayPrefixTimeout.count(); }},
      {"--relay-idle-timeout-ms", [](const LocalServiceSettings& s) { return s.relayIdleTimeout.count(); }},
      {"--relay-buffer-bytes", [](const LocalServiceSettings& s) { return s.relayBufferBytes; }},
      {"--relay-max-pairs", [](const LocalServiceSettings& s) { return s.relayMaxPairs; }},
      {"--reachability-timeout-ms", [](const LocalServiceSettings& s) { return s.reachabilityTimeout.count(); }},
  };
  // Builds the command line of one option with its value. Two of the pointers lead to string
  // literals, or may do so, which is why the parser must only read its arguments.
  auto parse = [](const char* option, const char* value, LocalServiceSettings& settings) {
    std::vector<char*> argv = {const_cast<char*>("quorvel-local-service"), const_cast<char*>(option),
                               const_cast<char*>(value)};
    std::string error;
    return localservice::ParseSettings(static_cast<int>(argv.size()), argv.data(), settings, error);
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.option);
    LocalServiceSettings settings;
    EXPECT_TRUE(parse(row.option, "1234", settings));
    // The number comes back as it was given, so each option is stored in the unit it is written
    // in, seconds for the ping interval and milliseconds for the names ending in -ms.
    EXPECT_EQ(row.value(settings), 1234);
    // Zero and negative numbers are out of range, "12x" has a digit part that must not be accepted
    // alone, and the empty text is no number.
    for (const char* bad : {"0", "-5", "12x", ""}) EXPECT_FALSE(parse(row.option, bad, settings)) << bad;
  }
  // Other users never fill the whole queue: the service's own answers keep room.
  LocalServiceSettings defaults;
  EXPECT_LT(defaults.maxRelayQueuedBytes, defaults.maxQueuedBytes);
}

TEST(LocalServiceInputs, EachUsersReachabilitySwitchOnTheCommandLine) {
  using localservice::Reachability;
  // "a=b=test" has to be split at its last "=", giving the user "a=b" and the mode "test". alice
  // is given twice, first yes and then no, and ends as No.
  std::vector<std::string> args{"quorvel-local-service", "--reachable", "alice=yes", "--reachable", "bob=no",
                                "--reachable", "a=b=test", "--reachable", "alice=no"};
  std::vector<char*> argv;
  // The pointers are taken once args is complete; adding a string afterwards could move the others
  // and leave argv dangling.
  for (auto& arg : args) argv.push_back(arg.data());
  LocalServiceSettings settings;
  std::string error;
  ASSERT_TRUE(localservice::ParseSettings(static_cast<int>(argv.size()), argv.data(), settings, error)) << error;
  // The last word for a user holds; a user id may hold "=", the mode never does.
  const std::map<std::string, Reachability> expected{
      {"alice", Reachability::No}, {"bob", Reachability::No}, {"a=b", Reachability::Test}};
  EXPECT_EQ(settings.reachable, expected);
  // The refused values lack the "=", the mode or the user, or hold a mode that is unknown; "YES"
  // shows that upper case is not accepted.
  for (const char* bad : {"alice", "alice=", "=yes", "alice=maybe", "alice=YES"}) {
    std::vector<char*> one = {argv[0], const_cast<char*>("--reachable"), const_cast<char*>(bad)};
    LocalServiceSettings other;
    EXPECT_FALSE(localservice::ParseSettings(3, one.data(), other, error)) << bad;
    EXPECT_NE(error.find("--reachable"), std::string::npos) << error;
  }
}

TEST(LocalServiceInputs, PresenceReachesFriendsOnLine) {
  const std::string certs = QUORVEL_TEST_CERTS_DIR;
  TempDir folder;
  LocalServiceSettings settings = ServiceWithAccounts(folder, "alice hash-a bob\nbob hash-b\n");
  localservice::LocalService service(settings);
  std::string error;
  ASSERT_TRUE(service.Start(error)) << error;

  // A function that builds the list, so that alice and bob need not share handler objects. The
  // auth_ok handler goes on to DeviceConnect, with an empty session.
  auto handlers = [] {
    auto authOk = std::make_shared<RecordingHandler>(
        "auth_ok", [](FakeController& f, const Message&) { return f.DeviceConnect(""); });
    return MessageHandlerList{authOk, std::make_shared<RecordingHandler>("contact_update")};
  };
  TestClient<> alice(certs, handlers, "alice", "hash-a");
  TestClient<> bob(certs, handlers, "bob", "hash-b");
  // alice signs in before bob sends his presence, since she has to be on-line to hear of it.
  ASSERT_TRUE(alice.SignIn(service.BoundPorts().at(0)));
  ASSERT_TRUE(bob.SignIn(service.BoundPorts().at(0)));

  Message presence("presence_update");
  presence.SetLong("available_status", 1);
  presence.SetLong("direct_port", 6001);
  presence.SetLong("http_port", 6002);
  presence.SetString("uuid", "u-bob");
  ASSERT_TRUE(bob.Send(presence));
  auto update = alice.fake.WaitForMessage("contact_update");
  ASSERT_TRUE(update);
  // An entry of the contacts list is a message of its own whose name is the contact's user id,
  // which is why bob is looked for in GetName().
  Message entry = GetMapInstance(update->GetList("contacts").GetList().at(0)).GetMessage();
  EXPECT_EQ(entry.GetName(), "bob");
  EXPECT_EQ(entry.GetLong("online_status").GetValue(), 1);
  EXPECT_EQ(entry.GetLong("direct_port").GetValue(), 6001);
}

// A friend's client may still send an invitation to a friend; declining it
// must not reach the inviter as a refusal, which its client would take as
// the end of the friendship.
TEST(LocalServiceInputs, DecliningAStrayInvitationBetweenFriendsKeepsTheFriendship) {
  const std::string certs = QUORVEL_TEST_CERTS_DIR;
  TempDir folder;
  // demo and friend are friends through demo's line, while carol knows nobody, so one service
  // covers both kinds of inviter.
  LocalServiceSettings settings = ServiceWithAccounts(folder, "demo hash-d friend\nfriend hash-f\ncarol hash-c\n");
  localservice::LocalService service(settings);
  std::string error;
  ASSERT_TRUE(service.Start(error)) << error;

  auto handlers = [] {
    auto authOk = std::make_shared<RecordingHandler>(
        "auth_ok", [](FakeController& f, const Message&) { return f.DeviceConnect(""); });
    return MessageHandlerList{authOk, std::make_shared<RecordingHandler>("contact_auth_request"),
                              std::make_shared<RecordingHandler>("contact_auth_response"),
                              std::make_shared<RecordingHandler>("contact_add_response"),
                              std::make_shared<RecordingHandler>("contact_list")};
  };
  TestClient<> demo(certs, handlers, "demo", "hash-d");
  TestClient<> friendClient(certs, handlers, "friend", "hash-f");
  TestClient<> carol(certs, handlers, "carol", "hash-c");
  const int port = service.BoundPorts().at(0);
  ASSERT_TRUE(demo.SignIn(port));
  ASSERT_TRUE(friendClient.SignIn(port));
  ASSERT_TRUE(carol.SignIn(port));

  auto invite = [](TestClient<>& from, const std::string& contact) {
    Message add("contact_add");
    add.SetString("contact", contact);
    add.SetString("nickname", contact);
    return from.Send(add);
  };
  auto decline = [](TestClient<>& from, const std::string& inviter) {
    Message answer("contact_auth_response");
    answer.SetString("contact", inviter);
    // An accept of 0 is the refusal.
    answer.SetLong("accept", 0);
    return from.Send(answer);
  };
  // The n-th contact list the client asked for, by the names in it.
  auto listOf = [](TestClient<>& client, std::size_t n) {
    EXPECT_TRUE(client.Send(Message("contact_list")));
    std::set<std::string> names;
    // The count covers every list the client has received so far, so n has to grow with each call:
    // a second call for the same client would pass 2.
    if (client.fake.WaitForCount("Received:contact_list", n) < n) return names;
    std::shared_ptr<Message> list;
    // The loop runs to the end and keeps the last match, so the newest list is the one read.
    for (const auto& message : client.fake.Received()) {
      if (message->GetName() == "contact_list") list = message;
    }
    const auto contacts = list->GetList("contacts");
    for (const auto& entry : contacts.GetList()) names.insert(GetMapInstance(entry).GetMessage().GetName());
    return names;
  };
  auto refusals = [](TestClient<>& client) {
    std::size_t count = 0;
    // The comparison adds 1 for a contact_auth_response and 0 for any other message.
    for (const auto& message : client.fake.Received()) count += message->GetName() == "contact_auth_response";
    return count;
  };

  ASSERT_TRUE(invite(demo, "friend"));
  // The two clients use separate connections, so the decline may only be sent once the invitation
  // has arrived; otherwise it could overtake it.
  ASSERT_TRUE(friendClient.fake.WaitForMessage("contact_auth_request"));
  ASSERT_TRUE(decline(friendClient, "demo"));
  // Each list is asked for after the decline was handled, so any refusal came before it.
  EXPECT_EQ(listOf(friendClient, 1), (std::set<std::string>{"demo"}));
  EXPECT_EQ(listOf(demo, 1), (std::set<std::string>{"friend"}));
  EXPECT_EQ(refusals(demo), 0u) << "the inviter heard a refusal from a friend";

  // Between users who are not friends the refusal still reaches the inviter and the invitation goes.
  ASSERT_TRUE(invite(carol, "demo"));
  // This is the first invitation demo receives, as the earlier one went from demo to friend; hence
  // a count of 1.
  ASSERT_TRUE(demo.fake.WaitForCount("Received:contact_auth_request", 1) == 1);
  ASSERT_TRUE(decline(demo, "carol"));
  ASSERT_TRUE(carol.fake.WaitForMessage("contact_auth_response"));
  EXPECT_EQ(listOf(carol, 1), std::set<std::string>{});
}

TEST(LocalServiceInputs, ARestartedServiceKeepsTheSessionsItIssued) {
  const std::string certs = QUORVEL_TEST_CERTS_DIR;
  TempDir folder;
  LocalServiceSettings settings = ServiceWithAccounts(folder, "alice hash-a\n");
  // Both services are started with this same path, and the file is all that carries a session from
  // the first to the second.
  settings.sessionsFile = folder.File("sessions.txt");
  auto handlers = [] {
    return MessageHandlerList{std::make_shared<RecordingHandler>(
                                  "auth_ok",
                                  [](FakeController& f, const Message& m) {
                                    // The granted session is handed on to DeviceConnect, where the
                                    // other tests pass an empty one.
                                    return f.DeviceConnect(m.GetString("session_id").GetString());
                                  }),
                              std::make_shared<RecordingHandler>(
                                  "auth_failed", [](FakeController& f, const Message&) { return f.OnAuthFailed(); })};
  };

  // Declared outside the block because the token has to outlive the service that issued it.
  std::string session;
  {
    // The block ends the first service before the second one starts. Inside it the client is
    // destroyed first, being declared later, so it is gone before its service.
    localservice::LocalService first(settings);
    std::string error;
    ASSERT_TRUE(first.Start(error)) << error;
    TestClient<> alice(certs, handlers, "alice", "hash-a");
    ASSERT_TRUE(alice.SignIn(first.BoundPorts().at(0)));
    session = alice.fake.GrantedSession();
    ASSERT_FALSE(session.empty());
  }
  localservice::LocalService second(settings);
  std::string error;
  ASSERT_TRUE(second.Start(error)) << error;
  // The unknown token is the counter-check: without it, a service that accepted any session would
  // pass.
  for (const auto& [token, accepted] : std::vector<std::pair<std::string, bool>>{{session, true}, {"other", false}}) {
    // The password hash is left empty, so the session token is the only thing that can get this
    // client in.
    TestClient<> again(certs, handlers, "alice", "");
    // The token has to be set before Start, which begins the sign-in that uses it.
    again.fake.sessionId = token;
    again.Start(second.BoundPorts().at(0));
    // Waiting for whichever comes first lets a wrong outcome show up by its name instead of as a
    // timeout.
    EXPECT_EQ(again.fake.WaitForFirst({"DeviceConnect", "OnAuthFailed"}), accepted ? "DeviceConnect" : "OnAuthFailed");
  }

  // A sessions file that is not one stops the start with a reason.
  WriteFileBytes(folder.File("sessions.txt"), "alice\n");
  // The second service is still running; as the port is 0, this one cannot fail merely because a
  // port is taken.
  localservice::LocalService broken(settings);
  EXPECT_FALSE(broken.Start(error));
  EXPECT_NE(error.find("sessions file line 1"), std::string::npos) << error;
}

}  // namespace

namespace {

// The hash is one field of a line whose fields are split at blanks, so a value with a blank or a
// line end would change the meaning of the file when it is read again.
TEST(LocalServiceInputs, APasswordChangeKeepsOnlyAHashTheAccountsFileCouldHold) {
  Accounts accounts;
  std::string error;
  ASSERT_TRUE(accounts.LoadText("alice 0123456789abcdef0123456789abcdef bob\nbob h2\n", error)) << error;
  const struct {
    const char* what;
    std::string user;
    std::string hash;
    bool taken;
  } cases[] = {
      {"nothing", "alice", "", false},
      {"a blank, which would split the accounts line", "alice", "0123456789abcdef 123456789abcdef0", false},
      {"a line end", "alice", "abc\ndef", false},
      {"more than the longest hash", "alice", std::string(Accounts::kMaxHashBytes + 1, 'a'), false},
      {"an unknown user", "carol", "fedcba9876543210fedcba9876543210", false},
      {"the longest hash", "bob", std::string(Accounts::kMaxHashBytes, 'b'), true},
      {"an MD5 hash", "alice", "fedcba9876543210fedcba9876543210", true},
  };
  // All rows work on the same accounts, and the accepted changes come last, so the checks below
  // see what those two rows stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(accounts.SetPasswordHash(c.user, c.hash), c.taken);
  }
  EXPECT_EQ(accounts.Find("alice")->passwordHash, "fedcba9876543210fedcba9876543210");
  // The limit itself is allowed: kMaxHashBytes characters are taken, and one more is refused.
  EXPECT_EQ(accounts.Find("bob")->passwordHash, std::string(Accounts::kMaxHashBytes, 'b'));
  // A change for an unknown user must not create the account.
  EXPECT_EQ(accounts.Find("carol"), nullptr);
  // Only the hash is replaced; the friends read from the file stay as they were.
  EXPECT_EQ(accounts.Find("alice")->friends, (std::set<std::string>{"bob"}));
}

}  // namespace
