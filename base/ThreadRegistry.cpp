/*
 * Holds a shared pointer to a worker thread from just before its start until its run ends, and
 * finds threads by name or pattern to stop, pause or list them. Stopping and pausing are only
 * requested here; the wait functions at the end then block on the set that a request returned.
 */
#include "base/ThreadRegistry.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <optional>
#include <utility>

#include "base/Logger.h"

namespace {

std::optional<boost::regex> CompileExpression(const std::string& expression) {
  // The regex constructor throws on a malformed expression; callers get an empty optional instead.
  try {
    return boost::regex(expression, boost::regex::perl);
  } catch (const std::exception& e) {
    Log("ThreadRegistry: invalid thread name expression \"" + expression + "\": " + e.what());
    return std::nullopt;
  }
}

// Boost.Regex hands its match memory from one thread to the next through a
// cache inside the shared library, where ThreadSanitizer cannot see the
// atomics that order it; matching one name at a time keeps those hand-overs
// visible, and the lists are short.
Mutex g_matchMutex;

}  // namespace

PausedThreadSet::~PausedThreadSet() { ResumeAll(); }

PausedThreadSet& PausedThreadSet::operator=(PausedThreadSet&& other) noexcept {
  if (this != &other) {
    // The threads held so far are released first; once overwritten, nothing here could resume
    // them.
    ResumeAll();
    m_threads = std::move(other.m_threads);
    // A moved-from set has unspecified contents; clearing it keeps the other object from resuming
    // these threads too.
    other.m_threads.clear();
  }
  return *this;
}

void PausedThreadSet::ResumeAll() {
  for (const auto& thread : m_threads) thread->Resume();
  m_threads.clear();
}

ThreadRegistry& ThreadRegistry::Instance() {
  static ThreadRegistry* registry = new ThreadRegistry();
  return *registry;
}

std::shared_ptr<Halcor::Thread> ThreadRegistry::RegisterAndStartThread(std::shared_ptr<Halcor::Thread> thread) {
  if (!thread) return thread;
  // Held across Start, so a snapshot never shows a thread whose start then fails.
  MutexLock lock(m_mutex);
  const bool inserted = m_threads.insert(thread).second;
  if (thread->Start()) return thread;
  // A thread that never runs would never unregister itself; one that is
  // already registered and running stays.
  if (inserted) m_threads.erase(thread);
  return nullptr;
}

void ThreadRegistry::UnregisterThread(const std::shared_ptr<Halcor::Thread>& thread) {
  MutexLock lock(m_mutex);
  m_threads.erase(thread);
}

ThreadSet ThreadRegistry::Snapshot() {
  MutexLock lock(m_mutex);
  return m_threads;
}

ThreadSet ThreadRegistry::FindThreadsByName(const std::string& name) {
  ThreadSet found;
  for (const auto& thread : Snapshot()) {
    if (thread->GetName() == name) found.insert(thread);
  }
  return found;
}

ThreadSet ThreadRegistry::FindThreadsMatching(const std::string& expression) {
  ThreadSet found;
  std::optional<boost::regex> pattern = CompileExpression(expression);
  if (!pattern) return found;
  const ThreadSet threads = Snapshot();
  // Taken after the snapshot, so the registry's lock is not held while names are matched.
  MutexLock lock(g_matchMutex);
  for (const auto& thread : threads) {
    if (boost::regex_search(thread->GetName(), *pattern)) found.insert(thread);
  }
  return found;
}

ThreadSet ThreadRegistry::StopThreadsByName(const std::string& name) { return StopThreads(FindThreadsByName(name)); }

ThreadSet ThreadRegistry::StopThreadsMatching(const std::string& expression) {
  return StopThreads(FindThreadsMatching(expression));
}

PausedThreadSet ThreadRegistry::PauseThreadsByName(const std::string& name) {
  ThreadSet threads = FindThreadsByName(name);
  // Pause can block while an earlier pause of that thread is neither entered nor released; the
  // threads after it are paused only then.
  for (const auto& thread : threads) thread->Pause();
  return PausedThreadSet(std::move(threads));
}

bool ThreadRegistry::IsThreadRunning(const std::string& name) {
  for (const auto& thread : FindThreadsByName(name)) {
    // New, running and paused all lie below kFinished. A thread still in its finish callable is
    // registered but no longer counts.
    if (thread->GetState() < Halcor::Thread::kFinished) return true;
  }
  return false;
}

void ThreadRegistry::LogThreadStatuses() {
  for (const auto& thread : Snapshot()) {
    Log("Thread: " + thread->GetName() + " " + thread->GetIdText() + " status " +
        std::to_string(thread->GetState()));
  }
}

// A stop that was already requested is only logged. The set comes back unchanged, ready for
// WaitThreads.
ThreadSet StopThreads(const ThreadSet& threads) {
  for (const auto& thread : threads) thread->Stop();
  return threads;
}

// If the caller is itself in the set, its own Wait returns at once, whereas WaitThreadsFor reports
// false for it.
void WaitThreads(const ThreadSet& threads) {
  for (const auto& thread : threads) thread->Wait();
}

bool WaitThreadsFor(const ThreadSet& threads, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool all = true;
  for (const auto& thread : threads) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The threads share one deadline: with a limit of 500 ms and 200 ms spent on the first, the
    // second gets about 300. Past the deadline the rest are still checked with a zero limit, so
    // those already ended count as ended.
    if (!thread->WaitFor(std::max(left, std::chrono::milliseconds(0)))) all = false;
  }
  return all;
}

void WaitPausedAll(const ThreadSet& threads) {
  for (const auto& thread : threads) thread->WaitPaused();
}
