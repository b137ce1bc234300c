#pragma once
// What the transfers ask of the rest of the client. transfer/ lies below the
// controller's folders, so it reaches the controller only through this
// interface: KyCore implements it, tests use a fake. Calls come from any
// thread that queues, controls or reports a transfer, never with the queue's
// mutex or a history lock held (a friend's queue lock may be held).
#include <cstdint>
#include <string>

#include "transfer/TransferQueueKey.h"

class TransferHistoryDb;

class TransferMediator {
 public:
  virtual ~TransferMediator() = default;

  // The user's history table while a database is open; null otherwise.
  virtual TransferHistoryDb* OpenHistoryDb() = 0;
  // The user is signed in: only then does a due save write.
  virtual bool IsSignedIn() = 0;
  // Something may start now: the scheduler looks at the queue at its next turn.
  virtual void WakeTransfers() = 0;
  // A connection for this friend and kind is set up or running.
  virtual bool IsTransferRunning(const TransferQueueKey& key) = 0;
  // An upload of (user, kind) runs; kind kTransferKindAnyUpload: any HTTP upload.
  virtual bool IsUploadRunning(const std::string& user, int kind) = 0;

  // Appends the friend's cached listing of folder ("" the top) with every
  // level below it, as the pages get it, hiding what the filter option
  // hides; false when there is none.
  virtual bool ListFriendFolder(const std::string& user, const std::string& folder, int option,
                                std::string& listing) = 0;
  // The local path of a partial file (tempName below the friend's folder of
  // the download folder), checked as every path from a friend is; "" when
  // there is none (no nick, no download folder, a refused name).
  virtual std::string PartialFilePath(const std::string& user, const std::string& tempName) = 0;
  // The download folder, whose friends' folders hold the partial files; ""
  // when there is none (nothing is then looked for there).
  virtual std::string DownloadFolder() { return std::string(); }
  // A download of the friend's file completed: its listing entry says so.
  virtual void MarkDownloaded(const std::string& user, const std::string& name) = 0;
  // When the friend's listing was last read (seconds; negative when never).
  virtual std::int64_t LastBrowseTime(const std::string& user) = 0;
  // Asks the friend for its listing again.
  virtual void BrowseAgain(const std::string& user) = 0;

  // The statistics: a completed file by the way it went, a picture or video queued to be seen.
  virtual void CountFileTransferred(bool upload, int way) = 0;
  virtual void CountPhotoViewed() = 0;
  // The popup of a completed download or upload.
  virtual void ShowTransferPopup(bool upload, const std::string& user, const std::string& name) = 0;
};
