#pragma once
// An environment (platform/Env.h) that a test controls: clocks that move only
// when told, sleeps that are recorded and move the clocks instead of
// waiting, folders under a temporary root, thread creation that can be made
// to fail, and a launcher that records instead of starting programs.
//
//   FakeEnv env;
//   ScopedEnvInstaller installed(env);
//
// Every member may be called from any thread. Threads that use the fake must
// have ended before it is destroyed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/Env.h"
#include "platform/RealEnv.h"
#include "tests/support/TempDir.h"

class FakeEnv : public platform::Env {
 public:
  using Milliseconds = std::chrono::milliseconds;
  using SteadyTime = std::chrono::steady_clock::time_point;
  // Called after a sleep was recorded, with its number since the last
  // ClearSleeps (1 for the first) and its duration; outside the fake's lock.
  using SleepHook = std::function<void(int call, Milliseconds duration)>;

  // The steady clock starts at kSteadyStart and the wall clock at
  // kUnixStart; each folder is root()/<name> ("config", "documents",
  // "desktop", "program", "runtime", "autostart"). Only "runtime" is
  // created (0700), as the real one is.
  static constexpr std::int64_t kUnixStart = 1700000000;  // 2023-11-14 22:13:20 UTC
  static constexpr SteadyTime kSteadyStart{std::chrono::hours(1)};

  FakeEnv();
  ~FakeEnv() override;

  // platform::Env
  SteadyTime SteadyNow() override;
  std::int64_t UnixTime() override;
  // Records the sleep, moves both clocks on by it, then calls the hook;
  // but see PassShortSleepsInRealTimeOnly.
  void Sleep(Milliseconds duration) override;
  std::string GetFolder(platform::Folder which) override;
  // A real detached thread, unless thread starts are made to fail.
  bool StartThread(std::function<void()> body, std::string* reason) override;
  // Records argv; returns what SetLaunchResult set (true at first).
  bool LaunchProcess(const std::vector<std::string>& argv) override;
  // Records argv and runs the program for real.
  bool RunProcess(const std::vector<std::string>& argv, int& exitStatus, std::string& output) override;

  // Clocks. Advance moves both; the wall clock keeps milliseconds, so
  // UnixTime moves on once a whole second has gathered.
  void Advance(Milliseconds by);
  void SetUnixTime(std::int64_t seconds);

  // Sleeps.
  std::vector<Milliseconds> Sleeps() const;
  void ClearSleeps();
  void SetSleepHook(SleepHook hook);
  // Sleeps up to the limit also pass in real time (through the hook); longer
  // ones stay instant. Tests where several threads write one SQLite file
  // need it: the busy handler's 10 ms waits, made instant, give up at once.
  void SleepShortOnesForReal(Milliseconds limit = Milliseconds(20));
  // Sleeps up to the limit pass in real time only: unrecorded, and the
  // clocks stay where they are. For tests that read the clock after a pass
  // whose threads share one SQLite file: the busy handler's waits stand for
  // another thread's work, which takes no time of the test's. A negative
  // limit records every sleep again.
  void PassShortSleepsInRealTimeOnly(Milliseconds limit = Milliseconds(20));
  // The steady clock is the system's and every sleep passes in real time,
  // unrecorded; the wall clock stays the fake's. For tests and benchmarks
  // whose point is a pace in real time (transfers held to a rate). Call it
  // before any thread reads the clock.
  void RunSteadyClockInRealTime();

  // Folders. An empty path makes the folder undeterminable ("").
  const std::string& Root() const { return m_root.path(); }
  void SetFolder(platform::Folder which, const std::string& path);

  // Threads: while failing, StartThread returns false with this reason
  // ("" for none) and runs nothing.
  void FailThreadStarts(const std::string& reason);
  void AllowThreadStarts();
  // Thread starts refused so far.
  int RefusedThreadStarts() const;

  // Programs.
  std::vector<std::vector<std::string>> Launches() const;
  std::vector<std::vector<std::string>> Runs() const;
  void SetLaunchResult(bool started);

 private:
  void SleepOnTheClocks(Milliseconds duration);

  TempDir m_root;
  platform::RealEnv m_real;

  mutable Mutex m_mutex;
  SteadyTime m_steady GUARDED_BY(m_mutex) = kSteadyStart;
  std::int64_t m_unixMs GUARDED_BY(m_mutex) = kUnixStart * 1000;
  std::vector<Milliseconds> m_sleeps GUARDED_BY(m_mutex);
  SleepHook m_sleepHook GUARDED_BY(m_mutex);
  Milliseconds m_realTimeOnly GUARDED_BY(m_mutex){-1};
  bool m_realSteady GUARDED_BY(m_mutex) = false;
  std::map<platform::Folder, std::string> m_folders GUARDED_BY(m_mutex);
  bool m_failThreads GUARDED_BY(m_mutex) = false;
  std::string m_threadFailure GUARDED_BY(m_mutex);
  int m_refusedThreads GUARDED_BY(m_mutex) = 0;
  std::vector<std::vector<std::string>> m_launches GUARDED_BY(m_mutex);
  std::vector<std::vector<std::string>> m_runs GUARDED_BY(m_mutex);
  bool m_launchResult GUARDED_BY(m_mutex) = true;
};

// Installs an environment for its lifetime and puts the previous one back.
class ScopedEnvInstaller {
 public:
  explicit ScopedEnvInstaller(platform::Env& env) : m_previous(platform::InstallEnv(&env)) {}
  ~ScopedEnvInstaller() { platform::InstallEnv(m_previous); }
  ScopedEnvInstaller(const ScopedEnvInstaller&) = delete;
  ScopedEnvInstaller& operator=(const ScopedEnvInstaller&) = delete;

 private:
  platform::Env* m_previous;
};
