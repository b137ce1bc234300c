// Notification latency and burst delivery of the directory watcher, side by
// side with inotifywait -m -r (inotify-tools) watching the same tree.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/InotifyDirectoryWatch.h"
#include "shares/DirectoryWatcher.h"
#include "tests/support/TempDir.h"

// Measures how soon after close() two watchers report a written file, then how long each takes to
// report a burst of 20,000 files. DirectoryWatcher reports through BenchHandler, while the lines
// of a child inotifywait are read on a separate thread; each side fills an Arrivals of its own.
// The main thread writes the files and blocks on both Arrivals in turn. Times are stamped on
// arrival, so waiting for one side first does not lengthen the other's figure. Warm-up files come
// before each measurement, since a write made before a watch exists goes unreported.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Arrival times of paths, from whichever watcher reports them.
class Arrivals {
 public:
  void Add(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_last = Clock::now();
    // A path reported twice keeps its first time, since emplace leaves an existing entry alone,
    // but m_last still moves on.
    m_times.emplace(path, m_last);
    m_changed.notify_all();
  }
  void AddRescan() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_last = Clock::now();
    m_rescanned = true;
    m_changed.notify_all();
  }
  bool WaitFor(const std::string& path, Clock::time_point* when) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before sleeping, so a path that arrived before this call returns at
    // once. Paths are compared as whole strings, so both watchers must spell them as the writer
    // does.
    const bool found = m_changed.wait_for(lock, 10s, [&] { return m_times.count(path) != 0; });
    if (found) *when = m_times[path];
    return found;
  }
  // Waits until count paths arrived or a rescan was asked for; the time of the last arrival.
  bool WaitForCount(std::size_t count, Clock::time_point* last, bool* rescanned) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Distinct paths are counted, not notifications. A rescan ends the wait too, because it names
    // a folder and the files behind it may never arrive one by one.
    const bool done = m_changed.wait_for(lock, 60s, [&] { return m_times.size() >= count || m_rescanned; });
    *rescanned = m_rescanned;
    *last = m_last;
    return done;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_times.clear();
    m_rescanned = false;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::string, Clock::time_point> m_times;
  bool m_rescanned = false;
  Clock::time_point m_last;
};

class BenchHandler : public WatchHandler {
 public:
  explicit BenchHandler(Arrivals& arrivals) : m_arrivals(arrivals) {}
  void FileModified(const std::string& path) override { m_arrivals.Add(path); }
  void FolderRescanned(const std::string&) override { m_arrivals.AddRescan(); }

 private:
  // Not owned: the Arrivals must outlive the watcher that calls this handler, so main declares it
  // first.
  Arrivals& m_arrivals;
};

// inotifywait -m -r, its lines read on a thread of our own.
class InotifyWait {
 public:
  InotifyWait(const std::string& root, Arrivals& arrivals) : m_arrivals(arrivals) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // %w%f prints the watched folder followed by the file name, which gives the full path that
    // WaitFor looks up.
    std::vector<std::string> args = {"inotifywait", "-m", "-r", "-q", "-e", "close_write", "--format", "%w%f", root};
    // These pointers lead into the strings of args, which must stay unchanged until posix_spawnp
    // returns.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    m_ok = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end, or Read would never see end of file after
    // the child exits and the join in the destructor would hang.
    close(out[1]);
    close(err[1]);
    close(err[0]);
    m_out = out[0];
    if (m_ok) m_reader = std::thread([this] { Read(); });
  }
  ~InotifyWait() {
    if (m_ok) {
      // The order matters: the child's exit closes the last write end, which ends Read, and m_out
      // is closed only after the join so that the reader never uses a closed descriptor.
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
      m_reader.join();
    }
    close(m_out);
  }
  bool Ok() const { return m_ok; }

 private:
  void Read() {
    std::string pending;
    char chunk[65536];
    for (;;) {
      const ssize_t n = read(m_out, chunk, sizeof chunk);
      if (n <= 0) return;
      pending.append(chunk, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        m_arrivals.Add(pending.substr(start, end - start));
      }
      // A read can stop in the middle of a line, so the unfinished tail waits for the next one:
      // "a\nb" followed by "c\n" yields "a" and then "bc".
      pending.erase(0, start);
    }
  }

  Arrivals& m_arrivals;
  pid_t m_pid = 0;
  int m_out = -1;
  bool m_ok = false;
  std::thread m_reader;
};

