#pragma once
// A friend's listing as it arrives in pieces: written under a temporary name
// in the user's "server" folder and renamed to "<user id>_browse.xml" only
// once every piece is in, so a reader never sees a listing cut short. The
// file's name comes from the friend's user id, which is checked as a path
// component; the bytes written are capped.
#include <cstdint>
#include <fstream>
#include <string>

class BrowseListingFile {
 public:
  BrowseListingFile() = default;
  ~BrowseListingFile();
  BrowseListingFile(const BrowseListingFile&) = delete;
  BrowseListingFile& operator=(const BrowseListingFile&) = delete;

  // The finished listing's path for userId under serverDir; "" (logged)
  // when the user id cannot name a file there.
  static std::string ListingPath(const std::string& serverDir, const std::string& userId);

  // Starts a new temporary file; false (logged) when the name is refused
  // or the file cannot be made.
  bool Open(const std::string& serverDir, const std::string& userId, std::uint64_t maxBytes);
  // The same for a finished file at path (already checked by the caller).
  bool OpenAt(const std::string& path, std::uint64_t maxBytes);
  // False (logged) when the file is not open, the write fails or the total
  // would pass the cap; the caller then discards the file.
  bool Append(const std::string& bytes);
  // Renames the temporary file to the listing's name.
  bool Commit();
  // Removes the temporary file (nothing when none).
  void Discard();

  const std::string& Path() const { return m_strPath; }
  std::uint64_t Size() const { return m_nWritten; }

 private:
  std::string m_strPath;
  std::string m_strTempPath;
  std::ofstream m_out;
  std::uint64_t m_nWritten = 0;
  std::uint64_t m_nMaxBytes = 0;
};
