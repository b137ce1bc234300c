#pragma once
// The connections of one listening port whose first bytes (the direct
// port's opening, the HTTP port's request head) have not all come yet.
// Peers who connect and send nothing hold a bounded number of sockets until
// their deadline, and never keep anyone else out: when a cap is met, the
// oldest waiting connection gives its place to the new one.
//
// Two rooms with caps of their own: one for the addresses the service gave
// for friends on line, one for every other address, so that strangers
// filling theirs cannot make a friend's connection wait for a place. In
// each room a cap per address and one over the room; a new connection from
// an address at its cap takes the place of that address's oldest, any
// other at the room's cap the place of the room's oldest.
//
// The listeners' thread only; no lock. A connection given up is closed
// from Admit, after it has left the count (its Leave finds nothing). The
// connections given up are counted (LogTally): a line at once, then at most
// one an interval, and what is left when the port closes (FlushLog), so a
// flood of connections adds a bounded number of lines.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/LogTally.h"

class PendingOpenings {
 public:
  // A waiting connection, told to close when it must give its place.
  class Connection {
   public:
    virtual ~Connection() = default;
    virtual void Close() = 0;
  };
  struct Caps {
    std::size_t total = 64;
    std::size_t perAddress = 8;
  };
  // Numbers the connections in the order they came; 0 is none.
  using Ticket = std::uint64_t;
  struct Admission {
    Ticket ticket = 0;
    // The address of the connection closed to make room, if any.
    std::optional<std::string> replaced;
  };

  // port names the port in the log ("direct", "HTTP"); logInterval is the
  // least time between two lines of the connections given up.
  PendingOpenings(std::string port, Caps strangers, Caps friends, std::chrono::milliseconds logInterval);
  PendingOpenings(const PendingOpenings&) = delete;
  PendingOpenings& operator=(const PendingOpenings&) = delete;

  // Counts connection, from address, in the friends' room or the other.
  Admission Admit(const std::string& address, bool friendAddress, std::weak_ptr<Connection> connection);
  // The ticket's connection no longer waits; nothing when it left already.
  void Leave(Ticket ticket);
  // Closes every waiting connection (the port is closing).
  void CloseAll();
  std::size_t Total() const { return m_waiting.size(); }
  // Logs the connections given up since the last line (the port closes).
  void FlushLog() { m_replaced.Flush(); }

 private:
  struct Waiting {
    std::string address;
    bool friendAddress = false;
    std::weak_ptr<Connection> connection;
  };
  struct Room {
    std::size_t total = 0;
    std::map<std::string, std::size_t> perAddress;
  };

  // The oldest waiting connection of the room, from address when one is given.
  Ticket Oldest(bool friendAddress, const std::string* address) const;
  // Removes the ticket from the counts; its connection, if still there.
  std::shared_ptr<Connection> Remove(Ticket ticket);

  const std::string m_port;
  const Caps m_caps[2];
  // The last connection given up, for the line: the waiting ones then, its address, the newcomer's.
  std::size_t m_lastTotal = 0;
  std::string m_lastReplaced;
  std::string m_lastNewcomer;
  LogTally m_replaced;
  Room m_rooms[2];
  Ticket m_next = 1;
  // By ticket: the oldest first.
  std::map<Ticket, Waiting> m_waiting;
};
