#pragma once
// What the browse database asks of the client controller. peers/ sits below
// the controller's folders, so it reaches the controller only through this
// interface: KyCore implements it, tests use a fake. Calls may come from any
// worker, never with the Database lock held.
#include <memory>
#include <string>

#include "shares/ChangeEvent.h"
#include "transfer/TransferQueueEntry.h"

class BrowseController {
 public:
  virtual ~BrowseController() = default;

  // Hands the event to the update worker of the download folder, started
  // at once or at the timer's next tick. False when the event was dropped.
  virtual bool QueueToMeTask(std::shared_ptr<ChangeEvent> event, bool startNow) = 0;
  // Stops the watches of the download folder and, unless folder is empty,
  // watches folder with its subtree. False when the watch could not be
  // started; a controller without watches leaves the folder to the rescans.
  virtual bool WatchToMeFolder(const std::string& folder) { return folder.empty(); }
  // Adds a friend's file to the download queue; false when nothing was
  // queued (an empty user id among others).
  virtual bool QueueDownload(const std::string& userId, const TransferQueueEntry& entry, bool countAsPhotoView,
                             bool throttledSave) = 0;
};
