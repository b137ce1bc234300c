#pragma once
// The one download queue of the process: per friend and kind (a
// TransferQueueKey) the files and album items the user wants, each with its
// wanted/paused state, priority, position, partial-file name and progress.
// The pages, the browse parse, the timer, the control operations and the
// download threads use it from their own threads. It holds state and rules
// only: every entry it adds or reactivates gets its history row (memory),
// and what the table must learn (entries gone, row ids) waits for the save.
//
// Locks, outermost first: a friend's queue lock (LockUser), held by a caller
// across a few steps on that friend's entries (a control operation's walk,
// the download thread's pick and the recording of a friend's answer), never
// across a wait for the network: a friend may take a minute to answer, and
// the tray and the pages pause and resume under that lock; then the
// queue's own mutex, held only for work on the map and the vectors; under
// it only the history's locks. The mutex is never held while calling out.
//
// The download thread takes its entry (TakeNextEntry marks it in progress)
// and lets the lock go while it asks the friend for it. Meanwhile a control
// operation may pause (SetActive) or remove the entry; the thread reads the
// entry again once the friend has answered and keeps to what it finds. Its
// own records (UpdateProgress) never touch the user's choice.
//
// A friend's queue lives as long as anyone holds its lock: removing its
// last entry erases the key only when nobody holds the lock, else the last
// holder's release does, so a caller never holds the lock of a queue that
// a new entry of the same friend would not find. Entries are found and
// removed by exact name (byte for byte: "a.txt" and "A.txt" are two files)
// under the mutex, never by an index taken before the mutex was let go.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Mutex.h"
#include "transfer/TransferHistoryRow.h"
#include "transfer/TransferQueueEntries.h"
#include "transfer/TransferQueueEntry.h"
#include "transfer/TransferQueueKey.h"

class TransferHistory;

class TransferQueue {
 private:
  struct UserQueue;

 public:
  // Holds a friend's queue lock for its lifetime (nothing when the friend
  // had no queue). Move-only; released on every exit path.
  class UserLock {
   public:
    UserLock() = default;
    UserLock(UserLock&& other) noexcept;
    UserLock& operator=(UserLock&& other) noexcept;
    UserLock(const UserLock&) = delete;
    UserLock& operator=(const UserLock&) = delete;
    ~UserLock();

    bool Locked() const { return m_queue != nullptr; }
    void Release();

   private:
    friend class TransferQueue;
    UserLock(TransferQueue* owner, TransferQueueKey key, std::shared_ptr<UserQueue> queue);

    TransferQueue* m_owner = nullptr;
    TransferQueueKey m_key;
    std::shared_ptr<UserQueue> m_queue;
  };

  enum class AddResult {
    kAdded,        // a new entry
    kReactivated,  // a paused entry of that name is wanted again
    kKept,         // an entry of that name was wanted already (its priority may have changed)
  };

  // One friend's file entries as the save writes them.
  struct FileQueue {
    std::string user;
    std::vector<TransferQueueEntry> entries;
  };
  // What a save writes, taken at one moment.
  struct SaveSnapshot {
    std::vector<FileQueue> queues;
    // Files that left the queue since the last snapshot: their rows leave it too.
    std::vector<std::pair<std::string, std::string>> departed;  // (user, name)
    // The history rows to write (TransferHistory::TakeUnsaved).
    std::vector<TransferHistoryRow> downloads;
    std::vector<TransferHistoryRow> uploads;
  };

  explicit TransferQueue(TransferHistory& history);
  TransferQueue(const TransferQueue&) = delete;
  TransferQueue& operator=(const TransferQueue&) = delete;

