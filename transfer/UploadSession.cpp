#include "transfer/UploadSession.h"

#include <algorithm>
#include <utility>

#include "base/Logger.h"
#include "base/Thread.h"
#include "platform/Env.h"
#include "transfer/LocalFile.h"
#include "transfer/TransferManager.h"
#include "transfer/TransferNames.h"
#include "transfer/TransferPacer.h"
#include "transfer/TakenRate.h"
#include "transfer/TransferRates.h"
#include "transfer/TransferThreadHost.h"

UploadSession::UploadSession(TransferServices services, TransferWay way, std::string friendId, TlsSocket& socket,
                             ExchangeLimits limits)
    : m_services(services),
      m_way(way),
      m_friend(std::move(friendId)),
      m_prefix(TransferLogPrefix(true, way)),
      m_exchange(socket, limits) {}

UploadSession::~UploadSession() { UnregisterKeys(); }

void UploadSession::UnregisterKeys() {
  for (const TransferQueueKey& key : m_keys) m_services.rates.Unregister(true, key, this);
  m_keys.clear();
}

bool UploadSession::Run() {
  m_buffer.resize(kBlockBytes);
  bool ended = false;
  try {
    UploadExchange::Command command;
    ExchangeResult result = m_exchange.NextCommand(command);
    for (;;) {
      if (!result.ok()) Failed(result, kTransferExceptionInternal);
      OnFrameRead(command.kind == UploadExchange::CommandKind::End);
      if (CheckStopOrPause() == 1) throw kTransferExceptionShutdown;
      if (command.kind != UploadExchange::CommandKind::Request) {  // 254, or any other command: the end
        ended = true;
        break;
      }
      if (!m_friend.empty() && command.request.userId != m_friend) {
        RefuseStranger(command.request);
        result = m_exchange.NextCommand(command);
        continue;
      }
      m_user = command.request.userId;
      m_name = command.request.name;
      m_key = {m_user, TransferKindOfName(m_name)};
      if (m_keys.insert(m_key).second) m_services.rates.Register(true, m_key, this);
      TransferThreadHost::UploadSource source =
          m_services.host.ResolveUploadSource(m_user, m_name, command.request.size);
      // No file has a negative size, whatever the host made of it.
      if (command.request.size < 0 && source.code >= 0) source = {"", transferwire::kSizeDiffers};
      if (source.code >= 0 && !source.path.empty()) {
        Serve(source.path, command.request.size);
      } else {
        Refuse(source.code);
      }
      result = m_exchange.NextCommand(command);
    }
    SettleUnconfirmed(true, kTransferExceptionPaused);
  } catch (eTransferException e) {
    // The downloader closed the connection in order: its own end of the session.
    SettleUnconfirmed(e == kTransferExceptionPaused, e);
    OnException(e);
    ended = e == kTransferExceptionPaused;
  }
  UnregisterKeys();
  return ended;
}

std::int64_t UploadSession::Taken(std::int64_t offset, std::int64_t sent) const {
  return offset + sent - std::min(sent, m_exchange.Queued());
}

void UploadSession::OnFrameRead(bool end) {
  // The downloader reads what we send in order and answers a reply only once
  // it has read it, so a frame that follows a reply sent after the data shows
  // that the data was read; 254 comes only after everything was.
  if (m_unconfirmed && (end || m_unconfirmed->replied)) Confirm();
}

void UploadSession::Confirm() {
  const Unconfirmed file = std::move(*m_unconfirmed);
  m_unconfirmed.reset();
  m_services.manager.OnUploadStatus(file.name, file.user, file.length, file.length, kTransferCompleted, 0,
                                    static_cast<int>(m_way));
  Log(m_prefix + "Completed transfer of the file " + LogExcerpt(file.name) + " to client " + file.user);
}

void UploadSession::SettleUnconfirmed(bool inOrder, eTransferException e) {
  if (!m_unconfirmed) return;
  // No frame showed that the downloader read it all: a relay, or the
  // downloader's own buffers, may hold what it never read.
  const Unconfirmed file = std::move(*m_unconfirmed);
  m_unconfirmed.reset();
  const bool broken = !inOrder && e != kTransferExceptionShutdown && e != kTransferExceptionCancelled;
  const std::int64_t taken = Taken(file.offset, file.length - file.offset);
  m_services.manager.OnUploadStatus(file.name, file.user, taken, file.length,
                                    broken ? kTransferNetworkError : kTransferInactive, 0, 0);
  Log(m_prefix + file.user + " took " + std::to_string(taken) + " of " + std::to_string(file.length) +
      " bytes of the file " + LogExcerpt(file.name) + " before the session ended");
}

