#pragma once
// A sink of the transfer ports that keeps what it is handed, for tests: the
// connections (still open, so the test can go on speaking on them), their
// addresses, LOW_CONNECT keys and HTTP requests. Called on the listeners' thread, read on
// the test's.
#include <string>
#include <vector>

#include "client/HttpConnectionSink.h"
#include "client/PeerConnectionSink.h"
#include "platform/Mutex.h"

class RecordingConnectionSink final : public PeerConnectionSink, public HttpConnectionSink {
 public:
  struct Handed {
    std::string kind;  // "direct", "low", "http"
    std::string address;
    TransferQueueKey key;  // "low" only
    platform::TcpSocket socket;
    HttpPortRequest::Encrypted request;  // "http" only
  };

  bool OnDirectConnection(platform::TcpSocket socket, const std::string& peerAddress) override {
    return Keep({"direct", peerAddress, {}, std::move(socket)});
  }
  bool OnLowConnect(platform::TcpSocket socket, const std::string& peerAddress,
                    const TransferQueueKey& key) override {
    return Keep({"low", peerAddress, key, std::move(socket)});
  }
  bool OnHttpRequest(platform::TcpSocket socket, const std::string& peerAddress,
                     const HttpPortRequest::Encrypted& request) override {
    return Keep({"http", peerAddress, {}, std::move(socket), request});
  }

  std::size_t Count() {
    MutexLock lock(m_mutex);
    return m_handed.size();
  }
  // Takes the n-th connection handed (from 0); the caller waited for Count.
  Handed Take(std::size_t n) {
    MutexLock lock(m_mutex);
    return std::move(m_handed.at(n));
  }

 private:
  bool Keep(Handed handed) {
    MutexLock lock(m_mutex);
    m_handed.push_back(std::move(handed));
    return true;
  }

  Mutex m_mutex;
  std::vector<Handed> m_handed GUARDED_BY(m_mutex);
};