  // Adds the entry, or reactivates and reprioritises the entry of the same
  // name: a new entry goes last among its priority. A new entry's history
  // row is written with status 3 (0 when it comes paused); a paused one
  // reactivated gets status 3.
  // recordHistory false: the row is in the history already (a load).
  AddResult Add(const TransferQueueKey& key, TransferQueueEntry entry, bool recordHistory = true) EXCLUDES(m_mutex);
  // An entry read from the table, of the queue (user, kind). The user is
  // the caller's text, which outlives the call.
  struct StoredEntry {
    std::string_view user;
    int kind = 0;
    TransferQueueEntry entry;
  };
  // Entries of a load, in their order, each added (moved from) as Add
  // would, under one hold of the mutex; their rows are in the history already.
  void AddStored(std::span<StoredEntry> entries) EXCLUDES(m_mutex);
  // The entries of key; -1 when the key has no queue.
  int GetQueueLength(const TransferQueueKey& key) const EXCLUDES(m_mutex);
  // A copy of the entry at index, if there is one.
  std::optional<TransferQueueEntry> GetQueueEntry(const TransferQueueKey& key, std::size_t index) const
      EXCLUDES(m_mutex);
  std::optional<TransferQueueEntry> FindEntry(const TransferQueueKey& key, const std::string& name) const
      EXCLUDES(m_mutex);
  // Copies of the key's entries in queue order.
  std::vector<TransferQueueEntry> Entries(const TransferQueueKey& key) const EXCLUDES(m_mutex);
  // The wanted entry to transfer next: highest priority (from -1 up), then
  // smallest position, then the earlier one.
  std::optional<TransferQueueEntry> PickNextEntry(const TransferQueueKey& key) const EXCLUDES(m_mutex);
  // For the download thread: the entry PickNextEntry would answer among
  // those not in progress, marked in progress, so that no other pick takes it.
  std::optional<TransferQueueEntry> TakeNextEntry(const TransferQueueKey& key) EXCLUDES(m_mutex);
  // The entry TakeNextEntry would take once the entry of that name has left
  // (finished files still in progress, waiting to be reported, are passed).
  std::optional<TransferQueueEntry> PickEntryAfter(const TransferQueueKey& key, const std::string& name) const
      EXCLUDES(m_mutex);
  // Sets the state of the entry of exactly that name; false when there is none.
  bool UpdateEntry(const TransferQueueKey& key, const std::string& name, int active, int inProgress,
                   std::int64_t received) EXCLUDES(m_mutex);
  // The user's choice alone: wanted (1) or paused (0). False when there is no such entry.
  bool SetActive(const TransferQueueKey& key, const std::string& name, int active) EXCLUDES(m_mutex);
  // The download thread's record alone: in progress or not, and the bytes
  // stored; the user's choice stays. False when there is no such entry.
  bool UpdateProgress(const TransferQueueKey& key, const std::string& name, int inProgress, std::int64_t received)
      EXCLUDES(m_mutex);
  // Removes the entry of exactly that name; its copy, or nothing.
  std::optional<TransferQueueEntry> RemoveEntry(const TransferQueueKey& key, const std::string& name)
      EXCLUDES(m_mutex);
  // Takes the friend's queue lock (waiting for its holder); not held when
  // the key has no queue.
  UserLock LockUser(const TransferQueueKey& key) EXCLUDES(m_mutex);

  bool HasEntries() const EXCLUDES(m_mutex);
  // Every key that has a queue, in key order.
  std::vector<TransferQueueKey> Keys() const EXCLUDES(m_mutex);
  // The users whose file queue holds an entry the action would change:
  // a wanted one for pause and remove, a paused one for resume.
  std::vector<std::string> UsersToControl(bool resume) const EXCLUDES(m_mutex);
  // Drops every queue (sign-out, after the save).
  void Clear() EXCLUDES(m_mutex);

  // --- For the save. Album items are not kept across runs.
  // The file entries, what left the queue and the history's changed rows,
  // all under the mutex: no entry is added or reactivated without its row.
  SaveSnapshot TakeSaveSnapshot() EXCLUDES(m_mutex);
  // The snapshot is written: the table's ids of its entries and rows.
  void SaveDone(const SaveSnapshot& written) EXCLUDES(m_mutex);
  // The snapshot was not written: the next save writes it.
  void SaveFailed(const SaveSnapshot& unwritten) EXCLUDES(m_mutex);

 private:
  struct UserQueue {
    RecursiveMutex lock;  // the friend's queue lock, held across calls
    // The rest is guarded by TransferQueue::m_mutex.
    TransferQueueEntries entries;
    int holders = 0;  // UserLocks taken or waiting
  };
  using QueueMap = std::map<TransferQueueKey, std::shared_ptr<UserQueue>, TransferQueueKeyLess>;

  UserQueue* Find(const TransferQueueKey& key) const REQUIRES(m_mutex);
  // The key's queue, made when it has none.
  UserQueue& Make(const TransferQueueKey& key) REQUIRES(m_mutex);
  // Add's rules, without the history.
  AddResult AddLocked(UserQueue& queue, const TransferQueueKey& key, TransferQueueEntry entry) REQUIRES(m_mutex);
  void ReleaseUser(const TransferQueueKey& key, const std::shared_ptr<UserQueue>& queue) EXCLUDES(m_mutex);
  void EraseIfUnused(const TransferQueueKey& key) REQUIRES(m_mutex);
  void WriteHistory(const TransferQueueKey& key, const TransferQueueEntry& entry, int status) REQUIRES(m_mutex);

  TransferHistory& m_history;
  mutable Mutex m_mutex;
  QueueMap m_queues GUARDED_BY(m_mutex);
  std::set<std::pair<std::string, std::string>> m_departed GUARDED_BY(m_mutex);
};
