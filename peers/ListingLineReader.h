#pragma once
// The lines of a friend's listing file, read through one fixed buffer so a
// hostile file never makes the reader allocate: a line longer than the
// buffer arrives in pieces, and only a line read whole is marked so.
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ListingLineReader {
 public:
  static constexpr std::size_t kMaxLineBytes = 32767;

  explicit ListingLineReader(const std::string& path) : m_in(path, std::ios::binary) {}
  bool IsOpen() const { return m_in.is_open(); }

  // The next line without its "\n"; false at the end of the file. whole is
  // false for the pieces of an overlong line and for a last line that the
  // file cuts off before its "\n".
  bool Next(std::string_view& line, bool& whole) {
    if (!m_in.good()) return false;
    m_in.getline(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
    const std::size_t count = static_cast<std::size_t>(m_in.gcount());
    if (m_in.bad()) return false;
    const bool continued = m_inPieces;
    if (m_in.fail() && !m_in.eof()) {  // the buffer filled before the line ended
      m_in.clear();
      m_inPieces = true;
      line = std::string_view(m_buffer.data(), count);
      whole = false;
      return true;
    }
    m_inPieces = false;
    if (m_in.eof()) {
      if (count == 0) return false;
      m_cutOff = true;
      line = std::string_view(m_buffer.data(), count);
      whole = false;
      return true;
    }
    line = std::string_view(m_buffer.data(), count - 1);
    whole = !continued;
    return true;
  }

  void Rewind() {
    m_in.clear();
    m_in.seekg(0);
    m_inPieces = false;
    m_cutOff = false;
  }
  bool CutOff() const { return m_cutOff; }

  // What the merge met that makes the listing incomplete.
  int refusedLines = 0;
  // Well-formed entries skipped for their names (counted as seen): they
  // leave the listing complete.
  int skippedNames = 0;
  bool unclosed = false;  // the file ended inside a folder
  bool ended = false;     // its "</response>" line was read
  bool writeFailed = false;  // rows it inserted were lost
  bool incremental = false;  // it names only what changed since the last browse
  std::vector<std::int64_t> listed;          // rows the listing names (not as deleted)
  std::vector<std::int64_t> deletedFolders;  // stored folders it marks deleted
  // What a folder's end line could not settle from the rows at hand. A
  // complete full listing turns these stored files it did not name (id,
  // status) into missing ones, and the subtrees of these stored folders;
  struct StoredRow {
    std::int64_t id = 0;
    int status = 0;
    std::string path;
  };
  std::vector<StoredRow> unnamedFiles;
  std::vector<StoredRow> unnamedFolders;
  // folders whose subtree changed below what the merge read (a folder the
  // listing did not name or marked deleted), walked whole after the merge;
  std::vector<std::int64_t> subtreesToWalk;
  // and folders whose own mask and totals are counted from their rows
  // after the merge (depth in the tree, id), deepest first.
  std::vector<std::pair<std::size_t, std::int64_t>> foldersToCount;

 private:
  std::ifstream m_in;
  std::array<char, kMaxLineBytes + 1> m_buffer{};
  bool m_inPieces = false;
  bool m_cutOff = false;
};
