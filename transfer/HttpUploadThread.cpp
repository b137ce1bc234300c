/*
 * Serves one admitted request from start to end. StartAccepted or StartRelayed fills in the object
 * before Launch starts the thread, because Run reads those fields without a lock. Run connects to
 * the relay if one is named, registers with the rates and calls Serve, which resolves the path,
 * sends the head, streams the body and waits until it is taken. Serve's failures travel as an
 * eTransferException that Run catches, so unregistering, closing the socket and the end callback
 * still follow. Stop reaches a blocked socket call through the stopper; the mutex guards just the
 * thread pointer.
 */
#include "transfer/HttpUploadThread.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/Logger.h"
#include "platform/Env.h"
#include "transfer/LocalFile.h"
#include "transfer/TransferManager.h"
#include "transfer/TransferPacer.h"
#include "transfer/TransferRates.h"
#include "transfer/TransferThreadHost.h"
#include "transfer/TransferTypes.h"
#include "transfer/TransferWire.h"
#include "transfer/UploadExchange.h"

namespace {

// The upload way a completed HTTP upload counts as.
constexpr int kHttpUploadWay = 3;
constexpr const char* kThreadPrefix = "transfer-server-http-";

// Gives -1 when the path cannot be examined, and that value then goes into the reply head as it
// is.
std::time_t LastWriteTime(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : -1;
}

// Turns a wait into a fixed moment on the environment's steady clock, so several steps given the
// same moment share one allowance.
platform::TcpSocket::Clock::time_point After(std::chrono::milliseconds wait) {
  return platform::GetEnv().SteadyNow() + wait;
}

}  // namespace

// The stopper is taken from m_socket, so m_socket must stay declared before m_stopper in the
// class: members are initialised in the order of declaration.
HttpUploadThread::HttpUploadThread(const Setup& setup, std::string name, platform::TcpSocket socket,
                                   std::string peer)
    : m_setup(setup),
      m_name(std::move(name)),
      m_peer(std::move(peer)),
      m_socket(std::move(socket)),
      m_stopper(m_socket.Stopper()) {}

HttpUploadThread::~HttpUploadThread() = default;

// The thread's name is built from request.user before the request is moved into the object; moving
// it earlier would leave the name without its user.
std::shared_ptr<HttpUploadThread> HttpUploadThread::StartAccepted(const Setup& setup, platform::TcpSocket socket,
                                                                  const std::string& peerAddress,
                                                                  HttpPortRequest::Request request) {
  std::shared_ptr<HttpUploadThread> self(
      new HttpUploadThread(setup, kThreadPrefix + request.user, std::move(socket), peerAddress));
  self->m_request = std::move(request);
  return Launch(std::move(self));
}

// Starts with an unconnected socket and no peer address. The relay host set here is what makes Run
// connect first, so it must be filled in before Launch.
std::shared_ptr<HttpUploadThread> HttpUploadThread::StartRelayed(const Setup& setup, HttpPortRequest::Request request,
                                                                 const std::string& relayHost,
                                                                 std::uint16_t relayPort,
                                                                 const std::string& vectorHex) {
  std::shared_ptr<HttpUploadThread> self(
      new HttpUploadThread(setup, kThreadPrefix + request.user, platform::TcpSocket(), ""));
  self->m_request = std::move(request);
  self->m_relayHost = relayHost;
  self->m_relayPort = relayPort;
  self->m_relayVector = vectorHex;
  return Launch(std::move(self));
}

