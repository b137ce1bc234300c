// The loopback web port is open to every account on the machine. A program
// of another account (here a child process that drops to uid 65534) tries
// every way in that once worked against a signed-in client's pages: idle
// and half-sent connections to take their places, a wrong password to sign
// the client out, the user's own password, another account's password, the
// logon form that names the user, the uninstall shutdown and the log switch
// with the client's own header, the old uninstaller's line, the service's
// session id and the pages' token to list and share folders. Each
// connection is closed before anything of it is read: the other account
// sees it end without a byte, the client stays as it was, and the log holds
// one line for all of them. Password guesses so never reach the sign-in and
// never slow the user's own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Checksum.h"
#include "base/Text.h"
#include "client/KyCore.h"
#include "client/KyCoreWebController.h"
#include "tests/integration/PageClient.h"
#include "tests/support/ClientLog.h"
#include "tests/support/FileFixtures.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OtherAccount.h"
#include "webui/WebLogLevel.h"

namespace {

namespace fs = std::filesystem;

// Ends each report of the child to the test.
constexpr char kEnd[] = "\n\x01\x02\x03\n";
// How long the child waits for the server to answer or close.
constexpr int kWaitSeconds = 20;

// How one connection of the other account went.
struct Outcome {
  bool ended = false;  // the server closed (or reset) it before anything came
  std::string bytes;   // what came instead
};

// Sends each request on a connection of its own as the other account,
// keeping its sending side open, and reads until the server answers or ends
// the connection or the wait passes; nothing when the child could not run
// as that account.
std::optional<std::vector<Outcome>> SendAsOtherAccount(std::uint16_t port, const std::vector<std::string>& requests) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return std::nullopt;
  const pid_t child = StartAsOtherAccount([&] {
    close(pipeFds[0]);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const std::string& request : requests) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 4;
      const timeval wait{kWaitSeconds, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      // The server may close before all of it is sent.
      if (!request.empty()) send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      // An answer is enough to tell; the connection would then wait for the next request.
      char reply[16384];
      const ssize_t n = recv(fd, reply, sizeof reply, 0);
      const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
      close(fd);
      const char ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ? 'E' : 'O';
      if (write(pipeFds[1], &ended, 1) < 0 || write(pipeFds[1], reply, got) < 0 ||
          write(pipeFds[1], kEnd, sizeof kEnd - 1) < 0) {
        return 5;
      }
    }
    return 0;
  });
  close(pipeFds[1]);
  if (child < 0) {
    close(pipeFds[0]);
    return std::nullopt;
  }
  std::string lines;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) lines.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  if (WaitForChild(child) != 0) return std::nullopt;
  std::vector<Outcome> outcomes;
  std::size_t start = 0;
  for (std::size_t end = lines.find(kEnd); end != std::string::npos; end = lines.find(kEnd, start)) {
    Outcome outcome;
    outcome.ended = lines[start] == 'E';
    outcome.bytes = lines.substr(start + 1, end - start - 1);
    outcomes.push_back(std::move(outcome));
    start = end + sizeof kEnd - 1;
  }
  return outcomes;
}

std::string Post(std::uint16_t port, const std::string& target, const std::string& form,
                 const std::vector<std::string>& headers = {}) {
  return FormPostRequest(port, target, form, headers);
}

class OtherAccountPages : public TwoPageClients {
 protected:
  OtherAccountPages()
      : TwoPageClients("alice " + Md5Hex("alice-pass") + " bob\nbob " + Md5Hex("bob-pass") + " alice\n") {}
};

