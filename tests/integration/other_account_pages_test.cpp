// The loopback web port is open to every account on the machine. A program
// of another account (here a child process that drops to uid 65534) tries
// every way in that once worked against a signed-in client's pages: a wrong
// password to sign it out, another account's password to sign it in as that
// account, the uninstall shutdown and the log switch with the client's own
// header, the old uninstaller's line, the service's session id as cookie and
// as parameter to list and share folders, and the status poll for what the
// user shares. The client stays as it was. Guessing the password slows down,
// and the log does not grow with each guess.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <grp.h>

#include <chrono>
#include <filesystem>
#include <memory>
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
#include "webui/SignInThrottle.h"
#include "webui/WebLogLevel.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
// Ends each reply in the child's report to the test.
constexpr char kEnd[] = "\n\x01\x02\x03\n";

// Sends each request on a connection of its own as the other user and gives
// back each reply as it came ("" when the connection closed unanswered);
// nothing when the child could not run as that user.
std::optional<std::vector<std::string>> SendAsOtherUser(std::uint16_t port, const std::vector<std::string>& requests) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    // Only system calls from here: the parent has other threads.
    close(pipeFds[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    if (getuid() != kNobody) _exit(3);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const std::string& request : requests) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
      if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) _exit(4);
      shutdown(fd, SHUT_WR);
      char reply[16384];
      std::size_t got = 0;
      ssize_t n = 0;
      while (got < sizeof reply && (n = recv(fd, reply + got, sizeof reply - got, 0)) > 0) {
        got += static_cast<std::size_t>(n);
      }
      close(fd);
      if (write(pipeFds[1], reply, got) < 0 || write(pipeFds[1], kEnd, sizeof kEnd - 1) < 0) _exit(5);
    }
    _exit(0);
  }
  close(pipeFds[1]);
  std::string lines;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) lines.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::vector<std::string> replies;
  std::size_t start = 0;
  for (std::size_t end = lines.find(kEnd); end != std::string::npos; end = lines.find(kEnd, start)) {
    replies.push_back(lines.substr(start, end - start));
    start = end + sizeof kEnd - 1;
  }
  return replies;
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

TEST_F(OtherAccountPages, AnotherAccountsProgramChangesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user (CI runs as root)";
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
  // The browser's page token, as if it had reached another port: only the page host's name makes it count.
  const std::string token = "Cookie: sid=" + alice.PageSessionStore().Open();
  const std::string localhost = "Host: localhost:" + std::to_string(port);
  const std::string guessedHost = "Host: 0123456789abcdef0123456789abcdef.localhost:" + std::to_string(port);
  // A picture of the user's that no share, album or download folder holds.
  const std::string picture = folder + "/private.jpg";
  ASSERT_TRUE(WriteFileBytes(picture, "private picture bytes"));

  struct Attempt {
    const char* what;
    std::string request;
    std::string answer;  // the start of the reply; "" for none
    std::string body;    // a part of it
  };
  const std::string refused = "<response status=\"1\" reason=\"";
  const std::string signedOut = "<response logout=\"1\"/>";
  const Attempt attempts[] = {
      {"sign out with a wrong password", Post(port, "/004", "userid=alice&passwd=guess"), "HTTP/1.1 200", refused},
      {"sign in as bob, remembered", Post(port, "/004", "userid=bob&passwd=bob-pass&remember=saveup"), "HTTP/1.1 200",
       refused},
      {"close for an uninstall", GetRequest(port, "/shutdown?uninstall=1", {own}), "HTTP/1.1 403", ""},
      {"switch the log on", GetRequest(port, "/verbose?level=2", {own}), "HTTP/1.1 403", ""},
      {"the old uninstaller's line", "_shutdown_due_uninstall_\r\n", "", ""},
      {"list a folder with the session id as cookie", GetRequest(port, "/904?type=system&path=/", {stolen}),
       "HTTP/1.1 200", signedOut},
      {"list a folder with the session id as parameter",
       GetRequest(port, "/904?type=system&path=/&sid=" + sessionId), "HTTP/1.1 200", signedOut},
      {"share a folder with the session id as cookie", Post(port, "/211", share, {stolen}), "HTTP/1.1 302", ""},
      {"share a folder with the session id as parameter",
       Post(port, "/211?sid=" + sessionId, share + "&sid=" + sessionId), "HTTP/1.1 302", ""},
      {"list a folder with a page token under 127.0.0.1", GetRequest(port, "/904?type=system&path=/", {token}),
       "HTTP/1.1 200", signedOut},
      {"list the contacts with a page token under localhost", GetRequest(port, "/903", {localhost, token}),
       "HTTP/1.1 200", signedOut},
      {"list a folder with a page token under a guessed page host",
       GetRequest(port, "/904?type=system&path=/", {guessedHost, token}), "HTTP/1.1 200", signedOut},
      {"share a folder with a page token under localhost", Post(port, "/211", share, {localhost, token}),
       "HTTP/1.1 302", ""},
      {"grant a share with a page token under 127.0.0.1", Post(port, "/212", share + "&user=bob", {token}),
       "HTTP/1.1 302", ""},
      {"sign out through the logon page", Post(port, "/003", "logout=1", {stolen}), "HTTP/1.1 ", ""},
      {"sign out with a page token under localhost", Post(port, "/003", "logout=1", {localhost, token}), "HTTP/1.1 ",
       ""},
      {"a picture by its path with the session id as cookie",
       GetRequest(port, "/353?name=" + UrlEncodeString(picture), {stolen}), "HTTP/1.1 302", ""},
      {"the status poll, which names no user, folder or file", GetRequest(port, "/910"), "HTTP/1.1 200",
       "<status>Online</status>"},
  };
  std::vector<std::string> requests;
  for (const Attempt& attempt : attempts) requests.push_back(attempt.request);
  LogCapture log;
  const auto replies = SendAsOtherUser(port, requests);
  ASSERT_TRUE(replies) << "the child could not run as uid " << kNobody;
  ASSERT_EQ(replies->size(), std::size(attempts));
  for (std::size_t i = 0; i < std::size(attempts); ++i) {
    SCOPED_TRACE(attempts[i].what);
    const std::string& reply = (*replies)[i];
    if (attempts[i].answer.empty()) {
      EXPECT_EQ(reply, "");
    } else {
      EXPECT_EQ(reply.rfind(attempts[i].answer, 0), 0u) << reply;
    }
    EXPECT_NE(reply.find(attempts[i].body), std::string::npos) << reply;
    EXPECT_EQ(reply.find("Set-Cookie: sid="), std::string::npos) << "no page session for another account";
    EXPECT_EQ(reply.find("private picture bytes"), std::string::npos) << "no file of the user's";
  }
  EXPECT_EQ(log.Count("LOGIN: REFUSED - "), 2);

  EXPECT_TRUE(alice.IsLoggedIn());
  EXPECT_TRUE(alice.IsConnected());
  EXPECT_EQ(alice.GetUserId(), "alice");
  EXPECT_EQ(alice.GetSessionId(), sessionId);
  EXPECT_EQ(alice.GetPasswordHash(), Md5Hex("alice-pass"));
  EXPECT_EQ(controller.GetLoginMode(), modeBefore) << "nothing remembered";
  EXPECT_FALSE(alice.IsCloseRequested());
  EXPECT_EQ(GetWebLogLevel(), 0);
  EXPECT_EQ(m_alice.Poll("/904?type=fromme"), shares) << "nothing shared";
  EXPECT_EQ(log.Count("/904?type=system&path=/&sid=" + sessionId), 0) << "the session id is not logged";
}

