#pragma once
// The transfers as the rest of the client sees them: it owns the download
// queue, the history in memory and the pending control actions, and holds
// their rules: queueing files and album items, pausing, resuming and
// removing them, recording every status a transfer reports (history,
// statistics, the friend's listing, popups), and saving the queue and the
// history at most every 300 s (the throttled save) or when told to.
// KyCore owns one for the whole process and forwards its own operations
// to it; what it needs of the client it asks through TransferMediator.
//
// Threads: the pages' threads, the browse parse workers, the timer (Pulse),
// the GUI thread (the tray) and the transfer threads call it at once. It
// holds no lock of its own: the queue, the history and the actions guard
// themselves, and a control operation holds the friend's queue lock for its
// walk over that friend's entries. A save runs on the thread that makes it.
// Stopped by SaveAndClear at sign-out and shutdown, after the transfer
// threads have ended.
#include <atomic>
#include <cstdint>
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
  // in progress; the scheduler is woken.
  bool QueueDownload(const std::string& user, TransferQueueEntry entry, bool countAsPhotoView, bool throttledSave);
  bool QueueAlbumItem(const std::string& user, const std::string& album, const std::string& item, std::int64_t size,
                      int priority, bool thumbnail);
  // Every file below folder of the friend's cached listing (option: the
  // listing's status filter); count the files queued, folders the folders met.
  // False when there is no listing.
  bool QueueFilesFromXml(const std::string& user, const std::string& folder, int option, int& count, int& folders);
  // The entry of exactly that name; then the throttled save. False when there is none.
  bool UpdateQueueEntry(const TransferQueueKey& key, const std::string& name, int active, int inProgress,
                        std::int64_t received);
  // Removes the entry of exactly that name and its partial file. False when there is none.
  bool RemoveQueueEntryByName(const TransferQueueKey& key, const std::string& name);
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
  // The timer's turn: a save that was put off and is due now.
  void Pulse(std::int64_t now);
  // After the transfer threads ended (sign-out, shutdown): saves, then
  // empties the queue; the next sign-in loads it again.
  bool SaveAndClear();
  bool IsDirty() const { return m_bDirty.load(); }

 private:
  // An entry left the queue: its partial file goes unless complete; then the throttled save.
  void OnQueueEntryRemoved(const TransferQueueKey& key, const TransferQueueEntry& entry);
  bool Save();
  void ControlDownloads(const std::string& user, const std::string& pattern, TransferAction action, bool matchAll);
  void RemoveUploads(const std::string& user, const std::string& pattern, bool matchAll);

  TransferMediator& m_mediator;
  TransferHistory m_history;
  TransferQueue m_queue{m_history};
  XferActionTarget m_actions;
  std::atomic<bool> m_bDirty{false};
  std::atomic<std::int64_t> m_tLastSave{0};
};