TEST_F(OtherAccountPages, AnotherAccountsConnectionsEndUnansweredAndChangeNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user (CI runs as root)";
  SignIn(m_alice, "alice", Md5Hex("alice-pass"));
  KyCore& alice = *m_alice.core;
  KyCoreWebController controller(alice);
  const std::string sessionId = alice.GetSessionId();
  ASSERT_FALSE(sessionId.empty());
  const int modeBefore = controller.GetLoginMode();
  const std::uint16_t port = m_alice.pages->Port();
  const std::string shares = m_alice.Poll("/904?type=fromme");
  ASSERT_NE(shares, "");
  const std::string folder = fs::canonical(m_folder.path()).native();
  const std::string share = "type=folder&action=add&name=" + UrlEncodeString(folder);
  const std::string own = "X-Quorvel-Request: 1";
  const std::string stolen = "Cookie: sid=" + sessionId;
  // The browser's page token, as if it had reached another port.
  const std::string token = "Cookie: sid=" + alice.PageSessionStore().Open();
  const std::string localhost = "Host: localhost:" + std::to_string(port);
  // A picture of the user's that no share, album or download folder holds.
  const std::string picture = folder + "/private.jpg";
  ASSERT_TRUE(WriteFileBytes(picture, "private picture bytes"));

  struct Attempt {
    const char* what;
    std::string request;
  };
  const Attempt attempts[] = {
      {"an idle connection, to take a place", ""},
      {"half a request, to take a place", "GET /910 HTTP/1.1\r\n"},
      {"the status poll", GetRequest(port, "/910")},
      {"the logon form, which fills in the user id", GetRequest(port, "/003")},
      {"a sign-in with the user's own password", Post(port, "/004", "userid=alice&passwd=alice-pass")},
      {"sign out with a wrong password", Post(port, "/004", "userid=alice&passwd=guess")},
      {"sign in as bob, remembered", Post(port, "/004", "userid=bob&passwd=bob-pass&remember=saveup")},
      {"close for an uninstall", GetRequest(port, "/shutdown?uninstall=1", {own})},
      {"switch the log on", GetRequest(port, "/verbose?level=2", {own})},
      {"the old uninstaller's line", "_shutdown_due_uninstall_\r\n"},
      {"list a folder with the session id as cookie", GetRequest(port, "/904?type=system&path=/", {stolen})},
      {"list a folder with the session id as parameter",
       GetRequest(port, "/904?type=system&path=/&sid=" + sessionId)},
      {"share a folder with the session id as cookie", Post(port, "/211", share, {stolen})},
      {"list the contacts with a page token under localhost", GetRequest(port, "/903", {localhost, token})},
      {"share a folder with a page token under localhost", Post(port, "/211", share, {localhost, token})},
      {"sign out with a page token under localhost", Post(port, "/003", "logout=1", {localhost, token})},
      {"a picture by its path with the session id as cookie",
       GetRequest(port, "/353?name=" + UrlEncodeString(picture), {stolen})},
  };
  std::vector<std::string> requests;
  for (const Attempt& attempt : attempts) requests.push_back(attempt.request);
  LogCapture log;
  const auto outcomes = SendAsOtherAccount(port, requests);
  ASSERT_TRUE(outcomes) << "the child could not run as uid " << kOtherAccount;
  ASSERT_EQ(outcomes->size(), std::size(attempts));
  for (std::size_t i = 0; i < std::size(attempts); ++i) {
    SCOPED_TRACE(attempts[i].what);
    EXPECT_TRUE((*outcomes)[i].ended) << "answered, or still open after " << kWaitSeconds << " s";
    EXPECT_EQ((*outcomes)[i].bytes, "");
  }
  EXPECT_EQ(log.Count("WebServer: closed unread at accept 1 connections of other accounts (the last of uid " +
                      std::to_string(kOtherAccount) + ")"),
            1)
      << "one line for all of them";
  EXPECT_EQ(log.Count("WebServer: Req#"), 0) << "none was read";
  EXPECT_EQ(log.Count("LOGIN: "), 0);

  EXPECT_TRUE(alice.IsLoggedIn());
  EXPECT_TRUE(alice.IsConnected());
  EXPECT_EQ(alice.GetUserId(), "alice");
  EXPECT_EQ(alice.GetSessionId(), sessionId);
  EXPECT_EQ(alice.GetPasswordHash(), Md5Hex("alice-pass"));
  EXPECT_EQ(controller.GetLoginMode(), modeBefore) << "nothing remembered";
  EXPECT_FALSE(alice.IsCloseRequested());
  EXPECT_EQ(GetWebLogLevel(), 0);
  // The user's own connections are served as before.
  EXPECT_EQ(m_alice.Poll("/904?type=fromme"), shares) << "nothing shared";
  const auto status = HttpGet(port, "/910");
  ASSERT_TRUE(status);
  EXPECT_NE(status->body.find("<status>Online</status>"), std::string::npos) << status->body;
}

TEST_F(OtherAccountPages, AnotherAccountsGuessesNeverReachTheSignInNorSlowTheUsersOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user (CI runs as root)";
  SignIn(m_alice, "alice", Md5Hex("alice-pass"));
  KyCore& alice = *m_alice.core;
  const std::string sessionId = alice.GetSessionId();
  ASSERT_EQ(alice.GetPasswordHash(), Md5Hex("alice-pass")) << "the client holds the hash, so it would check a guess";
  const std::uint16_t port = m_alice.pages->Port();
  constexpr int kGuesses = 100;
  std::vector<std::string> guesses;
  for (int i = 0; i < kGuesses; ++i) {
    guesses.push_back(Post(port, "/004", "userid=alice&passwd=guess" + std::to_string(i)));
  }
  LogCapture log;
  const auto outcomes = SendAsOtherAccount(port, guesses);
  ASSERT_TRUE(outcomes) << "the child could not run as uid " << kOtherAccount;
  ASSERT_EQ(outcomes->size(), static_cast<std::size_t>(kGuesses));
  for (const Outcome& outcome : *outcomes) {
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.bytes, "");
  }
  EXPECT_EQ(log.Count("LOGIN: "), 0) << "no guess was read";
  EXPECT_EQ(log.Count("WebServer: closed unread at accept"), 1) << "one line for all of them";

  // The user's own sign-in from the logon form under 127.0.0.1 is taken at once.
  const auto reply = HttpPost(port, "/004", "userid=alice&passwd=alice-pass");
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->body.find("<response status=\"\" key=\""), std::string::npos) << reply->body;
  EXPECT_TRUE(alice.IsLoggedIn());
  EXPECT_EQ(alice.GetSessionId(), sessionId);
}

}  // namespace
