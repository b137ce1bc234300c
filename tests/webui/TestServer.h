#pragma once
// The real web server for tests: on a port the system chooses, with its
// thread "webserver" as the client runs it, stopped and waited for at the end.
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "webui/RequestHandler.h"
#include "webui/WebController.h"
#include "webui/WebServer.h"

class TestServer {
 public:
  explicit TestServer(std::shared_ptr<RequestHandler> handler, std::shared_ptr<WebController> core = nullptr,
                      std::chrono::milliseconds idleTimeout = std::chrono::seconds(30)) {
    Halcor::WebServer::Options options;
    options.defaultPort = 0;
    options.idleTimeout = idleTimeout;
    m_server = std::make_shared<Halcor::WebServer>(options, std::move(core), std::move(handler));
    auto server = m_server;
    m_thread = StartThread("webserver", [server] { server->Run(); }, {}, [server] { server->Stop(); });
  }
  ~TestServer() { Stop(); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t Port() const { return static_cast<std::uint16_t>(m_server->BoundPort()); }
  bool Running() const { return m_thread != nullptr; }
  void Stop() {
    if (!m_thread) return;
    m_thread->Stop();
    m_thread->Wait();
    m_thread.reset();
  }

 private:
  std::shared_ptr<Halcor::WebServer> m_server;
  std::shared_ptr<Halcor::Thread> m_thread;
};
