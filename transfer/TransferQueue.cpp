/*
 * Keeps the download entries in memory, one queue for each pair of user and kind, and hands out
 * copies of them. The map and the entries are reached under m_mutex; a friend's own lock, taken
 * with LockUser and given back by UserLock, can be held across many such calls. A queue leaves the
 * map once it has neither entries nor holders. For saving, TakeSaveSnapshot takes what is to be
 * written, and either SaveDone or SaveFailed then settles that snapshot.
 */
#include "transfer/TransferQueue.h"

#include <algorithm>

#include "transfer/TransferHistory.h"
#include "transfer/TransferTypes.h"

// --- UserLock

TransferQueue::UserLock::UserLock(TransferQueue* owner, TransferQueueKey key, std::shared_ptr<UserQueue> queue)
    : m_owner(owner), m_key(std::move(key)), m_queue(std::move(queue)) {}

TransferQueue::UserLock::UserLock(UserLock&& other) noexcept
    : m_owner(other.m_owner), m_key(std::move(other.m_key)), m_queue(std::move(other.m_queue)) {
  // Moving m_queue out leaves other without a queue, which is what makes its Release do nothing;
  // the lock is thus given back once, by the new guard.
  other.m_owner = nullptr;
}

TransferQueue::UserLock& TransferQueue::UserLock::operator=(UserLock&& other) noexcept {
  if (this != &other) {
    // The lock this guard holds is given back first: overwriting m_queue would leave it locked and
    // its holder counted, so the key would never be erased.
    Release();
    m_owner = other.m_owner;
    m_key = std::move(other.m_key);
    m_queue = std::move(other.m_queue);
    other.m_owner = nullptr;
  }
  return *this;
}

TransferQueue::UserLock::~UserLock() { Release(); }

// The friend's lock is taken in LockUser and given back here, across calls:
// the guard is this object, which the analysis cannot follow.
void TransferQueue::UserLock::Release() NO_THREAD_SAFETY_ANALYSIS {
  if (!m_queue) return;
  // The local pointer keeps the UserQueue alive through ReleaseUser, which may erase the map's own
  // pointer to it. With m_queue empty, a second Release returns at once.
  std::shared_ptr<UserQueue> queue = std::move(m_queue);
  m_queue.reset();
  queue->lock.Unlock();
  m_owner->ReleaseUser(m_key, queue);
  m_owner = nullptr;
}

// --- TransferQueue

TransferQueue::TransferQueue(TransferHistory& history) : m_history(history) {}

// The caller holds m_mutex, and the pointer is good only while it does: another thread may erase
// the queue afterwards.
TransferQueue::UserQueue* TransferQueue::Find(const TransferQueueKey& key) const {
  const auto found = m_queues.find(key);
  return found == m_queues.end() ? nullptr : found->second.get();
}

// The holders are those who have the friend's lock or wait for it. While there are any, the empty
// queue stays, so that they and a later LockUser share one lock; the last release comes back here.
void TransferQueue::EraseIfUnused(const TransferQueueKey& key) {
  const auto found = m_queues.find(key);
  if (found != m_queues.end() && found->second->entries.Empty() && found->second->holders == 0) m_queues.erase(found);
}

void TransferQueue::WriteHistory(const TransferQueueKey& key, const TransferQueueEntry& entry, int status) {
  if (entry.name.empty() || key.user.empty()) return;
  m_history.Set(0, entry.name, key.user, entry.received, entry.size, status, 0, true);
}

TransferQueue::UserQueue& TransferQueue::Make(const TransferQueueKey& key) {
  std::shared_ptr<UserQueue>& slot = m_queues[key];
  if (!slot) slot = std::make_shared<UserQueue>();
  return *slot;
}

