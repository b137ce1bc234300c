#include "shares/HashAhead.h"

#include <chrono>
#include <optional>

#include "base/Logger.h"
#include "base/ProgressTracker.h"
#include "base/Thread.h"
#include "platform/Env.h"

namespace {

// How often a worker waiting for a large file copies its helper's progress to the file tracker.
constexpr std::chrono::milliseconds kProgressInterval(200);
// Files the helpers may hash past the walk, per helper: what a kill loses
// besides the last batch is at most this many files per helper.
constexpr std::size_t kWindowPerHelper = 4;

}  // namespace

HashAhead::HashAhead(std::vector<Job> jobs, HashFunction hash) : m_hash(std::move(hash)) {
  MutexLock lock(m_mutex);
  m_slots.reserve(jobs.size());
  for (Job& job : jobs) {
    m_index.emplace(job.path, m_slots.size());
    m_slots.push_back(Slot{std::move(job), State::kWaiting, Done{}, nullptr});
  }
}

HashAhead::~HashAhead() = default;

std::shared_ptr<HashAhead> HashAhead::Start(std::vector<Job> jobs, unsigned helpers, HashFunction hash) {
  if (jobs.empty()) return nullptr;
  std::shared_ptr<HashAhead> pool(new HashAhead(std::move(jobs), std::move(hash)));
  Halcor::Thread* current = Halcor::GetCurrentThread();
  std::shared_ptr<Halcor::Thread> worker = current ? current->shared_from_this() : nullptr;
  unsigned started = 0;
  for (; started < helpers; ++started) {
    {
      MutexLock lock(pool->m_mutex);
      ++pool->m_helpersRunning;
      pool->m_window = kWindowPerHelper * (started + 1);
    }
    std::string reason;
    if (platform::GetEnv().StartThread([pool, worker] { pool->RunHelper(worker); }, &reason)) continue;
    {
      MutexLock lock(pool->m_mutex);
      --pool->m_helpersRunning;
      pool->m_window = kWindowPerHelper * (started > 0 ? started : 1);
    }
    Log("SHARES: A hashing helper could not be started (" + reason + "); the scan hashes with " +
        std::to_string(started) + " helpers besides its own thread");
    break;
  }
  return pool;
}

void HashAhead::OnHelperHold() {
  MutexLock lock(m_mutex);
  m_holdSeen = true;
  m_forWorker.NotifyAll();
}

bool HashAhead::ClaimForHelper(const Halcor::Thread* worker, std::size_t& index, Job& job) {
  for (;;) {
    while (m_nextFree < m_slots.size() && m_slots[m_nextFree].state != State::kWaiting) ++m_nextFree;
    // A stopped worker's files are not begun: each would only end at its first block.
    if (m_ending || m_nextFree >= m_slots.size() || (worker && worker->IsStopRequested())) return false;
    if (m_nextFree < m_walkAt + m_window) break;
    ++m_helpersWaiting;
    m_forHelpers.Wait(m_mutex);
    --m_helpersWaiting;
  }
  index = m_nextFree++;
  m_slots[index].state = State::kHashing;
  job = m_slots[index].job;
  return true;
}

void HashAhead::Store(std::size_t index, Done done) {
  Slot& slot = m_slots[index];
  slot.done = std::move(done);
  slot.state = State::kDone;
  slot.tracker.reset();
  if (m_workerWaitsFor == static_cast<long>(index)) m_forWorker.NotifyAll();
}

void HashAhead::RunHelper(const std::shared_ptr<Halcor::Thread>& worker) {
  std::optional<Halcor::HelperScope> scope;
  if (worker) scope.emplace(worker, [this] { OnHelperHold(); });
  auto tracker = std::make_shared<ProgressTracker>("hash_ahead");
  for (;;) {
    std::size_t index = 0;
    Job job;
    {
      MutexLock lock(m_mutex);
      if (!ClaimForHelper(worker.get(), index, job)) break;
      m_slots[index].tracker = tracker;
    }
    Done done;
    done.outcome = m_hash(job, done.checksum, tracker);
    MutexLock lock(m_mutex);
    Store(index, std::move(done));
  }
  MutexLock lock(m_mutex);
  --m_helpersRunning;
  m_forWorker.NotifyAll();
}

void HashAhead::EnterHeldPause() {
  {
    MutexLock lock(m_mutex);
    if (!m_holdSeen) return;
    m_holdSeen = false;
  }
  // Enters the pause a helper is holding for (its pause callable runs on
  // this thread); returns at once when it has already ended.
  CheckStopOrPause();
}

bool HashAhead::Take(const std::string& path, Done& done, const std::shared_ptr<ProgressTracker>& fileTracker) {
  const auto found = m_index.find(path);
  if (found == m_index.end()) return false;
  const std::size_t index = found->second;
  bool tracking = false;
  for (;;) {
    EnterHeldPause();
    std::optional<Job> own;
    {
      MutexLock lock(m_mutex);
      Slot& slot = m_slots[index];
      if (slot.state == State::kTaken) return false;
      if (index >= m_walkAt) {
        m_walkAt = index + 1;
        if (m_helpersWaiting > 0) m_forHelpers.NotifyAll();  // the window moved on
      }
      if (slot.state == State::kDone) {
        slot.state = State::kTaken;
        done = std::move(slot.done);
        if (tracking && fileTracker) fileTracker->Start("", 0);
        return true;
      }
      if (slot.state == State::kWaiting) {
        // No helper got to it: the worker hashes it rather than wait.
        slot.state = State::kHashing;
        own = slot.job;
      } else if (!m_holdSeen) {
        if (slot.tracker && fileTracker) {
          const ProgressTracker::Snapshot progress = slot.tracker->Read();
          fileTracker->Start(slot.job.path, slot.job.listed.size);
          fileTracker->Advance(progress.current == slot.job.path ? progress.done : 0);
          tracking = true;
        }
        m_workerWaitsFor = static_cast<long>(index);
        m_forWorker.WaitUntil(m_mutex, std::chrono::steady_clock::now() + kProgressInterval);
        m_workerWaitsFor = -1;
      }
    }
    if (own) {
      Done mine;
      mine.outcome = m_hash(*own, mine.checksum, fileTracker);
      MutexLock lock(m_mutex);
      Store(index, std::move(mine));
    }
  }
}

std::vector<std::pair<HashAhead::Job, HashAhead::Done>> HashAhead::Finish() {
  {
    MutexLock lock(m_mutex);
    m_ending = true;
    m_forHelpers.NotifyAll();
  }
  for (;;) {
    EnterHeldPause();
    MutexLock lock(m_mutex);
    if (m_helpersRunning == 0) break;
    if (!m_holdSeen) m_forWorker.Wait(m_mutex);
  }
  std::vector<std::pair<Job, Done>> left;
  MutexLock lock(m_mutex);
  for (Slot& slot : m_slots) {
    if (slot.state != State::kDone) continue;
    slot.state = State::kTaken;
    left.emplace_back(slot.job, std::move(slot.done));
  }
  return left;
}
