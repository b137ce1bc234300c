#pragma once
// A client for connection tests: its own program folder holding the CA it
// trusts, a fake controller, and one connection attempt at a time running on
// a thread of its own. Whatever a test does, the destructor closes the
// connection and joins that thread, so a failed assertion never leaves a
// running thread behind.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "protocol/BlockProtocol.h"
#include "protocol/WireMap.h"
#include "tests/protocol/FakeController.h"
#include "tests/support/TempDir.h"

template <class Controller = FakeController>
class TestClient {
 public:
  TestClient(const std::string& caFolder, Halcor::BlockProtocol::HandlerFactory handlers,
             const std::string& userId = "alice", const std::string& hash = "hash-a")
      : m_handlers(std::move(handlers)) {
    std::filesystem::copy_file(caFolder + "/ca-cert.pem", m_folder.File("ca-cert.pem"));
    fake.programDir = m_folder.path();
    fake.userId = userId;
    fake.passwordHash = hash;
  }
  ~TestClient() { Stop(); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  std::shared_ptr<Halcor::BlockProtocol> Start(int port, BlockProtocolSettings settings = {},
                                               const std::string& host = "127.0.0.1") {
    Stop();
    auto connection = std::make_shared<Halcor::BlockProtocol>(&fake, m_handlers, settings);
    fake.Attach(connection);
    m_thread = std::thread([connection, host, port] { connection->Run(host, port); });
    return connection;
  }
  // Starts and waits for the sign-in; false when the run ended without it.
  bool SignIn(int port, BlockProtocolSettings settings = {}) {
    Start(port, settings);
    return fake.WaitForCall("DeviceConnect");
  }
  void Stop() {
    if (auto connection = fake.Connection()) connection->Close();
    if (m_thread.joinable()) m_thread.join();
  }
  bool Send(const Message& message) {
    auto connection = fake.Connection();
    return connection && connection->Send(std::make_shared<WireMap>(message));
  }
  ClientController* Owner() { return &fake; }

  Controller fake;

 private:
  TempDir m_folder;
  Halcor::BlockProtocol::HandlerFactory m_handlers;
  std::thread m_thread;
};
