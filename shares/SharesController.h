#pragma once
// What the shares database asks of the client controller. shares/ sits
// below the controller's folders, so it reaches the controller only through
// this interface: KyCore implements it, tests use a fake. Every call may come
// from any thread, with the Database lock held.
#include <memory>
#include <string>

#include "shares/ChangeEvent.h"

class SharesController {
 public:
  enum WatchKind { kSharedFolders = 0, kDownloadFolder = 1 };

  virtual ~SharesController() = default;

  // Watches the folder and its subtree with the watcher of that kind, unless
  // it is watched already. False when the watch could not be started.
  virtual bool WatchShareFolder(const std::string& folder, int kind) = 0;
  // Hands the event to the shares update worker, started at once or at the
  // timer's next tick. False when the event was dropped.
  virtual bool QueueShareTask(std::shared_ptr<ChangeEvent> event, bool startNow) = 0;
  // The same for the download folder: hands the event to the update worker
  // of the friends' side. False when the event was dropped.
  virtual bool QueueToMeTask(std::shared_ptr<ChangeEvent> event, bool startNow) = 0;
  // Asks for an update pass over the download folder, at once or at the
  // timer's next tick: what the shares hold decides which of friends' files
  // are present here. False when it could not be arranged.
  virtual bool RequestToMeUpdate(bool startNow) = 0;
};
