/*
 * Runs both listening ports on one I/O thread and passes each accepted connection to its port's
 * reading object. The constructor starts the thread, Open binds on the caller's thread and posts
 * the start of accepting, and Close posts the teardown and joins. Once the thread runs, the code
 * here touches the Shared objects only in work on that thread, so they need no lock here. m_closed
 * and the port pointers have none either, so Open and Close must not run at the same time, and no
 * handler may call Close, which would join its own thread.
 */
#include "client/PeerListeners.h"

#include <boost/asio/post.hpp>

#include "base/Logger.h"
#include "client/PortAcceptor.h"

namespace {

// Counts the connection in its port's room and starts reading it.
template <class Reading>
void Admit(const std::shared_ptr<typename Reading::Shared>& shared,
           const std::function<bool(const std::string&)>& isFriendAddress, boost::asio::ip::tcp::socket socket,
           const std::string& address) {
  // An accept may still complete once the teardown has run; the socket then closes as it goes out
  // of scope.
  if (shared->closed) return;
  const bool friendAddress = isFriendAddress && isFriendAddress(address);
  auto reading = std::make_shared<Reading>(std::move(socket), address, shared);
  // Admit comes first because Start needs the ticket it returns.
  reading->Start(shared->pending->Admit(address, friendAddress, reading).ticket);
}

}  // namespace

PeerListeners::PeerListeners(const Limits& limits, Handlers handlers)
    : m_isFriendAddress(std::move(handlers.isFriendAddress)),
      m_direct(std::make_shared<DirectPortOpening::Shared>(limits.openingDeadline, limits.strangers, limits.friends,
                                                           limits.logInterval)),
      m_http(std::make_shared<HttpPortReading::Shared>(limits.requestDeadline, limits.maxRequestBytes,
                                                       limits.strangers, limits.friends, limits.logInterval)) {
  // The handlers are stored before the thread starts, so it sees them without a lock.
  m_direct->connectivityTest = std::move(handlers.connectivityTest);
  m_direct->peerOpening = std::move(handlers.peerOpening);
  m_http->request = std::move(handlers.httpRequest);
  // Without this guard run() would return at once for lack of work, and whatever is posted later
  // would never run.
  m_work.emplace(boost::asio::make_work_guard(m_io));
  m_thread = std::thread([this] { m_io.run(); });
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
  // Port 0 lets the system pick a free port, so the real number has to be read back from the
  // acceptor.
  if (acceptor.Listen(0, backlog, error)) {
    Log(std::string("Listeners: the ") + what + " port is " + std::to_string(acceptor.Port()) + " instead");
    return acceptor.Port();
  }
  Log(std::string("Listeners: no free port for the ") + what + " listening socket: " + error);
  return std::nullopt;
}

bool PeerListeners::Open(const Ports& wanted, bool fixedPorts, Ports& bound) {
  // m_directPort stays set after a failed Open, which also closes the listeners for good; another
  // attempt needs a new object.
  if (m_closed || m_directPort) {
    Log("Listeners: the listening sockets cannot be opened twice");
    return false;
  }
  m_directPort = std::make_shared<PortAcceptor>(m_io, "direct");
  m_httpPort = std::make_shared<PortAcceptor>(m_io, "HTTP");
  const std::optional<int> direct = Bind(*m_directPort, "direct", wanted.direct, kDirectBacklog, fixedPorts);
  const std::optional<int> http =
      direct ? Bind(*m_httpPort, "HTTP", wanted.http, kHttpBacklog, fixedPorts) : std::nullopt;
  if (!direct || !http) {
    // The direct port may be listening already when the HTTP port fails, so both are shut; bound
    // is left untouched.
    Close();
    return false;
  }
  bound.direct = *direct;
  bound.http = *http;
  Start();
  return true;
}

void PeerListeners::Start() {
  // The lambdas hold shared pointers and copies instead of this, so the acceptors and the shared
  // state live as long as a callback may use them.
  boost::asio::post(m_io, [directPort = m_directPort, httpPort = m_httpPort, direct = m_direct, http = m_http,
                           isFriend = m_isFriendAddress] {
    directPort->Start([direct, isFriend](boost::asio::ip::tcp::socket socket, const std::string& address) {
      Admit<DirectPortOpening>(direct, isFriend, std::move(socket), address);
    });
    httpPort->Start([http, isFriend](boost::asio::ip::tcp::socket socket, const std::string& address) {
      Admit<HttpPortReading>(http, isFriend, std::move(socket), address);
    });
  });
}

void PeerListeners::Close() {
  if (m_closed) return;
  m_closed = true;
  boost::asio::post(m_io, [directPort = m_directPort, httpPort = m_httpPort, direct = m_direct, http = m_http] {
    // Set before the ports close, so that Admit turns away an accept that completes afterwards.
    direct->closed = true;
    http->closed = true;
    if (directPort) directPort->Close();
    if (httpPort) httpPort->Close();
    direct->pending->CloseAll();
    http->pending->CloseAll();
    direct->pending->FlushLog();
    http->pending->FlushLog();
    direct->unanswered->Flush();
    http->unanswered->Flush();
  });
  // Reset after the post, so that run() cannot end before the teardown is queued. It then returns
  // once no operation is outstanding, which is why the teardown must close the ports and every
  // pending connection: otherwise the join would go on waiting.
  m_work.reset();
  if (m_thread.joinable()) m_thread.join();
}
