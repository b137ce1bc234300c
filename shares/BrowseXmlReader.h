#pragma once
// A strict reader of the browse listing: it accepts exactly the lines that
// BrowseXml writes, nested as written, and refuses anything else with a
// reason. Every value it returns is also what a reader that looks for
// attribute names as substrings of a line would take from it, so a listing
// it accepts reads the same in friends' clients.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Numbers are held within the bounds of shares/ListedNumbers.h as they are
// read (a value past one reads as the bound); nothing where the line leaves
// the value out or empty.
struct BrowseXmlItem {
  enum class Kind { kShare, kFolder, kFile };
  Kind kind = Kind::kFile;
  int parent = -1;  // index of the share or folder it lies in; -1 for a share
  std::string name;  // unescaped
  // Why the name cannot be taken (listings never carry it); empty when it
  // can. Only ReadBrowseXmlLine returns such an entry, so that a reader can
  // skip that entry alone; the line is otherwise as listings write it.
  std::string refusedName;
  std::optional<std::int64_t> mTime;
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> folders;
  std::optional<std::int64_t> files;
  std::string hash;
  std::int64_t aTime = 0;
  bool deleted = false;
};

struct BrowseXmlDocument {
  bool indexing = false;
  std::int64_t browseTime = 0;  // bounded as the items' times
  std::string uuid;
  bool incremental = false;
  std::vector<BrowseXmlItem> items;  // in document order
};

// Deeper nesting than any folder tree a file system holds is refused.
inline constexpr std::size_t kMaxBrowseXmlDepth = 4096;

// One line of a listing read on its own (without its "\n"), for readers that
// merge a listing line by line and skip the lines they refuse.
struct BrowseXmlLine {
  enum class Kind { kResponse, kIndexing, kEntry, kEntryEnd, kResponseEnd };
  Kind kind = Kind::kEntry;
  BrowseXmlDocument header;  // kResponse and kIndexing: the header values
  BrowseXmlItem item;        // kEntry
};
std::optional<BrowseXmlLine> ReadBrowseXmlLine(std::string_view line);

std::optional<BrowseXmlDocument> ReadBrowseXml(std::string_view text, std::string* error = nullptr);

// The item's path below its share: names joined with a backslash, the share's first.
std::string BrowseXmlItemPath(const BrowseXmlDocument& document, std::size_t index);
