/*
 * Translates watcher notifications into ChangeEvents and puts them on one of the controller's two
 * queues, chosen by the type given at construction. Each file or folder notification goes through
 * QueueEvent, so nothing is examined on the watcher's side. Start and stop notices are only
 * logged, and a failed read leads to a new watch.
 */
#include "shares/FolderChangeHandler.h"

#include <memory>

#include "base/Logger.h"
#include "shares/ChangeEvent.h"

FolderChangeHandler::FolderChangeHandler(SharesController& controller, int type)
    : m_controller(controller), m_type(type) {}

bool FolderChangeHandler::QueueEvent(const std::string& path, int kind) {
  auto event = std::make_shared<ChangeEvent>();
  event->path = path;
  event->kind = kind;
  event->attempt = 0;
  switch (m_type) {
    case kSharedFolders: return m_controller.QueueShareTask(std::move(event), false);
    case kDownloadFolder: return m_controller.QueueToMeTask(std::move(event), false);
    // An unknown type has no queue, so its event is dropped.
    default: return false;
  }
}

void FolderChangeHandler::FileAdded(const std::string& path) { QueueEvent(path, ChangeEvent::kFileAdded); }
void FolderChangeHandler::FileRemoved(const std::string& path) { QueueEvent(path, ChangeEvent::kFileRemoved); }
void FolderChangeHandler::FileModified(const std::string& path) { QueueEvent(path, ChangeEvent::kFileModified); }
void FolderChangeHandler::FolderRescanned(const std::string& directory) {
  QueueEvent(directory, ChangeEvent::kFolderModified);
}

// A rename becomes a removal and an addition, queued in that order. The results are not checked,
// so the addition is tried even if the removal was dropped.
void FolderChangeHandler::FileRenamed(const std::string& oldPath, const std::string& newPath) {
  QueueEvent(oldPath, ChangeEvent::kFileRemoved);
  QueueEvent(newPath, ChangeEvent::kFileAdded);
}

// The error number is not used: whatever the cause, one new watch of the same type is requested.
void FolderChangeHandler::ReadFailed(int /*error*/, const std::string& directory) {
  if (!m_controller.WatchShareFolder(directory, m_type)) {
    Log("SHARES:: The watch on " + directory + " could not be started again");
  }
}

void FolderChangeHandler::WatchStarted(int error, const std::string& directory) {
  if (error == 0) {
    Log("A watch has begun on the following directory: " + directory);
  } else {
    Log("A watch failed to start on the following directory: (Error: " + std::to_string(error) + ") " + directory);
  }
}

void FolderChangeHandler::WatchStopped(const std::string& directory) {
  Log("The watch on the following directory has stopped: " + directory);
}
