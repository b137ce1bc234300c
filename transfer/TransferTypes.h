#pragma once
// The values every part of the transfers shares: the status a transfer
// carries in the history and on the pages ("statusid"), the exceptions the
// transfer threads throw, the direction, the queue kinds and the control
// actions. The numbers are stored in the user's database and shown to the
// pages, so they never change.

// The status stored in the history's status column. 4 to 9 are not used.
enum eTransferStatus : int {
  kTransferInactive = 0,        // paused, or an upload that is not running
  kTransferTransferring = 1,
  kTransferCompleted = 2,
  kTransferQueued = 3,          // waiting for a connection or for its turn
  kTransferRefused = 10,        // by the friend
  kTransferCannotOpen = 11,     // the local file cannot be opened or created
  kTransferFileError = 12,      // reading or writing the local file failed
  kTransferCannotRename = 13,   // the complete partial file cannot take its name
  kTransferNetworkError = 14,
  kTransferInternalError = 15,  // also what a queue row carries until a status is written
  kTransferRefusedPermission = 16,
  kTransferRefusedSizeMismatch = 17,  // the friend's listing was out of date
  kTransferNameTooLong = 18,
};

// What comes of a transfer in a status: what a folder's or a friend's line
// counts its files by, in the order the pages name a mix of them. Any status
// not listed above reads as failed for good.
enum class TransferOutcome : int {
  kMoving = 0,    // transferring
  kWaiting = 1,   // queued
  kPaused = 2,    // paused, or an upload that is not running
  kRetrying = 3,  // failed, and the download stays wanted: tried again without the user (12, 14, 17)
  kStopped = 4,   // failed, and the download is paused until the user resumes it (10, 11, 18)
  kFailed = 5,    // failed for good: the download left the queue (13, 15, 16)
  kDone = 6,
};

constexpr TransferOutcome TransferOutcomeOf(int status) {
  switch (status) {
    case kTransferTransferring: return TransferOutcome::kMoving;
    case kTransferQueued: return TransferOutcome::kWaiting;
    case kTransferInactive: return TransferOutcome::kPaused;
    case kTransferCompleted: return TransferOutcome::kDone;
    case kTransferFileError:
    case kTransferNetworkError:
    case kTransferRefusedSizeMismatch: return TransferOutcome::kRetrying;
    case kTransferRefused:
    case kTransferCannotOpen:
    case kTransferNameTooLong: return TransferOutcome::kStopped;
    default: return TransferOutcome::kFailed;
  }
}

// Thrown by value inside a transfer thread and caught once at its top.
enum eTransferException : int {
  kTransferExceptionNetwork = 0,
  kTransferExceptionOpen = 1,
  kTransferExceptionNameTooLong = 2,
  kTransferExceptionReadWrite = 3,
  kTransferExceptionInternal = 4,
  kTransferExceptionCancelled = 5,
  kTransferExceptionPaused = 6,
  kTransferExceptionShutdown = 7,
  kTransferExceptionQueueChanged = 8,
};

// The history's up column.
enum class TransferDirection : int { kDownload = 0, kUpload = 1 };

// The kind of a friend's queue; the other values name thread requests and
// bandwidth keys.
inline constexpr int kTransferKindAlbumItem = 1;
inline constexpr int kTransferKindFile = 2;
inline constexpr int kTransferKindRelayedUpload = 3;
inline constexpr int kTransferKindAnyUpload = 9;

// What a page or the tray asks of a friend's transfers.
enum class TransferAction : int { kResume = 0, kPause = 1, kRemove = 2 };

// A file's partial download: its name with this suffix.
inline constexpr const char* kPartialFileSuffix = ".!qv";
