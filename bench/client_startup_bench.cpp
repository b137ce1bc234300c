// Start-up of the client program beside the local service's, in one run:
// the time from exec to "OnCreate finished." in the client's log (and to
// the service's "listening on" line), the median of ten starts each, then the
// resident memory of both, idle, ten seconds after their start.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/Timing.h"
#include "tests/support/ClientLog.h"
#include "tests/support/ClientProcess.h"
#include "tests/support/TempDir.h"

// Times the client and the local service in alternating starts, then runs one of each side by side
// to compare their idle memory. Client readiness is found by polling its log, while service
// readiness is read from a pipe on its standard output. Each timed process is told to stop before
// the next one starts, and any start that fails ends the run with exit code 1 and no table.
extern char** environ;

namespace {

using bench::Clock;
using bench::Median;
using bench::MillisecondsSince;
constexpr int kStarts = 10;
constexpr auto kIdle = std::chrono::seconds(10);
constexpr auto kFailSafe = std::chrono::seconds(30);

const std::string kCerts = QUORVEL_TEST_CERTS_DIR;

// VmRSS of a process in MiB; -1 when it cannot be read.
double ResidentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The text after the label is padding, a number and a unit; stod skips the padding and stops
    // at the unit. The kernel counts in kB, so "VmRSS: 20480 kB" gives 20.0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// The local service with its output on a pipe, so its "listening on" line can be waited for.
class ServiceProcess {
 public:
  explicit ServiceProcess(const std::string& accounts) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output goes into the pipe; standard error stays that of the bench.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> argv = {QUORVEL_SERVICE_BINARY, "--ports", "0", "--accounts", accounts,
                                     "--cert", kCerts + "/server-cert.pem", "--key", kCerts + "/server-key.pem"};
    // These pointers lead into the strings of argv, which must stay unchanged until the spawn
    // returns. The closing null ends the list for exec.
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const int spawned = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its copy of the write end, or a service that exits early would never
    // bring end of file and WaitListening would block for good.
    close(fds[1]);
    m_out = fds[0];
    if (spawned != 0) throw std::runtime_error("cannot start the local service");
  }
  ~ServiceProcess() {
    kill(m_pid, SIGTERM);
    int status = 0;
    // Reaps the child before the read end closes, so what the service prints while stopping still
    // has a reader.
    waitpid(m_pid, &status, 0);
    close(m_out);
  }
  bool WaitListening() {
    std::string seen;
    char buffer[256];
    ssize_t got = 0;
    // Searches all the output so far, since one read may end in the middle of the phrase. End of
    // file or a read error ends the loop too, and the result is then false.
    while (seen.find("listening on") == std::string::npos && (got = read(m_out, buffer, sizeof buffer)) > 0) {
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    return seen.find("listening on") != std::string::npos;
  }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
};

// Polls the log every millisecond: the figure includes up to that much.
bool WaitStarted(const ClientHome& home) {
  const auto deadline = Clock::now() + kFailSafe;
  while (CountClientLog(home.ConfigDir(), "OnCreate finished.") == 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

int main() {
  TempDir work;
  const std::string accounts = work.File("accounts.txt");
  // The temporary stream is closed at the end of this statement, so the accounts are on file
  // before any service starts.
  std::ofstream(accounts) << "demo fe01ce2a7fbac8fafaed7c982a04e229 friend\nfriend 1\n";

  std::vector<double> clientStarts;
  std::vector<double> serviceStarts;
  for (int i = 0; i < kStarts; ++i) {
    {
      ClientHome home;
      // Taken before the constructor, so that spawning the process is part of the figure.
      const auto start = Clock::now();
      ClientProcess client(QUORVEL_CLIENT_BINARY, home, {});
      if (!WaitStarted(home)) {
        std::cerr << "the client did not start\n";
        return 1;
      }
      // Recorded before the signal, which keeps the shutdown out of the figure.
      clientStarts.push_back(MillisecondsSince(start));
      client.Signal(SIGTERM);
      client.WaitExit(std::chrono::duration_cast<std::chrono::milliseconds>(kFailSafe));
    }
    const auto start = Clock::now();
    ServiceProcess service(accounts);
    if (!service.WaitListening()) {
      std::cerr << "the local service did not start\n";
      return 1;
    }
    serviceStarts.push_back(MillisecondsSince(start));
  }

  ClientHome home;
  ClientProcess client(QUORVEL_CLIENT_BINARY, home, {});
  ServiceProcess service(accounts);
  // The client is awaited first; a "listening on" line printed meanwhile stays in the pipe until
  // it is read.
  if (!WaitStarted(home) || !service.WaitListening()) {
    std::cerr << "the idle pair did not start\n";
    return 1;
  }
  // The idle time counts from when both are ready.
  std::this_thread::sleep_for(kIdle);
  const double clientRss = ResidentMiB(client.Pid());
  const double serviceRss = ResidentMiB(service.Pid());
  client.Signal(SIGTERM);
  client.WaitExit(std::chrono::duration_cast<std::chrono::milliseconds>(kFailSafe));

  // The heading spells out the 10 starts and 10 s, so it must change along with kStarts and kIdle.
  std::printf("%-16s %22s %22s\n", "", "start (median of 10)", "idle RSS after 10 s");
  std::printf("%-16s %19.1f ms %18.1f MiB\n", "quorvel", Median(clientStarts), clientRss);
  std::printf("%-16s %19.1f ms %18.1f MiB\n", "local service", Median(serviceStarts), serviceRss);
  // Ratios below 1 favour the client: 150 ms against 300 ms prints 0.50x.
  std::printf("client / service: start %.2fx, memory %.2fx; goal: client below 40 MiB: %s\n",
              Median(clientStarts) / Median(serviceStarts), clientRss / serviceRss, clientRss < 40 ? "met" : "missed");
  return 0;
}
