#include "transfer/DownloadSession.h"

#include <algorithm>
#include <utility>

#include "base/Logger.h"
#include "base/Thread.h"
#include "platform/Env.h"
#include "transfer/LocalFile.h"
#include "transfer/TransferManager.h"
#include "transfer/TransferNames.h"
#include "transfer/TransferPacer.h"
#include "transfer/TransferRates.h"
#include "transfer/TransferThreadHost.h"

DownloadSession::DownloadSession(TransferServices services, TransferQueueKey key, TransferWay way, TlsSocket& socket,
                                 ExchangeLimits limits)
    : m_services(services),
      m_key(std::move(key)),
      m_way(way),
      m_prefix(TransferLogPrefix(false, way)),
      m_exchange(socket, limits) {}

void DownloadSession::Status(int status, std::int64_t progress, std::int64_t size, std::int64_t rate, int way) {
  m_services.manager.UpdateTransferStatus(m_entry.name, m_key.user, progress, size, status, rate, way);
}

void DownloadSession::SetEntry(int active, int inProgress) {
  // The thread only ever pauses an entry itself; its other records leave the user's choice alone.
  if (active == 0) m_services.manager.SetQueueEntryActive(m_key, m_entry.name, 0);
  m_services.manager.UpdateQueueProgress(m_key, m_entry.name, inProgress, m_entry.received);
}

void DownloadSession::RemoveEntry() { m_services.manager.RemoveOwnQueueEntry(m_key, m_entry); }

SessionEnd DownloadSession::Run() {
  m_ownId = m_services.host.OwnUserId();
  m_buffer.resize(kBlockBytes);
  for (const TransferQueueEntry& entry : m_services.manager.Queue().Entries(m_key)) {
    if (entry.active) {
      m_services.manager.UpdateTransferStatus(entry.name, m_key.user, entry.received, entry.size, kTransferQueued, 0,
                                              0);
    }
  }
  try {
    for (;;) {
      if (CheckStopOrPause() == 1) throw kTransferExceptionShutdown;
      std::optional<TransferQueueEntry> next;
      {
        TransferQueue::UserLock lock = m_services.manager.Queue().LockUser(m_key);
        next = m_services.manager.Queue().TakeNextEntry(m_key);
      }
      if (!next) {
        if (m_requested) EndForQueueChange();
        ReportFinished();
        Log(m_prefix + "No more files in queue for client " + m_key.user);
        return SessionEnd::kFinished;
      }
      // Without a request out, the friend's answer is a whole round trip away.
      if (!m_requested) ReportFinished();
      m_haveEntry = true;
      m_entry = std::move(*next);
      m_partialPath.clear();
      m_inBuffer = 0;
      ServeNext();
      // The friend is still hashing: asked again a second later.
      if (std::exchange(m_waitBeforeNext, false)) {
        ReportFinished();
        platform::GetEnv().Sleep(std::chrono::seconds(1));
      }
    }
  } catch (eTransferException e) {
    // The files whose data arrived before are finished whatever ends the session.
    ReportFinished();
    return OnException(e);
  }
}

void DownloadSession::KeepToUserChoice() {
  TransferQueue::UserLock lock = m_services.manager.Queue().LockUser(m_key);
  const std::optional<TransferQueueEntry> queued = m_services.manager.Queue().FindEntry(m_key, m_entry.name);
  const bool userActed = !queued || queued->active == 0;
  // The action posted with the change is this file's: no later transfer of it may take it.
  if (userActed) {
    m_services.manager.Actions().Take(m_key.user, static_cast<int>(TransferDirection::kDownload), m_entry.name);
  }
  if (!queued) throw kTransferExceptionCancelled;
  if (queued->in_progress == 0) {
    // Removed and queued anew: the new entry waits for its own turn.
    Log(m_prefix + "Finished due to change in queue while transferring file " + LogExcerpt(m_entry.name) +
        " from client " + m_key.user);
    m_haveEntry = false;
    throw kTransferExceptionQueueChanged;
  }
  if (queued->active == 0) throw kTransferExceptionPaused;
}

