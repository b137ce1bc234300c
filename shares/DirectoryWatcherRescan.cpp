/*
 * Finds changes in a directory tree by comparing two listings of it. TakeDirectorySnapshot walks
 * the tree and keys the state of each entry by its path relative to the top, with "" for the top
 * itself; ChangedDirectories compares an older and a newer snapshot and names the folders to look
 * at again. Nothing is kept here between calls, so the caller holds the older snapshot. A snapshot
 * cut short by stop must not be compared: the entries it lacks would count as removed.
 */
#include "shares/DirectoryWatcherRescan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <set>

namespace {

// lstat describes a link itself, not its target, so Walk does not descend into linked folders and
// cannot loop through them. The time is one number of nanoseconds: 5 s and 7 ns give 5000000007.
std::optional<WatchRecord::EntryState> StatEntry(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return std::nullopt;
  WatchRecord::EntryState state;
  state.isDirectory = S_ISDIR(info.st_mode);
  state.size = state.isDirectory ? 0 : static_cast<std::int64_t>(info.st_size);
  state.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  state.inode = static_cast<std::uint64_t>(info.st_ino);
  return state;
}

std::string ParentOf(const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

void Walk(const std::string& directory, const std::string& relative, bool subtree, const std::atomic<bool>& stop,
          WatchRecord::Snapshot& out) {
  const std::string path = relative.empty() ? directory : directory + "/" + relative;
  DIR* listing = opendir(path.c_str());
  if (!listing) {
    if (!relative.empty()) out.unreadable.insert(relative);
    return;
  }
  std::vector<std::string> subdirectories;
  while (const dirent* entry = readdir(listing)) {
    if (stop) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = relative.empty() ? name : relative + "/" + name;
    const auto state = StatEntry(directory + "/" + child);
    // An entry that vanished between readdir and lstat is left out, as if it had not been listed.
    if (!state) continue;
    out.entries[child] = *state;
    if (state->isDirectory && subtree) subdirectories.push_back(child);
  }
  // Closed before the subfolders are walked, so one listing is open at a time however deep the
  // tree is.
  closedir(listing);
  for (const auto& child : subdirectories) {
    if (stop) return;
    Walk(directory, child, subtree, stop, out);
  }
}

}  // namespace

WatchRecord::Snapshot TakeDirectorySnapshot(const std::string& directory, bool subtree,
                                            const std::atomic<bool>& stop) {
  WatchRecord::Snapshot snapshot;
  const auto top = StatEntry(directory);
  if (!top || !top->isDirectory) return snapshot;
  snapshot.entries[""] = *top;
  Walk(directory, "", subtree, stop, snapshot);
  return snapshot;
}

// A file moved from a/x to b/x is missing from one side each way, so both "a" and "b" are
// reported. An entry replaced under the same name shows by its inode or type.
std::vector<std::string> ChangedDirectories(const WatchRecord::Snapshot& before, const WatchRecord::Snapshot& after) {
  std::set<std::string> changed(after.unreadable.begin(), after.unreadable.end());
  for (const auto& [relative, state] : after.entries) {
    if (relative.empty()) continue;
    const auto old = before.entries.find(relative);
    bool differs = old == before.entries.end() || old->second.isDirectory != state.isDirectory ||
                   old->second.inode != state.inode;
    // A folder's own time moves with its entries, which are compared themselves.
    if (!differs && !state.isDirectory) differs = !(old->second == state);
    if (differs) changed.insert(ParentOf(relative));
  }
  for (const auto& [relative, state] : before.entries) {
    if (!relative.empty() && !after.entries.count(relative)) changed.insert(ParentOf(relative));
  }
  return {changed.begin(), changed.end()};
}

std::vector<std::string> AllDirectories(const WatchRecord::Snapshot& snapshot) {
  std::vector<std::string> directories;
  for (const auto& [relative, state] : snapshot.entries) {
    if (state.isDirectory) directories.push_back(relative);
  }
  return directories;  // the map's order puts "" first
}

std::string WatchedPath(const std::string& directory, const std::string& relative) {
  return relative.empty() ? directory : directory + "/" + relative;
}