void UploadSession::Failed(const ExchangeResult& result, eTransferException e) {
  // A stop from this side is the client's shutdown, not the peer's failure.
  if (result.io.status == TlsStatus::Stopped) throw kTransferExceptionShutdown;
  // Between requests the downloader may end the session by closing it in order (after a pause, say).
  if (result.io.ClosedInOrder()) throw kTransferExceptionPaused;
  m_failure = result.Text();
  throw e;
}

void UploadSession::SendReply(std::int32_t code) {
  const ExchangeResult result = m_exchange.SendReply(code, m_services.host.PeerVersion(m_user));
  if (!result.ok()) Failed(result, kTransferExceptionInternal);
  if (m_unconfirmed) m_unconfirmed->replied = true;
}

void UploadSession::Refuse(std::int32_t code) {
  const std::string head = m_prefix + "Source file " + LogExcerpt(m_name) + " was rejected to client " + m_user;
  switch (code) {
    case transferwire::kNoPermission:
      Log(head + " because of permissions.");
      break;
    case transferwire::kSizeDiffers:
      Log(head + " because of file size mismatch.");
      Log(m_prefix + "Requesting FromMe Update of " + LogExcerpt(m_name));
      m_services.host.RescanSharedFile(m_name);
      break;
    case transferwire::kHashing:
      Log(head + " because hashing is in progress.");
      break;
    default:
      code = transferwire::kRefused;
      Log(m_prefix + "Source filename for requested file " + LogExcerpt(m_name) + " can not be resolved to client " +
          m_user);
      break;
  }
  SendReply(code);
  if (code == transferwire::kHashing) platform::GetEnv().Sleep(std::chrono::seconds(1));
}

void UploadSession::RefuseStranger(const transferwire::FileRequest& request) {
  m_user = m_friend;
  m_name = request.name;
  Log(m_prefix + "Source file " + LogExcerpt(m_name) + " was rejected: asked in the name of " +
      LogExcerpt(request.userId) + " on the connection opened for " + m_friend);
  SendReply(transferwire::kNoPermission);
}

void UploadSession::Serve(const std::string& path, std::int64_t requestedSize) {
  Log(m_prefix + "Source filename for requested file " + LogExcerpt(m_name) + " to client " + m_user +
      " resolved to " + path);
  // Opened before the answer, so a file that cannot be read is refused, not cut off.
  LocalFile file;
  std::int64_t length = -1;
  if (!file.OpenForReading(path, &length)) length = -1;
  if (length < 0) {
    Log(m_prefix + "File open error while transferring file " + LogExcerpt(m_name) + " to client " + m_user);
    return Refuse(transferwire::kNoPermission);
  }
  SendReply(transferwire::kAccepted);
  std::int64_t offset = 0;
  const ExchangeResult result = m_exchange.ReceiveOffset(length, offset);
  if (!result.ok()) Failed(result, kTransferExceptionInternal);
  OnFrameRead(false);
  m_services.manager.OnUploadStatus(m_name, m_user, offset, length, kTransferQueued, 0, 0);
  Log(m_prefix + "Starting transfer of the file " + LogExcerpt(m_name) + " to client " + m_user);
  Stream(file, offset, length, requestedSize);
  if (!file.Close()) {
    Log(m_prefix + "File close error while transferring file " + LogExcerpt(m_name) + " to client " + m_user);
  }
}

