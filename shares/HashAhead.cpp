#include "shares/HashAhead.h"

#include <algorithm>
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
// A run of small files a helper claims at once: at most this many files and
// bytes; the window reaches this many times further in files, as long as
// the bytes ahead stay within a block per file of the plain window.
constexpr std::size_t kRunFiles = 16;
constexpr std::int64_t kRunBytes = static_cast<std::int64_t>(FileHasher::kBlockSize);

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
  {
    MutexLock lock(pool->m_mutex);
    pool->m_helpers = std::max(1u, helpers);
  }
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
      pool->m_helpers = std::max(1u, started);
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

bool HashAhead::RoomAhead() const {
  if (m_nextFree < m_walkAt + m_window) return true;
  return m_nextFree < m_walkAt + m_window * kRunFiles &&
         m_bytesAhead < static_cast<std::int64_t>(m_window) * kRunBytes;
}

bool HashAhead::Leaving(const Halcor::Thread* worker) const {
  // A stopped worker's files are not begun: each would only end at its first block.
  return m_ending || (worker && worker->IsStopRequested());
}

bool HashAhead::ClaimForHelper(const Halcor::Thread* worker, std::vector<std::pair<std::size_t, Job>>& claimed) {
  claimed.clear();
  for (;;) {
    while (m_nextFree < m_slots.size() && m_slots[m_nextFree].state != State::kWaiting) ++m_nextFree;
    if (Leaving(worker) || m_nextFree >= m_slots.size()) return false;
    if (RoomAhead()) break;
    ++m_helpersWaiting;
    m_forHelpers.Wait(m_mutex);
    --m_helpersWaiting;
  }
  // No more than an even share of what is left, so that a few files still reach every helper.
  const std::size_t share = (m_slots.size() - m_nextFree) / m_helpers;
  const std::size_t run = std::clamp<std::size_t>(share, 1, kRunFiles);
  std::int64_t bytes = 0;
  while (claimed.size() < run && m_nextFree < m_slots.size() && m_slots[m_nextFree].state == State::kWaiting) {
    Slot& slot = m_slots[m_nextFree];
    const std::int64_t size = slot.job.listed.size;
    if (!claimed.empty() && bytes + size > kRunBytes) break;
    bytes += size;
    slot.state = State::kHashing;
    slot.byHelper = true;
    claimed.emplace_back(m_nextFree++, slot.job);
  }
  m_bytesAhead += bytes;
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
  std::vector<std::pair<std::size_t, Job>> claimed;
  for (;;) {
    {
      MutexLock lock(m_mutex);
      if (!ClaimForHelper(worker.get(), claimed)) break;
    }
    for (std::size_t i = 0; i < claimed.size(); ++i) {
      const auto& [index, job] = claimed[i];
      {
        MutexLock lock(m_mutex);
        if (Leaving(worker.get())) {
          // The rest of the run goes back: the worker hashes what it still asks for itself.
          for (std::size_t rest = i; rest < claimed.size(); ++rest) {
            Slot& slot = m_slots[claimed[rest].first];
            slot.state = State::kWaiting;
            slot.byHelper = false;
            m_bytesAhead -= slot.job.listed.size;
            m_nextFree = std::min(m_nextFree, claimed[rest].first);
          }
          m_forWorker.NotifyAll();
          break;
        }
        m_slots[index].tracker = tracker;
      }
      Done done;
      done.outcome = m_hash(job, done.checksum, tracker);
      MutexLock lock(m_mutex);
      Store(index, std::move(done));
    }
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
        if (slot.byHelper) m_bytesAhead -= slot.job.listed.size;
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
