/*
 * Implements the environment on the real clocks, threads and processes. LaunchProcess leaves its
 * child running and hands the waiting to StartThread, while RunProcess stays until the child's
 * output has ended and the child is reaped.
 */
#include "platform/RealEnv.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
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

// Only a failure to start the thread is caught here; an exception that leaves body on the new
// thread ends the program.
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

// False means that the program was not started. True with exitStatus -1 means that it ran but gave
// no exit code, as when a signal ended it.
bool RealEnv::RunProcess(const std::vector<std::string>& argv, int& exitStatus, std::string& output) {
  exitStatus = -1;
  output.clear();
  if (argv.empty() || argv.front().empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes as its standard
  // output does not carry that flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // This copy of the write end must be closed before the loop, or read would never report the end
  // of the output.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return false;
  }
  // Read to the end, so that a talkative program never blocks on a full pipe.
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // With 100 bytes of room and 4096 read, 100 are kept. Once room is 0, the rest is still read
    // but dropped.
    const std::size_t room = kMaxProcessOutput - output.size();
    output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return true;
  }
  if (WIFEXITED(status)) exitStatus = WEXITSTATUS(status);
  return true;
}

}  // namespace platform
