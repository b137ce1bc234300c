#pragma once
// The downloading client's work on one established connection: it asks for
// the files of one friend's queue (one TransferQueueKey) one after another,
// in the queue's order, until no wanted entry is left. Each file goes to its
// partial file (the name + ".!qv" below the friend's folder of the download
// folder), resumes from what that file really holds, and takes its own name
// once complete; an album item is written straight to its place. Every
// status goes to the history through TransferManager, every log line starts
// with the way's prefix.
//
// The partial file and the entry's saved count agree: the count grows only
// when a block has been written, and a resume starts at the smaller of the
// count and the file's length on disk, cutting off anything behind it. A
// file is reported complete (status 2, the statistics, the popup, the
// "downloaded" mark) only once it has its name.
//
// A file that fits in one block takes the request for the file whose turn
// follows with its offset (DownloadExchange), so a session of many small
// files waits for one round trip a file, not two. Should another file's turn
// come instead, or none, the session ends as a change in the queue.
//
// Each file is taken from the queue under the friend's queue lock and
// marked in progress; the lock is let go while the friend is asked and
// taken again to record its answer, so the tray and the pages never wait
// for a friend. What the user chose meanwhile (pause, remove) is read from
// the entry then, and between blocks.
//
// Runs on the thread that owns the connection; stopped through
// CheckStopOrPause and the socket's stopper. Failures are thrown inside as
// eTransferException values and end the session at its top.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/DownloadExchange.h"
#include "transfer/SessionEnd.h"
#include "transfer/TransferQueue.h"
#include "transfer/TransferQueueEntry.h"
#include "transfer/TransferQueueKey.h"
#include "transfer/TransferServices.h"
#include "transfer/TransferTypes.h"
#include "transfer/TransferWay.h"

class LocalFile;

class DownloadSession {
 public:
  // Data is written to the file in blocks of this size.
  static constexpr std::size_t kBlockBytes = 512 * 1024;
  // A finished file's rename is tried this often, a second apart.
  static constexpr int kRenameAttempts = 6;

  DownloadSession(TransferServices services, TransferQueueKey key, TransferWay way, TlsSocket& socket,
                  ExchangeLimits limits);

  // kFinished when the queue holds no wanted entry any more (the caller
  // then sends 254); otherwise why the session ended (the caller sends
  // nothing more).
  SessionEnd Run();
  // 254 after a Run that answered kFinished.
  ExchangeResult SendEnd() { return m_exchange.SendEnd(); }

 private:
  void ServeNext();
  // Throws what the user chose for the entry while this thread was not
  // looking (removed, paused), or a change in the queue when it was removed
  // and queued anew. Takes the friend's queue lock for the moment.
  void KeepToUserChoice();
  // Takes the entry out of the queue, with its partial file unless complete.
  void RemoveEntry();
  // The entry's file to write and the name it takes once complete (empty for
  // an album item); false when a path fails its checks.
  bool LocalPaths(const TransferQueueEntry& entry, std::string& target, std::string& finalPath);
  // A request that went out with an offset, and the local paths checked for it.
  struct EarlyRequest {
    transferwire::FileRequest request;
    std::string target;
    std::string finalPath;
  };
  // The request for the file whose turn follows, when it can go out with
  // the offset of this file, of which due bytes are to come.
  std::optional<EarlyRequest> FollowingRequest(std::int64_t due);
  // A request is out for a file whose turn is over: the session ends.
  [[noreturn]] void EndForQueueChange();
  void CreateEmptyFile();
  void OnRefused(std::int32_t reply);
  void RefuseLocalName(const std::string& what);
  // Opens the target and cuts it back to where the download resumes; the offset.
  std::int64_t OpenTarget(const std::string& path, LocalFile& file);
  void Receive(LocalFile& file, std::int64_t offset);
  void TakeAction(LocalFile& file);
  void Flush(LocalFile& file);
  void Complete(LocalFile& file, const std::string& finalPath);
  // Puts the complete partial file in place under finalPath; false (logged) when it cannot.
  bool PlaceFile(const std::string& partialPath, const std::string& finalPath);
  // Moves a file in the way of finalPath to "name(N).ext"; false when it cannot.
  bool MoveAside(const std::string& finalPath);
  SessionEnd OnException(eTransferException e);
  // Throws the exception for a failed step of the exchange.
  [[noreturn]] void Failed(const ExchangeResult& result);
  // The file's transfer ends here: the log line, the entry's state, the status.
  void EndFile(const std::string& line, int active, int status);
  void Status(int status, std::int64_t progress, std::int64_t size, std::int64_t rate = 0, int way = 0);
  void SetEntry(int active, int inProgress);

  TransferServices m_services;
  const TransferQueueKey m_key;
  const TransferWay m_way;
  const std::string m_prefix;
  DownloadExchange m_exchange;
  std::string m_ownId;
  std::vector<char> m_buffer;

  // The file being handled.
  bool m_haveEntry = false;
  TransferQueueEntry m_entry;  // received: the bytes on disk
  std::string m_partialPath;
  std::size_t m_inBuffer = 0;
  std::string m_failure;  // the network failure's words
  bool m_peerBrokeRules = false;  // the failure was a frame of the friend's that the wire refused
  bool m_localFault = false;  // the failure was a frame of this side's that the wire refused
  bool m_waitBeforeNext = false;  // the friend answered -4
  // The file asked for with the last offset, whose reply is still to come.
  std::optional<EarlyRequest> m_requested;
};
