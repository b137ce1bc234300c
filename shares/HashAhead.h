#pragma once
// Hashes the files a scan will ask for, on a bounded pool of helper threads
// (at most the usable cores), ahead of the scan's walk. The walk still asks
// for each file in its own order and records what it is given exactly as
// it would have recorded its own hashing, so the rows, the statements and
// their order do not depend on the pool; only the waiting does.
//
// Threads: the pool is started and asked (Take, Finish) by one scanning
// thread, its worker. The helpers are system threads made helpers of that
// worker (Halcor::HelperScope): they obey its stop and pause within one
// block of a file, and a helper about to wait out a pause wakes the worker
// waiting in Take, so that the worker enters the pause (its pause callable
// releases what the worker holds). Helpers run at most a window of files
// ahead of the walk, so what waits in memory stays bounded. Small files are
// claimed a run at a time, so that many of them keep every helper busy
// instead of the hand-over; the window then reaches further in files but
// not in bytes. Each helper
// holds the pool; Finish (or the last owner's handle going) ends them and
// waits until every one has left.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/FileHasher.h"
#include "platform/Mutex.h"

class ProgressTracker;

namespace Halcor {
class Thread;
}

class HashAhead : public std::enable_shared_from_this<HashAhead> {
 public:
  struct Job {
    std::string path;
    FileHasher::Listed listed;
  };
  struct Done {
    FileHasher::Outcome outcome;
    std::string checksum;
  };
  // Hashes one file on the calling thread (a helper or the worker) with that
  // thread's hasher, advancing the tracker given.
  using HashFunction = std::function<FileHasher::Outcome(const Job& job, std::string& checksum,
                                                         const std::shared_ptr<ProgressTracker>& tracker)>;

  // Starts up to `helpers` helper threads over the jobs, in the order the
  // walk will ask for them. A helper that cannot be started is logged; the
  // worker then hashes in Take what no helper took. Null for no jobs.
  static std::shared_ptr<HashAhead> Start(std::vector<Job> jobs, unsigned helpers, HashFunction hash);
  ~HashAhead();
  HashAhead(const HashAhead&) = delete;
  HashAhead& operator=(const HashAhead&) = delete;

  // The result for a file among the jobs: waits for its helper, or hashes
  // it here when no helper has taken it. While it waits, fileTracker shows
  // that file and its helper's progress. False for a path that is not a job
  // (or was taken already): the caller hashes it itself.
  bool Take(const std::string& path, Done& done, const std::shared_ptr<ProgressTracker>& fileTracker);
  // Lets the helpers take no further file, waits until all have left (a
  // file a helper hashes is finished first, or ended by the worker's stop), and returns the files hashed to the end
  // that were not taken, in job order. Later calls return nothing.
  std::vector<std::pair<Job, Done>> Finish();

  // The most helpers a pool starts, whatever the cores.
  static constexpr unsigned kMaxHelpers = 8;

 private:
  enum class State { kWaiting, kHashing, kDone, kTaken };
  struct Slot {
    Job job;
    State state = State::kWaiting;
    Done done;
    std::shared_ptr<ProgressTracker> tracker;  // the helper's, while it hashes the file
    bool byHelper = false;
  };

  HashAhead(std::vector<Job> jobs, HashFunction hash);
  void RunHelper(const std::shared_ptr<Halcor::Thread>& worker);
  // For a helper: waits for room in the window and claims the next waiting
  // slot, with the small files after it; false when the helper should leave.
  bool ClaimForHelper(const Halcor::Thread* worker, std::vector<std::pair<std::size_t, Job>>& claimed)
      REQUIRES(m_mutex);
  bool RoomAhead() const REQUIRES(m_mutex);
  // Whether a helper should begin no further file of its run.
  bool Leaving(const Halcor::Thread* worker) const REQUIRES(m_mutex);
  void Store(std::size_t index, Done done) REQUIRES(m_mutex);
  // Waits for the worker's pause that a helper has seen, if any; the
  // helpers' work goes on only after it.
  void EnterHeldPause() EXCLUDES(m_mutex);
  void OnHelperHold();

  const HashFunction m_hash;
  std::unordered_map<std::string, std::size_t> m_index;  // path -> slot; fixed after Start

  Mutex m_mutex;
  // Each side is woken only when the other has something for it: with many
  // small files, waking everyone at every file costs more than the hashing.
  ConditionVariable m_forHelpers;  // the window moved on, or the pool ends
  ConditionVariable m_forWorker;   // the slot the worker waits for is done, a hold, or a helper left
  unsigned m_helpersWaiting GUARDED_BY(m_mutex) = 0;
  long m_workerWaitsFor GUARDED_BY(m_mutex) = -1;  // the slot Take waits for, or -1
  std::vector<Slot> m_slots GUARDED_BY(m_mutex);
  std::size_t m_nextFree GUARDED_BY(m_mutex) = 0;  // no slot before it is waiting
  std::size_t m_walkAt GUARDED_BY(m_mutex) = 0;    // the slot after the last one the walk took
  std::size_t m_window GUARDED_BY(m_mutex) = 1;    // how far past m_walkAt helpers may go
  std::int64_t m_bytesAhead GUARDED_BY(m_mutex) = 0;  // of the files helpers claimed and the walk has not taken
  unsigned m_helpersRunning GUARDED_BY(m_mutex) = 0;
  unsigned m_helpers GUARDED_BY(m_mutex) = 1;  // started or being started
  bool m_ending GUARDED_BY(m_mutex) = false;
  bool m_holdSeen GUARDED_BY(m_mutex) = false;  // a helper waits out a pause the worker may not have entered
};
