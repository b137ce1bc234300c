#pragma once
// The periodic rescan of a directory tree that cannot be watched for changes.
#include <atomic>
#include <string>
#include <vector>

#include "shares/WatchRecord.h"

// The tree's entries (the directory alone without subtree); stops early,
// with what it has, once stop is set. No "" entry when the directory is gone.
WatchRecord::Snapshot TakeDirectorySnapshot(const std::string& directory, bool subtree, const std::atomic<bool>& stop);
// The directories (relative, "" for the top) whose contents differ between
// the two, and every directory that could not be listed; sorted, no repeats.
std::vector<std::string> ChangedDirectories(const WatchRecord::Snapshot& before, const WatchRecord::Snapshot& after);
// Every directory of the snapshot, top first.
// The path of an entry of a snapshot (relative, "" for the top) below its directory.
std::string WatchedPath(const std::string& directory, const std::string& relative);
std::vector<std::string> AllDirectories(const WatchRecord::Snapshot& snapshot);
