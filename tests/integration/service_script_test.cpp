// The local service's scripted answers: the rule file, its command-line
// options, and a scripted message reaching a client's handler.
#include <gtest/gtest.h>

#include "protocol/ClientMessages.h"
#include "protocol/ServerMessageHandlers.h"
#include "protocol/WireAccess.h"
#include "tests/protocol/FakeController.h"
#include "tests/protocol/TestClient.h"
#include "tests/support/TempDir.h"
#include "tools/local-service/LocalService.h"
#include "tools/local-service/ServiceScript.h"

namespace {

using localservice::ServiceScript;

// A rule is a request name, an answer name and then the answer's fields. "name=value" gives a
// string and "name#=value" a number, so "valid#=-3" becomes the number -3 in "valid". A closing
// "+" keeps the normal handling beside the answer.
TEST(ServiceScript, RulesAreReadLineByLine) {
  ServiceScript script;
  std::string error;
  ASSERT_TRUE(script.LoadText("# rules\n\nping terminate\n"
                              "stats contact_add_response contact=bob valid#=-3 +\n"
                              "stats error type=x\n",
                              error))
      << error;
  // Set by every RepliesFor call, not only when a rule is found: the lookup of "im" below turns it
  // from true back to false.
  bool replace = false;
  auto replies = script.RepliesFor("ping", replace);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].GetName(), "terminate");
  EXPECT_TRUE(replies[0].GetFields().empty());
  EXPECT_TRUE(replace);

  replies = script.RepliesFor("stats", replace);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].GetString("contact").GetString(), "bob");
  EXPECT_EQ(replies[0].GetLong("valid").GetValue(), -3);
  EXPECT_EQ(replies[1].GetString("type").GetString(), "x");
  EXPECT_TRUE(replace) << "one rule of the two replaces the handling";
  EXPECT_TRUE(script.RepliesFor("im", replace).empty());
  EXPECT_FALSE(replace);

  // No answer name, a field without "=", an empty field name, a number with a letter behind it,
  // and a number beyond the 32-bit range.
  for (const char* bad : {"ping\n", "ping terminate field\n", "ping terminate =x\n", "ping terminate n#=12a\n",
                          "ping terminate n#=99999999999\n"}) {
    ServiceScript other;
    EXPECT_FALSE(other.LoadText(bad, error)) << bad;
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  }
  EXPECT_FALSE(script.LoadFile("/nonexistent/rules.txt", error));
}

TEST(ServiceScript, CommandLineNamesTheScriptAndTheTransferRelay) {
  std::vector<std::string> args{"quorvel-local-service", "--script", "rules.txt", "--transfer-relay-host", "10.0.0.9",
                                "--transfer-relay-port", "7311"};
  // Holds pointers into the strings of args, which must stay alive and unchanged while they are
  // parsed.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  localservice::LocalServiceSettings settings;
  std::string error;
  ASSERT_TRUE(localservice::ParseSettings(static_cast<int>(argv.size()), argv.data(), settings, error)) << error;
  EXPECT_EQ(settings.scriptFile, "rules.txt");
  EXPECT_EQ(settings.transferRelayHost, "10.0.0.9");
  EXPECT_EQ(settings.transferRelayPort, 7311);
  // Index 6 is the value after --transfer-relay-port, and 70000 is above the highest port, 65535.
  // The pointers are collected again because assigning a string may move its text.
  args[6] = "70000";
  argv.clear();
  for (auto& arg : args) argv.push_back(arg.data());
  EXPECT_FALSE(localservice::ParseSettings(static_cast<int>(argv.size()), argv.data(), settings, error));
}

TEST(ServiceScript, AScriptedAnswerReachesTheClient) {
  const std::string certs = QUORVEL_TEST_CERTS_DIR;
  TempDir folder;
  WriteFileBytes(folder.File("accounts.txt"), "alice hash-a\n");
  // Without a closing "+", the rule's answer takes the place of the usual pong.
  WriteFileBytes(folder.File("rules.txt"), "ping terminate\n");
  localservice::LocalServiceSettings settings;
  settings.ports = {0};
  settings.certFile = certs + "/server-cert.pem";
  settings.keyFile = certs + "/server-key.pem";
  settings.accountsFile = folder.File("accounts.txt");
  settings.scriptFile = folder.File("rules.txt");
  localservice::LocalService service(settings);
  std::string error;
  ASSERT_TRUE(service.Start(error)) << error;

  // No user or hash is passed, so TestClient's defaults have to match the one account written
  // above. The real handler list turns the scripted "terminate" into OnTerminate.
  TestClient<> alice(certs, &BuildServerMessageHandlers);
  ASSERT_TRUE(alice.SignIn(service.BoundPorts().at(0)));
  SendPing(alice.Owner());
  EXPECT_TRUE(alice.fake.WaitForCall("OnTerminate"));
  EXPECT_FALSE(alice.fake.HasCall("OnConnectivityTestAnswered")) << "the rule replaces the pong";
}

}  // namespace
