/*
 * Writes a file that arrives in pieces under a temporary name and gives it the final name at the
 * end. OpenAt starts the temporary file, Append adds to it while counting against the byte cap,
 * and Commit closes and renames it. The steps share m_strTempPath, which is non-empty only while
 * there may be a temporary file to remove; Discard, and through it the destructor and a repeated
 * open, goes by that.
 */
#include "client/BrowseListingFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/Logger.h"
#include "platform/NameRules.h"
#include "platform/PathJoin.h"

namespace {

constexpr char kSuffix[] = "_browse.xml";
// Not a name a finished listing can have, so a crash never leaves one that looks whole.
constexpr char kTempSuffix[] = ".part";

}  // namespace

BrowseListingFile::~BrowseListingFile() { Discard(); }

std::string BrowseListingFile::ListingPath(const std::string& serverDir, const std::string& userId) {
  if (!platform::IsSafePathComponent(userId)) {
    Log("ProcessBrowseResult: refusing the user id \"" + userId + "\" as a file name");
    return {};
  }
  std::error_code error;
  // The error is not looked at here: if the folder could not be made, opening the file in it fails
  // and is logged there.
  std::filesystem::create_directories(serverDir, error);
  auto path = platform::JoinUnder(serverDir, userId + kSuffix);
  if (!path) {
    Log("ProcessBrowseResult: the listing of \"" + userId + "\" would not lie in " + serverDir + "; refused");
    return {};
  }
  return *path;
}

bool BrowseListingFile::Open(const std::string& serverDir, const std::string& userId, std::uint64_t maxBytes) {
  const std::string path = ListingPath(serverDir, userId);
  return !path.empty() && OpenAt(path, maxBytes);
}

bool BrowseListingFile::OpenAt(const std::string& path, std::uint64_t maxBytes) {
  Discard();
  m_strPath = path;
  m_strTempPath = m_strPath + kTempSuffix;
  m_nMaxBytes = maxBytes;
  m_nWritten = 0;
  m_out.open(m_strTempPath, std::ios::binary | std::ios::trunc);
  if (!m_out) {
    Log("ProcessBrowseResult: CFileException: " + m_strTempPath + ": " + std::strerror(errno));
    // Cleared so that a later Discard does not try to remove a file that was never opened.
    m_strTempPath.clear();
    return false;
  }
  return true;
}

bool BrowseListingFile::Append(const std::string& bytes) {
  if (!m_out.is_open()) return false;
  // m_nWritten never exceeds the cap, so this subtraction cannot wrap, whereas a sum of the two
  // sizes could. With a cap of 100 and 90 written, 10 more bytes pass and 11 are refused.
  if (bytes.size() > m_nMaxBytes - m_nWritten) {
    Log("ProcessBrowseResult: the listing in " + m_strTempPath + " would pass " + std::to_string(m_nMaxBytes) +
        " bytes; refused");
    return false;
  }
  m_out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Pushes the buffer out now, so that a full disk shows in the check below and not first at the
  // close.
  m_out.flush();
  if (!m_out) {
    Log("ProcessBrowseResult: CFileException: " + m_strTempPath + ": " + std::strerror(errno));
    return false;
  }
  m_nWritten += bytes.size();
  return true;
}

bool BrowseListingFile::Commit() {
  if (!m_out.is_open()) return false;
  m_out.close();
  std::error_code error;
  // Both names lie in the same folder, and an older file of the final name is replaced.
  std::filesystem::rename(m_strTempPath, m_strPath, error);
  if (error) {
    Log("ProcessBrowseResult: CFileException: " + m_strTempPath + " -> " + m_strPath + ": " + error.message());
    Discard();
    return false;
  }
  m_strTempPath.clear();
  return true;
}

void BrowseListingFile::Discard() {
  if (m_out.is_open()) m_out.close();
  if (m_strTempPath.empty()) return;
  std::error_code error;
  std::filesystem::remove(m_strTempPath, error);
  m_strTempPath.clear();
}
