#pragma once
// One file or thumbnail served over plain HTTP on a thread of its own,
// "transfer-server-http-" + the friend's id: a request that arrived on the
// HTTP transfer port (its head read and the request admitted before: no
// thread waits for a client's head), or one the service relays (the thread
// connects to the relay, greets it with the request's vector, and serves
// there). The reply is one "200 OK" with the file from its start; a
// refused or failed request gets no reply at all, and the connection closes.
//
// The upload enters a bandwidth key of its own (TransferRates::
// RegisterHttpUpload) for its lifetime and is paced by the upload limit;
// between blocks it takes the actions posted for it and looks again whether
// the friend may still have the file. A thumbnail is not reported to the
// history. The running thread holds the object; Stop ends it at once, also
// in the middle of a wait for the friend (the socket's stopper), and so do
// sign-out and shutdown, which stop every "transfer-" thread. Its figures
// count what the friend took (written less what the socket still holds),
// and the file is sent only once the socket has drained.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Thread.h"
#include "platform/Mutex.h"
#include "platform/TcpSocket.h"
#include "transfer/HttpPortRequest.h"
#include "transfer/TransferQueueKey.h"
#include "transfer/TransferServices.h"

class LocalFile;

class HttpUploadThread : public std::enable_shared_from_this<HttpUploadThread> {
 public:
  static constexpr std::size_t kBlockBytes = 512 * 1024;
  static constexpr const char* kPrefix = "HTTP.S.T: ";

  struct Limits {
    // The relay's connect and greeting.
    std::chrono::milliseconds connectTime{15000};
    // A friend who reads nothing for this long is reported idle (status 0), once.
    std::chrono::milliseconds stallReport{5000};
    // A friend who reads nothing for this long ends the upload (status 14).
    std::chrono::milliseconds sendWait{300000};
  };
  struct Setup {
    TransferServices services;
    // The path of a thumbnail of the file at the size in pixels; "" when none can be made.
    std::function<std::string(const std::string& path, int size)> thumbnail;
    Limits limits;
    // Called on the thread as its last step.
    std::function<void()> onEnd;
  };

  // Serves the admitted request on the connection it came on (its head
  // read). Null when the thread could not be started (logged); the socket is then closed.
  static std::shared_ptr<HttpUploadThread> StartAccepted(const Setup& setup, platform::TcpSocket socket,
                                                         const std::string& peerAddress,
                                                         HttpPortRequest::Request request);
  static std::shared_ptr<HttpUploadThread> StartRelayed(const Setup& setup, HttpPortRequest::Request request,
                                                        const std::string& relayHost, std::uint16_t relayPort,
                                                        const std::string& vectorHex);

  ~HttpUploadThread();
  HttpUploadThread(const HttpUploadThread&) = delete;
  HttpUploadThread& operator=(const HttpUploadThread&) = delete;

  const std::string& Name() const { return m_name; }
  void Stop() EXCLUDES(m_mutex);
  bool WaitFor(std::chrono::milliseconds limit) EXCLUDES(m_mutex);
  // True once the whole file was sent; false while running or after a failure.
  bool Completed() const { return m_completed.load(); }

 private:
  HttpUploadThread(const Setup& setup, std::string name, platform::TcpSocket socket, std::string peer);
  static std::shared_ptr<HttpUploadThread> Launch(std::shared_ptr<HttpUploadThread> self);

  void Run();
  bool ConnectToRelay();
  // Throws an eTransferException for every way it ends early.
  void Serve();
  std::string Resolve(bool first);
  void Stream(LocalFile& file, std::int64_t length);
  // Sends n bytes of the file's data (sent of length already out), waiting
  // for a friend who takes nothing at most sendWait.
  platform::SocketResult Send(const char* data, std::size_t n, std::int64_t sent, std::int64_t length);
  // After the last byte went out: waits until the friend has taken all of it.
  void AwaitTaken(std::int64_t length);
  // What the friend took of the `sent` bytes of the body that went out.
  std::int64_t Taken(std::int64_t sent) const;
  void Report(std::int64_t progress, std::int64_t length, int status, std::int64_t rate, int way = 0);
  void OnException(int e);
  std::string OfFile() const;

  const Setup m_setup;
  const std::string m_name;
  const std::string m_peer;  // the accepted connection's address; "" for the relay
  platform::TcpSocket m_socket;
  const platform::SocketStopper m_stopper;
  // The relay's side: where to connect and the greeting's vector (sent also
  // for a request of size 0, which then starts no upload).
  std::string m_relayHost;
  std::uint16_t m_relayPort = 0;
  std::string m_relayVector;
  // The request being served.
  HttpPortRequest::Request m_request;
  std::string m_reportName;  // "" for a thumbnail: not recorded
  TransferQueueKey m_key;
  std::atomic<bool> m_completed{false};

  Mutex m_mutex;
  std::shared_ptr<Halcor::Thread> m_thread GUARDED_BY(m_mutex);
};