// The entry is in progress from its pick on; the friend's queue lock is
// taken again only to record the friend's answer, never while it is awaited.
void DownloadSession::ServeNext() {
  if (m_entry.name.empty()) {
    Log(m_prefix + "Warning! Filename is empty in queue for client " + m_key.user);
    RemoveEntry();
    return;
  }
  if (m_entry.size == 0) {
    CreateEmptyFile();
    return;
  }
  // Every local path is checked before the friend is asked for anything.
  const bool album = IsAlbumTransferName(m_entry.name);
  if (!album && m_entry.temp_name.empty()) throw kTransferExceptionInternal;
  // A file asked for early had its paths checked then.
  const bool early =
      m_requested && m_requested->request.name == m_entry.name && m_requested->request.size == m_entry.size;
  std::string target = early ? m_requested->target : "";
  std::string finalPath = early ? m_requested->finalPath : "";
  if (!early && !LocalPaths(m_entry, target, finalPath)) {
    return RefuseLocalName(album ? "no album item of this client" : "the name fails the download-path checks");
  }
  if (!album) m_partialPath = target;

  std::int32_t reply = 0;
  ExchangeResult result;
  if (m_requested) {
    if (!early) EndForQueueChange();
    m_requested.reset();
    result = m_exchange.ReceiveReply(reply);
  } else {
    result = m_exchange.RequestFile({m_ownId, m_entry.name, m_entry.size}, reply);
  }
  if (!result.ok()) Failed(result);
  {
    TransferQueue::UserLock lock = m_services.manager.Queue().LockUser(m_key);
    // The user may have paused or removed the file while the friend answered.
    KeepToUserChoice();
    if (reply < 0) return OnRefused(reply);
  }

  LocalFile file;
  const std::int64_t offset = OpenTarget(target, file);
  std::optional<EarlyRequest> following = FollowingRequest(m_entry.size - offset);
  result = m_exchange.SendOffset(offset, following ? &following->request : nullptr);
  if (!result.ok()) Failed(result);
  m_requested = std::move(following);
  Log(m_prefix + "Starting loading of the file " + LogExcerpt(m_entry.name) + " from client " + m_key.user);
  m_entry.received = offset;
  SetEntry(1, 1);
  // The files before this one are named while its data is on its way. A
  // file that takes no request with it is long or the last: the batch is
  // reported first, as the queue's turn is read between its blocks.
  if (!m_requested || ReportDue()) {
    ReportFinished();
  } else {
    NameFinished();
  }
  CheckAhead();
  Receive(file, offset);
  if (m_requested && m_entry.received == m_entry.size) return HoldFinished(file, finalPath);
  ReportFinished();
  Complete(file, finalPath);
}

bool DownloadSession::LocalPaths(const TransferQueueEntry& entry, std::string& target, std::string& finalPath) {
  if (IsAlbumTransferName(entry.name)) {
    target = m_services.host.AlbumItemPath(m_key.user, entry.name);
    finalPath.clear();
    return !target.empty();
  }
  target = m_services.host.DownloadPath(m_key.user, entry.temp_name);
  finalPath = m_services.host.DownloadPath(m_key.user, entry.name);
  return !target.empty() && !finalPath.empty();
}

std::optional<DownloadSession::EarlyRequest> DownloadSession::FollowingRequest(std::int64_t due) {
  // A longer file asks the queue again between its blocks: what follows it
  // is chosen once it is done.
  if (due > static_cast<std::int64_t>(kBlockBytes)) return std::nullopt;
  return RequestFor(m_services.manager.Queue().PickEntryAfter(m_key, m_entry.name));
}

std::optional<DownloadSession::EarlyRequest> DownloadSession::RequestFor(
    const std::optional<TransferQueueEntry>& next) {
  // What ServeNext would deal with before asking (an empty file, a name it
  // refuses) waits for its own turn.
  if (!next || next->size <= 0 || !transferwire::IsValidName(next->name) || !transferwire::IsValidUserId(m_ownId)) {
    return std::nullopt;
  }
  if (!IsAlbumTransferName(next->name) && next->temp_name.empty()) return std::nullopt;
  std::optional<EarlyRequest> ahead = std::exchange(m_checkedAhead, std::nullopt);
  if (ahead && ahead->request.name == next->name && ahead->request.size == next->size) return ahead;
  EarlyRequest early{{m_ownId, next->name, next->size}, "", ""};
  if (!LocalPaths(*next, early.target, early.finalPath)) return std::nullopt;
  return early;
}

void DownloadSession::CheckAhead() {
  m_checkedAhead.reset();
  if (!m_requested) return;
  // The file asked for is not in progress yet, this one is: the pick after it is the one after both.
  m_checkedAhead = RequestFor(m_services.manager.Queue().PickEntryAfter(m_key, m_requested->request.name));
}

