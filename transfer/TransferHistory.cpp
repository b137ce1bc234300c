/*
 * Keeps the transfer rows of each direction in a sorted map behind that direction's own lock. A
 * change alters rows under the lock, advances the direction's stamp for one user or for all, and
 * raises the latest or forgotten time where a poll by time must notice. Reads filter the map under
 * the same lock and either copy the rows or lend pointers to a callback. A save takes the unsaved
 * rows, writes them without the lock, then reports back through NoteWritten or ReturnUnsaved;
 * DropExpired later erases removals that were saved.
 */
#include "transfer/TransferHistory.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/Env.h"
#include "transfer/TransferNames.h"
#include "transfer/TransferTypes.h"

// Key(1, "a.txt", "bob") gives "a.txt tto bob"; an up other than 1 counts as a download, as in Of.
// The name comes first, so one user's rows are not adjacent in the map.
std::string TransferHistory::Key(int up, const std::string& name, const std::string& user) {
  const std::string_view separator = up == 1 ? " tto " : " fr_om ";
  std::string key;
  key.reserve(name.size() + separator.size() + user.size());
  key.append(name).append(separator).append(user);
  return key;
}

// With the counter at 7, a change for bob makes both the counter and bob's stamp 8, while other
// users' stamps stay as they were.
void TransferHistory::Stamp(Direction& direction, const std::string& user) {
  direction.userStamps[user] = ++direction.stamp;
}

void TransferHistory::StampAll(Direction& direction) {
  direction.allStamp = ++direction.stamp;
  // Every user stamp is now older than allStamp, and Of falls back to that for a user without an
  // entry. The counter itself never restarts, so a stamp handed out earlier cannot come to match
  // again.
  direction.userStamps.clear();
}

std::uint64_t TransferHistory::Stamps::Of(const std::string& user) const {
  const auto found = m_users.find(user);
  // With m_all at 5 and bob at 8, bob gets 8 and a user without an entry gets 5.
  return found == m_users.end() ? m_all : std::max(m_all, found->second);
}

void TransferHistory::Clear() {
  const std::int64_t now = platform::GetEnv().UnixTime();
  for (Direction& direction : m_directions) {
    MutexLock lock(direction.lock);
    direction.rows.clear();
    // Cleared rows leave no removal marks behind, so a poll from before this moment has to reread
    // the list. The maximum keeps the time from falling if the clock is set back.
    direction.forgotten = std::max(direction.forgotten, now);
    StampAll(direction);
  }
}

void TransferHistory::Set(int up, const std::string& name, const std::string& user, std::int64_t progress,
                          std::int64_t size, int status, std::int64_t rate, bool changedNow) {
  const std::int64_t now = changedNow ? platform::GetEnv().UnixTime() : 0;
  Direction& direction = Of(up);
  MutexLock lock(direction.lock);
  // One lookup both finds the row and creates it; the identity fields are filled only on creation,
  // and an existing row keeps its row_id.
  auto [found, added] = direction.rows.try_emplace(Key(up, name, user));
  TransferHistoryRow& row = found->second;
  if (added) {
    row.name = name;
    row.user = user;
    row.up = up == 1 ? 1 : 0;
    row.type = TransferKindOfName(name);
  }
  row.progress = progress;
  row.size = size;
  row.status = status;
  row.rate = rate;
  row.deleted = 0;
  row.saved = changedNow ? 0 : 1;
  Stamp(direction, user);
  // The stamp has advanced, so lists built by stamp are rebuilt, but changed_time and latest stay:
  // a poll by time sees no new change.
  if (!changedNow) return;
  row.changed_time = now;
  direction.latest = std::max(direction.latest, now);
}