// The body moves the reference out of the holder, so the object is released when Run returns, even
// if the thread object keeps its callable. Capturing self directly could form a cycle: the object
// owns the thread, which would own the object. The stop callback captures just a copy of the
// stopper for the same reason.
std::shared_ptr<HttpUploadThread> HttpUploadThread::Launch(std::shared_ptr<HttpUploadThread> self) {
  // The running body holds the object until it returns.
  auto holder = std::make_shared<std::shared_ptr<HttpUploadThread>>(self);
  std::shared_ptr<Halcor::Thread> thread = StartThread(
      self->m_name,
      [holder] {
        std::shared_ptr<HttpUploadThread> me = std::move(*holder);
        if (me) me->Run();
      },
      {}, [stopper = self->m_stopper] { stopper.Stop(); });
  if (!thread) {
    Log(std::string(kPrefix) + "The thread " + self->m_name + " could not be started");
    // Drops the reference meant for the body, so the object and its socket go away with self on
    // return.
    holder->reset();
    return nullptr;
  }
  // The body may already be running, or even finished, at this point. That is harmless because Run
  // never uses m_thread.
  MutexLock lock(self->m_mutex);
  self->m_thread = std::move(thread);
  return self;
}

// The socket is stopped first, so a thread blocked in a connect, write or drain wakes up. The
// thread pointer is copied under the lock and used outside it, so the mutex is not held during the
// thread's own Stop.
void HttpUploadThread::Stop() {
  m_stopper.Stop();
  std::shared_ptr<Halcor::Thread> thread;
  {
    MutexLock lock(m_mutex);
    thread = m_thread;
  }
  if (thread) thread->Stop();
}

// Counts as finished when there is no thread. The wait runs without the mutex; otherwise Stop
// would be blocked for up to the whole limit.
bool HttpUploadThread::WaitFor(std::chrono::milliseconds limit) {
  std::shared_ptr<Halcor::Thread> thread;
  {
    MutexLock lock(m_mutex);
    thread = m_thread;
  }
  return !thread || thread->WaitFor(limit);
}

std::string HttpUploadThread::OfFile() const {
  return LogExcerpt(m_request.file) + " to client " + m_request.user;
}

void HttpUploadThread::Run() {
  Log(std::string(kPrefix) + "Thread started" + (m_peer.empty() ? "" : " for the request from " + m_peer));
  // A relayed request names its size, which the request's reader checked:
  // 0 is an empty file, served as any other.
  const bool ready = m_relayHost.empty() || ConnectToRelay();
  if (ready) {
    // Must come before Serve, since the pacer asks for its share of the bandwidth under this key.
    // The matching Unregister below runs after success and after a caught exception alike, and is
    // skipped when the relay could not be reached.
    m_key = m_setup.services.rates.RegisterHttpUpload(m_request.user, this);
    m_reportName = m_request.thumbnail != 0 ? "" : m_request.file;
    try {
      Serve();
    } catch (eTransferException e) {
      OnException(e);
    }
    m_setup.services.rates.Unregister(true, m_key, this);
  }
  // Everything was written before this: the friend still gets it, then the end.
  m_socket.Close();
  Log(std::string(kPrefix) + "Thread finished");
  if (m_setup.onEnd) m_setup.onEnd();
}

// Connecting and greeting share one deadline: with 15 s allowed, a connect that takes 12 s leaves
// 3 s for the greeting. A failure here happens before registration, so it reports no status and is
// just logged.
bool HttpUploadThread::ConnectToRelay() {
  const auto deadline = After(m_setup.limits.connectTime);
  const platform::SocketResult connected = m_socket.Connect(m_relayHost, m_relayPort, deadline);
  if (!connected.ok()) {
    Log(std::string(kPrefix) + "The relay " + m_relayHost + ":" + std::to_string(m_relayPort) +
        " could not be reached for the file " + OfFile());
    return false;
  }
  const std::string greeting = std::string(HttpPortRequest::kRelayGreeting) + m_relayVector;
  if (!m_socket.WriteAll(greeting.data(), greeting.size(), platform::Deadline::Fixed(deadline)).ok()) {
    Log(std::string(kPrefix) + "The relay " + m_relayHost + " took no greeting for the file " + OfFile());
    return false;
  }
  return true;
}

