#include "webui/WebServer.h"

#include <boost/asio/ip/address.hpp>

#include "base/Logger.h"
#include "base/Thread.h"
#include "platform/SilentConnectionHold.h"
#include "platform/SockDiagOwnerLookup.h"
#include "webui/Connection.h"

namespace asio = boost::asio;

namespace Halcor {

namespace {

std::shared_ptr<const platform::ConnectionOwnerLookup> OwnersOr(
    std::shared_ptr<const platform::ConnectionOwnerLookup> owners) {
  if (owners) return owners;
  return std::make_shared<platform::SockDiagOwnerLookup>();
}

}  // namespace

WebServer::WebServer(Options options, std::shared_ptr<WebController> core, std::shared_ptr<RequestHandler> handler)
    : m_options(std::move(options)),
      m_acceptor(m_ioService),
      m_acceptRetry(m_ioService),
      m_core(std::move(core)),
      m_handler(std::move(handler)),
      m_accounts(OwnersOr(m_options.owners), m_options.limitLogInterval),
      m_limit(m_options.maxConnections, m_options.freshGrace, m_options.limitLogInterval),
      m_tally(std::make_shared<RequestTally>(m_options.limitLogInterval)) {
  int port = m_options.port != 0 ? m_options.port : m_options.defaultPort;
  int fallback = port == m_options.defaultPort ? m_options.defaultPort + 1 : m_options.defaultPort;
  if (m_options.defaultPort == 0) fallback = 0;  // the system's choice cannot be taken
  for (int attempts = m_options.bindAttempts; attempts > 0 && m_boundPort == 0; --attempts) {
    if (TryBind(port)) break;
    port = fallback;
    if (m_options.defaultPort != 0) ++fallback;
  }
  if (m_boundPort != 0) {
    Log("WebServer: Now listening on " + m_options.address + " port " + std::to_string(m_boundPort));
  }
}

WebServer::~WebServer() {
  Log("WebServer dtor");
  boost::system::error_code ignored;
  m_acceptor.close(ignored);
  m_nextConnection.reset();
}

bool WebServer::TryBind(int port) {
  Log("WebServer: Attempting to bind to " + m_options.address + " port " + std::to_string(port));
  boost::system::error_code error;
  const auto address = asio::ip::make_address(m_options.address, error);
  if (!error && (port < 0 || port > 65535)) error = asio::error::invalid_argument;
  const asio::ip::tcp::endpoint endpoint(address, static_cast<std::uint16_t>(port));
  if (!error && m_acceptor.is_open()) m_acceptor.close(error);
  if (!error) m_acceptor.open(endpoint.protocol(), error);
  // Lets a restarted client have its port again while old connections linger
  // in TIME_WAIT; on Linux it never lets two servers share a port.
  if (!error) m_acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) m_acceptor.bind(endpoint, error);
  if (!error && m_options.silentHold.count() > 0) {
    const auto hold = platform::HoldSilentConnections(m_acceptor.native_handle(), m_options.silentHold);
    // Served on without it; only a flood of idle connections could then keep the pages out.
    if (!hold.ok) Log("WebServer: connections that send nothing are handed over at once: " + hold.error);
  }
  if (!error) m_acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    Log("WebServer: Attempt to bind to port " + std::to_string(port) + " failed: " + error.message());
    return false;
  }
  m_boundPort = m_acceptor.local_endpoint(error).port();
  if (error || m_boundPort == 0) return false;
  StartAccept();
  return true;
}

void WebServer::StartAccept() {
  m_nextConnection =
      std::make_shared<Connection>(m_ioService, m_handler, m_core.get(), m_options.idleTimeout, m_tally,
                                   m_options.headTimeout);
  m_acceptor.async_accept(m_nextConnection->Socket(), [this](const boost::system::error_code& error) {
    HandleAccept(error);
  });
}

void WebServer::HandleAccept(const boost::system::error_code& error) {
  if (error == asio::error::operation_aborted) return;
  if (error) {
    // The listening socket is still good; refusing every later browser for
    // one failed accept would leave the client without pages.
    Log("WebServer: Accept failed: " + error.message() + "; accepting again");
    m_acceptRetry.expires_after(m_options.acceptRetryDelay);
    m_acceptRetry.async_wait([this](const boost::system::error_code& waitError) {
      if (!waitError) StartAccept();
    });
    return;
  }
  // Another account's connection is closed before it counts against the
  // limit, so it never takes the place of one of the user's.
  if (m_accounts.Admit(m_nextConnection->Socket().native_handle()) && m_limit.Admit(m_nextConnection)) {
    m_nextConnection->Start(static_cast<std::uint32_t>(NextConnectionId()));
  } else {
    // Refused (counted where it was); no handler of it has started.
    boost::system::error_code ignored;
    m_nextConnection->Socket().close(ignored);
  }
  StartAccept();
}

std::int32_t WebServer::NextConnectionId() { return ++m_connectionCounter; }

void WebServer::Run() {
  Log("WebServer: Starting IO service threads");
  ThreadSet started;
  for (int i = 0; i < m_options.threadCount; ++i) {
    std::weak_ptr<WebServer> weak = weak_from_this();
    // Held only while the loop runs: a thread's callable goes after those
    // waiting for it went on, and the server must not end there, behind them.
    auto thread = StartThread(kIoThreadName, [weak] {
      if (const auto self = weak.lock()) self->RunIoLoop();
    }, {}, [weak] {
      if (const auto self = weak.lock()) self->m_ioService.stop();
    });
    if (!thread) {
      Log("WebServer: an I/O thread could not be started");
      continue;
    }
    started.insert(thread);
    MutexLock lock(m_threadsMutex);
    m_threads.insert(thread);
  }
  WaitThreads(started);
  {
    // The ended threads still hold this server; the set must not keep them.
    MutexLock lock(m_threadsMutex);
    m_threads.clear();
  }
  m_accounts.FlushLog();
  m_limit.FlushLog();
  m_tally->Flush();
  Log("WebServer: All web_io_service threads finished");
}

void WebServer::Stop() {
  Log("WebServer: Stop requested");
  m_ioService.stop();
  ThreadSet threads;
  {
    MutexLock lock(m_threadsMutex);
    threads = m_threads;
  }
  WaitThreads(StopThreads(threads));
}

void WebServer::RunIoLoop() {
  for (;;) {
    try {
      m_ioService.run();
      return;
    } catch (const std::exception& e) {
      Log(std::string("WebServer: an I/O handler failed: ") + e.what());
    } catch (...) {
      Log("WebServer: an I/O handler failed");
    }
  }
}

}  // namespace Halcor
