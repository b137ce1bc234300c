/*
 * Carries one transfer connection on a thread of its own, from the socket to the report of how it
 * ended. StartDownload and StartUpload build the object and give it to Launch, whose thread body
 * calls Run. Run gets a TLS connection from Open, passes it to a download or upload session,
 * closes or resets it, and reports through onEnd. Stop may come from another thread; it acts
 * through m_stopper, taken from the socket at construction and still consulted after Open has
 * moved that socket away.
 */
#include "transfer/TransferThread.h"

#include <utility>

#include "base/Logger.h"
#include "transfer/DownloadSession.h"
#include "transfer/PeerOpening.h"
#include "transfer/SocketErrorText.h"
#include "transfer/TransferManager.h"
#include "transfer/TransferRates.h"
#include "transfer/TransferThreadHost.h"
#include "transfer/UploadSession.h"

// Members are initialised in the order the class declares them, and several depend on it: m_name
// reads m_key, m_accepted must look at the endpoint's socket before m_tcp takes it, and m_stopper
// comes from m_tcp. Reordering the declarations would break these.
TransferThread::TransferThread(const Setup& setup, bool upload, TransferQueueKey key, TransferWay way,
                               Endpoint endpoint)
    : m_setup(setup),
      m_upload(upload),
      m_key(std::move(key)),
      m_way(way),
      m_prefix(TransferLogPrefix(upload, way)),
      m_name(TransferThreadName(upload, way, m_key.user)),
      m_host(std::move(endpoint.host)),
      m_port(endpoint.port),
      m_accepted(endpoint.accepted.IsOpen()),
      m_tcp(std::move(endpoint.accepted)),
      m_stopper(m_tcp.Stopper()) {}

TransferThread::~TransferThread() = default;

std::shared_ptr<TransferThread> TransferThread::StartDownload(const Setup& setup, TransferQueueKey key,
                                                              TransferWay way, Endpoint endpoint) {
  return Launch(std::shared_ptr<TransferThread>(new TransferThread(setup, false, std::move(key), way,
                                                                   std::move(endpoint))));
}

std::shared_ptr<TransferThread> TransferThread::StartUpload(const Setup& setup, std::string user, TransferWay way,
                                                            Endpoint endpoint) {
  // An upload is known by its user alone; the kind 0 only completes the key, and the rates are
  // registered for downloads only.
  return Launch(std::shared_ptr<TransferThread>(
      new TransferThread(setup, true, TransferQueueKey{std::move(user), 0}, way, std::move(endpoint))));
}

std::shared_ptr<TransferThread> TransferThread::Launch(std::shared_ptr<TransferThread> self) {
  // The running body holds the object until it returns, and lets it go then,
  // so the system thread's record does not keep it alive.
  auto holder = std::make_shared<std::shared_ptr<TransferThread>>(self);
  // The stop callback captures a copy of the stopper rather than the object, so it does not
  // prolong the object's life either.
  std::shared_ptr<Halcor::Thread> thread = StartThread(
      self->m_name,
      [holder] {
        std::shared_ptr<TransferThread> me = std::move(*holder);
        if (me) me->Run();
      },
      {}, [stopper = self->m_stopper] { stopper.Stop(); });
  if (!thread) {
    Log(self->m_prefix + "The thread " + self->m_name + " could not be started");
    // The body that would have taken this reference will not run, so it is dropped here.
    holder->reset();
    return nullptr;
  }
  // The thread may already be running, or even done, by now. Stop and WaitFor therefore read
  // m_thread under the same lock and accept a null one.
  MutexLock lock(self->m_mutex);
  self->m_thread = std::move(thread);
  return self;
}

void TransferThread::Stop() {
  // The stopper comes first, so that socket work is told to end even when m_thread is not set yet.
  // The pointer is copied out so that the lock is not held while the thread is stopped.
  m_stopper.Stop();
  std::shared_ptr<Halcor::Thread> thread;
  {
    MutexLock lock(m_mutex);
    thread = m_thread;
  }
  if (thread) thread->Stop();
}

bool TransferThread::WaitFor(std::chrono::milliseconds limit) {
  std::shared_ptr<Halcor::Thread> thread;
  {
    MutexLock lock(m_mutex);
    thread = m_thread;
  }
  // With no thread recorded there is nothing to wait for, and the answer is true.
  return !thread || thread->WaitFor(limit);
}

void TransferThread::Run() {
  Log(m_prefix + "Thread started");
  // One download runs per key: it holds the key's place (no session).
  if (!m_upload) m_setup.services.rates.Register(false, m_key, nullptr);
  Ending ending;
  if (std::unique_ptr<TlsSocket> tls = Open()) {
    ending.connected = true;
    ending.end = m_upload ? RunUpload(*tls) : RunDownload(*tls);
    // An orderly end gets a TLS close, bounded by the frame limit; after any other end the
    // connection is reset without waiting for the peer.
    if (EndsInOrder(ending.end)) {
      tls->Close(ExchangeLimits::From(m_setup.limits.frame));
    } else {
      tls->Reset();
    }
  } else {
    // A stop from this side ends the opening too: the client's, not the way's.
    ending.end = m_stopper.IsStopped() ? SessionEnd::kShutDown : SessionEnd::kNetworkFailure;
    if (!m_upload) {
      // Every wanted file of the friend waits for the next connection.
      for (const TransferQueueEntry& entry : m_setup.services.manager.Queue().Entries(m_key)) {
        if (entry.active) {
          m_setup.services.manager.UpdateTransferStatus(entry.name, m_key.user, entry.received, entry.size,
                                                        kTransferNetworkError, 0, 0);
        }
      }
    }
  }
  // Comes before onEnd, so that whatever the callback does finds the key's place given back;
  // m_result is set before it for the same reason.
  if (!m_upload) m_setup.services.rates.Unregister(false, m_key, nullptr);
  Log(m_prefix + "Thread finished: " + SessionEndText(ending.end));
  m_result = ending.end == SessionEnd::kFinished ? 1 : 0;
  if (m_setup.onEnd) m_setup.onEnd(ending);
}

