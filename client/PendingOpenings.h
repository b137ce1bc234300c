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
// from Admit, after it has left the count (its Leave finds nothing). One
// log line tells of a flood: the first connection given up, then how many
// more once a connection finds room again (or every kLogEvery).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

  static constexpr std::size_t kLogEvery = 1000;

  // port names the port in the log ("direct", "HTTP").
  PendingOpenings(std::string port, Caps strangers, Caps friends)
      : m_port(std::move(port)), m_caps{strangers, friends} {}

  // Counts connection, from address, in the friends' room or the other.
  Admission Admit(const std::string& address, bool friendAddress, std::weak_ptr<Connection> connection);
  // The ticket's connection no longer waits; nothing when it left already.
  void Leave(Ticket ticket);
  // Closes every waiting connection (the port is closing).
  void CloseAll();
  std::size_t Total() const { return m_waiting.size(); }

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

  void NoteReplaced(const std::string& replaced, const std::string& address);
  void NoteRoom();

  const std::string m_port;
  const Caps m_caps[2];
  std::size_t m_replacedSinceLogged = 0;
  Room m_rooms[2];
  Ticket m_next = 1;
  // By ticket: the oldest first.
  std::map<Ticket, Waiting> m_waiting;
};
