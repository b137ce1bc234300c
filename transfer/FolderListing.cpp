/*
 * Turns the text of a folder listing into a flat list of files with full backslash paths, in one
 * pass over its lines. A stack holds the names of the folders open at the current line, and a
 * file's path is built from it, so the order of the lines decides where a file belongs. Lines that
 * hold none of the marks are skipped.
 */
#include "transfer/FolderListing.h"

#include <limits>

#include "base/Text.h"

namespace {

constexpr std::string_view kFolderMark = "file fid=\"";
constexpr std::string_view kFileMark = "file name=\"";
constexpr std::string_view kSizeMark = "size=\"";
constexpr std::string_view kFolderEnd = "</file>";

// The value that starts at `from`, up to the next double quote (or the end
// of the line); `end` is where the search may go on.
std::string_view ValueAt(std::string_view line, std::size_t from, std::size_t& end) {
  // Without a closing quote, end becomes the line's length, so a search that goes on from there
  // finds nothing.
  const std::size_t quote = line.find('"', from);
  end = quote == std::string_view::npos ? line.size() : quote + 1;
  return line.substr(from, (quote == std::string_view::npos ? line.size() : quote) - from);
}

}  // namespace

FolderListing ReadFolderListing(std::string_view listing, const std::string& folder) {
  FolderListing result;
  std::vector<std::string> stack;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t stop = listing.find('\n', start);
    if (stop == std::string_view::npos) stop = listing.size();
    const std::string_view line = listing.substr(start, stop - start);
    start = stop + 1;

    std::size_t end = 0;
    if (const std::size_t mark = line.find(kFolderMark); mark != std::string_view::npos) {
      stack.push_back(XmlUnescape(std::string(ValueAt(line, mark + kFolderMark.size(), end))));
      ++result.folders;
      continue;
    }
    if (line.find(kFolderEnd) != std::string_view::npos) {
      // A closing line with no folder open is ignored and the files after it count as lying at the
      // top.
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    const std::size_t mark = line.find(kFileMark);
    if (mark == std::string_view::npos) continue;
    const std::string name = XmlUnescape(std::string(ValueAt(line, mark + kFileMark.size(), end)));
    // Looked for only behind the name's closing quote; a size standing before the name does not
    // count.
    const std::size_t size = line.find(kSizeMark, end);
    if (size == std::string_view::npos) continue;
    std::uint64_t bytes = 0;
    // The upper limit keeps the cast below from turning a huge size negative.
    if (!StringToUInt64(std::string(ValueAt(line, size + kSizeMark.size(), end)), bytes) ||
        bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      continue;
    }
    std::string path = folder.empty() ? std::string() : folder + "\\";
    for (const std::string& level : stack) path += level + "\\";
    result.files.push_back(ListedFile{path + name, static_cast<std::int64_t>(bytes)});
  }
  return result;
}
