/*
 * Starts programs with posix_spawnp through a launcher that can be replaced at run time. Each
 * started child gets a detached thread that waits for its end, so Start returns at once.
 */
#include "platform/ProcessLauncher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

extern char** environ;

namespace platform {
namespace {

class SpawnLauncher final : public ProcessLauncher {
 public:
  bool Start(const std::vector<std::string>& argv) override {
    if (argv.empty() || argv.front().empty()) return false;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers lead into the strings of argv, which outlive the spawn call; the null after
    // them ends the vector.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    // Reap the child whenever it ends so that no zombie stays behind.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return true;
  }
};

SpawnLauncher g_spawnLauncher;
std::atomic<ProcessLauncher*> g_launcher{nullptr};

}  // namespace

ProcessLauncher& GetProcessLauncher() {
  // Loaded once, so a change by another thread cannot fall between the test and the use.
  ProcessLauncher* installed = g_launcher.load();
  return installed ? *installed : g_spawnLauncher;
}

void SetProcessLauncher(ProcessLauncher* launcher) { g_launcher.store(launcher); }

}  // namespace platform
