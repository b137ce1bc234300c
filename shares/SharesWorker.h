#pragma once
// The shares worker: the full rescan ("db-fromme-load") and the pass over
// queued change events ("db-fromme-update") run on database worker threads,
// one pass at a time. The Database stops and waits for them when it
// closes; a stopped pass leaves what it had not stored as it was, and its
// events wait in the queue.
#include <atomic>
#include <functional>
#include <memory>

#include "platform/Mutex.h"

class Database;

class SharesWorker : public std::enable_shared_from_this<SharesWorker> {
 public:
  static constexpr const char* kLoadThread = "db-fromme-load";
  static constexpr const char* kUpdateThread = "db-fromme-update";
  // One pass running and one waiting for it are enough: a pass takes every
  // event queued before it starts.
  static constexpr std::size_t kMaxThreadsOfAKind = 2;

  // Told after each pass whether it was the full rescan and whether it ran
  // to its end (the controller then updates the share statistics).
  using PassDone = std::function<void(bool fullRescan, bool completed)>;

  // The database (with its SharesDb) must outlive every pass; closing it
  // ends them.
  static std::shared_ptr<SharesWorker> Create(Database& database, PassDone passDone = {});
  SharesWorker(const SharesWorker&) = delete;
  SharesWorker& operator=(const SharesWorker&) = delete;

  // False when not started: two threads of that kind exist already, or the
  // thread could not be created (logged).
  bool StartFromMeLoad();
  bool StartFromMeUpdate();
  // False while a pass runs: a friend's browse waits for it.
  bool IsSharesReady() const { return m_ready.load(); }

  enum class PassResult { kNotRun, kStopped, kCompleted };
  // One pass over the shares: takes passLock for its whole run and keeps
  // ready clear meanwhile; passed is told whether a pass that ran completed,
  // still under the lock, so reports keep the order of the passes. The lock
  // is released and ready set again on every way out, an exception
  // included. kNotRun when the thread was told to stop before the pass
  // began or there is no shares database.
  static PassResult RunPass(Database& database, bool fullRescan, Mutex& passLock, std::atomic<bool>& ready,
                            const std::function<void(bool completed)>& passed);

 private:
  SharesWorker(Database& database, PassDone passDone);
  bool Start(const char* name, bool fullRescan);
  void Run(bool fullRescan);

  Database& m_database;
  const PassDone m_passDone;
  Mutex m_passMutex;  // held for a whole pass
  std::atomic<bool> m_ready{true};
};
