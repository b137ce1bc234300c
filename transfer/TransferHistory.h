#pragma once
// The transfer history in memory: one row for every download and upload the
// user has seen (queued, running, finished, failed), one map per direction,
// keyed by name + " fr_om " + user (downloads) or name + " tto " + user
// (uploads), compared byte for byte. The transfer threads, the pages and the
// timer change and read it on their own threads; TransferHistoryDb writes
// what changed to the TransferHistory table and reads the table back when a
// user's database opens. No I/O here.
//
// Locks: one per direction, never both at once. The queue's lock may be held
// when they are taken (the queue writes an entry's row as it adds it); no
// other lock is taken under them. The lists' kept text (ListCache) has a
// lock of its own, taken neither under them nor around them.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Mutex.h"
#include "transfer/TransferHistoryRow.h"
#include "transfer/TransferListCache.h"

class TransferHistory {
 public:
  // Rows deleted this long ago (seconds) and written are forgotten by the save.
  static constexpr std::int64_t kDeletedKeepSeconds = 300;

  static std::string Key(int up, const std::string& name, const std::string& user);

  void Clear();
  // Creates or updates the row of (up, name, user): progress, size, status
  // and rate replaced, the removal undone. changedNow marks it to be written
  // and stamps its change time; without it the row counts as stored.
  void Set(int up, const std::string& name, const std::string& user, std::int64_t progress, std::int64_t size,
           int status, std::int64_t rate, bool changedNow);
  // Rows as the table holds them (with their ids), counted as stored; each
  // direction's lock is taken once for all of its rows.
  void SetStored(std::vector<TransferHistoryRow> rows);
  // A copy of the row when it exists and is not removed.
  bool Find(int up, const std::string& name, const std::string& user, TransferHistoryRow& out) const;
  // Marks rows removed: with matchAll every row of the user (exactly) whose
  // name begins with pattern (all for an empty one) not removed yet; else the
  // row of (pattern, user). True when one was marked.
  bool Remove(int up, const std::string& user, const std::string& pattern, bool matchAll);
  // Copies of one direction's rows in key order: only the user's when user is
  // not empty, only that type when type is not 0, removed ones only with
  // includeDeleted.
  std::vector<TransferHistoryRow> GetEntries(int up, int type, const std::string& user, bool includeDeleted) const;
  // The same rows, not copied: read calls back once with them while the
  // direction's lock is held, so it must be brief, keep no pointer, and take
  // no lock of the history.
  void ReadEntries(int up, int type, const std::string& user, bool includeDeleted,
                   const std::function<void(const std::vector<const TransferHistoryRow*>&)>& read) const;

  // A number that grows with every change of a direction's rows. A user's
  // stamp is the number at the last change of its rows, or of all of them
  // (a clear, a load): what was built from the user's rows read with a
  // stamp still holds while the stamp stays the same.
  class Stamps {
   public:
    std::uint64_t Of(const std::string& user) const;

   private:
    friend class TransferHistory;
    Stamps(const std::unordered_map<std::string, std::uint64_t>& users, std::uint64_t all)
        : m_users(users), m_all(all) {}
    const std::unordered_map<std::string, std::uint64_t>& m_users;
    std::uint64_t m_all;
  };
  // ReadEntries, with the direction's stamps, valid only during the call.
  void ReadStampedEntries(
      int up, int type, const std::string& user, bool includeDeleted,
      const std::function<void(const std::vector<const TransferHistoryRow*>&, const Stamps&)>& read) const;
  // The friends' parts of the whole lists built from this history's rows.
  TransferListCache& ListCache() const { return m_listCache; }

  // --- For the save.
  // The rows to write now, marked written: changed rows of files, and of
  // album items only once completed, never thumbnails. A running transfer is
  // stored as not running: a download with status 15 (queued again by the
  // next load while wanted), an upload with 0, in the rows taken only; the
  // live rows keep their status.
  std::vector<TransferHistoryRow> TakeUnsaved(int up);
  // The table's ids of rows just written; a removed row has none any more.
  void NoteWritten(int up, const std::vector<TransferHistoryRow>& rows);
  // A save that failed: the rows are to be written again, unless changed since.
  void ReturnUnsaved(int up, const std::vector<TransferHistoryRow>& rows);
  // Forgets rows removed more than kDeletedKeepSeconds ago whose removal is written.
  void DropExpired(int up, std::int64_t now);

  // The latest change time the direction may hold no trace of: a removed row
  // it forgot, or the moment it was cleared or filled from the table (whose
  // rows carry no change time). Changes since a time after it are all still
  // known; a page polling from an earlier time must read the whole list.
  std::int64_t ForgottenUntil(int up) const;
  // The latest change time of the direction's rows (a change or a removal
  // recorded now): a poll from after it finds nothing new without reading a row.
  std::int64_t LatestChange(int up) const;

 private:
  struct Direction {
    mutable Mutex lock;
    std::map<std::string, TransferHistoryRow> rows GUARDED_BY(lock);
    std::int64_t forgotten GUARDED_BY(lock) = 0;
    std::int64_t latest GUARDED_BY(lock) = 0;
    std::uint64_t stamp GUARDED_BY(lock) = 0;  // the latest change's
    std::uint64_t allStamp GUARDED_BY(lock) = 0;  // the latest change of every row
    std::unordered_map<std::string, std::uint64_t> userStamps GUARDED_BY(lock);
  };
  // Notes a change of the user's rows, or of all of them.
  static void Stamp(Direction& direction, const std::string& user) REQUIRES(direction.lock);
  static void StampAll(Direction& direction) REQUIRES(direction.lock);
  Direction& Of(int up) { return m_directions[up == 1 ? 1 : 0]; }
  const Direction& Of(int up) const { return m_directions[up == 1 ? 1 : 0]; }

  std::array<Direction, 2> m_directions;  // downloads, uploads
  mutable TransferListCache m_listCache;
};
