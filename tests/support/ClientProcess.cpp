/*
 * Starts the client as a child process inside a throwaway home folder and offers the probes that
 * tests need around it. The home prepares the folders, the log and the registry values first, and
 * its environment list is all the child gets. Two helpers fork briefly to look at a lock or a
 * socket from a separate process and report through the child's exit code.
 */
#include "tests/support/ClientProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/FileKeyValueStore.h"
#include "tests/support/ClientLog.h"

ClientHome::ClientHome() {
  std::filesystem::create_directories(m_dir.path() + "/run");
  // The XDG specification requires the runtime folder to be accessible to its owner only.
  chmod((m_dir.path() + "/run").c_str(), 0700);
  EnableClientLog(ConfigDir());
  // The web server takes a port the system chooses, never one another program may want.
  // Nothing leaves the machine: no gateway discovery, no update host outside
  // (port 1 on loopback refuses at once).
  platform::FileKeyValueStore registry(ConfigDir() + "/" + platform::FileKeyValueStore::kFileName);
  if (!registry.Set("DefaultWebPort", "0") ||
      !registry.Set("UpnpGatewayDescription", "http://127.0.0.1:1/rootDesc.xml") ||
      !registry.Set("UpdateHost", "http://127.0.0.1:1/")) {
    throw std::runtime_error("cannot write the registry values of " + ConfigDir());
  }
}

// Built from nothing instead of copied, so the settings of the user who runs the tests do not
// reach the client. Only the few variables named below are passed on, and only when they are set.
std::vector<std::string> ClientHome::Environment() const {
  std::vector<std::string> environment = {
      "HOME=" + m_dir.path(),
      "XDG_CONFIG_HOME=" + m_dir.path() + "/config",
      "XDG_RUNTIME_DIR=" + m_dir.path() + "/run",
      "XDG_CONFIG_DIRS=" + m_dir.path() + "/etc-xdg",
      "QUORVEL_NO_BROWSER=1",
  };
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "TZ"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

ClientProcess::ClientProcess(const std::string& binary, const ClientHome& home,
                             const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::vector<std::string> environment = home.Environment();
  // The pointers refer to the strings in argv and environment, so those vectors must stay
  // unchanged until the spawn has returned. Both arrays need the closing null pointer.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  // posix_spawn does not search PATH, so binary has to be a usable path.
  if (posix_spawn(&m_pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
}

ClientProcess::~ClientProcess() {
  // An ended child was already reaped by WaitExit, and its process id may belong to another
  // process by now. One that still runs is killed and then reaped, so no zombie stays behind.
  if (!m_ended) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &m_status, 0);
  }
}

// Gives nothing in two cases: the limit passed, or the client was ended by a signal and has no
// exit code. The status is kept after the child is reaped, so later calls return the same answer
// at once.
std::optional<int> ClientProcess::WaitExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!m_ended) {
    const pid_t done = waitpid(m_pid, &m_status, WNOHANG);
    if (done == m_pid) {
      m_ended = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!WIFEXITED(m_status)) return std::nullopt;
  return WEXITSTATUS(m_status);
}

// The call to WaitExit must come first because it updates m_ended, which then tells a running
// client from one that a signal ended.
bool ClientProcess::IsRunning() { return !WaitExit(std::chrono::milliseconds(0)) && !m_ended; }

void ClientProcess::Signal(int signal) { kill(m_pid, signal); }

bool LockIsFree(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    // The child opens the file itself, since flock belongs to the open file. A missing file is not
    // created and counts as not free; a lock taken here ends with the child.
    const int fd = open(path.c_str(), O_RDWR);
    _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Returns 1 when the peer answers with eight bytes, 0 when it hangs up or answers less, 3 when the
// user cannot be changed, 4 when the connection fails, and -1 when the child could not be run or
// did not exit normally.
int SendAsOtherUser(const std::string& socketPath, uid_t uid, const std::string& bytes) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), std::min(socketPath.size() + 1, sizeof address.sun_path));
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Only system calls from here: the parent has other threads.
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(3);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
    // Without MSG_NOSIGNAL a peer that has already hung up would kill the child with SIGPIPE, and
    // the result would be -1 instead of 0.
    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) _exit(0);
    char answer[8];
    _exit(recv(fd, answer, sizeof answer, MSG_WAITALL) == 8 ? 1 : 0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
