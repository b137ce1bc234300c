#pragma once
// The service's HTTP relay: a friend's browser (through the asker's
// client) fetches a file whose owner's HTTP port cannot be reached. Both
// ends connect here: the asker's fetch, "GET /699?de=HEX&iv=HEX HTTP/1.x"
// with its head, and the owner's client, which greets with
// "_real_client_on_this_end_&iv=" and the same 64 hexadecimal digits, then
// writes its reply. The vector joins the two, whichever comes first; the
// owner's bytes then pass to the asker unchanged until the owner closes.
//
// Plain TCP on loopback, one thread per connection (the service's tests
// move a few files), at most maxConnections at once. A connection that
// does not send its head or greeting within headTime, or finds no partner
// within pairTime, is closed; so is a joined pair idle for idleTime.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "platform/TcpListener.h"
#include "platform/TcpSocket.h"

namespace localservice {

class HttpRelay {
 public:
  struct Limits {
    std::chrono::milliseconds headTime{20000};
    std::chrono::milliseconds pairTime{90000};
    std::chrono::milliseconds idleTime{120000};
    std::size_t maxConnections = 64;
  };

  HttpRelay(std::string host, int port, Limits limits);
  ~HttpRelay();
  HttpRelay(const HttpRelay&) = delete;
  HttpRelay& operator=(const HttpRelay&) = delete;

  bool Start(std::string& error);
  // Closes every connection and waits for the threads. Any thread but the relay's.
  void Stop() EXCLUDES(m_mutex);
  int Port() const { return m_port; }
  // Pairs joined so far, and ends waiting for their partner (for tests).
  int Joined() const EXCLUDES(m_mutex);
  std::size_t Waiting() const EXCLUDES(m_mutex);

 private:
  // One end that waits for its partner: the thread that came first keeps
  // it and pipes once the other end's socket has been handed over.
  struct Meeting {
    bool fromOwner = false;  // the side that waits
    std::uint64_t waiter = 0;  // its connection, under which the partner's stopper goes too
    std::optional<platform::TcpSocket> partner;
  };
  using ConnectionId = std::uint64_t;

  void AcceptLoop() EXCLUDES(m_mutex);
  void Serve(ConnectionId id, platform::TcpSocket socket) EXCLUDES(m_mutex);
  // The vector of a connection's head or greeting; "" when it sent neither in time.
  std::string ReadOpening(platform::TcpSocket& socket, bool& fromOwner);
  void Pipe(platform::TcpSocket& owner, platform::TcpSocket& asker);
  void JoinFinished() EXCLUDES(m_mutex);

  const std::string m_host;
  int m_port;
  const Limits m_limits;
  platform::TcpListener m_listener;
  std::thread m_acceptThread;

  mutable Mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stopping GUARDED_BY(m_mutex) = false;
  int m_joined GUARDED_BY(m_mutex) = 0;
  ConnectionId m_nextId GUARDED_BY(m_mutex) = 1;
  std::map<ConnectionId, std::thread> m_threads GUARDED_BY(m_mutex);
  std::multimap<ConnectionId, platform::SocketStopper> m_stoppers GUARDED_BY(m_mutex);
  std::vector<ConnectionId> m_finished GUARDED_BY(m_mutex);
  std::map<std::string, std::shared_ptr<Meeting>> m_meetings GUARDED_BY(m_mutex);
};

}  // namespace localservice