// Closing a descriptor opened for writing is what raises the close_write event, so rewriting the
// same path triggers a new one each time.
void WriteAndClose(const std::string& path) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return;
  if (write(fd, "data", 4) < 0) perror("write");
  close(fd);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void PrintLatencies(const char* who, std::vector<double> values) {
  if (values.empty()) {
    std::printf("%-12s no notifications\n", who);
    return;
  }
  std::sort(values.begin(), values.end());
  // With 1,000 sorted values these are indexes 500 and 950; a single value serves as both.
  std::printf("%-12s median %.3f ms  p95 %.3f ms  (%zu files)\n", who, values[values.size() / 2],
              values[values.size() * 95 / 100], values.size());
}

}  // namespace

int main() {
  TempDir dir;
  const std::string root = dir.File("tree");
  std::filesystem::create_directories(root + "/sub");
  Arrivals ours;
  Arrivals theirs;
  auto handler = std::make_shared<BenchHandler>(ours);
  DirectoryWatcher watcher(std::make_shared<platform::InotifyDirectoryWatch>());
  if (watcher.WatchDirectory(root, 11, handler, true) != 0) return 1;
  // Declared after theirs, so its destructor joins the reader thread before that Arrivals goes
  // away.
  InotifyWait baseline(root, theirs);
  if (!baseline.Ok()) {
    std::fprintf(stderr, "inotifywait could not be started (inotify-tools)\n");
    return 1;
  }
  // inotifywait has set its watches once it reports a file.
  for (int i = 0; i < 200; ++i) {
    WriteAndClose(root + "/sub/warmup");
    Clock::time_point when;
    if (theirs.WaitFor(root + "/sub/warmup", &when)) break;
  }

  std::vector<double> ourLatency;
  std::vector<double> theirLatency;
  for (int i = 0; i < 1000; ++i) {
    const std::string path = root + "/sub/l" + std::to_string(i);
    WriteAndClose(path);
    // Read once close() has returned, so a report stamped before this point gives a small negative
    // latency.
    const auto closed = Clock::now();
    Clock::time_point when;
    // Both reports are awaited before the next file is written, so no queue builds up; a file that
    // is not reported within the wait is left out of that side's figures.
    if (ours.WaitFor(path, &when)) ourLatency.push_back(Ms(when - closed));
    if (theirs.WaitFor(path, &when)) theirLatency.push_back(Ms(when - closed));
  }
  std::printf("close() to notification, 1,000 files one at a time\n");
  PrintLatencies("watcher", ourLatency);
  PrintLatencies("inotifywait", theirLatency);

  constexpr int kBurst = 20000;
  std::filesystem::create_directories(root + "/burst");
  // Both watch the new folder once both report a file in it.
  for (int i = 0; i < 200; ++i) {
    WriteAndClose(root + "/burst/probe");
    Clock::time_point when;
    if (ours.WaitFor(root + "/burst/probe", &when) && theirs.WaitFor(root + "/burst/probe", &when)) break;
  }
  // Without this the probe file would count towards the burst, and 19,999 of its files would end
  // the wait.
  ours.Clear();
  theirs.Clear();
  const auto start = Clock::now();
  for (int i = 0; i < kBurst; ++i) WriteAndClose(root + "/burst/b" + std::to_string(i));
  const auto written = Clock::now();
  Clock::time_point ourLast, theirLast;
  bool ourRescan = false, theirRescan = false;
  const bool ourDone = ours.WaitForCount(kBurst, &ourLast, &ourRescan);
  const bool theirDone = theirs.WaitForCount(kBurst, &theirLast, &theirRescan);
  std::printf("burst of %d files (written in %.1f ms)\n", kBurst, Ms(written - start));
  std::printf("%-12s all delivered %.1f ms after the first write%s\n", "watcher", Ms(ourLast - start),
              ourDone ? (ourRescan ? " (overflow: a rescan of the folder was asked for)" : "") : " (timed out)");
  std::printf("%-12s all delivered %.1f ms after the first write%s\n", "inotifywait", Ms(theirLast - start),
              theirDone ? "" : " (timed out)");
  return 0;
}
