#include "transfer/TransferQueueEntries.h"

#include <algorithm>
#include <iterator>

const TransferQueueEntry* TransferQueueEntries::Find(const std::string& name) const {
  const auto found = m_byName.find(name);
  return found == m_byName.end() ? nullptr : &m_entries.at(found->second);
}

const TransferQueueEntry* TransferQueueEntries::At(std::size_t index) const {
  if (index >= m_entries.size()) return nullptr;
  return &std::next(m_entries.begin(), static_cast<std::ptrdiff_t>(index))->second;
}

const TransferQueueEntry* TransferQueueEntries::Next(const std::string* besides, bool idleOnly) const {
  // Names are unique and one thread moves a queue, so this looks at three turns at the most.
  for (const Turn& turn : m_turns) {
    const TransferQueueEntry& entry = m_entries.at(std::get<2>(turn));
    if (idleOnly && entry.in_progress != 0) continue;
    if (!besides || entry.name != *besides) return &entry;
  }
  return nullptr;
}

int TransferQueueEntries::NextPosition(int priority) const {
  // The last (priority, position) pair of this priority, if there is one.
  auto after = m_positions.upper_bound({priority, INT_MAX});
  if (after == m_positions.begin()) return 0;
  const auto& [lastPriority, lastPosition] = *std::prev(after);
  return lastPriority == priority ? std::max(-1, lastPosition) + 1 : 0;
}

bool TransferQueueEntries::Append(TransferQueueEntry&& entry) {
  if (m_byName.contains(entry.name)) return false;
  const std::uint64_t sequence = m_nextSequence++;
  // Sequences only grow: the new entry is the last, found without a search.
  const TransferQueueEntry& added = m_entries.emplace_hint(m_entries.end(), sequence, std::move(entry))->second;
  m_byName.emplace(added.name, sequence);
  Index(sequence, added);
  return true;
}

std::optional<TransferQueueEntry> TransferQueueEntries::Remove(const std::string& name) {
  const auto found = m_byName.find(name);
  if (found == m_byName.end()) return std::nullopt;
  const auto entry = m_entries.find(found->second);
  // The key views the entry's name: it goes before the name does.
  m_byName.erase(found);
  Unindex(entry->first, entry->second);
  TransferQueueEntry removed = std::move(entry->second);
  m_entries.erase(entry);
  return removed;
}

void TransferQueueEntries::Clear() {
  m_entries.clear();
  m_byName.clear();
  m_turns.clear();
  m_positions.clear();
}

std::vector<TransferQueueEntry> TransferQueueEntries::Copies() const {
  std::vector<TransferQueueEntry> copies;
  copies.reserve(m_entries.size());
  for (const auto& item : m_entries) copies.push_back(item.second);
  return copies;
}

void TransferQueueEntries::Index(std::uint64_t sequence, const TransferQueueEntry& entry) {
  m_positions.emplace(entry.priority, entry.position);
  // An entry appended (a load's every one) usually has the last turn; a
  // wrong hint costs one comparison before the search.
  if (HasTurn(entry)) m_turns.emplace_hint(m_turns.end(), TurnOf(sequence, entry));
}

void TransferQueueEntries::Unindex(std::uint64_t sequence, const TransferQueueEntry& entry) {
  m_positions.erase(m_positions.find({entry.priority, entry.position}));
  if (HasTurn(entry)) m_turns.erase(TurnOf(sequence, entry));
}
