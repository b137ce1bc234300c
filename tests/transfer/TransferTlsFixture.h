#pragma once
// Program folders and connected TLS pairs for the transfer tests: a folder
// holding the transfer certificate as an installation does ("cert.pem",
// "key1.pem", "ca-cert.pem"), or other files in those places, and a
// loopback connection whose two ends shake hands at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "platform/TcpListener.h"
#include "tests/support/TempDir.h"
#include "platform/Env.h"
#include "transfer/TlsSocket.h"

namespace transfertest {

using namespace std::chrono_literals;
using Clock = platform::TcpSocket::Clock;

inline const std::string kCerts = QUORVEL_TEST_CERTS_DIR;
inline const std::string kOtherCerts = QUORVEL_OTHER_CERTS_DIR;

// A deadline on the clock the socket layer reads: the environment's, which a
// test's fake may hold still or start anywhere; the sockets still bound each
// wait in real time.
inline Clock::time_point In(std::chrono::milliseconds limit) { return platform::GetEnv().SteadyNow() + limit; }
inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A program folder: "cert.pem" and "key1.pem" from the given files ("" leaves
// one out), "ca-cert.pem" the service's test CA.
class ProgramFolder {
 public:
  explicit ProgramFolder(const std::string& certificate = kCerts + "/transfer-cert.pem",
                         const std::string& key = kCerts + "/transfer-key.pem") {
    if (!certificate.empty()) Copy(certificate, "cert.pem");
    if (!key.empty()) Copy(key, "key1.pem");
    Copy(kCerts + "/ca-cert.pem", "ca-cert.pem");
  }
  const std::string& path() const { return m_folder.path(); }

 private:
  void Copy(const std::string& from, const std::string& name) {
    const std::string bytes = ReadFileBytes(from);
    EXPECT_FALSE(bytes.empty()) << from;
    EXPECT_TRUE(WriteFileBytes(m_folder.File(name), bytes));
  }
  TempDir m_folder;
};

// One loopback connection, its accepting end the TLS server.
struct TlsPair {
  TlsPair() {
    EXPECT_TRUE(listener.Listen("127.0.0.1", 0).ok());
    platform::TcpSocket connecting;
    EXPECT_TRUE(connecting.Connect("127.0.0.1", listener.Port(), In(10s)).ok());
    platform::AcceptResult accepted = listener.Accept(In(10s));
    EXPECT_TRUE(accepted.result.ok());
    client = std::make_unique<TlsSocket>(std::move(connecting));
    server = std::make_unique<TlsSocket>(std::move(accepted.socket));
  }

  // Both handshakes at once; the two results, server's first.
  std::pair<TlsResult, TlsResult> Handshake(const TlsContext& serverContext, const TlsContext& clientContext,
                                            const std::string& verifyHost = "") {
    auto serverSide = std::async(std::launch::async, [&] { return server->Handshake(serverContext, In(10s)); });
    TlsResult clientResult = client->Handshake(clientContext, In(10s), verifyHost);
    if (!clientResult.ok()) client->Reset();  // so a server still waiting hears of it
    return {serverSide.get(), clientResult};
  }

  platform::TcpListener listener;
  std::unique_ptr<TlsSocket> client;
  std::unique_ptr<TlsSocket> server;
};

}  // namespace transfertest
