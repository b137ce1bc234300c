#pragma once
// One transfer connection on a thread of its own: the download thread
// ("transfer-client-direct-" / "-passive-" / "-proxy-" + the friend's id)
// or the upload thread ("transfer-server-direct-", "transfer-server-passive-"
// / "-proxy-" + the friend's id). It owns the connection's socket from its
// start: it opens the connection the way says (connecting out, or taking a
// socket accepted on the direct port whose opening byte was read), makes
// TLS, runs one DownloadSession or UploadSession on it and closes it.
//
//   way      download                         upload
//   direct   connects, sends 2, TLS client    accepted (byte 2), TLS server
//   passive  accepted (LOW_CONNECT), server   connects, sends 1 + own id, client
//   relay    connects to the relay, TLS, prefix 0x10 / 0x20
//
// Started through the environment (StartThread) and registered by name; its
// owner keeps the returned object and stops and waits for it at sign-out and
// shutdown. Stop ends it at once, even in the middle of a wait for the peer
// (the socket's stopper).
// The running thread holds the object, so its owner may drop it at any time.
// A download thread enters its key into the running downloads for its
// lifetime; an upload session enters the keys of its requests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/Thread.h"
#include "platform/Mutex.h"
#include "platform/TcpSocket.h"
#include "transfer/PeerExchange.h"
#include "transfer/SessionEnd.h"
#include "transfer/TlsContext.h"
#include "transfer/TransferQueueKey.h"
#include "transfer/TransferServices.h"
#include "transfer/TransferWay.h"

class TransferThread : public std::enable_shared_from_this<TransferThread> {
 public:
  // How the thread ended, for its owner.
  struct Ending {
    SessionEnd end = SessionEnd::kNetworkFailure;
    // The connection was made (TLS up, and for the relay its prefix sent):
    // false when the end came in reaching the other side.
    bool connected = false;
  };
  // What every thread is started with; made once by its owner.
  struct Setup {
    TransferServices services;
    // From the program folder (TlsContext): the server's, the client's
    // towards a peer, the client's towards the relay.
    std::shared_ptr<const TlsContext> server;
    std::shared_ptr<const TlsContext> peer;
    std::shared_ptr<const TlsContext> relay;
    ExchangeLimits limits;
    // Called on the thread as its last step (the scheduler's turn).
    std::function<void(const Ending& ending)> onEnd;
  };
  // Where the connection comes from: an address to connect to (a friend's
  // direct port, or the relay), or a socket accepted on the direct port.
  struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
    platform::TcpSocket accepted;
  };

  // Null when the thread could not be started (logged); the socket is then closed.
  static std::shared_ptr<TransferThread> StartDownload(const Setup& setup, TransferQueueKey key, TransferWay way,
                                                       Endpoint endpoint);
  // user: the friend ("" for a direct upload: its requests name it).
  static std::shared_ptr<TransferThread> StartUpload(const Setup& setup, std::string user, TransferWay way,
                                                     Endpoint endpoint);

  ~TransferThread();
  TransferThread(const TransferThread&) = delete;
  TransferThread& operator=(const TransferThread&) = delete;

  const std::string& Name() const { return m_name; }
  // Any thread; does not wait.
  void Stop() EXCLUDES(m_mutex);
  // Waits for the thread's end for at most limit; true when it has ended.
  bool WaitFor(std::chrono::milliseconds limit) EXCLUDES(m_mutex);
  // A download: 1 when it ended with its queue done (254 sent), 0 otherwise.
  // An upload: 1 when the downloader ended the session, 0 otherwise. -1 while running.
  int Result() const { return m_result.load(); }

 private:
  TransferThread(const Setup& setup, bool upload, TransferQueueKey key, TransferWay way, Endpoint endpoint);
  static std::shared_ptr<TransferThread> Launch(std::shared_ptr<TransferThread> self);

  void Run();
  // The connection up to an established TLS session; null (logged) when it failed.
  std::unique_ptr<TlsSocket> Open();
  std::unique_ptr<TlsSocket> OpenFailed(const std::string& what);
  SessionEnd RunDownload(TlsSocket& tls);
  SessionEnd RunUpload(TlsSocket& tls);

  const Setup m_setup;
  const bool m_upload;
  const TransferQueueKey m_key;
  const TransferWay m_way;
  const std::string m_prefix;
  const std::string m_name;
  const std::string m_host;
  const std::uint16_t m_port;
  const bool m_accepted;
  platform::TcpSocket m_tcp;  // the thread's from its start
  const platform::SocketStopper m_stopper;
  std::atomic<int> m_result{-1};

  Mutex m_mutex;
  std::shared_ptr<Halcor::Thread> m_thread GUARDED_BY(m_mutex);
};