// Adds the entry, or merges it into the queued one of the same name. The queued one keeps its
// place unless the priority differs: then it takes the new priority and the position worked out
// for it. It is made active even if the new entry came paused. A change of priority alone gives
// kKept, for which Add writes no history.
TransferQueue::AddResult TransferQueue::AddLocked(UserQueue& queue, const TransferQueueKey& key,
                                                  TransferQueueEntry entry) {
  entry.position = queue.entries.NextPosition(entry.priority);
  // A file that is back in the queue must not stay among the departed, or the next snapshot would
  // list it both as queued and as departed.
  if (key.kind == kTransferKindFile && !m_departed.empty()) m_departed.erase({key.user, entry.name});

  // A name queued already is refused and its entry left here: the queued one takes its wishes.
  if (queue.entries.Append(std::move(entry))) return AddResult::kAdded;
  bool reactivated = false;
  queue.entries.Change(entry.name, [&entry, &reactivated](TransferQueueEntry& changed) {
    reactivated = !changed.active;
    if (!changed.active) changed.active = 1;
    if (changed.priority != entry.priority) {
      changed.priority = entry.priority;
      changed.position = entry.position;
    }
  });
  return reactivated ? AddResult::kReactivated : AddResult::kKept;
}

TransferQueue::AddResult TransferQueue::Add(const TransferQueueKey& key, TransferQueueEntry entry, bool recordHistory) {
  MutexLock lock(m_mutex);
  UserQueue& queue = Make(key);
  if (!recordHistory) return AddLocked(queue, key, std::move(entry));
  // Copied because the entry is moved away before the name is needed to find what is now queued.
  const std::string name = entry.name;
  const AddResult result = AddLocked(queue, key, std::move(entry));
  if (result == AddResult::kKept) return result;
  // Added (queued, or paused when it came paused) or reactivated (queued).
  const TransferQueueEntry& added = *queue.entries.Find(name);
  WriteHistory(key, added, added.active == 1 ? kTransferQueued : kTransferInactive);
  return result;
}

// Queues stored rows without writing history, all under one hold of m_mutex. The entries are moved
// out of the caller's span. For rows of users a, a, b of one kind the key is made twice, at the
// first and the third.
void TransferQueue::AddStored(std::span<StoredEntry> entries) {
  MutexLock lock(m_mutex);
  TransferQueueKey key;
  UserQueue* queue = nullptr;
  for (StoredEntry& stored : entries) {
    // A load's rows come a friend's run at a time, or friends in turn: the key is made only when it changes.
    if (!queue || key.kind != stored.kind || key.user != stored.user) {
      key = TransferQueueKey{std::string(stored.user), stored.kind};
      queue = &Make(key);
    }
    AddLocked(*queue, key, std::move(stored.entry));
  }
}

// -1 says that the key has no queue; 0 is possible too, for an emptied queue that a holder keeps
// in the map.
int TransferQueue::GetQueueLength(const TransferQueueKey& key) const {
  MutexLock lock(m_mutex);
  const UserQueue* queue = Find(key);
  return queue ? static_cast<int>(queue->entries.Size()) : -1;
}

// An index is no lasting handle: between two calls other threads can add or remove entries.
// Entries copies them all at one moment.
std::optional<TransferQueueEntry> TransferQueue::GetQueueEntry(const TransferQueueKey& key, std::size_t index) const {
  MutexLock lock(m_mutex);
  const UserQueue* queue = Find(key);
  const TransferQueueEntry* entry = queue ? queue->entries.At(index) : nullptr;
  if (!entry) return std::nullopt;
  return *entry;
}

std::optional<TransferQueueEntry> TransferQueue::FindEntry(const TransferQueueKey& key, const std::string& name) const {
  MutexLock lock(m_mutex);
  const UserQueue* queue = Find(key);
  const TransferQueueEntry* entry = queue ? queue->entries.Find(name) : nullptr;
  if (!entry) return std::nullopt;
  return *entry;
}

std::vector<TransferQueueEntry> TransferQueue::Entries(const TransferQueueKey& key) const {
  MutexLock lock(m_mutex);
  const UserQueue* queue = Find(key);
  return queue ? queue->entries.Copies() : std::vector<TransferQueueEntry>{};
}

std::optional<TransferQueueEntry> TransferQueue::PickNextEntry(const TransferQueueKey& key) const {
  MutexLock lock(m_mutex);
  const UserQueue* queue = Find(key);
  const TransferQueueEntry* next = queue ? queue->entries.Next() : nullptr;
  if (!next) return std::nullopt;
  return *next;
}