void UploadSession::Stream(LocalFile& file, std::int64_t offset, std::int64_t length, std::int64_t requestedSize) {
  TransferPacer pacer([this](std::int64_t rate) { return m_services.rates.Share(true, m_key, this, rate); },
                      [this] { return m_services.rates.Changes(true); });
  // The row shows what the friend takes (TakenRate), not what the pacer
  // lets into the socket.
  TakenRate taken;
  std::int64_t sent = 0;
  std::size_t filled = 0;
  std::size_t at = 0;
  bool firstBlock = true;
  while (offset + sent < length) {
    if (m_services.manager.Actions().Take(m_user, static_cast<int>(TransferDirection::kUpload), m_name, m_prefix)) {
      throw kTransferExceptionCancelled;
    }
    if (CheckStopOrPause() == 1) throw kTransferExceptionShutdown;
    if (at == filled) {
      // The friend's access, and the file's size, once per block.
      if (!firstBlock) {
        const TransferThreadHost::UploadSource again =
            m_services.host.ResolveUploadSource(m_user, m_name, requestedSize);
        if (again.code < 0 || again.path.empty()) {
          const bool permission = again.code == transferwire::kNoPermission || again.code >= 0;
          const bool size = again.code == transferwire::kSizeDiffers;
          Log(m_prefix + m_user + " has no longer access to file " + LogExcerpt(m_name) +
              (permission ? " because of permissions"
                          : size ? " because of size mismatch" : " because shared files are hashing"));
          if (size) m_services.host.RescanSharedFile(m_name);
          m_services.manager.OnUploadStatus(
              m_name, m_user, Taken(offset, sent), length,
              permission ? kTransferRefusedPermission : size ? kTransferRefusedSizeMismatch : kTransferInactive, 0,
              0);
          throw kTransferExceptionCancelled;
        }
      }
      firstBlock = false;
      const std::int64_t want = std::min<std::int64_t>(kBlockBytes, length - offset - sent);
      const std::int64_t got = file.ReadAt(m_buffer.data(), static_cast<std::size_t>(want), offset + sent);
      if (got <= 0) {
        // An error, or a file that ended before its length: never a loop on nothing.
        m_failure = got == 0 ? "the file ended early" : "the read failed";
        m_services.manager.OnUploadStatus(m_name, m_user, Taken(offset, sent), length, kTransferFileError, 0, 0);
        throw kTransferExceptionReadWrite;
      }
      filled = static_cast<std::size_t>(got);
      at = 0;
    }
    const std::size_t chunk = std::min(pacer.Chunk(), filled - at);
    const ExchangeResult result = m_exchange.SendData(m_buffer.data() + at, chunk);
    if (!result.ok()) {
      // What of the chunk went into the socket before the failure is the friend's to take, as the rest is.
      sent += static_cast<std::int64_t>(std::min(result.io.bytes, chunk));
      if (result.io.status == TlsStatus::Stopped) Failed(result, kTransferExceptionNetwork);
      // The wire has no word for a pause or a cancel of the downloader's: it
      // closes the connection in order then, and the upload is not running
      // any more, nor failed. Anything else broke the connection, and the
      // downloader will try again.
      m_stoppedByPeer = result.io.status != TlsStatus::TimedOut && m_exchange.PeerClosedInOrder();
      m_services.manager.OnUploadStatus(m_name, m_user, Taken(offset, sent), length,
                                        m_stoppedByPeer ? kTransferInactive : kTransferNetworkError, 0, 0);
      if (m_stoppedByPeer) throw kTransferExceptionPaused;
      Failed(result, kTransferExceptionNetwork);
    }
    m_services.host.AddTransferBytes(static_cast<std::int64_t>(chunk), true);
    sent += static_cast<std::int64_t>(chunk);
    at += chunk;
    pacer.Moved(chunk);
    const std::int64_t took = Taken(offset, sent);
    taken.Add(took);
    // Until the friend takes some of it (the last file's end may still fill
    // the socket), the file waits for the friend.
    m_services.manager.OnUploadStatus(m_name, m_user, took, length,
                                      took > offset ? kTransferTransferring : kTransferQueued, taken.Rate(), 0);
  }
  // All of it went out; it is sent once the downloader shows it read it.
  m_unconfirmed = Unconfirmed{m_user, m_name, offset, length};
  m_services.manager.OnUploadStatus(m_name, m_user, Taken(offset, sent), length, kTransferTransferring, taken.Rate(),
                                    0);
}

void UploadSession::OnException(eTransferException e) {
  const std::string name = LogExcerpt(m_name);
  const std::string tail = m_failure.empty() ? "" : ": " + m_failure;
  switch (e) {
    case kTransferExceptionNetwork:
      Log(m_prefix + "Network error while transferring file " + name + " to client " + m_user + tail);
      return;
    case kTransferExceptionReadWrite:
      Log(m_prefix + "File read error while transferring file " + name + " to client " + m_user + tail);
      return;
    case kTransferExceptionInternal:
      Log(m_prefix + "There was some error in initialization of a transfer to client " + m_user + tail);
      return;
    case kTransferExceptionCancelled:
      Log(m_prefix + "Cancelling transfer of the file " + name + " to client " + m_user);
      return;
    case kTransferExceptionShutdown:
      Log(m_prefix + "Finished due to shutdown event while transferring file to " + m_user);
      return;
    case kTransferExceptionPaused:
      Log(m_prefix + m_user + (m_stoppedByPeer ? " stopped downloading the file " + name + " (paused or cancelled)"
                                               : " ended the session") +
          " and closed the connection in order");
      return;
    default:
      Log(m_prefix + "Finished due to unknown exception");
      return;
  }
}
