#pragma once
// The transfers as the rest of the client sees them: it owns the download
// queue, the history in memory and the pending control actions, and holds
// their rules: queueing files and album items, pausing, resuming and
// removing them, recording every status a transfer reports (history,
// statistics, the friend's listing, popups), and saving the queue and the
// history at most every 300 s (the throttled save), a few seconds after an
// entry was added or removed (so that a crash soon after loses no queued
// download), or when told to. Every save that is not asked for by name
// (SaveTransfersIfDue, SaveAndClear) is made by the timer's turn (Pulse),
// never by a thread that queues, reports or ends a transfer.
// KyCore owns one for the whole process and forwards its own operations
// to it; what it needs of the client it asks through TransferMediator.
//
// Threads: the pages' threads, the browse parse workers, the timer (Pulse),
// the GUI thread (the tray) and the transfer threads call it at once. It
// holds no lock of its own: the queue, the history and the actions guard
// themselves, and a control operation holds the friend's queue lock for its
// walk over that friend's entries, which no download thread holds while its
// friend answers. A save runs on the thread that makes it.
// Stopped by SaveAndClear at sign-out and shutdown, after the transfer
// threads have ended.
#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "transfer/TransferHistory.h"
#include "transfer/TransferHistoryRow.h"
#include "transfer/TransferQueue.h"
#include "transfer/TransferQueueEntry.h"
#include "transfer/TransferTypes.h"
#include "transfer/XferActionTarget.h"

class TransferMediator;

class TransferManager {
 public:
  // Seconds between saves that are not forced.
  static constexpr std::int64_t kSaveIntervalSeconds = 300;
  // An entry added or removed is saved by the timer's turn this long after
  // the first unsaved one, and never sooner than this after the last save.
  static constexpr std::int64_t kQueueSaveDelaySeconds = 3;
  // A download refused for its size asks for a listing older than this (seconds).
  static constexpr std::int64_t kBrowseAgainSeconds = 300;

  // Categories of the transfers page (RemoveTransfersByCategory).
  static constexpr int kCategoryFailed = 0;
  static constexpr int kCategoryPending = 1;
  static constexpr int kCategoryCompleted = 2;
  static constexpr int kCategoryPaused = 6;

  explicit TransferManager(TransferMediator& mediator);
  TransferManager(const TransferManager&) = delete;
  TransferManager& operator=(const TransferManager&) = delete;

  TransferQueue& Queue() { return m_queue; }
  TransferHistory& History() { return m_history; }
  XferActionTarget& Actions() { return m_actions; }

  // --- Queueing.
  // False when user is empty. The kind follows the name; the entry is not
  // in progress; the scheduler is woken. Saved by the timer's turn, never
  // here (throttledSave only marks the transfers to be saved).
  bool QueueDownload(const std::string& user, TransferQueueEntry entry, bool countAsPhotoView, bool throttledSave);
  bool QueueAlbumItem(const std::string& user, const std::string& album, const std::string& item, std::int64_t size,
                      int priority, bool thumbnail);
  // Every file below folder of the friend's cached listing (option: the
  // listing's status filter); count the files queued, folders the folders met.
  // False when there is no listing.
  bool QueueFilesFromXml(const std::string& user, const std::string& folder, int option, int& count, int& folders);
  // The entry of exactly that name, marked to be saved by the timer's turn. False when there is none.
  bool UpdateQueueEntry(const TransferQueueKey& key, const std::string& name, int active, int inProgress,
                        std::int64_t received);
  // The user's choice for the entry of exactly that name: wanted (1) or paused (0).
  bool SetQueueEntryActive(const TransferQueueKey& key, const std::string& name, int active);
  // The download thread's record of its entry (in progress, bytes stored),
  // which leaves the user's choice as it is. False when there is no such entry.
  bool UpdateQueueProgress(const TransferQueueKey& key, const std::string& name, int inProgress,
                           std::int64_t received);
  // Removes the entry of exactly that name and its partial file. False when
  // there is none. The partial file of an entry in progress on a running
  // download stays for its thread, which is writing it.
  bool RemoveQueueEntryByName(const TransferQueueKey& key, const std::string& name);
  // The download thread's removal of the entry it took (own, its copy): the
  // partial file goes unless complete, also when the user removed the entry first.
  bool RemoveOwnQueueEntry(const TransferQueueKey& key, const TransferQueueEntry& own);
  // The same, with the kind that the name gives.
  bool RemoveQueueEntryForUser(const std::string& user, const std::string& name);
  bool HasQueuedTransfers() const { return m_queue.HasEntries(); }

