#pragma once
// One entry of a scanned folder tree with the sizes and counts below it
// (KyCore::CountShareContents).
#include <cstdint>
#include <string>
#include <vector>

struct FolderTreeNode {
  std::string path;  // the full local path
  std::string name;  // the text after the last "/"
  bool is_folder = false;
  // A file's length; for a folder the sum of every file below it.
  std::uint64_t size = 0;
  // Last-write time in seconds since 1970; 0 for the root.
  std::int64_t time = 0;
  // In the order of the directory listing.
  std::vector<FolderTreeNode> children;
  // A folder's entries at every depth, files and folders.
  std::uint32_t count = 0;
};