// Every status of this upload passes through here, so an empty report name is enough to silence a
// thumbnail in all the steps.
void HttpUploadThread::Report(std::int64_t progress, std::int64_t length, int status, std::int64_t rate, int way) {
  if (m_reportName.empty()) return;
  m_setup.services.manager.OnUploadStatus(m_reportName, m_request.user, progress, length, status, rate, way);
}

std::string HttpUploadThread::Resolve(bool first) {
  const TransferThreadHost::UploadSource source =
      m_setup.services.host.ResolveUploadSource(m_request.user, m_request.file, m_request.size);
  // Both conditions are needed: a code that is not negative can still come with an empty path,
  // which counts as a refusal.
  if (source.code >= 0 && !source.path.empty()) return source.path;
  if (first) {
    Log(std::string(kPrefix) + "Source filename for requested file " + LogExcerpt(m_request.file) +
        " can't be resolved to client " + m_request.user);
    // A size that differs may mean that the share's record is out of date, so a rescan is
    // requested. This request still fails.
    if (source.code == transferwire::kSizeDiffers) {
      Log(std::string(kPrefix) + "Requesting FromMe Update of " + LogExcerpt(m_request.file));
      m_setup.services.host.RescanSharedFile(m_request.file);
    }
    throw kTransferExceptionInternal;
  }
  return "";
}

void HttpUploadThread::Serve() {
  std::string path = Resolve(true);
  if (m_request.thumbnail != 0) {
    const std::string thumbnail = m_setup.thumbnail ? m_setup.thumbnail(path, m_request.thumbnail) : "";
    if (thumbnail.empty()) {
      Log(std::string(kPrefix) + "Unable to generate thumbnail for file " + path + " to client " + m_request.user);
      throw kTransferExceptionInternal;
    }
    Log(std::string(kPrefix) + "Transferring thumbnail of " + OfFile());
    // From here the open, the length and the modification time are those of the thumbnail, while
    // the reply head and the log keep the requested file's name.
    path = thumbnail;
  }
  LocalFile file;
  std::int64_t length = -1;
  // A length of -1 stands for a failed open, because 0 is a valid length: an empty file gets its
  // head and skips the loop in Stream.
  if (!file.OpenForReading(path, &length)) length = -1;
  if (length < 0) {
    Log(std::string(kPrefix) + "File open error while transferring file " + OfFile());
    throw kTransferExceptionInternal;
  }
  Report(0, length, kTransferQueued, 0);
  Log(std::string(kPrefix) + "Sending Header for the transfer of the file " + OfFile());
  m_socket.SetWaitLimit(m_setup.limits.sendWait);
  m_socket.Tuning().HoldUnsentTo(UploadExchange::kUnsentBytes);
  const std::string head = HttpPortRequest::ReplyHead(m_request.file, LastWriteTime(path), length);
  if (!m_socket.WriteAll(head.data(), head.size(), platform::Deadline::Fixed(After(m_setup.limits.sendWait))).ok()) {
    Report(0, length, kTransferNetworkError, 0);
    Log(std::string(kPrefix) + "Network error while sending the header of the file " + OfFile());
    throw kTransferExceptionNetwork;
  }
  Log(std::string(kPrefix) + "Starting transfer of the file " + OfFile());
  Stream(file, length);
  // Just logged, since the file was open for reading and its bytes are already with the socket.
  // When Stream throws, the destructor of LocalFile closes it instead.
  if (!file.Close()) Log(std::string(kPrefix) + "File close error while transferring file " + OfFile());
  // Stream returns once the last byte is handed to the socket, not once the friend has it.
  // Completion is therefore reported, and m_completed set, after this wait; a friend who vanishes
  // during it makes the call throw.
  AwaitTaken(length);
  Report(length, length, kTransferCompleted, 0, kHttpUploadWay);
  m_completed = true;
  Log(std::string(kPrefix) + "Completed transfer of the file " + OfFile());
}