// The end message is sent only once the session has finished its queue. If sending it fails, the
// whole download counts as a network failure, or as a shutdown when the send was stopped, even
// though the session itself finished.
SessionEnd TransferThread::RunDownload(TlsSocket& tls) {
  DownloadSession session(m_setup.services, m_key, m_way, tls, m_setup.limits);
  const SessionEnd end = session.Run();
  if (end != SessionEnd::kFinished) return end;
  const ExchangeResult sent = session.SendEnd();
  if (sent.ok()) return SessionEnd::kFinished;
  Log(m_prefix + "Failed to send the end of the session to " + m_key.user + ": " + sent.Text());
  return sent.io.status == TlsStatus::Stopped ? SessionEnd::kShutDown : SessionEnd::kNetworkFailure;
}

// The session reports only success or not, so the stopper is asked afterwards to tell a stop from
// this side from a failed connection.
SessionEnd TransferThread::RunUpload(TlsSocket& tls) {
  UploadSession session(m_setup.services, m_way, m_key.user, tls, m_setup.limits);
  if (session.Run()) return SessionEnd::kFinished;
  return m_stopper.IsStopped() ? SessionEnd::kShutDown : SessionEnd::kNetworkFailure;
}

namespace {

std::string SocketText(const platform::SocketResult& result) {
  switch (result.status) {
    case platform::SocketStatus::TimedOut:
      return "timed out";
    case platform::SocketStatus::Stopped:
      return "stopped";
    case platform::SocketStatus::Closed:
      return "closed by the other side";
    default:
      return SocketErrorText(result.error);
  }
}

}  // namespace

// Always returns null, so that Open can log and leave in one statement. The user's name is left
// out of the line when it is empty.
std::unique_ptr<TlsSocket> TransferThread::OpenFailed(const std::string& what) {
  Log(m_prefix + (m_key.user.empty() ? "Connection" : "Connection with " + m_key.user) + " failed " + what);
  return nullptr;
}

// Returns a connection ready for a session, or null after logging why. One deadline covers
// connecting, the opening, the handshake and the relay prefix together: if the opening limit were
// 30 s and connecting took 20, the rest would have 10 left.
std::unique_ptr<TlsSocket> TransferThread::Open() {
  const ExchangeLimits& limits = m_setup.limits;
  const auto deadline = ExchangeLimits::From(limits.opening);
  const bool relay = m_way == TransferWay::kRelay;
  // The side that accepted the connection is the TLS server.
  const bool server = m_accepted;
  // Being the server decides first: an accepted connection uses the server context whatever its
  // way, and only an outgoing one chooses between relay and peer.
  const std::shared_ptr<const TlsContext>& context = server ? m_setup.server : relay ? m_setup.relay : m_setup.peer;
  if (!context) {
    Log(m_prefix + "SSL error in CTX/SSL initialization");
    return nullptr;
  }
  m_tcp.SetWaitLimit(limits.wait);
  if (!server) {
    const platform::SocketResult connected = m_tcp.Connect(m_host, m_port, deadline);
    if (!connected.ok()) {
      return OpenFailed("in connect to " + m_host + ":" + std::to_string(m_port) + ": " + SocketText(connected));
    }
    if (!relay) {
      // The opening to a peer goes over the bare socket, before TLS. An uploader sends its own
      // user id, by which the other side can find the slot awaiting it; a downloader sends the
      // direct opening.
      const platform::SocketResult opened = m_upload
                                                ? SendLowConnect(m_tcp, m_setup.services.host.OwnUserId(), deadline)
                                                : SendDirectOpening(m_tcp, deadline);
      if (!opened.ok()) return OpenFailed("in sending the opening: " + SocketText(opened));
    }
  }
  auto tls = std::make_unique<TlsSocket>(std::move(m_tcp));
  const TlsResult shaken = tls->Handshake(*context, deadline, relay ? m_host : "");
  if (!shaken.ok()) return OpenFailed("in the TLS handshake: " + shaken.Text());
  if (relay) {
    // The relay learns which side this is and which two users belong together only after the
    // handshake, so this prefix travels inside TLS, unlike the opening to a peer.
    const ExchangeResult prefix =
        SendRelayPrefix(*tls, m_upload ? transferwire::RelaySide::Uploader : transferwire::RelaySide::Downloader,
                        m_setup.services.host.OwnUserId(), m_key.user, deadline);
    if (!prefix.ok()) return OpenFailed("in sending the relay prefix: " + prefix.Text());
  }
  return tls;
}