TEST_F(OtherAccountPages, AnotherAccountsGuessesSlowDownAndTheLogDoesNotGrowWithEach) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user (CI runs as root)";
  SignIn(m_alice, "alice", Md5Hex("alice-pass"));
  KyCore& alice = *m_alice.core;
  const std::string sessionId = alice.GetSessionId();
  ASSERT_EQ(alice.GetPasswordHash(), Md5Hex("alice-pass")) << "the client holds the hash, so it checks each guess";
  const std::uint16_t port = m_alice.pages->Port();
  constexpr int kGuesses = 300;
  std::vector<std::string> guesses;
  for (int i = 0; i < kGuesses; ++i) {
    guesses.push_back(Post(port, "/004", "userid=alice&passwd=guess" + std::to_string(i)));
  }
  LogCapture log;
  const auto start = m_env.SteadyNow();
  const auto replies = SendAsOtherUser(port, guesses);
  const auto elapsed = m_env.SteadyNow() - start;
  ASSERT_TRUE(replies) << "the child could not run as uid " << kNobody;
  ASSERT_EQ(replies->size(), static_cast<std::size_t>(kGuesses));
  int checked = 0;
  int waited = 0;
  for (const std::string& reply : *replies) {
    if (reply.find("reason=\"The password is not right.\"") != std::string::npos) {
      ++checked;
    } else if (reply.find("reason=\"Too many sign-ins failed. Try again in ") != std::string::npos) {
      ++waited;
    } else {
      ADD_FAILURE() << reply;
    }
  }
  // Each wait lasts a second at least on the client's clock, which moves only when the test's threads sleep.
  const auto waits = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() + 1;
  EXPECT_LE(checked, SignInThrottle::kFreeFailures + waits) << "checked guesses";
  EXPECT_EQ(checked + waited, kGuesses);
  EXPECT_EQ(log.Count("LOGIN: UI sent login info"), checked) << "a waiting guess is not read";
  EXPECT_GE(log.Count("LOGIN: SLOWED - refused "), 1) << "the waiting guesses are told with their count";
  // A checked guess leaves a few lines; the waiting ones a line per minute.
  EXPECT_LE(log.Count("LOGIN: "), 4 * checked + 1 + waits / 60) << "lines per guess";

  EXPECT_TRUE(alice.IsLoggedIn());
  EXPECT_EQ(alice.GetSessionId(), sessionId);
  EXPECT_NE(m_alice.Poll("/904?type=fromme"), "") << "the user's own pages go on";
}

}  // namespace
