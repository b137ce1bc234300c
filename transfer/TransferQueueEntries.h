#pragma once
// One friend's queue entries in queue order (the order they were added),
// found by exact name and by turn, each step in logarithmic time: a
// download of thousands of small files takes the next entry and removes the
// finished one for every file, and must not walk the whole queue for each.
//
// The turn is what TransferQueue::PickNextEntry answers: among the wanted
// entries (active 1) the highest priority from -1 up, then the smallest
// position, then the earlier one. An entry whose priority is below -1 never
// has a turn. Every change to an entry goes through Change, which keeps the
// indexes in step with the entry. Not thread-safe: the queue's mutex guards it.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "transfer/TransferQueueEntry.h"

class TransferQueueEntries {
 public:
  TransferQueueEntries() = default;
  // The name index views the entries' own names, so a copy would view another's.
  TransferQueueEntries(const TransferQueueEntries&) = delete;
  TransferQueueEntries& operator=(const TransferQueueEntries&) = delete;
  TransferQueueEntries(TransferQueueEntries&&) = default;
  TransferQueueEntries& operator=(TransferQueueEntries&&) = default;

  std::size_t Size() const { return m_entries.size(); }
  bool Empty() const { return m_entries.empty(); }

  const TransferQueueEntry* Find(const std::string& name) const;
  // The entry at index in queue order (a walk: tests and pages ask for few).
  const TransferQueueEntry* At(std::size_t index) const;
  // The wanted entry whose turn is next, or none; with besides, the next
  // but the entry of that name (whose turn it would be once it has left);
  // with idleOnly, the next that no download thread has taken.
  const TransferQueueEntry* Next(const std::string* besides = nullptr, bool idleOnly = false) const;
  // The position an entry of this priority takes as the last of them.
  int NextPosition(int priority) const;

  // Adds the entry last; false when its name is queued already, and then the
  // entry is left as it was, for the caller to use.
  bool Append(TransferQueueEntry&& entry);
  std::optional<TransferQueueEntry> Remove(const std::string& name);
  // Applies change to the entry of that name; false when there is none. The
  // name must stay as it is.
  template <class Edit>
  bool Change(const std::string& name, Edit change) {
    const auto found = m_byName.find(name);
    if (found == m_byName.end()) return false;
    TransferQueueEntry& entry = m_entries.at(found->second);
    Unindex(found->second, entry);
    change(entry);
    Index(found->second, entry);
    return true;
  }
  void Clear();

  // Copies in queue order.
  std::vector<TransferQueueEntry> Copies() const;
  template <class Test>
  bool AnyOf(Test test) const {
    for (const auto& item : m_entries) {
      if (test(item.second)) return true;
    }
    return false;
  }

 private:
  // (-priority, position, sequence): the first has the turn.
  using Turn = std::tuple<int, int, std::uint64_t>;

  static bool HasTurn(const TransferQueueEntry& entry) { return entry.active == 1 && entry.priority >= -1; }
  static Turn TurnOf(std::uint64_t sequence, const TransferQueueEntry& entry) {
    // Priorities below -1 have no turn, so the negation cannot overflow.
    return {-entry.priority, entry.position, sequence};
  }
  void Index(std::uint64_t sequence, const TransferQueueEntry& entry);
  void Unindex(std::uint64_t sequence, const TransferQueueEntry& entry);

  std::uint64_t m_nextSequence = 0;
  std::map<std::uint64_t, TransferQueueEntry> m_entries;  // by sequence: queue order
  // Keys view the names of the entries in m_entries, whose nodes never move;
  // a load makes no second copy of every name.
  std::unordered_map<std::string_view, std::uint64_t> m_byName;
  std::set<Turn> m_turns;                           // the wanted entries that may have a turn
  std::multiset<std::pair<int, int>> m_positions;  // (priority, position) of every entry
};
