#pragma once
// The small HTTP server through which the user's browser talks to the
// client. It binds a port on the loopback address (trying the saved port,
// then the default port and those after it), owns the one I/O service on
// which every socket, timer and strand of the web interface runs, accepts
// connections of the user's own account only (see OwnAccountCheck), at most
// Options::maxConnections open at once (see ConnectionLimit), those that have
// sent nothing only after the system held them back a while,
// hands each to a new Connection, counts what they do not log one by one (RequestTally;
// the counts left are logged when the I/O threads have ended), and runs the
// pool of "web_io_service" threads that execute all their handlers. Every
// request goes to the one request handler given at construction.
//
// The thread "webserver" runs Run and is stopped with Stop.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Mutex.h"
#include "base/ThreadRegistry.h"
#include "platform/ConnectionOwnerLookup.h"
#include "webui/ConnectionLimit.h"
#include "webui/OwnAccountCheck.h"
#include "webui/RequestTally.h"

class Connection;
class RequestHandler;
class WebController;

namespace Halcor {

class WebServer : public std::enable_shared_from_this<WebServer> {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    // The saved port; 0 for none.
    int port = 0;
    int threadCount = 10;
    // Used when no port is saved, and where the search for a free port
    // begins; 0 lets the system choose a free port.
    int defaultPort = 8099;
    int bindAttempts = 10;
    // How long a connection waits for a request's head, and then for its
    // whole body, in all (bytes trickling in do not extend it); and how
    // often a reply must write.
    std::chrono::milliseconds idleTimeout{30000};
    // A request's head must come whole this long after its first byte.
    std::chrono::milliseconds headTimeout{5000};
    // The pause before accepting again after a failed accept (out of
    // descriptors, say), so the failure cannot spin.
    std::chrono::milliseconds acceptRetryDelay{100};
    // Browsers keep about six connections to a host; a few browsers and
    // their relayed pages stay far below this, while the descriptors it
    // costs are a sixteenth of a desktop's usual 1,024.
    std::size_t maxConnections = 64;
    // How long a new connection of which nothing has been read yet keeps
    // its place at the limit, for its request to come.
    std::chrono::milliseconds freshGrace{1000};
    // How long the system holds back a new connection that has sent nothing
    // (platform/SilentConnectionHold.h; on Linux rounded up to 7 s): idle
    // connections that come back at once when closed then come back seldom,
    // and a page load's connection comes with its request, which lets it
    // take the place of one that sent nothing. 0 hands every one over at once.
    std::chrono::seconds silentHold{5};
    // How often reaching the limit, the requests counted instead of logged
    // (RequestTally) and other accounts' connections closed are logged at most.
    std::chrono::milliseconds limitLogInterval{60000};
    // Who holds the other end of a connection; none: the system's (SockDiagOwnerLookup).
    std::shared_ptr<const platform::ConnectionOwnerLookup> owners;
  };
  static constexpr const char* kIoThreadName = "web_io_service";

  // Binds and listens; BoundPort is 0 when no attempt succeeded.
  WebServer(Options options, std::shared_ptr<WebController> core, std::shared_ptr<RequestHandler> handler);
  virtual ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  int BoundPort() const { return m_boundPort; }
  // Starts the I/O threads and returns when all of them have ended.
  void Run() EXCLUDES(m_threadsMutex);
  // From any thread: stops the I/O service and waits for the I/O threads.
  void Stop() EXCLUDES(m_threadsMutex);
  // 2 for the first connection, then 3, 4 ...
  std::int32_t NextConnectionId();
  // The connections open now, and how many of them are idle.
  ConnectionLimit::Counts Connections() const { return m_limit.Count(); }

 private:
  bool TryBind(int port);
  void StartAccept();
  void HandleAccept(const boost::system::error_code& error);
  void RunIoLoop();

  const Options m_options;
  // Declared first so that it goes last: the sockets below belong to it.
  boost::asio::io_context m_ioService;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::steady_timer m_acceptRetry;
  std::shared_ptr<WebController> m_core;
  std::shared_ptr<RequestHandler> m_handler;
  std::shared_ptr<Connection> m_nextConnection;
  OwnAccountCheck m_accounts;
  ConnectionLimit m_limit;
  const std::shared_ptr<RequestTally> m_tally;
  int m_boundPort = 0;
  std::atomic<std::int32_t> m_connectionCounter{1};

  Mutex m_threadsMutex;
  ThreadSet m_threads GUARDED_BY(m_threadsMutex);
};

}  // namespace Halcor