// Choosing and marking happen under one hold of m_mutex, so no other call can change the queue in
// between. The entry is looked up again after the change so that the copy returned shows
// in_progress 1.
std::optional<TransferQueueEntry> TransferQueue::TakeNextEntry(const TransferQueueKey& key) {
  MutexLock lock(m_mutex);
  UserQueue* queue = Find(key);
  const TransferQueueEntry* next = queue ? queue->entries.Next(nullptr, true) : nullptr;
  if (!next) return std::nullopt;
  const std::string name = next->name;
  queue->entries.Change(name, [](TransferQueueEntry& entry) { entry.in_progress = 1; });
  return *queue->entries.Find(name);
}

// Unlike TakeNextEntry this leaves the entry it finds unmarked.
std::optional<TransferQueueEntry> TransferQueue::PickEntryAfter(const TransferQueueKey& key,
                                                               const std::string& name) const {
  MutexLock lock(m_mutex);
  const UserQueue* queue = Find(key);
  const TransferQueueEntry* next = queue ? queue->entries.Next(&name, true) : nullptr;
  if (!next) return std::nullopt;
  return *next;
}

// Overwrites all three fields whatever they held, so passing an active value read earlier would
// undo a pause made since. UpdateProgress leaves active alone, and SetActive leaves the progress
// alone.
bool TransferQueue::UpdateEntry(const TransferQueueKey& key, const std::string& name, int active, int inProgress,
                                std::int64_t received) {
  MutexLock lock(m_mutex);
  UserQueue* queue = Find(key);
  if (!queue) return false;
  return queue->entries.Change(name, [&](TransferQueueEntry& entry) {
    entry.active = active;
    entry.in_progress = inProgress;
    entry.received = received;
  });
}

bool TransferQueue::SetActive(const TransferQueueKey& key, const std::string& name, int active) {
  MutexLock lock(m_mutex);
  UserQueue* queue = Find(key);
  return queue && queue->entries.Change(name, [active](TransferQueueEntry& entry) { entry.active = active; });
}

bool TransferQueue::UpdateProgress(const TransferQueueKey& key, const std::string& name, int inProgress,
                                   std::int64_t received) {
  MutexLock lock(m_mutex);
  UserQueue* queue = Find(key);
  return queue && queue->entries.Change(name, [&](TransferQueueEntry& entry) {
    entry.in_progress = inProgress;
    entry.received = received;
  });
}

std::optional<TransferQueueEntry> TransferQueue::RemoveEntry(const TransferQueueKey& key, const std::string& name) {
  MutexLock lock(m_mutex);
  UserQueue* queue = Find(key);
  if (!queue) return std::nullopt;
  std::optional<TransferQueueEntry> removed = queue->entries.Remove(name);
  if (!removed) return std::nullopt;
  // Only files are noted, as TakeSaveSnapshot takes no album items.
  if (key.kind == kTransferKindFile) m_departed.emplace(key.user, removed->name);
  // This may destroy the queue, so it is not touched afterwards; removed is a value of its own.
  EraseIfUnused(key);
  return removed;
}

// Takes the friend's lock outside the mutex and keeps it past the return:
// the UserLock handed back releases it.
TransferQueue::UserLock TransferQueue::LockUser(const TransferQueueKey& key) NO_THREAD_SAFETY_ANALYSIS {
  std::shared_ptr<UserQueue> queue;
  {
    MutexLock lock(m_mutex);
    const auto found = m_queues.find(key);
    if (found == m_queues.end()) return UserLock();
    queue = found->second;
    // Counted before the wait: the key stays while anyone waits for its lock.
    ++queue->holders;
  }
  // Waiting with m_mutex held could deadlock: the holder needs m_mutex for its own calls, as
  // ControlDownloads does for Entries, and could not get on to release the lock. Entries may
  // change during the wait, so they are to be read after LockUser returns.
  queue->lock.Lock();
  return UserLock(this, key, std::move(queue));
}

