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
                      std::chrono::milliseconds idleTimeout = std::chrono::seconds(30))
      : TestServer(std::move(handler), WithIdleTimeout(idleTimeout), std::move(core)) {}
  // With options of its own; the port is always the system's choice.
  TestServer(std::shared_ptr<RequestHandler> handler, Halcor::WebServer::Options options,
             std::shared_ptr<WebController> core = nullptr) {
    options.port = 0;
    options.defaultPort = 0;
    m_server = std::make_shared<Halcor::WebServer>(options, std::move(core), std::move(handler));
    // The thread's callables go after Wait has returned: holding the server
    // there would end it behind the test's back, with the test's clock gone.
    std::weak_ptr<Halcor::WebServer> weak = m_server;
    m_thread = StartThread("webserver", [weak] {
      if (const auto server = weak.lock()) server->Run();
    }, {}, [weak] {
      if (const auto server = weak.lock()) server->Stop();
    });
  }
  ~TestServer() { Stop(); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t Port() const { return static_cast<std::uint16_t>(m_server->BoundPort()); }
  const Halcor::WebServer& Server() const { return *m_server; }
  bool Running() const { return m_thread != nullptr; }
  void Stop() {
    if (!m_thread) return;
    m_thread->Stop();
    m_thread->Wait();
    m_thread.reset();
  }

 private:
  static Halcor::WebServer::Options WithIdleTimeout(std::chrono::milliseconds idleTimeout) {
    Halcor::WebServer::Options options;
    options.idleTimeout = idleTimeout;
    return options;
  }

  std::shared_ptr<Halcor::WebServer> m_server;
  std::shared_ptr<Halcor::Thread> m_thread;
};
