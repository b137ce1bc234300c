#include "platform/RealEnv.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <exception>
#include <thread>

extern char** environ;

namespace platform {

std::chrono::steady_clock::time_point RealEnv::SteadyNow() { return std::chrono::steady_clock::now(); }

std::int64_t RealEnv::UnixTime() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void RealEnv::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::string RealEnv::GetFolder(Folder which) { return SystemFolder(which); }

bool RealEnv::StartThread(std::function<void()> body, std::string* reason) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::exception& e) {
    if (reason) *reason = e.what();
  } catch (...) {
    if (reason) reason->clear();
  }
  return false;
}

bool RealEnv::LaunchProcess(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  // Reap the child whenever it ends so that no zombie stays behind. Without a
  // thread for that, the child is reaped by nobody; it was started all the same.
  StartThread(
      [pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      },
      nullptr);
  return true;
}

}  // namespace platform
