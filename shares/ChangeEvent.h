#pragma once
// A change below a shared folder (or the download folder) that a later
// update pass applies to the database.
#include <string>

struct ChangeEvent {
  enum Kind {
    kFileAdded = 0,
    kFileRemoved = 1,
    kFileModified = 2,
    kFolderModified = 3,
    kSharedFolderAdded = 4,
    kWakeUp = 5,  // starts the worker, changes nothing
  };

  std::string path;  // full local path
  int kind = kFileAdded;
  int attempt = 0;  // how often it was put back because the file could not be read
};