  // --- Control (pages, tray).
  // Pause, resume or remove a friend's entries: the one of exactly that
  // name, or with matchAll every name that begins with pattern (all for "").
  // Pause and resume act on downloads only.
  void ControlTransfer(const std::string& user, const std::string& pattern, int up, TransferAction action,
                       bool matchAll);
  // Every friend's file downloads.
  void ControlAllTransfers(TransferAction action);
  // Clears one category of the transfers page (direction 0 downloads, else uploads).
  void RemoveTransfersByCategory(int category, int direction);
  bool RemoveHistoryEntries(int up, const std::string& user, const std::string& pattern, bool matchAll);
  // way 2 reads the uploads, 1 and 3 the downloads.
  bool FindTransferHistoryEntry(int way, const std::string& name, const std::string& user, TransferHistoryRow& row);

  // --- Status reports (transfer threads).
  void OnTransferStatus(const std::string& name, const std::string& user, std::int64_t progress, std::int64_t size,
                        int status, std::int64_t rate, int up, int uploadWay, int downloadWay);
  // A download's status; a size refusal asks for a fresh listing when the cached one is old.
  void UpdateTransferStatus(const std::string& name, const std::string& user, std::int64_t progress,
                            std::int64_t size, int status, std::int64_t rate, int downloadWay);
  void OnUploadStatus(const std::string& name, const std::string& user, std::int64_t progress, std::int64_t size,
                      int status, std::int64_t rate, int uploadWay);

  // --- Saving.
  // Saves when forced or when the last save is kSaveIntervalSeconds old (and
  // the user is signed in); otherwise marks the transfers to be saved. True
  // when it saved.
  bool SaveTransfersIfDue(bool force);
  // The timer's turn: a save that was put off and is due now (an added or
  // removed entry kQueueSaveDelaySeconds after it, anything else after
  // kSaveIntervalSeconds).
  void Pulse(std::int64_t now);
  // Once the user's queue is loaded, before any download runs: each queued
  // file resumes from what its partial file really holds (the saved count
  // may be older than the data), and a partial file in a friend's folder of
  // the download folder that no entry refers to (its entry was lost) is
  // removed, each with a log line. A finished file that could not take its
  // name (status 13) keeps its partial file.
  void TakeUpPartialFiles();
  // After the transfer threads ended (sign-out, shutdown): saves, then
  // empties the queue; the next sign-in loads it again.
  bool SaveAndClear();
  bool IsDirty() const { return m_bDirty.load(); }

 private:
  // An entry left the queue: its partial file goes unless complete or
  // partialFileToo is false; then the quick save is due.
  void OnQueueEntryRemoved(const TransferQueueKey& key, const TransferQueueEntry& entry, bool partialFileToo);
  void RemovePartialFile(const TransferQueueKey& key, const TransferQueueEntry& entry);
  bool Save();
  // An entry was added or removed: the quick save is due from now unless an earlier change made it due already.
  void MarkQueueChanged();
  // Saves now unless signed out; what was marked to be saved is cleared first, so a change made during the
  // save is saved by the next.
  bool SaveNow(std::int64_t now);
  // Removes the partial files below the download folder's friends' folders that are not in keep.
  void RemoveOrphanPartialFiles(const std::set<std::string>& keep);
  void ControlDownloads(const std::string& user, const std::string& pattern, TransferAction action, bool matchAll);
  void RemoveUploads(const std::string& user, const std::string& pattern, bool matchAll);

  TransferMediator& m_mediator;
  TransferHistory m_history;
  TransferQueue m_queue{m_history};
  XferActionTarget m_actions;
  std::atomic<bool> m_bDirty{false};
  std::atomic<std::int64_t> m_tLastSave{0};
  // When the first add or removal not yet saved came (seconds); 0 none.
  std::atomic<std::int64_t> m_tQueueChanged{0};
};
