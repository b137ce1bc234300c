#pragma once
// Turns the watcher's notifications for the shared folders (type 0) or the
// download folder (type 1) into change events for the controller's queues.
#include <string>

#include "shares/SharesController.h"
#include "shares/WatchHandler.h"

class FolderChangeHandler : public WatchHandler {
 public:
  enum Type { kSharedFolders = 0, kDownloadFolder = 1 };

  FolderChangeHandler(SharesController& controller, int type);

  void FileAdded(const std::string& path) override;
  void FileRemoved(const std::string& path) override;
  void FileRenamed(const std::string& oldPath, const std::string& newPath) override;
  void FileModified(const std::string& path) override;
  // Watches the directory again.
  void ReadFailed(int error, const std::string& directory) override;
  void WatchStarted(int error, const std::string& directory) override;
  void WatchStopped(const std::string& directory) override;
  void FolderRescanned(const std::string& directory) override;

  // Hands a new event (attempt 0) to the queue of this handler's type, for
  // the timer to start the worker. False when it was dropped.
  bool QueueEvent(const std::string& path, int kind);

 private:
  SharesController& m_controller;
  const int m_type;
};
