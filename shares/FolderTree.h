#pragma once
// A folder as the scans index it: its entries with their sizes and times,
// folders listed to the bottom. The same rules decide for the whole tree and
// for one path that a change event names: hidden entries (a leading ".")
// only when asked for, no pipes, sockets or devices, no name that is never
// shared, no name that is not UTF-8 text or holds a control character or a
// backslash (the separator of the paths friends see) or that the browse
// listing cannot carry (platform::IsListableName), and no symbolic link
// that leads out of the share or to a folder; a link to a file inside the
// share is listed as that file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct FolderEntry {
  std::string path;  // full local path
  std::string name;
  bool isFolder = false;
  std::int64_t size = 0;          // a folder: the bytes of all files below it
  std::int64_t modifiedTime = 0;  // last write, seconds since 1970
  std::int64_t modifiedNs = 0;    // last write, nanoseconds since 1970
  bool listed = true;             // a folder whose entries could be read
  std::int64_t entryCount = 0;    // entries in the whole subtree
  std::vector<FolderEntry> children;  // names in byte order
};

// Whether the scans index an entry of this name (its kind and the link rule aside).
bool IsIndexedName(const std::string& name, bool isFolder, bool showHidden);

// One path at or below shareRoot as the lister would list it, without
// children (a folder's size is 0); nothing when it is missing or skipped.
std::optional<FolderEntry> InspectShareEntry(const std::string& path, const std::string& shareRoot, bool showHidden);

// Lists folder, which lies at or below shareRoot, with its whole subtree.
// A folder that cannot be read (the root included) has listed == false and
// no children. False when the worker thread was told to stop: the tree then
// holds only what was listed so far. Each skipped name that is not usable
// text or not listable, and each skipped link, is logged once.
bool ListFolderTree(const std::string& folder, bool showHidden, const std::string& shareRoot, FolderEntry& tree);
