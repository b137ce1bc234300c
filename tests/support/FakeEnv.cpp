/*
 * Simulates time, folders, thread starts and launches for code that runs on platform::Env, with
 * its settings and records under one mutex. Sleep chooses between a real wait and
 * SleepOnTheClocks, which moves both clocks by the same amount. Real waits, program runs and the
 * sleep hook happen after the lock is released, so other threads can go on using the fake
 * meanwhile.
 */
#include "tests/support/FakeEnv.h"

#include <sys/stat.h>

#include <stdexcept>
#include <thread>
#include <utility>

namespace {

struct FolderName {
  platform::Folder folder;
  const char* name;
};

constexpr FolderName kFolderNames[] = {
    {platform::Folder::Config, "config"},   {platform::Folder::Documents, "documents"},
    {platform::Folder::Desktop, "desktop"}, {platform::Folder::Program, "program"},
    {platform::Folder::Runtime, "runtime"}, {platform::Folder::Autostart, "autostart"},
};

}  // namespace

FakeEnv::FakeEnv() {
  MutexLock lock(m_mutex);
  for (const FolderName& entry : kFolderNames) m_folders[entry.folder] = m_root.File(entry.name);
  // mkdir makes a single level, so the folder of m_root has to exist already.
  if (mkdir(m_folders[platform::Folder::Runtime].c_str(), 0700) != 0) {
    throw std::runtime_error("cannot create the fake runtime folder");
  }
}

FakeEnv::~FakeEnv() = default;

FakeEnv::SteadyTime FakeEnv::SteadyNow() {
  MutexLock lock(m_mutex);
  return m_realSteady ? m_real.SteadyNow() : m_steady;
}

std::int64_t FakeEnv::UnixTime() {
  MutexLock lock(m_mutex);
  return m_unixMs / 1000;
}

void FakeEnv::Sleep(Milliseconds duration) {
  bool realTimeOnly = false;
  {
    MutexLock lock(m_mutex);
    // The limit starts at -1 ms, so no sleep of zero or more qualifies until a test sets one. With
    // 20 ms, a 10 ms sleep waits for real and a 50 ms one moves the clocks.
    realTimeOnly = m_realSteady || duration <= m_realTimeOnly;
  }
  if (realTimeOnly) {
    std::this_thread::sleep_for(duration);
  } else {
    SleepOnTheClocks(duration);
  }
}

void FakeEnv::SleepOnTheClocks(Milliseconds duration) {
  SleepHook hook;
  int call = 0;
  {
    MutexLock lock(m_mutex);
    // The record, both clocks and the call number change in one locked step, so threads that sleep
    // at the same time still get different numbers.
    m_sleeps.push_back(duration);
    m_steady += duration;
    m_unixMs += duration.count();
    call = static_cast<int>(m_sleeps.size());
    hook = m_sleepHook;
  }
  // This is a copy called without the lock, so a hook may call Advance, ClearSleeps or even
  // SetSleepHook.
  if (hook) hook(call, duration);
}

std::string FakeEnv::GetFolder(platform::Folder which) {
  MutexLock lock(m_mutex);
  return m_folders[which];
}

bool FakeEnv::StartThread(std::function<void()> body, std::string* reason) {
  {
    MutexLock lock(m_mutex);
    if (m_failThreads) {
      ++m_refusedThreads;
      if (reason) *reason = m_threadFailure;
      return false;
    }
  }
  return m_real.StartThread(std::move(body), reason);
}

bool FakeEnv::LaunchProcess(const std::vector<std::string>& argv) {
  MutexLock lock(m_mutex);
  m_launches.push_back(argv);
  return m_launchResult;
}

bool FakeEnv::RunProcess(const std::vector<std::string>& argv, int& exitStatus, std::string& output) {
  {
    MutexLock lock(m_mutex);
    // Recorded before the run, so a program that fails to start is listed too.
    m_runs.push_back(argv);
  }
  return m_real.RunProcess(argv, exitStatus, output);
}

std::vector<std::vector<std::string>> FakeEnv::Runs() const {
  MutexLock lock(m_mutex);
  return m_runs;
}

void FakeEnv::Advance(Milliseconds by) {
  MutexLock lock(m_mutex);
  m_steady += by;
  m_unixMs += by.count();
}

void FakeEnv::SetUnixTime(std::int64_t seconds) {
  MutexLock lock(m_mutex);
  // Moves the wall clock alone and drops the milliseconds gathered so far; the steady clock keeps
  // its value.
  m_unixMs = seconds * 1000;
}

std::vector<FakeEnv::Milliseconds> FakeEnv::Sleeps() const {
  MutexLock lock(m_mutex);
  return m_sleeps;
}

void FakeEnv::ClearSleeps() {
  MutexLock lock(m_mutex);
  m_sleeps.clear();
}

void FakeEnv::SleepShortOnesForReal(Milliseconds limit) {
  // Takes the single hook slot: a hook set earlier is replaced, and a later SetSleepHook ends the
  // real waits.
  SetSleepHook([limit](int, Milliseconds duration) {
    if (duration <= limit) std::this_thread::sleep_for(duration);
  });
}

void FakeEnv::PassShortSleepsInRealTimeOnly(Milliseconds limit) {
  MutexLock lock(m_mutex);
  m_realTimeOnly = limit;
}

void FakeEnv::RunSteadyClockInRealTime() {
  MutexLock lock(m_mutex);
  m_realSteady = true;
}

void FakeEnv::SetSleepHook(SleepHook hook) {
  MutexLock lock(m_mutex);
  m_sleepHook = std::move(hook);
}

void FakeEnv::SetFolder(platform::Folder which, const std::string& path) {
  MutexLock lock(m_mutex);
  // "/a/b//" is stored as "/a/b"; the size check keeps "/" whole and leaves an empty path empty.
  std::string stripped = path;
  while (stripped.size() > 1 && stripped.back() == '/') stripped.pop_back();
  m_folders[which] = stripped;
}

void FakeEnv::FailThreadStarts(const std::string& reason) {
  MutexLock lock(m_mutex);
  m_failThreads = true;
  m_threadFailure = reason;
}

void FakeEnv::AllowThreadStarts() {
  MutexLock lock(m_mutex);
  m_failThreads = false;
}

int FakeEnv::RefusedThreadStarts() const {
  MutexLock lock(m_mutex);
  return m_refusedThreads;
}

std::vector<std::vector<std::string>> FakeEnv::Launches() const {
  MutexLock lock(m_mutex);
  return m_launches;
}

void FakeEnv::SetLaunchResult(bool started) {
  MutexLock lock(m_mutex);
  m_launchResult = started;
}
