#pragma once
// The files of one folder of a friend's tree, read from the listing the
// pages get (BrowseDb's answer, one element a line): a line holding
// `file fid="` opens a folder, a line holding `</file>` closes one, a line
// holding `file name="` is a file with its size. Every value is escaped in
// the listing, so a value ends at the first double quote.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ListedFile {
  std::string name;  // below the friend's share root: folder\...\file
  std::int64_t size = 0;
};

struct FolderListing {
  std::vector<ListedFile> files;
  int folders = 0;  // folders met below the folder
};

// The files below folder ("" the top), each named by folder, the folders
// above it and its own name joined with backslashes. A file whose size is
// no number of bytes is left out.
FolderListing ReadFolderListing(std::string_view listing, const std::string& folder);