// Reads a block, then sends it in chunks sized by the pacer, checking for actions and a stop
// before each chunk. A file of 1,200,000 bytes is read as blocks of 524,288, 524,288 and 151,424
// bytes when no read falls short.
void HttpUploadThread::Stream(LocalFile& file, std::int64_t length) {
  const TransferServices& services = m_setup.services;
  TransferPacer pacer([&](std::int64_t rate) { return services.rates.Share(true, m_key, this, rate); },
                      [&] { return services.rates.Changes(true); });
  std::vector<char> buffer(kBlockBytes);
  // Counts the bytes handed to the socket and is also the next read offset. A block is used up
  // before the next read, so the two agree even after a short read.
  std::int64_t sent = 0;
  std::size_t filled = 0;
  std::size_t at = 0;
  bool firstBlock = true;
  while (sent < length) {
    if (services.manager.Actions().Take(m_request.user, static_cast<int>(TransferDirection::kUpload),
                                        m_request.file, kPrefix)) {
      throw kTransferExceptionCancelled;
    }
    if (CheckStopOrPause() == 1) throw kTransferExceptionShutdown;
    // True at the start (0 == 0) and whenever the block is used up. The first block skips the new
    // access check because Serve has just resolved the file.
    if (at == filled) {
      if (!firstBlock) {
        const TransferThreadHost::UploadSource again =
            services.host.ResolveUploadSource(m_request.user, m_request.file, m_request.size);
        if (again.code < 0 || again.path.empty()) {
          // A code of 0 or more gets here just when the path is empty, and is treated as a lack of
          // permission. What is neither permission nor size is reported as inactive.
          const bool permission = again.code == transferwire::kNoPermission || again.code >= 0;
          const bool size = again.code == transferwire::kSizeDiffers;
          Log(std::string(kPrefix) + m_request.user + " has no longer access to file " + LogExcerpt(m_request.file) +
              (permission ? " because of permissions"
                          : size ? " because of size mismatch" : " because shared files are hashing"));
          Report(Taken(sent), length,
                 permission ? kTransferRefusedPermission : size ? kTransferRefusedSizeMismatch : kTransferInactive,
                 0);
          throw kTransferExceptionCancelled;
        }
      }
      firstBlock = false;
      const std::int64_t want = std::min<std::int64_t>(kBlockBytes, length - sent);
      const std::int64_t got = file.ReadAt(buffer.data(), static_cast<std::size_t>(want), sent);
      if (got <= 0) {
        // An error, or a file that ended before its length: never a loop on nothing.
        Report(Taken(sent), length, kTransferFileError, 0);
        throw kTransferExceptionReadWrite;
      }
      filled = static_cast<std::size_t>(got);
      at = 0;
    }
    // Never goes past the bytes read into the buffer, however large a chunk the pacer allows.
    const std::size_t chunk = std::min(pacer.Chunk(), filled - at);
    const platform::SocketResult written = Send(buffer.data() + at, chunk, sent, length);
    if (!written.ok()) {
      // A stop is no network failure, so it leaves without a network error status.
      if (written.status == platform::SocketStatus::Stopped) throw kTransferExceptionShutdown;
      Report(Taken(sent), length, kTransferNetworkError, 0);
      if (written.status == platform::SocketStatus::TimedOut) {
        Log(std::string(kPrefix) + "Timed out while transferring file " + OfFile());
      } else {
        Log(std::string(kPrefix) + "Network error: " + std::to_string(written.error) + " while transferring file " +
            OfFile());
      }
      throw kTransferExceptionNetwork;
    }
    // Counts the whole chunk, as Send returns ok only after all of it was written. The progress
    // reported below is lower while the socket still holds some of it.
    services.host.AddTransferBytes(static_cast<std::int64_t>(chunk), true);
    sent += static_cast<std::int64_t>(chunk);
    at += chunk;
    const TransferPacer::Step step = pacer.Moved(chunk);
    Report(Taken(sent), length, step.status, step.rate);
  }
}