void DownloadSession::EndForQueueChange() {
  Log(m_prefix + "Finished due to change in queue after asking for file " + LogExcerpt(m_requested->request.name) +
      " from client " + m_key.user);
  throw kTransferExceptionQueueChanged;
}

void DownloadSession::Failed(const ExchangeResult& result) {
  // A stop from this side is the client's shutdown, not the peer's failure.
  if (result.io.status == TlsStatus::Stopped) throw kTransferExceptionShutdown;
  m_failure = result.Text();
  const bool refused = result.fault != TransferWireReader::Fault::None;
  m_peerBrokeRules = refused && !result.local;
  m_localFault = refused && result.local;
  throw kTransferExceptionNetwork;
}

void DownloadSession::RefuseLocalName(const std::string& what) {
  Log(m_prefix + "Refused to download " + LogExcerpt(m_entry.name) + " from client " + m_key.user + ": " + what);
  Status(kTransferRefusedPermission, m_entry.received, m_entry.size);
  RemoveEntry();
}

void DownloadSession::OnRefused(std::int32_t reply) {
  const std::string head = m_prefix + "Transfer request for " + LogExcerpt(m_entry.name);
  switch (reply) {
    case transferwire::kNoPermission:
    case transferwire::kSizeDiffers: {
      const bool permission = reply == transferwire::kNoPermission;
      Log(head + (permission ? " was denied by the other side because of permissions"
                             : " was denied by the other side because of filesize mismatch"));
      Status(permission ? kTransferRefusedPermission : kTransferRefusedSizeMismatch, m_entry.received, m_entry.size);
      // A definite refusal of this file: the entry and its partial file go.
      RemoveEntry();
      return;
    }
    case transferwire::kHashing:
      Log(head + " was denied by the other side because hashing is in progress");
      Status(kTransferQueued, m_entry.received, m_entry.size);
      SetEntry(1, 0);
      m_waitBeforeNext = true;
      return;
    default:
      // No reason given: the entry waits for the user, its partial file kept.
      Log(head + " was denied by the other side for some reason");
      Status(kTransferRefused, m_entry.received, m_entry.size);
      SetEntry(0, 0);
      return;
  }
}

void DownloadSession::Receive(LocalFile& file, std::int64_t offset) {
  TransferPacer pacer([this](std::int64_t rate) { return m_services.rates.Share(false, m_key, nullptr, rate); },
                      [this] { return m_services.rates.Changes(false); });
  const std::int64_t due = m_entry.size - offset;
  std::int64_t moved = 0;
  while (moved < due) {
    TakeAction(file);
    if (CheckStopOrPause() == 1) {
      Flush(file);
      throw kTransferExceptionShutdown;
    }
    if (const std::optional<std::size_t> held = m_exchange.HoldToRate(pacer.Limit())) {
      const std::string how = *held > 0 ? "Held to " + std::to_string(pacer.Limit() / 1024) +
                                              " KB/s, the receive buffer keeps " + std::to_string(*held) + " bytes"
                                        : "No longer held to a limit, the receive buffer grows as the system sizes it";
      Log(m_prefix + how + " while receiving file " + LogExcerpt(m_entry.name) + " from client " + m_key.user);
    }
    // What came before the limit held the buffer small (it was set or
    // lowered mid-file) has crossed the network already: it is read at
    // once, not paced.
    const std::uint64_t backlog = m_exchange.Backlog();
    std::size_t chunk = pacer.Chunk();
    if (backlog > 0) chunk = static_cast<std::size_t>(std::min<std::uint64_t>(backlog, TransferPacer::kMaxChunk));
    if (m_inBuffer + chunk > kBlockBytes) {
      Flush(file);
      // A pause or removal whose posted action was not taken in time. The
      // pick below is made under the same hold of the friend's lock: a pause
      // or removal landing between the two would leave no entry to pick and
      // read as a change in the queue, which shows the file queued, keeps a
      // removed file's partial file and leaves the posted action to the
      // file's next transfer.
      TransferQueue::UserLock lock = m_services.manager.Queue().LockUser(m_key);
      KeepToUserChoice();
      const std::optional<TransferQueueEntry> next = m_services.manager.Queue().PickNextEntry(m_key);
      if (!next || next->name != m_entry.name) {
        Log(m_prefix + "Finished due to change in queue while transferring file " + LogExcerpt(m_entry.name) +
            " from client " + m_key.user);
        SetEntry(1, 0);
        Status(kTransferQueued, m_entry.received, m_entry.size);
        throw kTransferExceptionQueueChanged;
      }
    }
    chunk = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk), due - moved));
    const ExchangeResult result = m_exchange.ReceiveData(m_buffer.data() + m_inBuffer, chunk);
    if (!result.ok()) {
      Log(m_prefix + "Network error: " + result.Text());
      // What did arrive of the chunk is the file's data too.
      m_inBuffer += std::min(result.io.bytes, chunk);
      Flush(file);
      Failed(result);
    }
    m_services.host.AddTransferBytes(static_cast<std::int64_t>(chunk), false);
    m_inBuffer += chunk;
    moved += static_cast<std::int64_t>(chunk);
    const TransferPacer::Step step = backlog > 0 ? pacer.Arrived(chunk) : pacer.Moved(chunk);
    const std::int64_t progress = step.status == kTransferQueued ? offset : offset + moved;
    Status(step.status, progress, m_entry.size, step.rate);
  }
  Flush(file);
}

