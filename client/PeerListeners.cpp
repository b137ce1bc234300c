#include "client/PeerListeners.h"

#include <boost/asio/post.hpp>

#include <vector>

#include "base/Logger.h"
#include "client/PortAcceptor.h"

namespace {

void AcceptOnDirectPort(const std::shared_ptr<DirectPortOpening::Shared>& shared,
                        boost::asio::ip::tcp::socket socket, const std::string& address) {
  if (shared->closed) return;
  if (!shared->pending.Admit(address)) {
    // One line for a whole flood: the first refusal, then a count once the port admits again.
    if (shared->refusedSinceLogged++ == 0) {
      Log("Listeners: too many connections on the direct port wait for their opening (" +
          std::to_string(shared->pending.Total()) + " in all); the one from " + address + " is closed");
    }
    return;
  }
  if (shared->refusedSinceLogged > 1) {
    Log("Listeners: " + std::to_string(shared->refusedSinceLogged - 1) +
        " more connections were closed while too many waited for their opening");
  }
  shared->refusedSinceLogged = 0;
  std::make_shared<DirectPortOpening>(std::move(socket), address, shared)->Start();
}

}  // namespace

PeerListeners::PeerListeners(platform::EventLoop& loop, const Limits& limits, Handlers handlers)
    : m_loop(loop),
      m_shared(std::make_shared<DirectPortOpening::Shared>(limits.openingDeadline, limits.maxPendingOpenings,
                                                           limits.maxPendingOpeningsPerAddress)),
      m_httpConnection(std::move(handlers.httpConnection)) {
  m_shared->connectivityTest = std::move(handlers.connectivityTest);
  m_shared->peerOpening = std::move(handlers.peerOpening);
  m_io = loop.AsioContext();
  if (!m_io) {
    m_ownIo = std::make_unique<boost::asio::io_context>(1);
    m_work.emplace(boost::asio::make_work_guard(*m_ownIo));
    m_io = m_ownIo.get();
    m_thread = std::thread([io = m_io] { io->run(); });
  }
}

PeerListeners::~PeerListeners() { Close(); }

std::optional<int> PeerListeners::Bind(PortAcceptor& acceptor, const char* what, int port, int backlog,
                                       bool fixedPorts) {
  std::string error;
  if (acceptor.Listen(port, backlog, error)) return acceptor.Port();
  Log(std::string("Listeners: Couldn't create ") + what + " listening socket on port " + std::to_string(port) + ": " +
      error);
  if (fixedPorts) {
    Log(std::string("Listeners: the ports are fixed in the settings; the ") + what +
        " port is not replaced by another");
    return std::nullopt;
  }
  if (acceptor.Listen(0, backlog, error)) {
    Log(std::string("Listeners: the ") + what + " port is " + std::to_string(acceptor.Port()) + " instead");
    return acceptor.Port();
  }
  Log(std::string("Listeners: no free port for the ") + what + " listening socket: " + error);
  return std::nullopt;
}

bool PeerListeners::Open(const Ports& wanted, bool fixedPorts, Ports& bound) {
  if (m_closed || m_direct) {
    Log("Listeners: the listening sockets cannot be opened twice");
    return false;
  }
  m_direct = std::make_shared<PortAcceptor>(*m_io, "direct");
  m_http = std::make_shared<PortAcceptor>(*m_io, "HTTP");
  const std::optional<int> direct = Bind(*m_direct, "direct", wanted.direct, kDirectBacklog, fixedPorts);
  const std::optional<int> http = direct ? Bind(*m_http, "HTTP", wanted.http, kHttpBacklog, fixedPorts) : std::nullopt;
  if (!direct || !http) {
    Close();
    return false;
  }
  bound.direct = *direct;
  bound.http = *http;
  Start();
  return true;
}

void PeerListeners::Start() {
  boost::asio::post(*m_io, [direct = m_direct, http = m_http, shared = m_shared, onHttp = m_httpConnection] {
    direct->Start([shared](boost::asio::ip::tcp::socket socket, const std::string& address) {
      AcceptOnDirectPort(shared, std::move(socket), address);
    });
    http->Start([shared, onHttp](boost::asio::ip::tcp::socket socket, const std::string& address) {
      if (shared->closed || !onHttp) return;
      boost::system::error_code ignored;
      platform::TcpSocket adopted = platform::TcpSocket::Adopt(socket.release(ignored));
      if (!adopted.IsOpen()) {
        Log("Listeners: the HTTP connection from " + address + " could not be handed on; closed");
        return;
      }
      onHttp(std::move(adopted), address);
    });
  });
}

void PeerListeners::Close() {
  if (m_closed) return;
  m_closed = true;
  auto closeAll = [direct = m_direct, http = m_http, shared = m_shared] {
    shared->closed = true;
    if (direct) direct->Close();
    if (http) http->Close();
    std::vector<std::shared_ptr<DirectPortOpening>> openings;
    for (const auto& [key, weak] : shared->live) {
      if (auto opening = weak.lock()) openings.push_back(opening);
    }
    for (const auto& opening : openings) opening->Close();
  };
  if (m_ownIo) {
    boost::asio::post(*m_io, closeAll);
    m_work.reset();
    if (m_thread.joinable()) m_thread.join();
  } else if (m_loop.IsLoopThread()) {
    closeAll();
  } else {
    // The loop runs what is posted before it ends; its context outlives this object.
    boost::asio::post(*m_io, closeAll);
  }
}
