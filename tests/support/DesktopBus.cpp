/*
 * Runs the Python helper inside its own session bus and talks to it over two pipes, one line for a
 * command and one for its answer. Start spawns it and takes the first line it prints as the bus
 * address; Command then writes a line and reads the next one through the same buffer. The
 * destructor sends a last command and waits for the process to end.
 */
#include "tests/support/DesktopBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/RealEnv.h"

extern char** environ;

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kRunSession = "dbus-run-session";
// Only a bound that turns a hang into a failure.
constexpr int kFailSafeMs = 60000;

}  // namespace

bool DesktopBus::Available(std::string& why) {
  platform::RealEnv env;
  int status = -1;
  std::string output;
  if (!env.RunProcess({kRunSession, "--version"}, status, output) || status != 0) {
    why = "dbus-run-session is not installed (Debian package dbus)";
    return false;
  }
  if (!env.RunProcess({kPython, "-c", "import dbusmock, dbus, gi.repository.GLib"}, status, output) || status != 0) {
    why = "python3-dbusmock is not installed";
    return false;
  }
  return true;
}

bool DesktopBus::Start() {
  int in[2];
  int out[2];
  // Close-on-exec keeps these descriptors out of the child; the dup2 actions below make copies
  // without the flag, so the helper gets just its stdin and stdout.
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> argv = {kRunSession, "--", kPython, QUORVEL_DESKTOP_BUS_HELPER};
  std::vector<char*> args;
  // args points into the strings of argv, which must stay unchanged until the spawn returns.
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const int spawned = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the child's ends closed here, a helper that dies shows up as end of file on m_out instead
  // of a wait for the full limit.
  close(in[0]);
  close(out[1]);
  m_in = in[1];
  m_out = out[0];
  if (spawned != 0) {
    m_pid = -1;
    return false;
  }
  m_address = ReadLine();
  return m_address.rfind("unix:", 0) == 0;
}

// Bytes after the first newline stay in m_buffer for the next call: "a\nb" returns "a" and keeps
// "b" until its own newline arrives.
std::string DesktopBus::ReadLine() {
  for (;;) {
    const std::size_t end = m_buffer.find('\n');
    if (end != std::string::npos) {
      std::string line = m_buffer.substr(0, end);
      m_buffer.erase(0, end + 1);
      return line;
    }
    pollfd fd{m_out, POLLIN, 0};
    if (poll(&fd, 1, kFailSafeMs) <= 0) return "";
    char chunk[4096];
    const ssize_t got = read(m_out, chunk, sizeof chunk);
    if (got <= 0) return "";
    m_buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

std::string DesktopBus::Command(const std::string& command) {
  const std::string line = command + "\n";
  if (write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
  return ReadLine();
}

DesktopBus::~DesktopBus() {
  if (m_in >= 0) {
    (void)!write(m_in, "quit\n", 5);
    close(m_in);
  }
  if (m_pid > 0) {
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
  if (m_out >= 0) close(m_out);
}