void DownloadSession::TakeAction(LocalFile& file) {
  const auto action =
      m_services.manager.Actions().Take(m_key.user, static_cast<int>(TransferDirection::kDownload), m_entry.name,
                                        m_prefix);
  if (!action) return;
  Flush(file);
  throw action->action == TransferAction::kRemove ? kTransferExceptionCancelled : kTransferExceptionPaused;
}

void DownloadSession::EndFile(const std::string& line, int active, int status) {
  Log(m_prefix + line);
  SetEntry(active, 0);
  Status(status, m_entry.received, m_entry.size);
}

SessionEnd DownloadSession::OnException(eTransferException e) {
  const std::string name = LogExcerpt(m_entry.name);
  const std::string temp = LogExcerpt(m_entry.temp_name);
  const std::string& user = m_key.user;
  switch (e) {
    case kTransferExceptionNetwork:
      Log(m_prefix + "Network error or connection was closed by the other side while receiving file " + name +
          " from client " + user + ": " + m_failure);
      if (m_haveEntry) SetEntry(1, 0);
      for (const TransferQueueEntry& entry : m_services.manager.Queue().Entries(m_key)) {
        if (entry.active) {
          m_services.manager.UpdateTransferStatus(entry.name, user, entry.received, entry.size,
                                                  kTransferNetworkError, 0, 0);
        }
      }
      return m_peerBrokeRules ? SessionEnd::kRefused
             : m_localFault   ? SessionEnd::kLocalError
                              : SessionEnd::kNetworkFailure;
    case kTransferExceptionOpen:
      EndFile("Failed to open/create file " + temp + " to write.", 0, kTransferCannotOpen);
      return SessionEnd::kLocalError;
    case kTransferExceptionNameTooLong:
      EndFile("Filename is too long to create: " + temp, 0, kTransferNameTooLong);
      return SessionEnd::kLocalError;
    case kTransferExceptionReadWrite:
      EndFile("File write error while receiving file " + temp + " from client " + user, 1, kTransferFileError);
      return SessionEnd::kLocalError;
    case kTransferExceptionInternal:
      Log(m_prefix + "Some internal client error while transferring " + name + " from " + user);
      Status(kTransferInternalError, m_entry.received, m_entry.size);
      RemoveEntry();
      return SessionEnd::kLocalError;
    case kTransferExceptionCancelled:
      Log(m_prefix + "Finished due to cancel event while transferring file " + name + " from client " + user);
      RemoveEntry();
      m_services.manager.RemoveHistoryEntries(static_cast<int>(TransferDirection::kDownload), user, m_entry.name,
                                              false);
      return SessionEnd::kCancelled;
    case kTransferExceptionPaused:
      EndFile("Finished due to pause event while transferring file " + name + " from client " + user, 0,
              kTransferInactive);
      return SessionEnd::kPaused;
    case kTransferExceptionShutdown:
      Log(m_prefix + "Finished due to shutdown event while transferring file " + name + " from " + user);
      if (m_haveEntry) SetEntry(1, 0);
      return SessionEnd::kShutDown;
    case kTransferExceptionQueueChanged:
      // The entry taken is no longer in progress: its turn comes again.
      if (m_haveEntry) SetEntry(1, 0);
      return SessionEnd::kQueueChanged;
  }
  Log(m_prefix + "Finished due to unknown exception while transferring file " + name + " from " + user);
  return SessionEnd::kLocalError;
}
