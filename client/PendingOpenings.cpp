/*
 * Admits waiting connections into one of two rooms and, when a cap is met, picks the oldest to
 * give up its place. Tickets grow with each admission, so walking the ordered m_waiting goes from
 * oldest to newest. The room counts and m_waiting change together, up in Admit and down in Remove,
 * which Leave and CloseAll also use and which ignores a ticket already gone.
 */
#include "client/PendingOpenings.h"

#include "base/Logger.h"

PendingOpenings::PendingOpenings(std::string port, Caps strangers, Caps friends,
                                 std::chrono::milliseconds logInterval)
    : m_port(std::move(port)),
      m_caps{strangers, friends},
      // Made and written on the listeners' thread, as the members it reads are.
      m_replaced(1, logInterval, [this](const LogTally::Counts& counts) {
        return "Listeners: too many connections wait on the " + m_port + " port (" + std::to_string(m_lastTotal) +
               " in all): " + std::to_string(counts[0]) + " closed for newer ones, the last from " + m_lastReplaced +
               " for one from " + m_lastNewcomer;
      }) {}

PendingOpenings::Admission PendingOpenings::Admit(const std::string& address, bool friendAddress,
                                                  std::weak_ptr<Connection> connection) {
  const Caps& caps = m_caps[friendAddress ? 1 : 0];
  Room& room = m_rooms[friendAddress ? 1 : 0];
  Admission admission;
  Ticket oldest = 0;
  const auto found = room.perAddress.find(address);
  // The address's own cap comes first: with caps of 64 and 8, an address holding 8 replaces its
  // own oldest even when the room is full at 64, so no other address loses a place.
  if (found != room.perAddress.end() && found->second >= caps.perAddress) {
    oldest = Oldest(friendAddress, &address);
  } else if (room.total >= caps.total) {
    oldest = Oldest(friendAddress, nullptr);
  }
  std::shared_ptr<Connection> replaced;
  if (oldest != 0) {
    admission.replaced = m_waiting.at(oldest).address;
    // Set before Count, which may write the line at once through the lambda that reads these
    // members.
    m_lastTotal = m_waiting.size();
    m_lastReplaced = *admission.replaced;
    m_lastNewcomer = address;
    m_replaced.Count();
    replaced = Remove(oldest);
  }
  admission.ticket = m_next++;
  m_waiting.emplace(admission.ticket, Waiting{address, friendAddress, std::move(connection)});
  ++room.total;
  ++room.perAddress[address];
  // Counted first: the closed one's Leave must find its place already given.
  if (replaced) replaced->Close();
  return admission;
}

void PendingOpenings::Leave(Ticket ticket) { Remove(ticket); }

void PendingOpenings::CloseAll() {
  std::vector<std::shared_ptr<Connection>> open;
  // Every place is given up before the first Close, so a Leave that follows from closing finds
  // nothing and cannot disturb this loop.
  while (!m_waiting.empty()) {
    if (std::shared_ptr<Connection> connection = Remove(m_waiting.begin()->first)) open.push_back(connection);
  }
  for (const auto& connection : open) connection->Close();
}

PendingOpenings::Ticket PendingOpenings::Oldest(bool friendAddress, const std::string* address) const {
  for (const auto& [ticket, waiting] : m_waiting) {
    if (waiting.friendAddress == friendAddress && (!address || waiting.address == *address)) return ticket;
  }
  return 0;
}

std::shared_ptr<PendingOpenings::Connection> PendingOpenings::Remove(Ticket ticket) {
  const auto found = m_waiting.find(ticket);
  if (found == m_waiting.end()) return nullptr;
  Room& room = m_rooms[found->second.friendAddress ? 1 : 0];
  --room.total;
  const auto count = room.perAddress.find(found->second.address);
  if (count != room.perAddress.end() && --count->second == 0) room.perAddress.erase(count);
  // Null when the connection object is already being destroyed, as when its destructor calls
  // Leave; the place is freed all the same.
  std::shared_ptr<Connection> connection = found->second.connection.lock();
  m_waiting.erase(found);
  return connection;
}