void TransferHistory::SetStored(std::vector<TransferHistoryRow> rows) {
  const std::int64_t now = platform::GetEnv().UnixTime();
  for (int up : {0, 1}) {
    // Keyed and sorted before the lock is taken, so that the map takes each
    // row just after the one before, without a search of its own. The sort
    // is stable: a name stored twice keeps its later row, as it always has.
    std::vector<std::pair<std::string, TransferHistoryRow*>> keyed;
    for (TransferHistoryRow& row : rows) {
      // The pointers stay valid because rows is not resized while keyed refers to it.
      if ((row.up == 1 ? 1 : 0) == up) keyed.emplace_back(Key(up, row.name, row.user), &row);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Direction& direction = Of(up);
    MutexLock lock(direction.lock);
    StampAll(direction);
    auto hint = direction.rows.begin();
    for (auto& [key, stored] : keyed) {
      TransferHistoryRow& row = *stored;
      row.up = up;
      row.saved = 1;
      row.deleted = 0;
      // A row from the table replaces whatever a page saw of it, at no change time of its own.
      direction.forgotten = std::max(direction.forgotten, now);
      direction.latest = std::max(direction.latest, row.changed_time);
      // Keys ascend, so the place after this row is the right hint for the next one. An equal key
      // replaces the row just stored, and rows in the map that the table lacks stay.
      hint = std::next(direction.rows.insert_or_assign(hint, std::move(key), std::move(row)));
    }
  }
}

bool TransferHistory::Find(int up, const std::string& name, const std::string& user, TransferHistoryRow& out) const {
  const Direction& direction = Of(up);
  MutexLock lock(direction.lock);
  const auto found = direction.rows.find(Key(up, name, user));
  if (found == direction.rows.end() || found->second.deleted) return false;
  out = found->second;
  return true;
}

bool TransferHistory::Remove(int up, const std::string& user, const std::string& pattern, bool matchAll) {
  const std::int64_t now = platform::GetEnv().UnixTime();
  // The row stays in the map as a removal mark, unsaved again, so that readers asking for removed
  // rows can still see it until DropExpired erases it.
  auto mark = [now](TransferHistoryRow& row) {
    row.deleted = 1;
    row.saved = 0;
    row.changed_time = now;
  };
  Direction& direction = Of(up);
  MutexLock lock(direction.lock);
  // The exact form marks a row again even if it was already removed, which restarts its keep time.
  if (!matchAll) {
    const auto found = direction.rows.find(Key(up, pattern, user));
    if (found == direction.rows.end()) return false;
    mark(found->second);
    Stamp(direction, user);
    direction.latest = std::max(direction.latest, now);
    return true;
  }
  bool marked = false;
  for (auto& [key, row] : direction.rows) {
    if (row.deleted || row.user != user || !row.name.starts_with(pattern)) continue;
    mark(row);
    marked = true;
  }
  if (!marked) return false;
  // One stamp covers all the rows marked under this hold of the lock.
  Stamp(direction, user);
  direction.latest = std::max(direction.latest, now);
  return true;
}

std::vector<TransferHistoryRow> TransferHistory::GetEntries(int up, int type, const std::string& user,
                                                            bool includeDeleted) const {
  std::vector<TransferHistoryRow> rows;
  ReadEntries(up, type, user, includeDeleted, [&rows](const std::vector<const TransferHistoryRow*>& picked) {
    rows.reserve(picked.size());
    for (const TransferHistoryRow* row : picked) rows.push_back(*row);
  });
  return rows;
}

void TransferHistory::ReadEntries(
    int up, int type, const std::string& user, bool includeDeleted,
    const std::function<void(const std::vector<const TransferHistoryRow*>&)>& read) const {
  ReadStampedEntries(up, type, user, includeDeleted,
                     [&read](const std::vector<const TransferHistoryRow*>& rows, const Stamps&) { read(rows); });
}

void TransferHistory::ReadStampedEntries(
    int up, int type, const std::string& user, bool includeDeleted,
    const std::function<void(const std::vector<const TransferHistoryRow*>&, const Stamps&)>& read) const {
  std::vector<const TransferHistoryRow*> rows;
  const Direction& direction = Of(up);
  MutexLock lock(direction.lock);
  rows.reserve(direction.rows.size());
  for (const auto& [key, row] : direction.rows) {
    if (!user.empty() && row.user != user) continue;
    if (row.deleted && !includeDeleted) continue;
    if (type != 0 && row.type != type) continue;
    rows.push_back(&row);
  }
  // Called even when no row matched. The stamps refer to the live map, and rows and stamps come
  // from the same hold of the lock, so they describe the same state.
  read(rows, Stamps(direction.userStamps, direction.allStamp));
}

std::vector<TransferHistoryRow> TransferHistory::TakeUnsaved(int up) {
  std::vector<TransferHistoryRow> rows;
  Direction& direction = Of(up);
  MutexLock lock(direction.lock);
  for (auto& [key, row] : direction.rows) {
    if (row.saved) continue;
    const bool stored = row.type == kTransferKindFile ||
                        (row.status == kTransferCompleted && !IsThumbnailTransferName(row.name));
    // A skipped row stays unsaved, so an album item is taken by a later call once it has
    // completed.
    if (!stored) continue;
    // Marked before the write happens, so a Set or Remove during the write clears the mark again
    // and that change goes into the next save.
    row.saved = 1;
    rows.push_back(row);
    // Only the copy written is stored as not running; the live row keeps its status.
    TransferHistoryRow& written = rows.back();
    if (written.status == kTransferTransferring) {
      written.status = up == 1 ? kTransferInactive : kTransferInternalError;
    }
  }
  return rows;
}

void TransferHistory::NoteWritten(int up, const std::vector<TransferHistoryRow>& rows) {
  Direction& direction = Of(up);
  MutexLock lock(direction.lock);
  for (const TransferHistoryRow& written : rows) {
    const auto found = direction.rows.find(Key(up, written.name, written.user));
    // The copy written decides, not the live row: one removed during the write still gets its id.
    // The saved mark is left alone, keeping such a change pending.
    if (found != direction.rows.end()) found->second.row_id = written.deleted ? 0 : written.row_id;
  }
}

void TransferHistory::ReturnUnsaved(int up, const std::vector<TransferHistoryRow>& rows) {
  Direction& direction = Of(up);
  MutexLock lock(direction.lock);
  for (const TransferHistoryRow& unwritten : rows) {
    const auto found = direction.rows.find(Key(up, unwritten.name, unwritten.user));
    // Only the mark is undone; the next TakeUnsaved copies the row's values as they are then.
    if (found != direction.rows.end()) found->second.saved = 0;
  }
}

void TransferHistory::DropExpired(int up, std::int64_t now) {
  Direction& direction = Of(up);
  MutexLock lock(direction.lock);
  for (auto it = direction.rows.begin(); it != direction.rows.end();) {
    const TransferHistoryRow& row = it->second;
    // A removal saved with changed_time 1000 is still kept at 1300 and goes at 1301.
    if (!row.deleted || !row.saved || now - row.changed_time <= kDeletedKeepSeconds) {
      ++it;
      continue;
    }
    // The time and the user are read before the erase, which ends the row's life.
    direction.forgotten = std::max(direction.forgotten, row.changed_time);
    Stamp(direction, row.user);
    it = direction.rows.erase(it);
  }
}

// A running maximum, so no row is scanned; clearing or dropping rows does not lower it.
std::int64_t TransferHistory::LatestChange(int up) const {
  const Direction& direction = Of(up);
  MutexLock lock(direction.lock);
  return direction.latest;
}

std::int64_t TransferHistory::ForgottenUntil(int up) const {
  const Direction& direction = Of(up);
  MutexLock lock(direction.lock);
  return direction.forgotten;
}
