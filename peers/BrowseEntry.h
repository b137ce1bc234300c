#pragma once
// One row of BrowseData in memory: an entry of a friend's shared tree.
#include <cstdint>
#include <string>

// What separates the components of a path in a friend's tree ("Music\a.mp3").
inline constexpr char kTreeSeparator = '\\';

struct BrowseEntry {
  // Column numbers of a query that selects every column of BrowseData ("SELECT *").
  enum Column {
    kColId = 0,
    kColNick = 1,
    kColPath = 2,
    kColName = 3,
    kColStatus = 4,
    kColViewed = 5,
    kColType = 6,
    kColHash = 7,
    kColDateMod = 8,
    kColFiles = 9,
    kColFolders = 10,
    kColSize = 11,
    kColParent = 12,
    kColDateAdd = 13,
    kColSubscribeLevel = 14,
  };
  enum Type { kFile = 0, kFolder = 1 };

  std::int64_t id = 0;
  int status = 0;
  int viewed = 0;
  int type = kFile;
  std::int64_t parent = 0;
  int folders = 0;
  int files = 0;
  int subscribeLevel = 0;
  std::string hash;
  std::string nick;
  std::string path;  // inside the friend's tree, components joined by backslashes
  std::string name;
  std::int64_t size = 0;
  std::int64_t dateMod = 0;
  std::int64_t dateAdd = 0;

  bool IsFolder() const { return type == kFolder; }
};
