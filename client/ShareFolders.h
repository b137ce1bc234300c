#pragma once
// What the controller asks of the user's shares when a folder is handed to
// it from outside (a second start with "/AddFromMe=", the file manager's
// share request): the shares database adds the folder and queues its scan.
#include <string>

class ShareFolders {
 public:
  virtual ~ShareFolders() = default;
  // True when the folder was added (or revived) as a share.
  virtual bool AddShareFolder(const std::string& path) = 0;
};
