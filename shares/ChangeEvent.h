#pragma once
// A change below a shared folder (or the download folder) that a later
// update pass applies to the database.
#include <string>

struct ChangeEvent {
  enum Kind {
    kFileAdded = 0,  // files and folders alike
    kFileRemoved = 1,
    kFileModified = 2,
    kFolderModified = 3,
    kSharedFolderAdded = 4,
    kWakeUp = 5,  // starts the worker, changes nothing
    // In the download folder's queue the same kind carries a contact's nick
    // change: the path is the old nick, a backslash and the new one.
    kNickChanged = 5,
  };
  // A file that cannot be read is put back with a growing attempt number
  // until it reaches this one.
  static constexpr int kMaxAttempts = 240;

  std::string path;  // full local path
  int kind = kFileAdded;
  int attempt = 0;  // how often it was put back because the file could not be read

  // "file added: " and so on, for log lines; "" for kinds that are never logged.
  static const char* KindLogName(int kind) {
    switch (kind) {
      case kFileAdded: return "file added: ";
      case kFileRemoved: return "file removed: ";
      case kFileModified: return "file modified: ";
      case kFolderModified: return "folder modified: ";
      case kSharedFolderAdded: return "shared folder added: ";
      default: return "";
    }
  }
};
