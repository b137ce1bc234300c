/*
 * Pairs two TCP connections that present the same vector and copies the owner's bytes to the
 * asker. The accept thread starts one thread per connection, which reads the opening and then
 * looks in m_meetings under m_mutex. The first end to arrive waits there; the second moves its
 * socket into the meeting and its thread finishes, leaving the first to pipe. Finished threads
 * queue their ids for the accept thread to join, and Stop joins whatever is left.
 */
#include "tools/local-service/HttpRelay.h"

#include <string_view>
#include <utility>

#include "base/Logger.h"
#include "platform/Env.h"
#include "transfer/HttpPortRequest.h"
#include "transfer/RelayQueryCipher.h"

namespace localservice {

namespace {

constexpr std::size_t kVectorDigits = RelayQueryCipher::kVectorBytes * 2;

platform::TcpSocket::Clock::time_point After(std::chrono::milliseconds wait) {
  return platform::GetEnv().SteadyNow() + wait;
}

}  // namespace

HttpRelay::HttpRelay(std::string host, int port, Limits limits)
    : m_host(std::move(host)), m_port(port), m_limits(limits) {}

HttpRelay::~HttpRelay() { Stop(); }

bool HttpRelay::Start(std::string& error) {
  const platform::SocketResult listening = m_listener.Listen(m_host, static_cast<std::uint16_t>(m_port));
  if (!listening.ok()) {
    error = "the HTTP relay cannot listen on " + m_host + ":" + std::to_string(m_port);
    return false;
  }
  // Taken back from the listener before the accept thread starts, so Port() reports the port
  // actually in use.
  m_port = m_listener.Port();
  m_acceptThread = std::thread([this] { AcceptLoop(); });
  return true;
}

// The order matters. Setting m_stopping under the lock keeps AcceptLoop from adding connections,
// the stoppers and the notify wake threads blocked on sockets or on a partner, and joining the
// accept thread first means m_threads can no longer change when it is swapped out. A second call
// returns at once, without waiting for the first to finish.
void HttpRelay::Stop() {
  {
    MutexLock lock(m_mutex);
    if (m_stopping) return;
    m_stopping = true;
    for (auto& [id, stopper] : m_stoppers) stopper.Stop();
  }
  m_changed.notify_all();
  m_listener.Stopper().Stop();
  if (m_acceptThread.joinable()) m_acceptThread.join();
  std::map<ConnectionId, std::thread> threads;
  {
    MutexLock lock(m_mutex);
    threads.swap(m_threads);
  }
  // Joined without the lock, because Serve needs it for its last step and would otherwise never
  // end.
  for (auto& [id, thread] : threads) thread.join();
  m_listener.Close();
}

int HttpRelay::Joined() const {
  MutexLock lock(m_mutex);
  return m_joined;
}

std::size_t HttpRelay::Waiting() const {
  MutexLock lock(m_mutex);
  return m_meetings.size();
}

// A thread cannot join itself, so Serve leaves its id in m_finished and the accept thread collects
// it here. The handles are moved out under the lock and joined after it is released.
void HttpRelay::JoinFinished() {
  std::vector<std::thread> done;
  {
    MutexLock lock(m_mutex);
    for (ConnectionId id : m_finished) {
      auto found = m_threads.find(id);
      if (found == m_threads.end()) continue;
      done.push_back(std::move(found->second));
      m_threads.erase(found);
    }
    m_finished.clear();
  }
  for (std::thread& thread : done) thread.join();
}

void HttpRelay::AcceptLoop() {
  for (;;) {
    platform::AcceptResult incoming = m_listener.Accept(After(std::chrono::hours(24)));
    // Runs before the limit is checked, so connections that have already finished do not count
    // against maxConnections.
    JoinFinished();
    if (incoming.result.status == platform::SocketStatus::Stopped) return;
    if (!incoming.result.ok()) continue;
    // Held until the thread is in m_threads: even a connection that fails at once cannot report
    // itself finished before its entry exists.
    MutexLock lock(m_mutex);
    if (m_stopping) return;
    if (m_threads.size() >= m_limits.maxConnections) {
      Log("LOCAL_SERVICE: the HTTP relay has " + std::to_string(m_threads.size()) +
          " connections; one more is closed");
      continue;
    }
    const ConnectionId id = m_nextId++;
    m_stoppers.emplace(id, incoming.socket.Stopper());
    m_threads.emplace(id, std::thread([this, id, socket = std::move(incoming.socket)]() mutable {
      Serve(id, std::move(socket));
    }));
  }
}

std::string HttpRelay::ReadOpening(platform::TcpSocket& socket, bool& fromOwner) {
  // One deadline covers all the reads of the opening, so a slow sender gains no time by sending in
  // pieces.
  const auto deadline = After(m_limits.headTime);
  const std::string_view greeting = HttpPortRequest::kRelayGreeting;
  std::string first(4, '\0');
  if (!socket.ReadExactly(first.data(), first.size(), platform::Deadline::Fixed(deadline)).ok()) return "";
  // Four bytes tell the sides apart: with the greeting shown in the header, "_rea" means the
  // owner, while a request starting "GET " goes on to the asker's path.
  fromOwner = first == greeting.substr(0, 4);
  if (fromOwner) {
    // Reads exactly the rest of the greeting and the vector, because the owner's reply may follow
    // at once and those bytes must stay in the socket for Pipe. With the header's 29-character
    // greeting and 64 digits, that is 25 + 64 = 89 bytes.
    std::string rest(greeting.size() - 4 + kVectorDigits, '\0');
    if (!socket.ReadExactly(rest.data(), rest.size(), platform::Deadline::Fixed(deadline)).ok()) return "";
    const std::string all = first + rest;
    if (!all.starts_with(greeting)) return "";
    return all.substr(greeting.size());
  }
  // The asker's request: the rest of its head, which only the vector matters of.
  std::string head;
  if (HttpPortRequest::ReadHead(socket, HttpPortRequest::kMaxHeadBytes - first.size(), deadline, head) !=
      HttpPortRequest::HeadStatus::Ok) {
    return "";
  }
  const std::optional<HttpPortRequest::Encrypted> encrypted = HttpPortRequest::ParseHead(first + head);
  return encrypted && encrypted->vector.size() == kVectorDigits ? encrypted->vector : "";
}

void HttpRelay::Serve(ConnectionId id, platform::TcpSocket socket) {
  bool fromOwner = false;
  const std::string vector = ReadOpening(socket, fromOwner);
  std::optional<platform::TcpSocket> partner;
  std::shared_ptr<Meeting> meeting;
  if (vector.empty()) {
    Log("LOCAL_SERVICE: an HTTP relay connection sent no file request or greeting in time; closed");
  } else {
    MutexLock lock(m_mutex);
    auto found = m_meetings.find(vector);
    if (found != m_meetings.end() && found->second->fromOwner != fromOwner && !found->second->partner) {
      // The other end waits: it takes this socket and pipes.
      found->second->partner.emplace(std::move(socket));
      // Filed under the waiter's id because this thread erases its own id's stoppers when it ends,
      // while the waiter still pipes this socket and Stop must be able to reach it.
      m_stoppers.emplace(found->second->waiter, found->second->partner->Stopper());
      m_meetings.erase(found);
      ++m_joined;
    } else if (found == m_meetings.end() && !m_stopping) {
      meeting = std::make_shared<Meeting>();
      meeting->fromOwner = fromOwner;
      meeting->waiter = id;
      m_meetings[vector] = meeting;
      // The wait gives up the lock, so the other end can get in. It also ends on m_stopping, which
      // is why the partner is checked again afterwards.
      const bool joined = lock.WaitFor(m_changed, m_limits.pairTime, [&]() NO_THREAD_SAFETY_ANALYSIS {
        return meeting->partner.has_value() || m_stopping;
      });
      if (joined && meeting->partner) partner = std::move(meeting->partner);
      // After a handover the meeting is already out of the map and a new one may stand under the
      // same vector, so only this thread's own meeting is erased.
      auto still = m_meetings.find(vector);
      if (still != m_meetings.end() && still->second == meeting) m_meetings.erase(still);
    } else {
      Log("LOCAL_SERVICE: a second HTTP relay connection of the same side for one request; closed");
    }
  }
  // A socket moved into a meeting is no longer open here, which tells a handover from a refused
  // connection.
  if (!meeting && !socket.IsOpen()) {
    // Handed over: the waiting end pipes.
    m_changed.notify_all();
  } else if (partner) {
    platform::TcpSocket& owner = fromOwner ? socket : *partner;
    platform::TcpSocket& asker = fromOwner ? *partner : socket;
    Pipe(owner, asker);
  } else if (meeting) {
    Log("LOCAL_SERVICE: an HTTP relay connection found no partner in time; closed");
  }
  MutexLock lock(m_mutex);
  m_stoppers.erase(id);
  m_finished.push_back(id);
}

// Copies one way only, from owner to asker, until a read or write fails. Each call gets a fresh
// deadline, so idleTime limits a stall and not the length of the whole transfer.
void HttpRelay::Pipe(platform::TcpSocket& owner, platform::TcpSocket& asker) {
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    const platform::SocketResult got =
        owner.ReadSome(buffer.data(), buffer.size(), platform::Deadline::Fixed(After(m_limits.idleTime)));
    if (!got.ok()) break;
    if (!asker.WriteAll(buffer.data(), got.bytes, platform::Deadline::Fixed(After(m_limits.idleTime))).ok()) break;
  }
  asker.Close();
  owner.Close();
}

}  // namespace localservice