// With 1,000 bytes sent and 300 unacknowledged, the friend has taken 700. The unacknowledged bytes
// can include the reply head, so the subtraction is capped at sent: 100 sent with 250
// unacknowledged gives 0, not -150. An unknown count is taken as 0.
std::int64_t HttpUploadThread::Taken(std::int64_t sent) const {
  return sent - std::min(sent, static_cast<std::int64_t>(m_socket.Tuning().Unacknowledged().value_or(0)));
}

void HttpUploadThread::AwaitTaken(std::int64_t length) {
  Report(Taken(length), length, kTransferTransferring, 0);
  m_socket.SetWaitLimit(m_setup.limits.sendWait);
  // This deadline is the kind that moves on while the peer still takes data, so a slow friend is
  // not cut off for needing longer than sendWait in total.
  const platform::SocketResult drained = m_socket.Drain(platform::Deadline::ForAnswer(After(m_setup.limits.sendWait)));
  if (drained.ok()) return;
  if (drained.status == platform::SocketStatus::Stopped) throw kTransferExceptionShutdown;
  Report(Taken(length), length, kTransferNetworkError, 0);
  Log(std::string(kPrefix) + m_request.user + " did not take the rest of the file " + LogExcerpt(m_request.file) +
      " (" + std::to_string(m_socket.Tuning().Unacknowledged().value_or(0)) + " bytes): " +
      (drained.status == platform::SocketStatus::TimedOut ? "timed out" : "the connection ended"));
  throw kTransferExceptionNetwork;
}

// Writes in slices so that a silent friend can be reported long before being given up. With the
// default limits a slice lasts 5 s: the first silent one reports the upload inactive, and 60 in a
// row reach the 300 s that end it. The result covers just the last slice, so its byte count is not
// the total for n.
platform::SocketResult HttpUploadThread::Send(const char* data, std::size_t n, std::int64_t sent,
                                              std::int64_t length) {
  const Limits& limits = m_setup.limits;
  std::chrono::milliseconds stalled{0};
  bool reported = false;
  for (;;) {
    // The last slice is cut to what remains of sendWait, so the silence allowed never exceeds it.
    const std::chrono::milliseconds slice = std::min(limits.stallReport, limits.sendWait - stalled);
    m_socket.SetWaitLimit(slice);
    const platform::SocketResult written = m_socket.WriteAll(data, n, platform::Deadline::Fixed(After(slice)));
    if (written.status != platform::SocketStatus::TimedOut) return written;
    // Bytes that went out start the count again.
    stalled = written.bytes > 0 ? std::chrono::milliseconds(0) : stalled + slice;
    // A slice that timed out may still have sent a part; skipping those bytes keeps them from
    // being sent twice.
    data += written.bytes;
    n -= written.bytes;
    if (stalled >= limits.sendWait) return written;
    if (!reported && written.bytes == 0) {
      Log(std::string(kPrefix) + m_request.user + " takes nothing of the file " + LogExcerpt(m_request.file) +
          "; still waiting");
      Report(Taken(sent), length, kTransferInactive, 0);
      reported = true;
    }
  }
}

// Only logs. Statuses were reported, where there is one, before the throw, and Run does the
// cleaning up afterwards.
void HttpUploadThread::OnException(int e) {
  switch (e) {
    case kTransferExceptionNetwork:
      return;  // logged where it happened
    case kTransferExceptionReadWrite:
      Log(std::string(kPrefix) + "File read error while transferring file " + OfFile());
      return;
    case kTransferExceptionInternal:
      Log(std::string(kPrefix) + "Finished due to some error while initializing transfer of file " + OfFile());
      return;
    case kTransferExceptionCancelled:
      Log(std::string(kPrefix) + "Cancelling transfer of the file " + OfFile());
      return;
    case kTransferExceptionShutdown:
      Log(std::string(kPrefix) + "Finished due to shutdown event while transferring file " + OfFile());
      return;
    default:
      Log(std::string(kPrefix) + "Finished due to unknown exception");
      return;
  }
}