void TransferQueue::ReleaseUser(const TransferQueueKey& key, const std::shared_ptr<UserQueue>& queue) {
  MutexLock lock(m_mutex);
  --queue->holders;
  const auto found = m_queues.find(key);
  if (found != m_queues.end() && found->second == queue) EraseIfUnused(key);
}

// Looks into each queue rather than at the size of the map, because an emptied queue can still be
// there for its holders.
bool TransferQueue::HasEntries() const {
  MutexLock lock(m_mutex);
  return std::any_of(m_queues.begin(), m_queues.end(), [](const auto& item) { return !item.second->entries.Empty(); });
}

std::vector<TransferQueueKey> TransferQueue::Keys() const {
  std::vector<TransferQueueKey> keys;
  MutexLock lock(m_mutex);
  for (const auto& item : m_queues) keys.push_back(item.first);
  return keys;
}

std::vector<std::string> TransferQueue::UsersToControl(bool resume) const {
  std::vector<std::string> users;
  MutexLock lock(m_mutex);
  for (const auto& [key, queue] : m_queues) {
    if (key.kind != kTransferKindFile) continue;
    // Finds an entry the action would change. With active 0, (0 == 1) != true holds, so a resume
    // picks the user; with active 1 it is the call with resume false that does.
    const bool any =
        queue->entries.AnyOf([resume](const TransferQueueEntry& entry) { return (entry.active == 1) != resume; });
    if (any) users.push_back(key.user);
  }
  return users;
}

void TransferQueue::Clear() {
  MutexLock lock(m_mutex);
  // Removals that no snapshot has taken yet are forgotten too, so the next one lists none of them.
  m_departed.clear();
  for (auto it = m_queues.begin(); it != m_queues.end();) {
    UserQueue& queue = *it->second;
    queue.entries.Clear();
    // A holder's release erases its key.
    it = queue.holders == 0 ? m_queues.erase(it) : std::next(it);
  }
}

// Queued files are copied whole each time, while the departed names are taken out, so removals
// made during the write gather for the next snapshot. A snapshot dropped without SaveDone or
// SaveFailed would lose its removals. One hold of m_mutex keeps the queues and the departed names
// in step.
TransferQueue::SaveSnapshot TransferQueue::TakeSaveSnapshot() {
  SaveSnapshot snapshot;
  MutexLock lock(m_mutex);
  for (const auto& [key, queue] : m_queues) {
    if (key.kind != kTransferKindFile || queue->entries.Empty()) continue;
    snapshot.queues.push_back(FileQueue{key.user, queue->entries.Copies()});
  }
  snapshot.departed.assign(m_departed.begin(), m_departed.end());
  m_departed.clear();
  snapshot.downloads = m_history.TakeUnsaved(0);
  snapshot.uploads = m_history.TakeUnsaved(1);
  return snapshot;
}

void TransferQueue::SaveDone(const SaveSnapshot& written) {
  m_history.NoteWritten(0, written.downloads);
  m_history.NoteWritten(1, written.uploads);
  MutexLock lock(m_mutex);
  for (const FileQueue& file : written.queues) {
    UserQueue* queue = Find(TransferQueueKey{file.user, kTransferKindFile});
    if (!queue) continue;
    for (const TransferQueueEntry& entry : file.entries) {
      // Only row_id is carried back: the entry may have moved on during the write, and copying the
      // rest would undo its progress or a pause. A file removed meanwhile is not brought back.
      queue->entries.Change(entry.name, [&entry](TransferQueueEntry& queued) { queued.row_id = entry.row_id; });
    }
  }
}

// Puts back what TakeSaveSnapshot took out, so that the next one offers it again. The queued
// entries need nothing, since they were only copied.
void TransferQueue::SaveFailed(const SaveSnapshot& unwritten) {
  m_history.ReturnUnsaved(0, unwritten.downloads);
  m_history.ReturnUnsaved(1, unwritten.uploads);
  MutexLock lock(m_mutex);
  for (const auto& [user, name] : unwritten.departed) {
    const UserQueue* queue = Find(TransferQueueKey{user, kTransferKindFile});
    // Queued again meanwhile: its row stays in the queue.
    if (!queue || !queue->entries.Find(name)) m_departed.emplace(user, name);
  }
}
