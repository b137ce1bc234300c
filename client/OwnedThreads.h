#pragma once
// The threads one owner started, so that it stops and waits for its own
// threads only: names are shared by every owner in the process (two clients
// side by side in the tests), and stopping by name would reach the others'.
// Holds anything with Stop() and WaitFor(limit) (Halcor::Thread,
// TransferThread, HttpUploadThread); ended threads are let go as new ones
// come. Once StopAll was called, a thread added later is stopped at once,
// until Reopen.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"

class OwnedThreads {
 public:
  template <class T>
  void Add(std::string name, const std::shared_ptr<T>& thread) {
    if (!thread) return;
    AddEntry({std::move(name), [thread] { thread->Stop(); },
              [thread](std::chrono::milliseconds limit) { return thread->WaitFor(limit); }});
  }
  // A thread of that name has not ended.
  bool IsRunning(const std::string& name) EXCLUDES(m_mutex);
  // Asks every thread to stop, and every one added later; does not wait.
  void StopAll() EXCLUDES(m_mutex);
  // Threads added from now on run on.
  void Reopen() EXCLUDES(m_mutex);
  // Waits for every thread for at most limit in all; true when all have ended.
  bool WaitFor(std::chrono::milliseconds limit) EXCLUDES(m_mutex);
  // Waits until every thread has ended, however long that takes.
  void Wait() EXCLUDES(m_mutex);

 private:
  struct Entry {
    std::string name;
    std::function<void()> stop;
    std::function<bool(std::chrono::milliseconds)> waitFor;
    bool Ended() const { return waitFor(std::chrono::milliseconds(0)); }
  };
  void AddEntry(Entry entry) EXCLUDES(m_mutex);
  std::vector<Entry> Snapshot() EXCLUDES(m_mutex);

  Mutex m_mutex;
  std::vector<Entry> m_entries GUARDED_BY(m_mutex);
  bool m_stopping GUARDED_BY(m_mutex) = false;
};
