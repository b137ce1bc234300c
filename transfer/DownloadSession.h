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
// come instead, or none, the session ends as a change in the queue. The
// exchange allows no more than that one request ahead: the next offset
// waits for the next reply, which a refusal would not be followed by.
//
// Such a file's end is not on that round trip's way: once its data is
// written it waits, and while the next file's data is on its way it is
// synced, closed and named; its folder is written to the disk once for a
// batch of them, and only then is each reported downloaded and taken from
// the queue. The batch is finished before the session waits for anything
// else, and on every way out, so a file is never left half-reported. A
// pause or removal that reaches such a file before its name is kept to:
// paused, it keeps its complete partial file; removed, the file goes.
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
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/DownloadExchange.h"
#include "transfer/LocalFile.h"
#include "transfer/SessionEnd.h"
#include "transfer/TransferQueue.h"
#include "transfer/TransferQueueEntry.h"
#include "transfer/TransferQueueKey.h"
#include "transfer/TransferServices.h"
#include "transfer/TransferTypes.h"
#include "transfer/TransferWay.h"


class DownloadSession {
 public:
  // Data is written to the file in blocks of this size.
  static constexpr std::size_t kBlockBytes = 512 * 1024;
  // A finished file's rename is tried this often, a second apart.
  static constexpr int kRenameAttempts = 6;
  // Named files are reported downloaded, their folders written once, in
  // batches of at most this many, or this old.
  static constexpr std::size_t kReportBatchFiles = 16;
  static constexpr std::chrono::milliseconds kReportBatchAge{200};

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
  // The request for next with its paths checked, when it may go out early
  // (taken from m_checkedAhead when that is for the same file).
  std::optional<EarlyRequest> RequestFor(const std::optional<TransferQueueEntry>& next);
  // While data is on its way: the paths of the file likely to follow the
  // one asked for, so its request costs no path checks on the round trip.
  void CheckAhead();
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
  // Puts the complete partial file of name in place under finalPath; false (logged) when it cannot.
  bool PlaceFile(const std::string& name, const std::string& partialPath, const std::string& finalPath);
  // Moves a file in the way of finalPath to "name(N).ext"; false when it cannot.
  bool MoveAside(const std::string& name, const std::string& finalPath);

  // A file whose data has all arrived and been written, on its way to its name.
  struct FinishedFile {
    TransferQueueEntry entry;
    LocalFile file;  // open until synced
    std::string partialPath;
    std::string finalPath;  // "" for an album item, written in place
    bool named = false;  // synced, closed and in place; reported with the batch
  };
  // The current file's data is all here: it waits for NameFinished.
  void HoldFinished(LocalFile& file, const std::string& finalPath);
  // Syncs, closes and names each finished file not yet named, unless the
  // user paused or removed it since its data arrived.
  void NameFinished();
  // NameFinished, then one sync of each folder, then each named file is
  // reported downloaded and leaves the queue, in the order they arrived.
  void ReportFinished();
  // Whether the batch is due while data is on its way.
  bool ReportDue() const;
  // A finished file's end before its name: a file error, or the user's pause or removal.
  void DropFinished(FinishedFile& finished, const std::string& line, int status, bool paused);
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
  // The request likely to follow m_requested, its paths checked ahead.
  std::optional<EarlyRequest> m_checkedAhead;
  // Finished files not yet reported, in the order their data arrived.
  std::vector<FinishedFile> m_finished;
  std::chrono::steady_clock::time_point m_firstNamed;  // when the batch's first file took its name
};
